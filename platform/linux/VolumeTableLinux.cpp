// Linux volume table: /proc/self/mountinfo + sysfs, the home file system and
// folder-backed drives from the settings.
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

#include "platform/Profile.h"
#include "platform/VolumeTable.h"

namespace {

constexpr int kFirstAutoLetter = 3;  // 'D'
constexpr int kLetterCount = 26;

// LetterAt(0) is 'A' and LetterAt(kFirstAutoLetter) is 'D'; callers keep the index below
// kLetterCount, so automatic letters run from D to Z, which is 23 letters.
QChar LetterAt(int index) { return QChar(char16_t(u'A' + index)); }

// mountinfo escapes space, tab, newline and backslash as \ooo.
QString DecodeOctal(const QByteArray& field) {
  // Decoding only shrinks the data, so reserving the input size means the buffer never has to
  // grow.
  QByteArray out;
  out.reserve(field.size());
  for (qsizetype i = 0; i < field.size(); ++i) {
    const char c = field[i];
    // An escape is taken only when a backslash is followed by three octal digits. Anything else,
    // including a lone backslash, is copied byte for byte.
    if (c == '\\' && i + 3 < field.size()) {
      const QByteArray oct = field.mid(i + 1, 3);
      bool ok = oct.size() == 3;
      for (char d : oct) ok = ok && d >= '0' && d <= '7';
      if (ok) {
        // For example, "/media/my\040disk" becomes "/media/my disk", because octal 040 is the
        // space byte.
        out.append(char(oct.toInt(nullptr, 8)));
        // This skips the three digits; the loop's ++i then steps past the last one.
        i += 3;
        continue;
      }
    }
    out.append(c);
  }
  // The bytes are collected first and converted once, so UTF-8 names that span several bytes
  // survive the escape pass.
  return QString::fromUtf8(out);
}

// by-label names escape unsafe bytes as \xNN.
QString DecodeHexEscapes(const QString& name) {
  QByteArray in = name.toUtf8();
  QByteArray out;
  for (qsizetype i = 0; i < in.size(); ++i) {
    // The same pattern applies to a backslash, 'x' and two hex digits. If the hex parse fails, the
    // backslash stays as plain text.
    if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
      bool ok = false;
      const int v = in.mid(i + 2, 2).toInt(&ok, 16);
      if (ok) {
        out.append(char(v));
        // This skips 'x' and both digits.
        i += 3;
        continue;
      }
    }
    out.append(in[i]);
  }
  return QString::fromUtf8(out);
}

// Refresh uses this to set plainRoot on automatic volumes. The type is compared in lower case.
bool IsFatFamily(const QString& fs) {
  static const QStringList kFat = {"vfat", "msdos", "fat", "exfat", "umsdos"};
  return kFat.contains(fs.toLower());
}

// Only exact type names match, in lower case. For example, "fuse.portal" is listed but no other
// fuse type is.
bool IsPseudoFileSystem(const QString& fs) {
  static const QStringList kPseudo = {"proc",    "sysfs",     "devtmpfs", "devpts",  "tmpfs",   "ramfs",
                                      "overlay", "squashfs",  "cgroup",   "cgroup2", "autofs",  "fuse.portal",
                                      "securityfs", "debugfs", "tracefs", "mqueue",  "hugetlbfs", "pstore",
                                      "bpf",     "configfs",  "fusectl",  "binfmt_misc", "efivarfs", "nsfs"};
  return kPseudo.contains(fs.toLower());
}

// Is `path` equal to `dir` or inside it (both absolute, cleaned)?
bool PathIsUnder(const QString& path, const QString& dir) {
  // The root holds every absolute path. Appending '/' to "/" would give "//", which would match
  // nothing.
  if (dir == QLatin1String("/")) return path.startsWith('/');
  // The trailing '/' keeps "/media/usb10" from counting as inside "/media/usb1".
  return path == dir || path.startsWith(dir + '/');
}

// The nearest existing folder of a path, canonical; empty when none.
QString NearestExisting(const QString& path) {
  // An empty input gives an empty result, and MountHolding treats an empty path as held by no
  // mount.
  if (path.isEmpty()) return {};
  // A relative path is resolved against the process's current directory.
  QString p = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
  while (true) {
    QFileInfo fi(p);
    // The canonical form resolves symlinks, so the result compares directly with mount points and
    // with the canonical folders of drives.
    if (fi.exists()) return fi.canonicalFilePath();
    const QString parent = QFileInfo(p).path();
    // At "/" the parent equals the path. If even that does not exist, the loop stops instead of
    // repeating forever.
    if (parent == p) return {};
    p = parent;
  }
}

// The visible mount whose mount point holds `path` (longest prefix).
const MountEntry* MountHolding(const QList<MountEntry>& mounts, const QString& path) {
  const MountEntry* best = nullptr;
  if (path.isEmpty()) return best;
  // The longest mount point wins. For "/media/u/card/x", with mounts at "/" and "/media/u/card",
  // the second is chosen. On equal lengths the first entry found is kept.
  for (const MountEntry& m : mounts) {
    if (PathIsUnder(path, m.mountPoint) && (!best || m.mountPoint.size() > best->mountPoint.size())) best = &m;
  }
  return best;
}

bool StatFs(const QString& folder, DiskSpace* out) {
  struct statvfs st {};
  if (folder.isEmpty() || ::statvfs(QFile::encodeName(folder).constData(), &st) != 0) return false;
  // The block counts are given in units of f_frsize. When that is zero, f_bsize is used instead.
  const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  out->total = std::uint64_t(st.f_blocks) * unit;
  // freeToCaller comes from f_bavail, the blocks open to an unprivileged caller. totalFree comes
  // from f_bfree, which also counts reserved blocks.
  out->freeToCaller = std::uint64_t(st.f_bavail) * unit;
  out->totalFree = std::uint64_t(st.f_bfree) * unit;
  return true;
}

QString ReadSmallFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  // At most 256 bytes are read, and the trailing newline of a sysfs attribute is trimmed. If the
  // file cannot be opened the result is empty, which callers treat as "not 1" or as a failed
  // parse.
  return QString::fromUtf8(f.read(256)).trimmed();
}

}  // namespace

// ---------------------------------------------------------------- parsing --

namespace VolumeParse {

// Each well-formed line gives one MountEntry, in file order. Malformed lines are skipped silently.
QList<MountEntry> ParseMountInfo(const QByteArray& text) {
  QList<MountEntry> out;
  for (const QByteArray& rawLine : text.split('\n')) {
    const QList<QByteArray> f = rawLine.trimmed().split(' ');
    // id parent maj:min root mountpoint options [optional...] - fstype source superopts
    const qsizetype dash = f.indexOf(QByteArray("-"));
    // The separator must come after the six fixed fields, and the file system type and source must
    // follow it. This check also covers lines that carry optional tag fields.
    if (f.size() < 10 || dash < 6 || dash + 2 >= f.size()) continue;
    MountEntry m;
    m.devNumber = QString::fromLatin1(f[2]);
    // The device number must have the form major:minor, because it becomes a node name under sysfs
    // /dev/block/.
    if (!m.devNumber.contains(':')) continue;
    m.root = DecodeOctal(f[3]);
    m.mountPoint = DecodeOctal(f[4]);
    if (!m.mountPoint.startsWith('/')) continue;
    m.fileSystem = DecodeOctal(f[dash + 1]);
    m.source = DecodeOctal(f[dash + 2]);
    const QList<QByteArray> opts = f[5].split(',');
    // The mount counts as read-only if either the per-mount options or the super options after the
    // source contain "ro".
    m.readOnly = opts.contains("ro");
    if (dash + 3 < f.size() && f[dash + 3].split(',').contains("ro")) m.readOnly = true;
    out.append(m);
  }
  return out;
}

// Accepts decimal digits, an optional K, M, G or T as a binary multiple, and an optional B, in any
// case and with spaces around. For example, "4G" gives 4 << 30 and "512" gives 512, while "1.5G"
// fails.
std::optional<std::uint64_t> ParseSize(const QString& text) {
  static const QRegularExpression re(QStringLiteral("^\\s*(\\d+)\\s*([KMGT]?)B?\\s*$"),
                                     QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  bool ok = false;
  // A value too large for 64 bits fails here.
  const qulonglong n = m.captured(1).toULongLong(&ok);
  if (!ok) return std::nullopt;
  int shift = 0;
  switch (m.captured(2).toUpper().isEmpty() ? u'\0' : m.captured(2).toUpper()[0].unicode()) {
    case u'K': shift = 10; break;
    case u'M': shift = 20; break;
    case u'G': shift = 30; break;
    case u'T': shift = 40; break;
    default: break;
  }
  // This guard stops the shift from overflowing. For T, the number may be at most (2^64 - 1) >>
  // 40, which is 16777215.
  if (shift && n > (std::uint64_t(-1) >> shift)) return std::nullopt;
  return std::uint64_t(n) << shift;
}

// Each entry is "L=folder[:option...]", with entries separated by ';'. For example,
// "E=/srv/card:removable:total=2G" gives letter E, folder /srv/card, a removable drive, and both
// total and free of 2 GiB.
QList<FolderDrive> ParseFolderDrives(const QString& spec) {
  QList<FolderDrive> out;
  for (const QString& rawEntry : spec.split(';', Qt::SkipEmptyParts)) {
    const QString entry = rawEntry.trimmed();
    const qsizetype eq = entry.indexOf('=');
    // The '=' must be the second character, so the key is exactly one letter.
    if (eq != 1) continue;
    const QChar letter = entry[0].toUpper();
    if (letter < u'B' || letter > u'Z') continue;
    // The folder may itself hold ':'; options are taken from the end.
    QStringList parts = entry.mid(2).split(':');
    FolderDrive d;
    d.letter = letter;
    bool ok = true;
    bool haveTotal = false;
    bool haveFree = false;
    // Options are peeled off from the right while they parse. The first part that is not an option
    // stops the loop, and it joins everything to its left as the folder. The size check keeps at
    // least one part for the folder.
    while (parts.size() > 1) {
      const QString opt = parts.last().trimmed().toLower();
      if (opt == QLatin1String("removable")) d.driveType = DRIVE_REMOVABLE;
      else if (opt == QLatin1String("fixed")) d.driveType = DRIVE_FIXED;
      else if (opt == QLatin1String("remote")) d.driveType = DRIVE_REMOTE;
      else if (opt == QLatin1String("cdrom")) d.driveType = DRIVE_CDROM;
      else if (opt.startsWith(QLatin1String("total=")) || opt.startsWith(QLatin1String("free="))) {
        const auto size = ParseSize(opt.mid(opt.indexOf('=') + 1));
        // A bad size drops the whole entry after the loop, not just that option.
        if (!size) {
          ok = false;
          break;
        }
        // After the prefix test, a leading 't' can only mean "total=".
        if (opt.startsWith('t')) {
          d.total = *size;
          haveTotal = true;
        } else {
          d.free = *size;
          haveFree = true;
        }
      } else {
        break;  // not an option: part of the folder
      }
      parts.removeLast();
    }
    d.folder = QDir::cleanPath(parts.join(':').trimmed());
    // Relative folders and "/" itself are rejected.
    if (!ok || !QDir::isAbsolutePath(d.folder) || d.folder == QLatin1String("/")) continue;
    if (haveTotal != haveFree) {
      // One size alone: the other follows from it.
      if (haveTotal) d.free = d.total;
      else d.total = d.free;
    }
    d.hasSizes = haveTotal || haveFree;
    // Free never exceeds total; for example, "total=1G:free=4G" stores a free size of 1 GiB.
    if (d.hasSizes) d.free = std::min(d.free, d.total);
    if (letter == u'C') d.driveType = DRIVE_FIXED;  // the local disk, whatever the entry says
    // A later entry for the same letter replaces an earlier one.
    out.erase(std::remove_if(out.begin(), out.end(), [&](const FolderDrive& o) { return o.letter == d.letter; }),
              out.end());
    out.append(d);
  }
  return out;
}

}  // namespace VolumeParse

// ------------------------------------------------------------------ table --

VolumeTable::VolumeTable(Sources sources) : m_src(std::move(sources)) {
  // An empty home falls back to the user's home directory.
  if (m_src.home.isEmpty()) m_src.home = QDir::homePath();
}

void VolumeTable::SetDataFolder(const QString& folder) {
  // The setters hold m_lock, and Volumes refreshes under the same lock, so a change takes effect
  // at the next query.
  std::lock_guard lock(m_lock);
  m_src.dataFolder = folder;
}

void VolumeTable::SetFolderDrives(const QString& spec) {
  std::lock_guard lock(m_lock);
  m_src.folderDrives = spec;
}

// The spec is parsed afresh on each call. Refresh calls this while Volumes holds m_lock.
QList<FolderDrive> VolumeTable::ConfiguredDrives() const { return VolumeParse::ParseFolderDrives(m_src.folderDrives); }

// Accepts "E:", "e:\..." or "E:/..." and returns the letter in upper case. "E:x" and "/media" both
// give nullopt.
std::optional<QChar> VolumeTable::LetterOf(const QString& path) {
  if (path.size() < 2 || path[1] != u':') return std::nullopt;
  const QChar c = path[0].toUpper();
  if (c < u'A' || c > u'Z') return std::nullopt;
  if (path.size() > 2 && path[2] != u'\\' && path[2] != u'/') return std::nullopt;
  return c;
}

// For example, 'e' gives "E:\".
QString VolumeTable::RootText(QChar letter) { return QString(letter.toUpper()) + QStringLiteral(":\\"); }

// Resolves sysfs /dev/block/<maj:min> to the device's folder. A partition's folder contains a
// "partition" file, and its parent folder is the whole disk. The result is empty when either path
// cannot be resolved.
QString VolumeTable::DiskOf(const QString& devNumber, QString* sysPath) const {
  const QString sysRoot = QFileInfo(m_src.sysfs).canonicalFilePath();
  const QString dev = QFileInfo(m_src.sysfs + QStringLiteral("/dev/block/") + devNumber).canonicalFilePath();
  if (sysRoot.isEmpty() || dev.isEmpty()) return {};
  const QString disk = QFile::exists(dev + QStringLiteral("/partition")) ? QFileInfo(dev).path() : dev;
  if (sysPath) *sysPath = disk;
  return disk;
}

std::uint64_t VolumeTable::DeviceBytes(const QString& devNumber) const {
  // sysfs gives the size in 512-byte sectors, whatever the device's own.
  const QString node = QFileInfo(m_src.sysfs + QStringLiteral("/dev/block/") + devNumber).canonicalFilePath();
  bool ok = false;
  const std::uint64_t sectors = node.isEmpty() ? 0 : ReadSmallFile(node + QStringLiteral("/size")).toULongLong(&ok);
  // An unreadable or unparsable size gives 0.
  return ok ? sectors * 512 : 0;
}

// A key keeps its letter for as long as it stays in m_assigned. A new key gets the first letter
// from m_nextLetter onward that is neither reserved nor taken, wrapping within D to Z.
QChar VolumeTable::AssignLetter(const QString& key, const QList<QChar>& reserved) {
  if (m_assigned.contains(key)) return m_assigned.value(key);
  const QList<QChar> taken = m_assigned.values();
  const int span = kLetterCount - kFirstAutoLetter;
  for (int step = 0; step < span; ++step) {
    const int index = kFirstAutoLetter + (m_nextLetter - kFirstAutoLetter + step) % span;
    const QChar c = LetterAt(index);
    if (reserved.contains(c) || taken.contains(c)) continue;
    m_assigned.insert(key, c);
    // The cursor moves one past the letter just given. After Z (index 25) it becomes 3 + (25 + 1 -
    // 3) % 23 = 3, which is D.
    m_nextLetter = kFirstAutoLetter + (index + 1 - kFirstAutoLetter) % span;
    return c;
  }
  // When all 23 letters are used, a null QChar is returned and Refresh skips that volume.
  return {};
}

// Builds the list afresh on each call: removable mounts with automatic letters, then C, then the
// configured folder drives, sorted by letter. It changes m_assigned and m_nextLetter, so it runs
// under m_lock through Volumes.
QList<VolumeInfo> VolumeTable::Refresh() {
  QList<MountEntry> all;
  {
    QFile f(m_src.mountInfo);
    // If mountinfo cannot be read, the list stays empty, but C and the configured drives are still
    // listed.
    if (f.open(QIODevice::ReadOnly)) all = VolumeParse::ParseMountInfo(f.readAll());
  }
  // A later mount on the same point hides the earlier one.
  QList<MountEntry> mounts;
  for (qsizetype i = 0; i < all.size(); ++i) {
    bool hidden = false;
    // Only a later entry with the same mount point hides an earlier one; a mount beneath another
    // mount point does not.
    for (qsizetype j = i + 1; j < all.size() && !hidden; ++j) hidden = all[j].mountPoint == all[i].mountPoint;
    if (!hidden) mounts.append(all[i]);
  }

  // NearestExisting lets a home or data folder that does not exist yet still point to the disk
  // that would hold it.
  const QString home = NearestExisting(m_src.home);
  const QString data = NearestExisting(m_src.dataFolder);
  const MountEntry* homeMount = MountHolding(mounts, home);

  // Disks that hold the system, the home folder or the data folder.
  QSet<QString> systemDisks;
  auto markDiskOf = [&](const MountEntry* m) {
    if (!m) return;
    const QString disk = DiskOf(m->devNumber, nullptr);
    if (!disk.isEmpty()) systemDisks.insert(disk);
  };
  for (const MountEntry& m : mounts) {
    // No partition of a disk carrying one of these mount points is offered, even if that disk is
    // flagged removable.
    static const QStringList kSystemPoints = {"/", "/boot", "/boot/efi", "/efi", "/usr", "/var", "/home"};
    if (kSystemPoints.contains(m.mountPoint)) markDiskOf(&m);
  }
  markDiskOf(homeMount);
  markDiskOf(MountHolding(mounts, data));

  const QList<FolderDrive> configured = ConfiguredDrives();
  // A, B, C and every configured letter are kept out of automatic assignment, so a folder drive
  // keeps its letter.
  QList<QChar> reserved = {u'A', u'B', u'C'};
  for (const FolderDrive& d : configured) reserved.append(d.letter);

  QList<VolumeInfo> out;
  QSet<QString> seenDevices;
  QSet<QString> liveKeys;
  for (const MountEntry& m : mounts) {
    // Only block devices resolve under sysfs; pseudo file systems do not.
    if (m.root != QLatin1String("/") || IsPseudoFileSystem(m.fileSystem) || seenDevices.contains(m.devNumber))
      continue;
    QString disk;
    // A mount whose device has no sysfs block node is skipped here, as is every partition of a
    // system disk.
    if (DiskOf(m.devNumber, &disk).isEmpty() || systemDisks.contains(disk)) continue;
    const QString diskName = QFileInfo(disk).fileName();
    if (diskName.startsWith(QLatin1String("loop")) || diskName.startsWith(QLatin1String("zram")) ||
        diskName.startsWith(QLatin1String("ram")) || diskName.startsWith(QLatin1String("dm-")))
      continue;
    // The canonical sysfs path names the disk's bus. A USB or MMC path counts as removable even
    // without the removable flag.
    static const QRegularExpression kBus(QStringLiteral("/(usb\\d+|mmc\\d+|mmc_host)(/|$)"));
    const bool onBus = kBus.match(disk).hasMatch();
    const bool removableFlag = ReadSmallFile(disk + QStringLiteral("/removable")) == QLatin1String("1");
    if (!onBus && !removableFlag) continue;
    seenDevices.insert(m.devNumber);

    // Device plus mount point form the key, so a device remounted elsewhere is a new key and may
    // get a new letter.
    const QString key = m.devNumber + '|' + m.mountPoint;
    const QChar letter = AssignLetter(key, reserved);
    if (letter.isNull()) continue;
    // Only keys that got a letter survive the pruning that follows.
    liveKeys.insert(key);
    VolumeInfo v;
    v.letter = letter;
    v.root = RootText(letter);
    v.folder = m.mountPoint;
    v.device = m.source;
    v.fileSystem = m.fileSystem;
    v.deviceBytes = DeviceBytes(m.devNumber);
    v.readOnly = m.readOnly;
    v.floppy = diskName.startsWith(QLatin1String("fd"));
    const QString fs = m.fileSystem.toLower();
    // Disks whose names start with "sr", and ISO 9660 or UDF file systems, count as CD-ROMs; every
    // other volume here is removable.
    v.driveType = (diskName.startsWith(QLatin1String("sr")) || fs == QLatin1String("iso9660") || fs == QLatin1String("udf"))
                      ? DRIVE_CDROM
                      : DRIVE_REMOVABLE;
    v.plainRoot = IsFatFamily(m.fileSystem);
    out.append(v);
  }
  // Letters of volumes that went away become free again (round-robin, so
  // not at once).
  for (auto it = m_assigned.begin(); it != m_assigned.end();) {
    // After the prune, m_assigned holds only this refresh's volumes. m_nextLetter stays where it
    // was, so a freed letter comes back only when the rotation reaches it.
    if (liveKeys.contains(it.key())) ++it;
    else it = m_assigned.erase(it);
  }

  // The home file system, listed for space queries, never offered as a card;
  // a "C=" entry whose folder exists stands in for it with its own sizes.
  {
    const FolderDrive* given = nullptr;
    for (const FolderDrive& d : configured)
      if (d.letter == u'C' && QFileInfo(d.folder).isDir()) given = &d;
    VolumeInfo v;
    v.letter = u'C';
    v.root = RootText(v.letter);
    if (given != nullptr) {
      v.folder = given->folder;
      v.folderBacked = true;
      v.hasSizes = given->hasSizes;
      v.givenTotal = given->total;
      v.givenFree = given->free;
      // If this process cannot write to the folder, the drive counts as read-only.
      v.readOnly = ::access(QFile::encodeName(given->folder).constData(), W_OK) != 0;
      if (const MountEntry* holder = MountHolding(mounts, QFileInfo(given->folder).canonicalFilePath()))
        v.fileSystem = holder->fileSystem;
    } else {
      // Without a mount holding home, C points at "/" with no device and no file system.
      v.folder = homeMount ? homeMount->mountPoint : QStringLiteral("/");
      v.device = homeMount ? homeMount->source : QString();
      v.fileSystem = homeMount ? homeMount->fileSystem : QString();
      v.readOnly = homeMount && homeMount->readOnly;
    }
    v.driveType = DRIVE_FIXED;
    // C never has a plain root, unlike folder drives, which always do.
    v.plainRoot = false;
    out.append(v);
  }

  // A configured drive other than C is listed only while its folder is a directory, but its letter
  // stays reserved either way.
  for (const FolderDrive& d : configured) {
    if (d.letter == u'C') continue;
    const QFileInfo fi(d.folder);
    if (!fi.isDir()) continue;  // folder gone: card pulled
    VolumeInfo v;
    v.letter = d.letter;
    v.root = RootText(d.letter);
    v.folder = d.folder;
    v.driveType = d.driveType;
    v.plainRoot = true;
    v.folderBacked = true;
    v.readOnly = ::access(QFile::encodeName(d.folder).constData(), W_OK) != 0;
    v.hasSizes = d.hasSizes;
    v.givenTotal = d.total;
    v.givenFree = d.free;
    // The file system comes from the mount holding the folder's canonical path; it stays empty
    // when no mount holds it.
    if (const MountEntry* holder = MountHolding(mounts, fi.canonicalFilePath())) v.fileSystem = holder->fileSystem;
    out.append(v);
  }

  // Letters are unique, because automatic letters skip every reserved one.
  std::sort(out.begin(), out.end(), [](const VolumeInfo& a, const VolumeInfo& b) { return a.letter < b.letter; });
  return out;
}

// Each call re-reads mountinfo and sysfs; every query below goes through here.
QList<VolumeInfo> VolumeTable::Volumes() {
  std::lock_guard lock(m_lock);
  return Refresh();
}

// The letter is compared in upper case against a fresh volume list.
std::optional<VolumeInfo> VolumeTable::Find(QChar letter) {
  const QChar want = letter.toUpper();
  for (const VolumeInfo& v : Volumes())
    if (v.letter == want) return v;
  return std::nullopt;
}

QStringList VolumeTable::LogicalDriveRoots() {
  QStringList roots;
  for (const VolumeInfo& v : Volumes()) roots.append(v.root);
  return roots;
}

UINT VolumeTable::DriveType(const QString& root) {
  const auto letter = LetterOf(root);
  const auto v = letter ? Find(*letter) : std::nullopt;
  // A string without a letter, or an unlisted letter, gives DRIVE_NO_ROOT_DIR.
  return v ? v->driveType : DRIVE_NO_ROOT_DIR;
}

DWORD VolumeTable::RootAttributes(const QString& root) {
  const auto letter = LetterOf(root);
  const auto v = letter ? Find(*letter) : std::nullopt;
  // A listed volume whose folder is gone gives INVALID_FILE_ATTRIBUTES.
  if (!v || !QFileInfo(v->folder).isDir()) return INVALID_FILE_ATTRIBUTES;
  return v->RootAttributes();
}

// A folder drive with given sizes reports them, with free clamped to total. Any other volume uses
// statvfs, and a folder drive without sizes has each figure capped at kMaxKbBytes. out may be
// null.
bool VolumeTable::DiskFreeSpace(const VolumeInfo& volume, DiskSpace* out) {
  DiskSpace space;
  if (volume.folderBacked && volume.hasSizes) {
    if (!QFileInfo(volume.folder).isDir()) return false;
    space.total = volume.givenTotal;
    // Both free figures take the same given value.
    space.freeToCaller = space.totalFree = std::min(volume.givenFree, volume.givenTotal);
  } else {
    if (!StatFs(volume.folder, &space)) return false;
    if (volume.folderBacked) {
      space.total = std::min(space.total, kMaxKbBytes);
      space.freeToCaller = std::min(space.freeToCaller, kMaxKbBytes);
      space.totalFree = std::min(space.totalFree, kMaxKbBytes);
    }
  }
  if (out) *out = space;
  return true;
}

bool VolumeTable::DiskFreeSpace(const QString& rootOrPath, DiskSpace* out) {
  if (const auto letter = LetterOf(rootOrPath)) {
    const auto v = Find(*letter);
    return v && DiskFreeSpace(*v, out);
  }
  // A local path inside a folder-backed drive with given sizes is on that
  // drive (the innermost one); any other is on the file system holding it.
  const QString local = NearestExisting(rootOrPath);
  if (local.isEmpty()) return false;
  std::optional<VolumeInfo> holder;
  for (const VolumeInfo& v : Volumes()) {
    if (!v.folderBacked || !v.hasSizes) continue;
    const QString folder = QFileInfo(v.folder).canonicalFilePath();
    // The longest folder wins. With sized drives at /srv/a and /srv/a/b, the path /srv/a/b/c is on
    // /srv/a/b.
    if (!folder.isEmpty() && PathIsUnder(local, folder) && (!holder || v.folder.size() > holder->folder.size()))
      holder = v;
  }
  if (holder) return DiskFreeSpace(*holder, out);
  DiskSpace space;
  // Any other path reports its real file system's figures, uncapped.
  if (!StatFs(local, &space)) return false;
  if (out) *out = space;
  return true;
}

bool VolumeTable::IsFloppy(QChar letter) {
  const auto v = Find(letter);
  return v && v->floppy;
}

QString VolumeTable::VolumeLabel(const QString& root) {
  const auto letter = LetterOf(root);
  const auto v = letter ? Find(*letter) : std::nullopt;
  if (!v || v->device.isEmpty()) return {};
  // The device source is resolved and compared with each by-label link's target. Links are scanned
  // in name order, and the first match is returned with its escapes decoded.
  const QString device = QFileInfo(v->device).canonicalFilePath();
  if (device.isEmpty()) return {};
  const QDir labels(m_src.dev + QStringLiteral("/disk/by-label"));
  for (const QFileInfo& fi : labels.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
    if (fi.canonicalFilePath() == device) return DecodeHexEscapes(fi.fileName());
  return {};
}

QString VolumeTable::FileSystemName(const QString& root) {
  const auto letter = LetterOf(root);
  const auto v = letter ? Find(*letter) : std::nullopt;
  return v ? v->fileSystem : QString();
}

bool VolumeTable::IsReadOnly(const QString& root) {
  const auto letter = LetterOf(root);
  const auto v = letter ? Find(*letter) : std::nullopt;
  return v && v->readOnly;
}

std::optional<QString> VolumeTable::RootFolder(const QString& root) {
  const auto letter = LetterOf(root);
  if (!letter) return std::nullopt;
  const auto v = Find(*letter);
  if (!v) return std::nullopt;
  return v->folder;
}

std::optional<QString> VolumeTable::LocalPath(const QString& path) {
  const auto letter = LetterOf(path);
  if (!letter) {
    QString p = path;
    // A path without a drive letter is treated as local; only its backslashes become slashes.
    return p.replace('\\', '/');
  }
  const auto folder = RootFolder(path);
  if (!folder) return std::nullopt;
  QString rest = path.mid(2);
  rest.replace('\\', '/');
  const QStringList parts = rest.split('/', Qt::SkipEmptyParts);
  QString current = *folder;
  bool exists = true;
  for (const QString& part : parts) {
    if (part == QLatin1String(".")) continue;
    if (part == QLatin1String("..")) return std::nullopt;  // never leave the drive
    QString name = part;
    // Each component is matched against the directory's listing without regard to case, while
    // earlier components exist. For example, "E:\DCIM\a.JPG" on /media/card with "dcim/a.jpg"
    // present gives "/media/card/dcim/a.jpg". Once a component is missing, the rest are appended
    // as given.
    if (exists) {
      const QDir dir(current);
      if (!QFileInfo::exists(dir.filePath(part))) {
        const QStringList entries =
            dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const QString& e) { return e.compare(part, Qt::CaseInsensitive) == 0; });
        if (it != entries.end()) name = *it;
        else exists = false;
      }
    }
    // This avoids a double slash when the drive's folder is "/".
    current = current.endsWith('/') ? current + name : current + '/' + name;
  }
  // A trailing separator in the drive path is kept on the local path.
  if (rest.endsWith('/') && !current.endsWith('/')) current += '/';
  return current;
}

QString VolumeTable::RootOfFolder(const QString& folder) {
  const QString want = QDir::cleanPath(folder);
  // Matching on the canonical path too lets a symlinked folder find its drive. The result is empty
  // when no volume matches.
  const QString wantCanon = QFileInfo(folder).canonicalFilePath();
  for (const VolumeInfo& v : Volumes()) {
    if (QDir::cleanPath(v.folder) == want) return v.root;
    if (!wantCanon.isEmpty() && QFileInfo(v.folder).canonicalFilePath() == wantCanon) return v.root;
  }
  return {};
}

VolumeTable& VolumeTable::Instance() {
  // The table is built on the first call and never deleted. Later changes to the profile or the
  // environment reach it only through SetFolderDrives and SetDataFolder.
  static VolumeTable* table = [] {
    Sources src;
    // Profile entries first: an environment entry for the same letter wins.
    const CProfile profile;
    // The environment part comes after the ';', and ParseFolderDrives keeps the last entry for
    // each letter. If either part is empty, the empty entry it leaves is skipped.
    src.folderDrives = profile.GetString("Settings", "Drives") + ';' + qEnvironmentVariable("KV_DRIVES");
    src.dataFolder = profile.GetString("PATH", "DATA");
    return new VolumeTable(src);
  }();
  return *table;
}
