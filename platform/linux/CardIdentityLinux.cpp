// A card's identity on Linux: stat and statfs of a folder card, the mount
// table, and the file system's serial from by-uuid, udev or the device.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/CardIdentity.h"
#include "platform/Format.h"
#include "platform/linux/FormatShared.h"

namespace {

// A serial as the identity carries it: letters, digits and "-" (a UUID, a
// FAT serial); anything else is left out, so that it never adds a field.
QString CleanSerial(const QString& text) {
  QString out;
  for (const QChar c : text) {
    if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'-') out += c;
  }
  return out;
}

QString SerialFromByUuid(const QString& device) {
  const QDir byUuid(QStringLiteral("/dev/disk/by-uuid"));
  for (const QFileInfo& link : byUuid.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
    if (link.canonicalFilePath() == device) return CleanSerial(link.fileName());
  }
  return {};
}

QString SerialFromUdev(dev_t rdev) {
  QFile record(QStringLiteral("/run/udev/data/b%1:%2").arg(major(rdev)).arg(minor(rdev)));
  if (!record.open(QIODevice::ReadOnly)) return {};
  return CleanSerial(CardIdentity::UdevRecordUuid(record.read(64 * 1024)));
}

// The device's first sector, read-only; empty when it cannot be read.
QString SerialFromBootSector(const QString& device) {
  const int fd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  QByteArray sector(512, '\0');
  qsizetype got = 0;
  while (got < sector.size()) {
    const ssize_t n = ::pread(fd, sector.data() + got, size_t(sector.size() - got), off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  ::close(fd);
  if (got < sector.size()) return {};
  return CardIdentity::BootSectorSerial(sector);
}

QString DevNumber(dev_t dev) { return QStringLiteral("%1:%2").arg(major(dev)).arg(minor(dev)); }

}  // namespace

namespace CardIdentity {

QString FileSystemSerial(const QString& device) {
  if (!device.startsWith(u'/')) return {};
  const QString path = QFileInfo(device).canonicalFilePath();
  struct stat st {};
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  if (QString serial = SerialFromByUuid(path); !serial.isEmpty()) return serial;
  if (QString serial = SerialFromUdev(st.st_rdev); !serial.isEmpty()) return serial;
  return SerialFromBootSector(path);
}

}  // namespace CardIdentity

namespace CardFormat {

QString Identity(const VolumeInfo& volume) {
  if (volume.folderBacked) {
    struct stat st {};
    const QString folder = QFileInfo(volume.folder).canonicalFilePath();
    if (folder.isEmpty() || ::stat(QFile::encodeName(folder).constData(), &st) != 0) return {};
    // Device and inode alone name the mount point, not what is mounted
    // there: every ext4 image on one loop device has root inode 2. The file
    // system's own id tells them apart.
    struct statfs fs {};
    if (::statfs(QFile::encodeName(folder).constData(), &fs) != 0) return {};
    const quint64 fsid = (quint64(quint32(fs.f_fsid.__val[0])) << 32) | quint32(fs.f_fsid.__val[1]);
    QString id = QStringLiteral("folder:%1:%2:%3").arg(quint64(st.st_dev)).arg(quint64(st.st_ino)).arg(fsid, 16, 16, QLatin1Char('0'));
    // A card in a reader is mounted on the folder, and two FAT or exFAT
    // cards of one reader have the same id too: their serial differs.
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (table.open(QIODevice::ReadOnly)) {
      const std::optional<MountEntry> mount =
          CardIdentity::MountHolding(VolumeParse::ParseMountInfo(table.readAll()), folder, DevNumber(st.st_dev));
      if (mount && mount->mountPoint == folder) id += u':' + CardIdentity::FileSystemSerial(mount->source);
    }
    return id;
  }
  return detail::UuidIdentity(CardIdentity::FileSystemSerial(volume.device));
}

}  // namespace CardFormat
