#pragma once
// The volume table: mounted volumes seen as lettered drives ("E:\").
//
// It answers what the drive watcher and the card code ask of the system:
// the list of drive roots, each drive's type, whether its root counts as a
// plain folder, its sizes, its label and file system, and where its files
// live. On Linux the volumes are:
//  - removable media and USB/MMC disks from the mount table and sysfs
//    (removable flag set, or the device sits on the USB or MMC bus);
//  - the file system holding the home folder, as fixed disk "C:" whose root
//    does not count as plain (so the watcher never offers it);
//  - folder-backed drives from the "Settings"/"Drives" profile value and the
//    KV_DRIVES environment entry, "E=/path/to/card:removable:total=2G:free=1G"
//    with several entries separated by ";". Such a drive is present while
//    its folder exists and its root counts as a plain folder. A "C=" entry
//    ("C=/path:total=64G:free=48G") stands in for the local disk instead:
//    fixed, never plain, and every local path inside its folder (the data
//    folder, say) has its sizes.
// The disk holding the system, the home folder or the data folder and pseudo
// file systems are never offered as cards. A mounted volume keeps its letter
// while it stays mounted; letters are handed out round-robin from D so a
// letter is not reused at once; "A:" is never used.
//
// Drive roots keep their letter identity: "E:\" is drive E and its folder is
// the mount point (or the backing folder). RootFolder() and LocalPath() turn
// drive paths into local paths, RootOfFolder() goes the other way.
//
// Threads: thread-safe; every question re-reads the table under its lock.
// The drive watcher's thread, the job's download, preparation and copy
// threads, the driving-log upload's worker and the windows all ask the
// process-wide table (Instance) at the same time.
#include <QChar>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/WinTypes.h"

// Drive types as the program's logic knows them.
constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;

// Root attributes: a plain root is exactly FILE_ATTRIBUTE_DIRECTORY; other
// roots also carry hidden and system; a missing root has none.
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD kSystemRootAttributes = 0x16;  // directory | hidden | system
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// The largest byte count whose KB value still fits the 32-bit KB fields.
constexpr std::uint64_t kMaxKbBytes = std::uint64_t{0xFFFFFFFFu} << 10;

struct VolumeInfo {
  QChar letter;                // upper case, never 'A'
  QString root;                // "E:\"
  QString folder;              // mount point or backing folder
  QString device;              // "/dev/sdb1"; empty for folder-backed drives
  QString fileSystem;          // "vfat", "exfat", ...
  std::uint64_t deviceBytes = 0;  // size of the block device (what a format lays out); 0 when unknown
  UINT driveType = DRIVE_UNKNOWN;
  bool plainRoot = false;      // root counts as a plain folder
  bool readOnly = false;
  bool floppy = false;
  bool folderBacked = false;
  bool hasSizes = false;       // folder-backed drive with given sizes
  std::uint64_t givenTotal = 0;
  std::uint64_t givenFree = 0;

  DWORD RootAttributes() const { return plainRoot ? FILE_ATTRIBUTE_DIRECTORY : kSystemRootAttributes; }
};

struct DiskSpace {
  std::uint64_t freeToCaller = 0;
  std::uint64_t total = 0;
  std::uint64_t totalFree = 0;
};

// One line of /proc/self/mountinfo.
struct MountEntry {
  QString devNumber;   // "8:17"
  QString root;        // root of the mount inside its file system
  QString mountPoint;
  QString fileSystem;
  QString source;      // "/dev/sdb1"
  bool readOnly = false;
};

// One folder-backed drive of the setting.
struct FolderDrive {
  QChar letter;
  QString folder;
  UINT driveType = DRIVE_REMOVABLE;
  bool hasSizes = false;
  std::uint64_t total = 0;
  std::uint64_t free = 0;
};

namespace VolumeParse {
// Lines of mountinfo; malformed lines are skipped. Octal escapes decoded.
QList<MountEntry> ParseMountInfo(const QByteArray& text);
// "E=/path:removable:total=2G:free=1G;F=/other:fixed". Entries that do not
// parse (no absolute folder, letter A or not a letter, unknown option, bad
// size) are skipped; a later entry for a letter replaces an earlier one. A
// "C" entry is always fixed.
QList<FolderDrive> ParseFolderDrives(const QString& spec);
// "2G", "512M", "100K", "1T", "12345" (bytes); binary units.
std::optional<std::uint64_t> ParseSize(const QString& text);
}  // namespace VolumeParse

class VolumeTable {
 public:
  struct Sources {
    QString mountInfo = QStringLiteral("/proc/self/mountinfo");
    QString sysfs = QStringLiteral("/sys");
    QString dev = QStringLiteral("/dev");
    QString home;          // empty: the user's home folder
    QString dataFolder;    // the program's data folder; its disk is never a card
    QString folderDrives;  // folder-backed drives (spec as above)
  };

  explicit VolumeTable(Sources sources);
  VolumeTable(const VolumeTable&) = delete;
  VolumeTable& operator=(const VolumeTable&) = delete;

  // The process-wide table over the real system; folder-backed drives from
  // the profile value and KV_DRIVES (the environment wins per letter).
  static VolumeTable& Instance();

  void SetDataFolder(const QString& folder);
  void SetFolderDrives(const QString& spec);

  // Current volumes in letter order (re-reads the mount table).
  QList<VolumeInfo> Volumes();
  std::optional<VolumeInfo> Find(QChar letter);

  // Stand-ins for the system's drive queries. A root is "E:\", "E:/" or "E:".
  QStringList LogicalDriveRoots();                  // "C:\", "E:\" ...
  UINT DriveType(const QString& root);              // DRIVE_NO_ROOT_DIR when absent
  DWORD RootAttributes(const QString& root);        // INVALID_FILE_ATTRIBUTES when absent
  // Sizes of a drive, or of what holds a local path (the nearest existing
  // folder of it): the innermost folder-backed drive with given sizes whose
  // folder holds it, else its file system. False when neither can be read.
  bool DiskFreeSpace(const QString& rootOrPath, DiskSpace* out);
  bool DiskFreeSpace(const VolumeInfo& volume, DiskSpace* out);
  bool IsFloppy(QChar letter);
  QString VolumeLabel(const QString& root);
  QString FileSystemName(const QString& root);
  bool IsReadOnly(const QString& root);

  // "E:\" -> the drive's folder; nothing when the drive is absent.
  std::optional<QString> RootFolder(const QString& root);
  // Drive path ("E:\Zelo\a.ver", "E:/x") -> local path: the drive prefix is
  // replaced by its folder, "\" becomes "/", and each existing component is
  // matched case-insensitively (an exact match wins); the rest stays as
  // given. A path without a drive letter only has "\" turned into "/".
  // Nothing when the path names an absent drive.
  std::optional<QString> LocalPath(const QString& path);
  // The root "E:\" of the drive whose folder is exactly this folder; empty
  // when no drive has it.
  QString RootOfFolder(const QString& folder);

  // The letter of "E:\", "e:/x", "E:"; nothing for other texts.
  static std::optional<QChar> LetterOf(const QString& path);
  static QString RootText(QChar letter);

 private:
  QList<VolumeInfo> Refresh();  // under m_lock
  QList<FolderDrive> ConfiguredDrives() const;
  QString DiskOf(const QString& devNumber, QString* sysPath) const;
  std::uint64_t DeviceBytes(const QString& devNumber) const;
  QChar AssignLetter(const QString& key, const QList<QChar>& reserved);

  std::mutex m_lock;
  Sources m_src;
  QHash<QString, QChar> m_assigned;  // mount key -> letter
  int m_nextLetter = 3;              // index of the next auto letter ('D')
};
