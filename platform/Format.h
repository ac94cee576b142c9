#pragma once
// Quick format of a card, and the file-system identity that ties a card to
// what was read from it earlier.
//
// A real device is formatted through UDisks2 (the desktop's disk service,
// over the system D-Bus): unmounted, given a new file system of the same
// type and label, and mounted again; its folder may change. A folder-backed
// drive (VolumeInfo::folderBacked) is emptied instead, through a handle on
// its folder: once another folder stands at its path (a card pulled and
// another put on the same mount point), nothing more is removed.
//
// Guards, checked before anything is touched:
//  - a real device must be a removable medium or sit on the USB or MMC bus,
//    must not be the disk that holds the system, the home folder, the
//    program folder or a protected folder (the data folder), and must still
//    carry the identity taken when the job began (a card swapped meanwhile
//    is refused);
//  - a folder-backed drive must not be "/", the home folder, a top folder
//    of the file-system hierarchy or lie inside a system one ("/etc",
//    "/usr", ...), must neither be, hold nor lie inside the program folder
//    or a protected folder (the data folder, the backups), must not hold
//    the home folder, and must still be the same folder (identity) as when
//    the job began.
// A format is never interrupted once it has begun; the stop flag is checked
// before.
//
// Threads: Format blocks its caller (the copy manager's preparation thread)
// until the format has ended; progress is reported on that thread. The
// identity and guard checks are pure reads and may be called from any thread.
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>

#include "platform/VolumeTable.h"

namespace CardFormat {

// The identity of the file system behind a drive: "uuid:<UUID>" for a real
// device (the volume id its file system carries: see CardIdentity.h),
// "folder:<device>:<inode>:<file-system id>" for a folder-backed drive (the
// id as statfs gives it, in hex, so that two file systems mounted in turn
// on one folder differ). A folder where a file system is mounted (a card in
// a reader) adds its file system's serial, ":<serial>": two FAT or exFAT
// cards of one reader differ only there. An empty serial (":" at the end)
// says none could be read, so the identity cannot tell that card from
// another of its reader. Empty when it cannot be read.
QString Identity(const VolumeInfo& volume);

// How surely an identity noted earlier names the card whose identity is
// `current` now.
enum class IdentityMatch {
  kOther,   // another card
  kSame,    // this card
  kUnsure,  // the same folder, device and file-system id, but the serial
            // that would tell two cards of one reader apart is missing on
            // either side (not readable, or noted by an earlier version
            // without it): this card or another of its reader
};
// `recorded` may be of an earlier version: a folder card as
// "folder:<device>:<inode>" (any file system on that folder) or
// "folder:<device>:<inode>:<file-system id>" (no serial).
IdentityMatch MatchIdentity(const QString& recorded, const QString& current);

struct Request {
  VolumeInfo volume;               // the drive as the volume table lists it now
  QString expectedIdentity;        // Identity() taken when the job began
  QString fileSystem;              // "vfat" or "exfat"; empty keeps the current type
  QString label;                   // volume label; empty keeps the current one
  QStringList protectedFolders;    // folders whose disk is never formatted (the data folder)
  std::function<void(int percent)> progress;  // 0 to 100; may be empty
  const std::atomic<bool>* stop = nullptr;    // checked before the format begins
  int serviceTimeoutMs = 10 * 60 * 1000;      // the disk service's time for one call
};

enum class Result {
  kFormatted,  // done; folder and identity describe the new file system
  kRefused,    // a guard refused the drive; nothing was touched
  kFailed,     // the format or the mount afterwards failed
  kCancelled,  // stopped before anything was touched
};

struct Outcome {
  Result result = Result::kFailed;
  QString reason;    // why it was refused or failed (for the trace)
  QString folder;    // the drive's folder afterwards
  QString identity;  // the identity afterwards
};

Outcome Format(const Request& request);

// What the user is told when the guard refuses a folder-backed drive that
// lies in or holds the system's folders, the user's configuration, the
// program's folder or the data folder.
inline const QString kFolderDriveRefusedText =
    QStringLiteral("선택하신 드라이브는 시스템 또는 프로그램 폴더와 겹쳐 있어 포맷할 수 없습니다.");

// The guard of a folder-backed drive alone: nothing when the folder may be
// emptied, else the reason it may not.
std::optional<QString> CheckFolderDrive(const QString& folder, const QStringList& protectedFolders);

// The file-system type as the format names it: "vfat" for the FAT family,
// "exfat", or the type itself in lower case.
QString NormalizedFileSystem(const QString& type);

}  // namespace CardFormat
