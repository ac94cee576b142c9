// Card format on Linux: an emptied folder for a folder-backed drive, cleared
// through a handle on the folder; a real device goes through
// FormatDeviceLinux.cpp. The guards come first; nothing is touched before
// every one of them has passed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/FormatDevice.h"
#include "platform/Profile.h"
#include "platform/linux/FormatShared.h"

namespace {

using CardFormat::detail::CanonicalOrNearest;
using CardFormat::detail::Failed;
using CardFormat::detail::PathIsUnder;
using CardFormat::detail::ProgramFolder;
using CardFormat::detail::Refused;
using CardFormat::detail::Report;
using CardFormat::detail::Stopped;
using CardFormat::detail::UuidIdentity;

// ---- Folder-backed drive ----

constexpr int kHeldFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int OpenFolderAt(int at, const char* name) {
  int fd;
  do {
    fd = ::openat(at, name, kHeldFolderFlags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The drive's folder held open while it is emptied. Every entry goes
// relative to the handle, never by its path, and only while the handle
// still stands at the folder: a card pulled meanwhile and another one
// mounted on the same folder loses nothing.
class HeldFolder {
 public:
  explicit HeldFolder(const QString& folder) : m_path(QFile::encodeName(folder)) {
    m_fd = OpenFolderAt(AT_FDCWD, m_path.constData());
    struct stat st {};
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0) {
      m_device = st.st_dev;
      m_inode = st.st_ino;
    } else if (m_fd >= 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~HeldFolder() {
    if (m_fd >= 0) ::close(m_fd);
  }
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  bool IsOpen() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }
  // The handle still reaches its folder, and that folder is the one at the
  // path now (same device and inode).
  bool StillThere() const {
    struct stat held {};
    struct stat here {};
    if (m_fd < 0 || ::fstat(m_fd, &held) != 0 || ::stat(m_path.constData(), &here) != 0) return false;
    return S_ISDIR(held.st_mode) && held.st_nlink > 0 && held.st_dev == m_device && held.st_ino == m_inode &&
           here.st_dev == m_device && here.st_ino == m_inode;
  }

 private:
  QByteArray m_path;
  int m_fd = -1;
  dev_t m_device = 0;
  ino_t m_inode = 0;
};

// The names in the folder at fd, "." and ".." left out; nothing when it
// cannot be read to its end.
std::optional<std::vector<std::string>> NamesAt(int fd) {
  const int own = OpenFolderAt(fd, ".");  // the listing closes its own handle
  DIR* dir = own >= 0 ? ::fdopendir(own) : nullptr;
  if (dir == nullptr) {
    if (own >= 0) ::close(own);
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string name(entry->d_name);
    if (name != "." && name != "..") names.push_back(name);
  }
  const bool whole = errno == 0;
  ::closedir(dir);
  if (!whole) return std::nullopt;
  return names;
}

// Removes the entry name of the folder at parent: a file, link or special
// file as itself, a folder (never entered through a link) with everything
// in it, made writable by its owner so that its entries can go. Nothing
// more goes once the drive's folder is no longer the one held.
bool RemoveEntryAt(int parent, const char* name, const HeldFolder& drive) {
  if (!drive.StillThere()) return false;
  struct stat st {};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
  const mode_t writable = (st.st_mode & 07777) | S_IRWXU;
  int fd = OpenFolderAt(parent, name);
  if (fd < 0 && errno == EACCES && ::fchmodat(parent, name, writable, AT_SYMLINK_NOFOLLOW) == 0) {
    fd = OpenFolderAt(parent, name);
  }
  if (fd < 0) return false;
  if ((st.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(fd, writable);
  bool ok = true;
  if (const std::optional<std::vector<std::string>> names = NamesAt(fd)) {
    for (const std::string& entry : *names) {
      ok = RemoveEntryAt(fd, entry.c_str(), drive) && ok;
      if (!drive.StillThere()) break;
    }
  } else {
    ok = false;
  }
  ::close(fd);
  return ok && (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

CardFormat::Outcome EmptyFolder(const CardFormat::Request& request, const HeldFolder& drive, const QString& folder) {
  const auto swapped = [] { return Failed(QStringLiteral("the drive's folder is no longer the folder of the job")); };
  Report(request, 0);
  const std::optional<std::vector<std::string>> entries = NamesAt(drive.Fd());
  if (!entries) return Failed(QStringLiteral("the drive's folder cannot be read"));
  bool ok = true;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    if (!drive.StillThere()) return swapped();
    ok = RemoveEntryAt(drive.Fd(), (*entries)[i].c_str(), drive) && ok;
    Report(request, int((i + 1) * 100 / entries->size()));
  }
  if (!drive.StillThere()) return swapped();
  const std::optional<std::vector<std::string>> left = NamesAt(drive.Fd());
  if (!ok || !left || !left->empty()) return Failed(QStringLiteral("entries of the drive's folder could not be removed"));
  Report(request, 100);
  return {CardFormat::Result::kFormatted, {}, folder, CardFormat::Identity(request.volume)};
}

}  // namespace

namespace CardFormat {

QString NormalizedFileSystem(const QString& type) {
  const QString t = type.trimmed().toLower();
  static const QStringList kFat = {QStringLiteral("vfat"), QStringLiteral("fat"), QStringLiteral("fat12"),
                                   QStringLiteral("fat16"), QStringLiteral("fat32"), QStringLiteral("msdos"),
                                   QStringLiteral("umsdos")};
  if (kFat.contains(t)) return QStringLiteral("vfat");
  return t;
}

std::optional<QString> CheckFolderDrive(const QString& folder, const QStringList& protectedFolders) {
  const QString target = QFileInfo(folder).canonicalFilePath();
  if (folder.isEmpty() || target.isEmpty() || !QFileInfo(target).isDir()) return QStringLiteral("the drive's folder is missing");
  if (target == QLatin1String("/")) return QStringLiteral("the drive's folder is the file-system root");
  const QString home = CanonicalOrNearest(QDir::homePath());
  if (target == home) return QStringLiteral("the drive's folder is the home folder");
  // The top folders of the file-system hierarchy are never a card; nor is
  // anything inside those that hold the system itself.
  static const char* const kTop[] = {"bin",  "boot",  "dev",  "etc",   "home", "lib", "lib32", "lib64",
                                     "libx32", "media", "mnt", "opt",  "proc", "root", "run", "sbin",
                                     "srv",  "sys",   "tmp",  "usr",   "var"};
  static const char* const kSystem[] = {"bin",    "boot", "dev",  "etc", "lib", "lib32",
                                        "lib64", "libx32", "proc", "run", "sbin", "sys", "usr", "var"};
  for (const char* name : kTop) {
    const QString top = u'/' + QLatin1String(name);
    if (target == top || target == CanonicalOrNearest(top)) return QStringLiteral("the drive's folder is a system folder");
  }
  for (const char* name : kSystem) {
    const QString top = u'/' + QLatin1String(name);
    if (PathIsUnder(target, top) || PathIsUnder(target, CanonicalOrNearest(top))) {
      return QStringLiteral("the drive's folder lies in a system folder");
    }
  }
  // The program's folder and the protected folders (the data folder, the
  // backups) may neither be the drive, nor lie in it, nor hold it: a
  // format would empty them with the card.
  QStringList kept = {ProgramFolder(), ConfigFolder(),
                      QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)};
  kept += protectedFolders;
  for (const QString& path : kept) {
    const QString p = CanonicalOrNearest(path);
    if (p.isEmpty()) continue;
    if (PathIsUnder(p, target)) return QStringLiteral("the drive's folder holds the program's folders");
    if (PathIsUnder(target, p)) return QStringLiteral("the drive's folder lies in the program's folders");
  }
  if (PathIsUnder(home, target)) return QStringLiteral("the drive's folder holds the home folder");
  return std::nullopt;
}

Outcome Format(const Request& request, const DeviceSystem& system) {
  if (Stopped(request)) return detail::Cancelled();
  const VolumeInfo& v = request.volume;
  if (v.folderBacked) {
    if (const std::optional<QString> why = CheckFolderDrive(v.folder, request.protectedFolders)) return Refused(*why);
    // Held first, then checked: a folder put in its place after the check
    // is not the one emptied.
    const QString folder = QFileInfo(v.folder).canonicalFilePath();
    const HeldFolder drive(folder);
    if (!drive.IsOpen()) return Failed(QStringLiteral("the drive's folder cannot be opened"));
    if (request.expectedIdentity.isEmpty() || system.identity(v) != request.expectedIdentity || !drive.StillThere()) {
      return Refused(QStringLiteral("the drive's folder is not the folder of the job"));
    }
    if (v.readOnly) return Refused(QStringLiteral("the drive is read-only"));
    return EmptyFolder(request, drive, folder);
  }
  if (v.driveType != DRIVE_REMOVABLE) return Refused(QStringLiteral("the drive is not a removable card"));
  const QString device = QFileInfo(v.device).canonicalFilePath();
  if (const std::optional<QString> why = CheckDevice(request, device, system)) return Refused(*why);
  if (Stopped(request)) return detail::Cancelled();
  return FormatDevice(request, device, system);
}

Outcome Format(const Request& request) { return Format(request, RealDeviceSystem()); }

}  // namespace CardFormat
