// Card format on Linux: an emptied folder for a folder-backed drive; a real
// device goes through FormatDeviceLinux.cpp. The guards come first; nothing
// is touched before every one of them has passed.
#include <sys/stat.h>
#include <sys/statfs.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <filesystem>
#include <system_error>

#include "platform/FormatDevice.h"
#include "platform/Profile.h"
#include "platform/linux/FormatShared.h"

namespace fs = std::filesystem;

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

// Makes a folder writable by its owner so that its entries can go.
void AddOwnerWrite(const fs::path& p) {
  std::error_code ec;
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
}

// Removes one entry of the drive's folder: a file or link as itself (never
// followed), a folder with everything in it.
bool RemoveEntry(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  if (ec) return false;
  if (st.type() == fs::file_type::directory) {
    AddOwnerWrite(p);
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) RemoveEntry(it->path());
  }
  fs::remove(p, ec);
  return !ec && !fs::exists(fs::symlink_status(p, ec));
}

CardFormat::Outcome EmptyFolder(const CardFormat::Request& request, const QString& folder) {
  Report(request, 0);
  const fs::path root = fs::path(QFile::encodeName(folder).constData());
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return Failed(QStringLiteral("the drive's folder cannot be read"));
  bool ok = true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ok = RemoveEntry(entries[i]) && ok;
    Report(request, int((i + 1) * 100 / entries.size()));
  }
  if (!ok || !fs::is_empty(root, ec) || ec) return Failed(QStringLiteral("entries of the drive's folder could not be removed"));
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
    if (request.expectedIdentity.isEmpty() || system.identity(v) != request.expectedIdentity) {
      return Refused(QStringLiteral("the drive's folder is not the folder of the job"));
    }
    if (v.readOnly) return Refused(QStringLiteral("the drive is read-only"));
    return EmptyFolder(request, QFileInfo(v.folder).canonicalFilePath());
  }
  if (v.driveType != DRIVE_REMOVABLE) return Refused(QStringLiteral("the drive is not a removable card"));
  const QString device = QFileInfo(v.device).canonicalFilePath();
  if (const std::optional<QString> why = CheckDevice(request, device, system)) return Refused(*why);
  if (Stopped(request)) return detail::Cancelled();
  return FormatDevice(request, device, system);
}

Outcome Format(const Request& request) { return Format(request, RealDeviceSystem()); }

}  // namespace CardFormat
