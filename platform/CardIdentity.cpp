// A card's identity: the mount holding a folder, a boot sector's serial,
// udev's record, and how two identities match.
#include "platform/CardIdentity.h"

#include <QStringList>
#include <algorithm>

#include "platform/Format.h"

namespace {

// Whether `mountPoint` is `path` or one of its parents (both cleaned, absolute).
bool MountPointHolds(const QString& mountPoint, const QString& path) {
  if (mountPoint == QLatin1String("/")) return path.startsWith(u'/');
  return path == mountPoint || path.startsWith(mountPoint + u'/');
}

unsigned Byte(const QByteArray& bytes, qsizetype at) { return static_cast<unsigned char>(bytes.at(at)); }
unsigned Word(const QByteArray& bytes, qsizetype at) { return Byte(bytes, at) | (Byte(bytes, at + 1) << 8); }
bool PowerOfTwo(unsigned n) { return n != 0 && (n & (n - 1)) == 0; }

// Four serial bytes at `at`, little-endian, as blkid writes them.
QString SerialText(const QByteArray& sector, qsizetype at) {
  return QStringLiteral("%1%2-%3%4")
      .arg(Byte(sector, at + 3), 2, 16, QLatin1Char('0'))
      .arg(Byte(sector, at + 2), 2, 16, QLatin1Char('0'))
      .arg(Byte(sector, at + 1), 2, 16, QLatin1Char('0'))
      .arg(Byte(sector, at), 2, 16, QLatin1Char('0'))
      .toUpper();
}

// A FAT BIOS parameter block: sector size, sectors per cluster and FAT count
// as a FAT file system has them (text alone in the sector is not enough).
bool FatParameters(const QByteArray& sector) {
  const unsigned bytesPerSector = Word(sector, 0x0B);
  return bytesPerSector >= 512 && bytesPerSector <= 4096 && PowerOfTwo(bytesPerSector) &&
         PowerOfTwo(Byte(sector, 0x0D)) && Byte(sector, 0x10) != 0;
}

// The extended boot signature that says a serial (and, with 0x29, a label) follows.
bool SerialFollows(unsigned signature) { return signature == 0x29 || signature == 0x28; }

// "folder:<device>:<inode>[:<file-system id>[:<serial>]]": the fields before
// the serial, and the serial when the form has one.
struct FolderForm {
  QStringList head;
  std::optional<QString> serial;
};

std::optional<FolderForm> ParseFolderIdentity(const QString& identity) {
  static const QString kFolder = QStringLiteral("folder:");
  if (!identity.startsWith(kFolder)) return std::nullopt;
  FolderForm form;
  form.head = identity.mid(kFolder.size()).split(u':');
  if (form.head.size() < 2 || form.head.size() > 4) return std::nullopt;
  if (form.head.size() == 4) form.serial = form.head.takeLast();
  return form;
}

}  // namespace

namespace CardIdentity {

std::optional<MountEntry> MountHolding(const QList<MountEntry>& mounts, const QString& folder,
                                       const QString& devNumber) {
  const auto pick = [&](bool sameDevice) -> std::optional<MountEntry> {
    const MountEntry* best = nullptr;
    for (const MountEntry& m : mounts) {
      if (sameDevice && m.devNumber != devNumber) continue;
      if (!MountPointHolds(m.mountPoint, folder)) continue;
      // A later entry on the same mount point is mounted over the earlier.
      if (best == nullptr || m.mountPoint.size() >= best->mountPoint.size()) best = &m;
    }
    return best != nullptr ? std::optional<MountEntry>(*best) : std::nullopt;
  };
  if (folder.isEmpty()) return std::nullopt;
  if (std::optional<MountEntry> m = pick(true)) return m;
  return pick(false);
}

QString BootSectorSerial(const QByteArray& sector) {
  if (sector.size() < 512) return {};
  if (sector.mid(3, 8) == "EXFAT   ") {
    // The boot signature is part of every exFAT boot sector.
    if (Byte(sector, 510) != 0x55 || Byte(sector, 511) != 0xAA) return {};
    return SerialText(sector, 0x64);
  }
  if (!FatParameters(sector)) return {};
  if (sector.mid(0x52, 5) == "FAT32") return SerialFollows(Byte(sector, 0x42)) ? SerialText(sector, 0x43) : QString();
  if (sector.mid(0x36, 3) == "FAT") return SerialFollows(Byte(sector, 0x26)) ? SerialText(sector, 0x27) : QString();
  return {};
}

QString UdevRecordUuid(const QByteArray& record) {
  static const QByteArray kKey = "E:ID_FS_UUID=";
  for (const QByteArray& line : record.split('\n')) {
    if (line.startsWith(kKey)) return QString::fromUtf8(line.mid(kKey.size()).trimmed());
  }
  return {};
}

}  // namespace CardIdentity

namespace CardFormat {

IdentityMatch MatchIdentity(const QString& recorded, const QString& current) {
  if (recorded.isEmpty() || current.isEmpty()) return IdentityMatch::kOther;
  const std::optional<FolderForm> was = ParseFolderIdentity(recorded);
  const std::optional<FolderForm> now = ParseFolderIdentity(current);
  if (!was || !now) return recorded == current ? IdentityMatch::kSame : IdentityMatch::kOther;
  // An earlier version's shorter form names fewer fields: those it names
  // must agree.
  const qsizetype n = std::min(was->head.size(), now->head.size());
  if (was->head.mid(0, n) != now->head.mid(0, n)) return IdentityMatch::kOther;
  if (was->serial && now->serial) {
    if (was->serial->isEmpty() || now->serial->isEmpty()) return IdentityMatch::kUnsure;
    return *was->serial == *now->serial ? IdentityMatch::kSame : IdentityMatch::kOther;
  }
  // Neither is a folder where a card is mounted: the folder is told apart
  // by its device and inode, as it always was.
  if (!was->serial && !now->serial) return IdentityMatch::kSame;
  return IdentityMatch::kUnsure;
}

}  // namespace CardFormat
