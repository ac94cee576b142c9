#pragma once
// The pieces a card's identity (CardFormat::Identity) is made of: the mount
// that holds a drive's folder, and the serial its file system carries.
//
// Two cards of one reader mounted in turn on one folder share device number,
// root inode and, for FAT and exFAT, the id statfs gives (taken from the
// device, or 0 through FUSE). Only the file system's own serial tells them
// apart. It is looked up for the mount's source device, in this order:
// /dev/disk/by-uuid, udev's record of the device (/run/udev/data), the
// device's first sector (read-only; FAT and exFAT only, where the device
// can be read: root, or a user the device lets read).
//
// The parsers are pure and take bytes; FileSystemSerial reads the system.
// Any thread.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "platform/VolumeTable.h"

namespace CardIdentity {

// The mount that holds `folder` (canonical): among the mountinfo entries of
// the folder's device number ("8:17") whose mount point holds it, the one
// with the longest mount point, the later of two on one mount point (the
// one mounted over the other). Without an entry of that device number, the
// same among all entries. Nothing when none holds it.
std::optional<MountEntry> MountHolding(const QList<MountEntry>& mounts, const QString& folder,
                                       const QString& devNumber);

// The volume serial of a FAT12/16, FAT32 or exFAT boot sector (its first 512
// bytes or more), written as /dev/disk/by-uuid names it: "1234-ABCD", the
// serial's bytes from the highest. Empty for any other sector, or a FAT
// sector without the extended boot signature that carries a serial.
QString BootSectorSerial(const QByteArray& sector);

// ID_FS_UUID of a udev database record ("E:ID_FS_UUID=1234-ABCD" lines);
// empty when the record has none.
QString UdevRecordUuid(const QByteArray& record);

// The serial of the file system on a device ("/dev/sdb1"), from the sources
// above in order; empty when none gives one (not a device, not readable, a
// file system without a serial).
QString FileSystemSerial(const QString& device);

}  // namespace CardIdentity
