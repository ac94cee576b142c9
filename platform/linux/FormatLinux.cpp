// Card format on Linux: UDisks2 over the system D-Bus for a real device, an
// emptied folder for a folder-backed drive. The guards come first; nothing
// is touched before every one of them has passed.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <filesystem>
#include <system_error>

#include "platform/Format.h"

namespace fs = std::filesystem;

namespace {

Q_LOGGING_CATEGORY(lcFormat, "kv.format")

const QString kUdisksService = QStringLiteral("org.freedesktop.UDisks2");
const QString kUdisksManager = QStringLiteral("/org/freedesktop/UDisks2/Manager");
const QString kBlockInterface = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kFilesystemInterface = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// An absolute, cleaned path; the canonical one when it exists. A path that
// does not exist yet is taken by its nearest existing folder, so that a
// data folder still to be created is protected all the same.
QString CanonicalOrNearest(const QString& path) {
  if (path.isEmpty()) return {};
  QString p = QDir::cleanPath(QDir(path).absolutePath());
  QString tail;
  while (!p.isEmpty()) {
    const QString canonical = QFileInfo(p).canonicalFilePath();
    if (!canonical.isEmpty()) return QDir::cleanPath(canonical + tail);
    if (p == QLatin1String("/")) break;
    tail = u'/' + QFileInfo(p).fileName() + tail;
    p = QFileInfo(p).path();
  }
  return QDir::cleanPath(path);
}

bool PathIsUnder(const QString& path, const QString& dir) {
  if (dir == QLatin1String("/")) return path.startsWith(u'/');
  return path == dir || path.startsWith(dir + u'/');
}

QString ProgramFolder() { return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).path(); }

QString ReadSmallFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromLatin1(f.read(4096)).trimmed();
}

// The sysfs folder of the whole disk behind a device number; empty when
// the number is not a block device (pseudo and some virtual file systems).
QString DiskOfDevNumber(dev_t dev) {
  const QString link = QStringLiteral("/sys/dev/block/%1:%2").arg(major(dev)).arg(minor(dev));
  const QString node = QFileInfo(link).canonicalFilePath();
  if (node.isEmpty()) return {};
  return QFile::exists(node + QStringLiteral("/partition")) ? QFileInfo(node).path() : node;
}

// Every whole disk a device stands on: the disk itself, and for a mapped
// device (LVM, encryption) the disks of its slaves.
void CollectDisks(const QString& disk, QSet<QString>& out, int depth = 0) {
  if (disk.isEmpty() || depth > 4 || out.contains(disk)) return;
  out.insert(disk);
  const QDir slaves(disk + QStringLiteral("/slaves"));
  for (const QFileInfo& slave : slaves.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
    const QString node = slave.canonicalFilePath();
    if (node.isEmpty()) continue;
    CollectDisks(QFile::exists(node + QStringLiteral("/partition")) ? QFileInfo(node).path() : node, out,
                 depth + 1);
  }
}

QSet<QString> DisksOfPath(const QString& path) {
  QSet<QString> disks;
  struct stat st {};
  const QString p = CanonicalOrNearest(path);
  if (p.isEmpty() || ::stat(QFile::encodeName(p).constData(), &st) != 0) return disks;
  CollectDisks(DiskOfDevNumber(st.st_dev), disks);
  return disks;
}

CardFormat::Outcome Refused(const QString& reason) {
  qCWarning(lcFormat) << "format refused:" << reason;
  return {CardFormat::Result::kRefused, reason, {}, {}};
}

CardFormat::Outcome Failed(const QString& reason) {
  qCWarning(lcFormat) << "format failed:" << reason;
  return {CardFormat::Result::kFailed, reason, {}, {}};
}

void Report(const CardFormat::Request& request, int percent) {
  if (request.progress) request.progress(percent);
}

bool Stopped(const CardFormat::Request& request) { return request.stop != nullptr && request.stop->load(); }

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

// ---- Real device over UDisks2 ----

QVariant Property(QDBusConnection& bus, const QString& object, const QString& iface, const QString& name) {
  QDBusInterface props(kUdisksService, object, kPropertiesInterface, bus);
  const QDBusReply<QDBusVariant> reply = props.call(QStringLiteral("Get"), iface, name);
  return reply.isValid() ? reply.value().variant() : QVariant();
}

QString BlockObjectOf(QDBusConnection& bus, const QString& device) {
  QDBusInterface manager(kUdisksService, kUdisksManager, QStringLiteral("org.freedesktop.UDisks2.Manager"), bus);
  QVariantMap spec;
  spec.insert(QStringLiteral("path"), device);
  const QDBusMessage reply = manager.call(QStringLiteral("ResolveDevice"), spec, QVariantMap());
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
    const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
    QList<QDBusObjectPath> paths;
    arg >> paths;
    if (paths.size() == 1) return paths.first().path();
  }
  // Older services: the object is named after the kernel's device name.
  const QString name = QFileInfo(device).fileName();
  static const QRegularExpression kPlain(QStringLiteral("^[A-Za-z0-9_]+$"));
  if (!kPlain.match(name).hasMatch()) return {};
  return QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + name;
}

QString UuidIdentity(const QString& uuid) { return uuid.isEmpty() ? QString() : QStringLiteral("uuid:") + uuid; }

CardFormat::Outcome FormatDevice(const CardFormat::Request& request, const QString& device) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return Failed(QStringLiteral("the system bus is not available"));

  const QString object = BlockObjectOf(bus, device);
  if (object.isEmpty()) return Failed(QStringLiteral("the disk service does not know the device"));

  // The service's own view must agree with the guards.
  if (Property(bus, object, kBlockInterface, QStringLiteral("HintSystem")).toBool()) {
    return Refused(QStringLiteral("the disk service marks the device as a system device"));
  }
  const QString currentUuid = Property(bus, object, kBlockInterface, QStringLiteral("IdUUID")).toString();
  if (!currentUuid.isEmpty() && UuidIdentity(currentUuid) != request.expectedIdentity) {
    return Refused(QStringLiteral("the card in the drive is not the card of the job"));
  }

  QString type = request.fileSystem.isEmpty()
                     ? CardFormat::NormalizedFileSystem(Property(bus, object, kBlockInterface, QStringLiteral("IdType")).toString())
                     : CardFormat::NormalizedFileSystem(request.fileSystem);
  if (type != QLatin1String("vfat") && type != QLatin1String("exfat")) type = QStringLiteral("vfat");
  QString label = request.label;
  if (label.isEmpty()) label = Property(bus, object, kBlockInterface, QStringLiteral("IdLabel")).toString();

  if (Stopped(request)) return {CardFormat::Result::kCancelled, QStringLiteral("stopped"), {}, {}};
  Report(request, 0);

  QDBusInterface filesystem(kUdisksService, object, kFilesystemInterface, bus);
  filesystem.setTimeout(request.serviceTimeoutMs);
  const QDBusMessage unmount = filesystem.call(QStringLiteral("Unmount"), QVariantMap());
  if (unmount.type() == QDBusMessage::ErrorMessage &&
      !unmount.errorName().endsWith(QLatin1String("NotMounted"))) {
    return Failed(QStringLiteral("the card could not be unmounted: ") + unmount.errorMessage());
  }
  Report(request, 10);

  QDBusInterface block(kUdisksService, object, kBlockInterface, bus);
  block.setTimeout(request.serviceTimeoutMs);
  QVariantMap options;
  if (!label.isEmpty()) options.insert(QStringLiteral("label"), label);
  const QDBusMessage formatted = block.call(QStringLiteral("Format"), type, options);
  if (formatted.type() == QDBusMessage::ErrorMessage) {
    return Failed(QStringLiteral("the disk service could not format the card: ") + formatted.errorMessage());
  }
  Report(request, 90);

  // The new file system is probed by the service before it can be mounted.
  QString folder;
  QString lastError;
  for (int attempt = 0; attempt < 40 && folder.isEmpty(); ++attempt) {
    QDBusInterface fresh(kUdisksService, object, kFilesystemInterface, bus);
    fresh.setTimeout(request.serviceTimeoutMs);
    const QDBusReply<QString> mounted = fresh.call(QStringLiteral("Mount"), QVariantMap());
    if (mounted.isValid()) {
      folder = mounted.value();
      break;
    }
    lastError = mounted.error().message();
    QThread::msleep(250);
  }
  if (folder.isEmpty()) return Failed(QStringLiteral("the formatted card could not be mounted: ") + lastError);

  QString uuid;
  for (int attempt = 0; attempt < 20 && uuid.isEmpty(); ++attempt) {
    uuid = Property(bus, object, kBlockInterface, QStringLiteral("IdUUID")).toString();
    if (uuid.isEmpty()) QThread::msleep(250);
  }
  Report(request, 100);
  return {CardFormat::Result::kFormatted, {}, folder, UuidIdentity(uuid)};
}

std::optional<QString> CheckDevice(const CardFormat::Request& request, const QString& device) {
  struct stat st {};
  if (device.isEmpty() || ::stat(QFile::encodeName(device).constData(), &st) != 0 || !S_ISBLK(st.st_mode)) {
    return QStringLiteral("the drive has no block device");
  }
  const QString node = QFileInfo(QStringLiteral("/sys/dev/block/%1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev)))
                           .canonicalFilePath();
  if (node.isEmpty()) return QStringLiteral("the device is unknown to the system");
  const QString disk = QFile::exists(node + QStringLiteral("/partition")) ? QFileInfo(node).path() : node;

  static const QRegularExpression kBus(QStringLiteral("/(usb\\d+|mmc\\d+|mmc_host)(/|$)"));
  const bool removable = ReadSmallFile(disk + QStringLiteral("/removable")) == QLatin1String("1");
  if (!removable && !kBus.match(disk).hasMatch()) return QStringLiteral("the device is not a removable card");
  if (!QDir(node + QStringLiteral("/holders")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty()) {
    return QStringLiteral("the device is in use by another device");
  }

  QStringList kept = {QStringLiteral("/"), QStringLiteral("/boot"), QStringLiteral("/usr"), QStringLiteral("/var"),
                      QDir::homePath(), ProgramFolder()};
  kept += request.protectedFolders;
  for (const QString& path : kept) {
    if (DisksOfPath(path).contains(disk)) return QStringLiteral("the device holds the system or the program's folders");
  }
  // The mount must not hold a protected folder either (a bind mount or a
  // file system the sysfs walk cannot place).
  const QString mount = CanonicalOrNearest(request.volume.folder);
  for (const QString& path : kept) {
    if (!mount.isEmpty() && mount != QLatin1String("/") && PathIsUnder(CanonicalOrNearest(path), mount)) {
      return QStringLiteral("the card's folder holds a protected folder");
    }
  }
  if (request.expectedIdentity.isEmpty() || CardFormat::Identity(request.volume) != request.expectedIdentity) {
    return QStringLiteral("the card in the drive is not the card of the job");
  }
  return std::nullopt;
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

QString Identity(const VolumeInfo& volume) {
  if (volume.folderBacked) {
    struct stat st {};
    const QString folder = QFileInfo(volume.folder).canonicalFilePath();
    if (folder.isEmpty() || ::stat(QFile::encodeName(folder).constData(), &st) != 0) return {};
    return QStringLiteral("folder:%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
  }
  const QString device = QFileInfo(volume.device).canonicalFilePath();
  if (device.isEmpty()) return {};
  const QDir byUuid(QStringLiteral("/dev/disk/by-uuid"));
  for (const QFileInfo& link : byUuid.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
    if (link.canonicalFilePath() == device) return UuidIdentity(link.fileName());
  }
  return {};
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
                                        "lib64", "libx32", "proc", "sbin", "sys", "usr"};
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
  QStringList kept = {ProgramFolder()};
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

Outcome Format(const Request& request) {
  if (Stopped(request)) return {Result::kCancelled, QStringLiteral("stopped"), {}, {}};
  const VolumeInfo& v = request.volume;
  if (v.folderBacked) {
    if (const std::optional<QString> why = CheckFolderDrive(v.folder, request.protectedFolders)) return Refused(*why);
    if (request.expectedIdentity.isEmpty() || Identity(v) != request.expectedIdentity) {
      return Refused(QStringLiteral("the drive's folder is not the folder of the job"));
    }
    if (v.readOnly) return Refused(QStringLiteral("the drive is read-only"));
    return EmptyFolder(request, QFileInfo(v.folder).canonicalFilePath());
  }
  if (v.driveType != DRIVE_REMOVABLE) return Refused(QStringLiteral("the drive is not a removable card"));
  const QString device = QFileInfo(v.device).canonicalFilePath();
  if (const std::optional<QString> why = CheckDevice(request, device)) return Refused(*why);
  if (Stopped(request)) return {Result::kCancelled, QStringLiteral("stopped"), {}, {}};
  return FormatDevice(request, device);
}

}  // namespace CardFormat
