// The format of a real device: the guards read sysfs, the format itself goes
// through the disk service. Both come from the DeviceSystem handed in.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include "platform/FormatLayout.h"
#include "platform/linux/FormatShared.h"

namespace CardFormat {

namespace {

using detail::CanonicalOrNearest;
using detail::Failed;
using detail::PathIsUnder;
using detail::Refused;
using detail::Report;
using detail::Stopped;
using detail::UuidIdentity;

// Reads at most 4096 bytes and trims them, so a sysfs value of "1\n" becomes "1"; an unreadable
// file gives an empty string.
QString ReadSmallFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromLatin1(f.read(4096)).trimmed();
}

// The sysfs folder of a device node's entry, and of its whole disk (the
// parent of a partition).
QString NodeOfNumber(const DeviceSystem& system, const QString& number) {
  // Resolves the /dev/block/MAJOR:MINOR link under sysRoot to the device's canonical sysfs folder;
  // the result is empty if it does not resolve.
  if (number.isEmpty()) return {};
  return QFileInfo(system.sysRoot + QStringLiteral("/dev/block/") + number).canonicalFilePath();
}

QString DiskOfNode(const QString& node) {
  if (node.isEmpty()) return {};
  // A partition's folder holds a "partition" file and sits inside its disk's folder, so
  // ".../sdb/sdb1" maps to ".../sdb".
  return QFile::exists(node + QStringLiteral("/partition")) ? QFileInfo(node).path() : node;
}

// Every whole disk a device stands on: the disk itself, and for a mapped
// device (LVM, encryption) the disks of its slaves.
void CollectDisks(const QString& disk, QSet<QString>& out, int depth = 0) {
  // The visited set and the depth limit of 4 stop cycles and overly deep chains of slaves.
  if (disk.isEmpty() || depth > 4 || out.contains(disk)) return;
  out.insert(disk);
  const QDir slaves(disk + QStringLiteral("/slaves"));
  for (const QFileInfo& slave : slaves.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
    CollectDisks(DiskOfNode(slave.canonicalFilePath()), out, depth + 1);
  }
}

QSet<QString> DisksOfPath(const DeviceSystem& system, const QString& path) {
  QSet<QString> disks;
  // Maps a path to the device number of its file system, then to the sysfs node, its disk, and
  // every disk beneath it.
  CollectDisks(DiskOfNode(NodeOfNumber(system, system.fileSystemNumber(path))), disks);
  return disks;
}

// Formats a device number as "major:minor", for example "8:17", the form sysfs uses under
// /dev/block.
QString NumberText(dev_t dev) { return QStringLiteral("%1:%2").arg(major(dev)).arg(minor(dev)); }

}  // namespace

// Returns the reason for refusing, or nullopt when every guard passes. The guards cover: a block
// device known to sysfs, a removable disk or one on a USB or MMC bus, no holders, no kept folder
// on that disk or under its mount, and the expected identity.
std::optional<QString> CheckDevice(const Request& request, const QString& device, const DeviceSystem& system) {
  const QString number = device.isEmpty() ? QString() : system.blockNumber(device);
  if (number.isEmpty()) return QStringLiteral("the drive has no block device");
  const QString node = NodeOfNumber(system, number);
  if (node.isEmpty()) return QStringLiteral("the device is unknown to the system");
  const QString disk = DiskOfNode(node);

  // Matches a path segment such as "/usb1/", "/mmc0/" or "/mmc_host/" in the disk's sysfs path.
  static const QRegularExpression kBus(QStringLiteral("/(usb\\d+|mmc\\d+|mmc_host)(/|$)"));
  const bool removable = ReadSmallFile(disk + QStringLiteral("/removable")) == QLatin1String("1");
  // Drops the canonical sysRoot prefix, so only the path beneath sysfs is tested for a bus
  // segment.
  const QString diskUnderRoot = disk.mid(QFileInfo(system.sysRoot).canonicalFilePath().size());
  if (!removable && !kBus.match(diskUnderRoot).hasMatch()) return QStringLiteral("the device is not a removable card");
  // A non-empty holders folder means another device, such as a mapped one, is built on this
  // device.
  if (!QDir(node + QStringLiteral("/holders")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty()) {
    return QStringLiteral("the device is in use by another device");
  }

  const QStringList kept = system.keptFolders + request.protectedFolders;
  for (const QString& path : kept) {
    // Refuses when the card's disk is among the disks under any system folder or protected folder.
    if (DisksOfPath(system, path).contains(disk)) return QStringLiteral("the device holds the system or the program's folders");
  }
  // The mount must not hold a protected folder either (a bind mount or a
  // file system the sysfs walk cannot place).
  const QString mount = CanonicalOrNearest(request.volume.folder);
  for (const QString& path : kept) {
    // An empty or root mount is skipped here, since "/" would contain every path.
    if (!mount.isEmpty() && mount != QLatin1String("/") && PathIsUnder(CanonicalOrNearest(path), mount)) {
      return QStringLiteral("the card's folder holds a protected folder");
    }
  }
  // An empty expected identity is always refused, so a job without an identity can never format.
  if (request.expectedIdentity.isEmpty() || system.identity(request.volume) != request.expectedIdentity) {
    return QStringLiteral("the card in the drive is not the card of the job");
  }
  return std::nullopt;
}

// Asks the disk service to confirm the device, then unmounts, formats, remounts and reads the new
// UUID. Progress is reported at 0, 10, 90 and 100. Cancellation is checked only before the
// unmount.
Outcome FormatDevice(const Request& request, const QString& device, const DeviceSystem& system) {
  DiskService& service = *system.service;
  if (!service.Connected()) return Failed(QStringLiteral("the system bus is not available"));

  const QString object = service.BlockObject(device);
  if (object.isEmpty()) return Failed(QStringLiteral("the disk service does not know the device"));

  // The service's own view must agree with the guards.
  if (service.BlockProperty(object, QStringLiteral("HintSystem")).toBool()) {
    return Refused(QStringLiteral("the disk service marks the device as a system device"));
  }
  const QString currentUuid = service.BlockProperty(object, QStringLiteral("IdUUID")).toString();
  // An empty UUID, such as a card with no file system, skips this check; any other UUID must match
  // the job's identity.
  if (!currentUuid.isEmpty() && UuidIdentity(currentUuid) != request.expectedIdentity) {
    return Refused(QStringLiteral("the card in the drive is not the card of the job"));
  }

  // The device's current type is passed only when the request names no file system.
  const QString type = FileSystemMade(
      request.fileSystem.isEmpty() ? service.BlockProperty(object, QStringLiteral("IdType")).toString() : QString(),
      request.fileSystem);
  QString label = request.label;
  // With no label requested, the card keeps its current label.
  if (label.isEmpty()) label = service.BlockProperty(object, QStringLiteral("IdLabel")).toString();

  // The last point where a stop request is honoured; once unmounting starts, the steps run to the
  // end.
  if (Stopped(request)) return detail::Cancelled();
  Report(request, 0);

  const DiskService::Reply unmount = service.Unmount(object, request.serviceTimeoutMs);
  // An error named "...NotMounted" means the card was already unmounted and is not a failure.
  if (!unmount.ok && !unmount.errorName.endsWith(QLatin1String("NotMounted"))) {
    return Failed(QStringLiteral("the card could not be unmounted: ") + unmount.errorMessage);
  }
  Report(request, 10);

  const DiskService::Reply formatted = service.Format(object, type, label, request.serviceTimeoutMs);
  if (!formatted.ok) return Failed(QStringLiteral("the disk service could not format the card: ") + formatted.errorMessage);
  Report(request, 90);

  // The new file system is probed by the service before it can be mounted.
  QString folder;
  QString lastError;
  // Up to 40 mount attempts, pausing retryPauseMs between them. Success needs a non-empty mount
  // path in the reply.
  for (int attempt = 0; attempt < 40 && folder.isEmpty(); ++attempt) {
    const DiskService::Reply mounted = service.Mount(object, request.serviceTimeoutMs);
    if (mounted.ok && !mounted.value.isEmpty()) {
      folder = mounted.value;
      break;
    }
    lastError = mounted.errorMessage;
    QThread::msleep(system.retryPauseMs);
  }
  if (folder.isEmpty()) return Failed(QStringLiteral("the formatted card could not be mounted: ") + lastError);

  QString uuid;
  // Up to 20 reads while the service probes the new file system; the loop can end with an empty
  // UUID and the result still counts as formatted.
  for (int attempt = 0; attempt < 20 && uuid.isEmpty(); ++attempt) {
    uuid = service.BlockProperty(object, QStringLiteral("IdUUID")).toString();
    if (uuid.isEmpty()) QThread::msleep(system.retryPauseMs);
  }
  Report(request, 100);
  // The outcome carries the new mount folder and the identity built from the new UUID.
  return {Result::kFormatted, {}, folder, UuidIdentity(uuid)};
}

// Wires the real sysfs root, stat-based device numbers, volume identity, kept folders and the
// UDisks2 service.
DeviceSystem RealDeviceSystem() {
  DeviceSystem system;
  system.sysRoot = QStringLiteral("/sys");
  system.blockNumber = [](const QString& device) -> QString {
    struct stat st {};
    // Only block device nodes qualify; st_rdev is the device the node stands for.
    if (::stat(QFile::encodeName(device).constData(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
    return NumberText(st.st_rdev);
  };
  system.fileSystemNumber = [](const QString& path) -> QString {
    struct stat st {};
    const QString p = CanonicalOrNearest(path);
    if (p.isEmpty() || ::stat(QFile::encodeName(p).constData(), &st) != 0) return {};
    // st_dev is the device of the file system that holds the path, not the path's own node.
    return NumberText(st.st_dev);
  };
  system.identity = [](const VolumeInfo& volume) { return Identity(volume); };
  // Folders whose disks may never be formatted: the system's top folders, the home folder and the
  // program's folder.
  system.keptFolders = {QStringLiteral("/"), QStringLiteral("/boot"), QStringLiteral("/usr"), QStringLiteral("/var"),
                        QDir::homePath(), detail::ProgramFolder()};
  system.service = detail::MakeUdisksService();
  return system;
}

}  // namespace CardFormat
