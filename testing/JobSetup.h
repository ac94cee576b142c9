#pragma once
// The set-up of a whole job against the reference servers, shared by the
// end-to-end tests, kv-demo and bench_job: every host of the job on one
// reference server, and a volume table that sees only folder-backed drives.
#include <QString>

#include "platform/VolumeTable.h"
#include "testing/JobDriver.h"

class CProfile;
class RefServer;
struct NoticeSites;

namespace testing_support {

// A job configuration whose member server, update and version hosts and
// vehicle-log service are the reference server of hostSetting, trusted
// through caFile. The rest (data folder, catalogue, drives, timings) is the
// caller's.
JobDriverConfig RefServerJobConfig(const QString& hostSetting, const QString& caFile);
JobDriverConfig RefServerJobConfig(const RefServer& server);

// Writes into profile what the programs need to run against server: every
// host on it and its test CA trusted, the data folder (made when missing),
// the installer's mark (without it the start-up asks for the reinstall-only
// installer), and with sites the brands' web sites (their notice lists).
// False when a value cannot be written or the folder made.
bool WriteRefServerProfile(CProfile& profile, const RefServer& server, const QString& dataFolder,
                           const NoticeSites* sites = nullptr);

// The drive entry that makes base the local disk C: with ample room
// ("C=<base>:total=64G:free=48G"), so that the room a job needs on the PC is
// there whatever the machine's own disk holds; the data folder goes inside
// base. With drives (further entries) appended after a ';'.
QString LocalDiskEntry(const QString& base, const QString& drives = {});

// Volume sources without the system's drives: sub-folders of base stand in
// for the mount table, sysfs and home, and base is the local disk
// (LocalDiskEntry); folderDrives lists the other drives
// ("E=<folder>:removable:total=2G:free=1G"); dataFolder is the data folder.
VolumeTable::Sources FolderDriveSources(const QString& base, const QString& folderDrives,
                                        const QString& dataFolder = {});

}  // namespace testing_support
