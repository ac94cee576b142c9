// The backups of the owner's card data on the PC: manifest, names, history.
#include "common/PathText.h"
#include "engine/CardPrepBackupSet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

#include "engine/UtilManager.h"
#include "engine/CardPrepFiles.h"
#include "engine/VerFile.h"
#include "platform/AtomicFile.h"
#include "platform/DirList.h"
#include "platform/NativeName.h"
#include "platform/RawFile.h"

namespace {

// The first line Serialize writes; Parse also accepts kMagicUtf8, so a manifest of the first
// format is read, and is written again under kMagic once it is saved.
const QByteArray kMagic = "KV-BACKUP 2";
const QByteArray kMagicUtf8 = "KV-BACKUP 1";  // names as UTF-8 text
const QString kPrefix = QStringLiteral("Backup_");
const QString kPartialSuffix = QStringLiteral(".partial");
const QString kManifestSuffix = QStringLiteral(".manifest");

// A name's bytes as the file system holds them; for valid UTF-8 the same
// as the first format's.
QByteArray Field(const QString& text) { return '=' + NativeName::Encode(text).toPercentEncoding(); }
// Raw bytes with no name encoding, used for a link's text, which is kept byte for byte;
// UnfieldBytes reads it back.
QByteArray BytesField(const QByteArray& bytes) { return '=' + bytes.toPercentEncoding(); }

// The value of one hex digit in either case, or -1 for any other character, which UnfieldBytes
// takes as a malformed escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every "%" must open two hex digits: a malformed escape is a damaged
// list, never a byte guessed from it.
std::optional<QByteArray> UnfieldBytes(const QByteArray& field) {
  if (!field.startsWith('=')) return std::nullopt;
  QByteArray out;
  out.reserve(field.size());
  for (qsizetype i = 1; i < field.size(); ++i) {
    if (field[i] != '%') {
      out.append(field[i]);
      continue;
    }
    // Both digits must lie inside the field: in "=ab%4" the "%" sits at 3 and 3 + 2 equals the
    // size 5, so both digits read -1 and the field is refused.
    const int high = i + 2 < field.size() ? HexDigit(field[i + 1]) : -1;
    const int low = i + 2 < field.size() ? HexDigit(field[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    // Two digits make one byte ("%2F" gives 2 * 16 + 15 = 47); i then steps past them.
    out.append(char(high * 16 + low));
    i += 2;
  }
  return out;
}

// A name field: the escapes undone, then the bytes turned back to text the way the file system
// holds names; nothing when an escape is malformed.
std::optional<QString> Unfield(const QByteArray& field) {
  const std::optional<QByteArray> bytes = UnfieldBytes(field);
  if (!bytes) return std::nullopt;
  return NativeName::Decode(*bytes);
}

// The words of the "state" line; StateOf reads them back, so the two lists must stay in step. A
// value outside the enum is written as "at-risk", a state Prune never deletes.
QByteArray StateName(BackupState state) {
  switch (state) {
    case BackupState::kComplete: return "complete";
    case BackupState::kAtRisk: return "at-risk";
    case BackupState::kRestored: return "restored";
    case BackupState::kSetAside: return "set-aside";
  }
  return "at-risk";
}

std::optional<BackupState> StateOf(const QByteArray& name) {
  if (name == "complete") return BackupState::kComplete;
  if (name == "at-risk") return BackupState::kAtRisk;
  if (name == "restored") return BackupState::kRestored;
  if (name == "set-aside") return BackupState::kSetAside;
  return std::nullopt;
}

// Only kKnown and kUnknown reach here: Serialize writes no line for kLegacy.
QByteArray CardAfterFormatName(CardAfterFormat value) {
  return value == CardAfterFormat::kUnknown ? "unknown" : "known";
}

// The source letters Parse accepts as a record's second field.
bool IsSource(char c) {
  return c == BackupRecord::kRoot || c == BackupRecord::kLine || c == BackupRecord::kVoice ||
         c == BackupRecord::kTraffic;
}

// What a record line carries after its fixed fields, only when set:
// "to=<path>" (BackupRecord::restorePath) and "beside".
QByteArray RecordOptions(const BackupRecord& r) {
  QByteArray out;
  if (!r.restorePath.isEmpty()) out += " to" + Field(r.restorePath);
  if (r.keptBeside) out += " beside";
  return out;
}

// Reads the optional fields from index fixed on. Each may appear once: an unknown field or a
// second "beside" or "to=" makes the line unreadable. The "to=" field is cut at 2, so Unfield
// still sees the leading "=" it checks.
bool ReadRecordOptions(const QList<QByteArray>& fields, qsizetype fixed, BackupRecord& r) {
  for (qsizetype i = fixed; i < fields.size(); ++i) {
    const QByteArray& f = fields[i];
    if (f == "beside" && !r.keptBeside) {
      r.keptBeside = true;
    } else if (f.startsWith("to=") && r.restorePath.isEmpty()) {
      const std::optional<QString> path = Unfield(f.mid(2));
      if (!path || path->isEmpty()) return false;
      r.restorePath = *path;
    } else {
      return false;
    }
  }
  return true;
}

// The stamp of a folder name "Backup_<12 digits>" (with the given suffix).
QString StampOfName(const QString& name, const QString& suffix) {
  // Only "Backup_" and exactly twelve digits once the suffix is stripped; any other name gives an
  // empty stamp, which callers skip.
  static const QRegularExpression kStamp(QStringLiteral("^Backup_(\\d{12})$"));
  if (!name.endsWith(suffix)) return {};
  const QRegularExpressionMatch m = kStamp.match(name.left(name.size() - suffix.size()));
  return m.hasMatch() ? m.captured(1) : QString();
}

}  // namespace

// Only files count; folders and links hold no bytes in the backup, and a negative size counts as
// zero.
std::int64_t BackupManifest::TotalBytes() const {
  std::int64_t total = 0;
  for (const BackupRecord& r : records) total += r.folder || r.link ? 0 : std::max<std::int64_t>(r.size, 0);
  return total;
}

CardFormat::IdentityMatch BackupManifest::CardMatch(const QString& identity) const {
  return CardFormat::MatchIdentity(cardIdentity, identity);
}

// Header lines, then one line per record, then "end" with the record count; Parse refuses a list
// without that last line, so a list cut short is never taken as whole.
QByteArray BackupManifest::Serialize() const {
  QByteArray out = kMagic + '\n';
  out += "state " + StateName(state) + '\n';
  out += "card " + Field(cardIdentity) + '\n';
  // An earlier version's manifest stays one: what it never noted is not
  // made up when its state changes.
  if (cardAfterFormat != CardAfterFormat::kLegacy) out += "card-after-format " + CardAfterFormatName(cardAfterFormat) + '\n';
  out += "kind " + QByteArray::number(kind) + '\n';
  out += "line " + Field(lineFolder) + '\n';
  out += "line-on-card " + QByteArray(lineFolderOnCard ? "1" : "0") + '\n';
  for (const QString& path : packagePaths) out += "package " + Field(path) + '\n';
  for (const BackupRecord& r : records) {
    // A link carries its text as a fifth, raw-byte field; a file carries its size in decimal and
    // its CRC in lower-case hex; a folder carries neither.
    if (r.link) {
      out += "S " + QByteArray(1, char(r.source)) + ' ' + Field(r.cardPath) + ' ' + Field(r.backupPath) + ' ' +
             BytesField(r.linkTarget);
    } else if (r.folder) {
      out += "D " + QByteArray(1, char(r.source)) + ' ' + Field(r.cardPath) + ' ' + Field(r.backupPath);
    } else {
      out += "F " + QByteArray(1, char(r.source)) + ' ' + Field(r.cardPath) + ' ' + Field(r.backupPath) + ' ' +
             QByteArray::number(qint64(r.size)) + ' ' + QByteArray::number(r.crc, 16);
    }
    // Options follow the fixed fields, which is why Parse reads them from index 5, 4 or 6.
    out += RecordOptions(r) + '\n';
  }
  out += "end " + QByteArray::number(records.size()) + '\n';
  return out;
}

std::optional<BackupManifest> BackupManifest::Parse(const QByteArray& text, QString* why) {
  const auto refuse = [why](const QString& cause) -> std::optional<BackupManifest> {
    if (why != nullptr) *why = cause;
    return std::nullopt;
  };
  const QString unfinished = QStringLiteral("목록 파일이 끝까지 쓰여 있지 않습니다.");
  // No final newline means the write stopped partway through a line.
  if (!text.endsWith('\n')) return refuse(unfinished);
  // Lines end in LF; a list whose lines end in CR LF (copied through an
  // editor that writes them) reads the same: a CR is never part of a field.
  QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
  for (QByteArray& line : lines) {
    if (line.endsWith('\r')) line.chop(1);
  }
  if (lines.isEmpty() || (lines.first() != kMagic && lines.first() != kMagicUtf8)) {
    return refuse(QStringLiteral("백업 목록 파일의 형식이 아닙니다."));
  }
  BackupManifest m;
  // Starts as kLegacy: a manifest with no "card-after-format" line stays legacy, and Serialize
  // then writes none for it either.
  m.cardAfterFormat = CardAfterFormat::kLegacy;
  bool ended = false;
  bool haveState = false;
  // Each line is matched by its key and field count; header keys may come in any order, a repeated
  // one overwriting the last, while "package" lines add up.
  for (qsizetype i = 1; i < lines.size(); ++i) {
    // Counts from one with the magic as the first line, so element i is line i + 1.
    const QString badLine = QStringLiteral("목록 파일의 %1번째 줄을 읽을 수 없습니다.").arg(i + 1);
    // Any line after "end" is refused, an empty one too.
    if (ended) return refuse(badLine);
    const QList<QByteArray> f = lines[i].split(' ');
    const QByteArray& key = f.first();
    if (key == "state" && f.size() == 2) {
      const std::optional<BackupState> s = StateOf(f[1]);
      if (!s) return refuse(badLine);
      m.state = *s;
      haveState = true;
    } else if (key == "card" && f.size() == 2) {
      const std::optional<QString> v = Unfield(f[1]);
      if (!v) return refuse(badLine);
      m.cardIdentity = *v;
    } else if (key == "card-after-format" && f.size() == 2 && (f[1] == "known" || f[1] == "unknown")) {
      m.cardAfterFormat = f[1] == "known" ? CardAfterFormat::kKnown : CardAfterFormat::kUnknown;
    } else if (key == "kind" && f.size() == 2) {
      bool ok = false;
      m.kind = f[1].toInt(&ok);
      if (!ok) return refuse(badLine);
    } else if (key == "line" && f.size() == 2) {
      const std::optional<QString> v = Unfield(f[1]);
      if (!v) return refuse(badLine);
      m.lineFolder = *v;
    } else if (key == "line-on-card" && f.size() == 2 && (f[1] == "0" || f[1] == "1")) {
      m.lineFolderOnCard = f[1] == "1";
    } else if (key == "package" && f.size() == 2) {
      const std::optional<QString> v = Unfield(f[1]);
      if (!v) return refuse(badLine);
      m.packagePaths.append(*v);
    } else if ((key == "D" && f.size() >= 4) || (key == "F" && f.size() >= 6)) {
      // The source must be exactly one of the known letters.
      if (f[1].size() != 1 || !IsSource(f[1][0])) return refuse(badLine);
      BackupRecord r;
      if (!ReadRecordOptions(f, key == "D" ? 4 : 6, r)) return refuse(badLine);
      r.source = BackupRecord::Source(f[1][0]);
      r.folder = key == "D";
      const std::optional<QString> card = Unfield(f[2]);
      const std::optional<QString> backup = Unfield(f[3]);
      if (!card || !backup || card->isEmpty() || backup->isEmpty()) return refuse(badLine);
      r.cardPath = *card;
      r.backupPath = *backup;
      // A size or CRC that is not a number fails the conversion, as does a CRC too big for 32
      // bits; a negative size is refused as well.
      if (!r.folder) {
        bool okSize = false;
        bool okCrc = false;
        r.size = f[4].toLongLong(&okSize);
        r.crc = f[5].toUInt(&okCrc, 16);
        if (!okSize || !okCrc || r.size < 0) return refuse(badLine);
      }
      m.records.append(r);
    } else if (key == "S" && f.size() >= 5) {
      if (f[1].size() != 1 || !IsSource(f[1][0])) return refuse(badLine);
      BackupRecord r;
      if (!ReadRecordOptions(f, 5, r)) return refuse(badLine);
      r.source = BackupRecord::Source(f[1][0]);
      r.link = true;
      const std::optional<QString> card = Unfield(f[2]);
      const std::optional<QString> backup = Unfield(f[3]);
      const std::optional<QByteArray> target = UnfieldBytes(f[4]);
      // A link needs non-empty text as well as both paths.
      if (!card || !backup || !target || card->isEmpty() || backup->isEmpty() || target->isEmpty()) return refuse(badLine);
      r.cardPath = *card;
      r.backupPath = *backup;
      r.linkTarget = *target;
      m.records.append(r);
    } else if (key == "end" && f.size() == 2) {
      bool ok = false;
      // The count must equal the records read: a list that lost record lines is refused even when
      // it ends properly.
      if (f[1].toLongLong(&ok) != m.records.size() || !ok) return refuse(badLine);
      ended = true;
    } else {
      return refuse(badLine);
    }
  }
  // Without "end" or a state the list is unfinished; the card, kind and line lines may be missing
  // and then keep their defaults.
  if (!ended || !haveState) return refuse(unfinished);
  return m;
}

// Goes through AtomicFile, so the manifest on disk is either the old one or the whole new text.
bool BackupManifest::Save(const QString& path) const { return AtomicFile::Write(path, Serialize()); }

std::optional<BackupManifest> BackupManifest::Load(const QString& path, QString* why) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    if (why != nullptr) *why = QStringLiteral("목록 파일을 열 수 없습니다: %1").arg(f.errorString());
    return std::nullopt;
  }
  // Parse fills *why for a damaged list, as the open failure above does.
  return Parse(f.readAll(), why);
}

namespace BackupSet {

// Twelve digits, two each for the year within its century, month, day, hour, minute and second; an
// invalid time gives an empty stamp.
QString Stamp(const QDateTime& when) {
  if (!when.isValid()) return {};
  return when.toString(QStringLiteral("yyMMddHHmmss"));
}

// The year is read as 2000 plus its two digits. Text that is not twelve digits, or digits that
// make no real date or time (month 13, hour 25), gives an invalid time.
QDateTime StampTime(const QString& stamp) {
  static const QRegularExpression kDigits(QStringLiteral("^\\d{12}$"));
  if (!kDigits.match(stamp).hasMatch()) return {};
  auto two = [&stamp](int at) { return stamp.mid(at, 2).toInt(); };
  const QDate date(2000 + two(0), two(2), two(4));
  const QTime time(two(6), two(8), two(10));
  if (!date.isValid() || !time.isValid()) return {};
  return QDateTime(date, time);
}

QString FolderPath(const QString& productFolder, const QString& stamp) {
  return PathText::WithoutSlash(productFolder) + u'/' + kPrefix + stamp;
}

QString PartialPath(const QString& productFolder, const QString& stamp) {
  return FolderPath(productFolder, stamp) + kPartialSuffix;
}

QString ManifestPath(const QString& productFolder, const QString& stamp) {
  return FolderPath(productFolder, stamp) + kManifestSuffix;
}

// The empty suffix makes ".partial" folders fail the stamp pattern, so only complete folders are
// listed. A manifest file that exists but cannot be read leaves manifest empty with
// hasManifestFile true.
QList<Entry> List(const QString& productFolder) {
  const QString base = PathText::WithoutSlash(productFolder);
  QList<Entry> out;
  for (const QString& name : FindEntries(base, QStringLiteral("Backup_*"), EntryFilter::Dirs)) {
    const QString stamp = StampOfName(name, QString());
    if (stamp.isEmpty() || !StampTime(stamp).isValid()) continue;
    Entry e;
    e.stamp = stamp;
    e.folder = base + u'/' + name;
    const QString manifest = ManifestPath(base, stamp);
    e.hasManifestFile = QFileInfo::exists(manifest);
    if (e.hasManifestFile) e.manifest = BackupManifest::Load(manifest);
    out.append(e);
  }
  // Sorted by the time each stamp reads as, since directory listing order is not the stamps'
  // order.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    return StampTime(a.stamp) < StampTime(b.stamp);
  });
  return out;
}

// Tries each second from the given time (or now) for up to an hour, skipping a stamp whose folder,
// partial folder or manifest exists; empty when all 3600 are taken.
QString NewStamp(const QString& productFolder, const QDateTime& when) {
  QDateTime t = when.isValid() ? when : QDateTime::currentDateTime();
  for (int i = 0; i < 3600; ++i, t = t.addSecs(1)) {
    const QString stamp = Stamp(t);
    if (!QFileInfo::exists(FolderPath(productFolder, stamp)) && !QFileInfo::exists(PartialPath(productFolder, stamp)) &&
        !QFileInfo::exists(ManifestPath(productFolder, stamp))) {
      return stamp;
    }
  }
  return {};
}

void RemoveUnfinished(const QString& productFolder) {
  const QString base = PathText::WithoutSlash(productFolder);
  // A partial folder is deleted, and its manifest with it unless a complete folder of the same
  // stamp exists.
  for (const QString& name : FindEntries(base, QStringLiteral("Backup_*") + kPartialSuffix, EntryFilter::Dirs)) {
    const QString stamp = StampOfName(name, kPartialSuffix);
    if (stamp.isEmpty()) continue;
    CUtilManager::DeleteFolderTree(base + u'/' + name);
    if (!QFileInfo::exists(FolderPath(base, stamp))) CUtilManager::DeleteFileForce(ManifestPath(base, stamp));
  }
  // A manifest whose backup never got its final name.
  for (const QString& name : FindEntries(base, QStringLiteral("Backup_*") + kManifestSuffix, EntryFilter::Files)) {
    // A manifest stays only while a directory of its stamp exists.
    const QString stamp = StampOfName(name, kManifestSuffix);
    if (!stamp.isEmpty() && !QFileInfo(FolderPath(base, stamp)).isDir()) CUtilManager::DeleteFileForce(base + u'/' + name);
  }
}

// entries are oldest first, so the first size - keep are the candidates: keep 4 with 6 backups
// leaves indices 0 and 1. A negative keep counts as 0, and fewer backups than keep leave none.
int Prune(const QString& productFolder, int keep) {
  const QList<Entry> entries = List(productFolder);
  int deleted = 0;
  const qsizetype older = std::max<qsizetype>(entries.size() - std::max(keep, 0), 0);
  for (qsizetype i = 0; i < older; ++i) {
    const Entry& e = entries[i];
    // Stays false for a manifest file that exists but cannot be read: such a backup is kept.
    bool prunable = false;
    if (!e.hasManifestFile) {
      prunable = true;  // history of earlier versions: restored before it was named
    } else if (e.manifest) {
      prunable = e.manifest->state != BackupState::kAtRisk && e.manifest->state != BackupState::kSetAside;
    }
    if (!prunable) continue;
    CUtilManager::DeleteFolderTree(e.folder);
    if (QFileInfo::exists(e.folder)) continue;  // a part could not go: keep its manifest
    CUtilManager::DeleteFileForce(ManifestPath(productFolder, e.stamp));
    ++deleted;
  }
  return deleted;
}

// Oldest first, as List sorts them.
QStringList SetAsideFolders(const QString& productFolder) {
  QStringList out;
  for (const Entry& e : List(productFolder)) {
    if (e.manifest && e.manifest->state == BackupState::kSetAside) out.append(e.folder);
  }
  return out;
}

// With no set-aside backup the whole folder goes at once; otherwise each entry but the kept
// folders and their manifests is deleted in turn.
bool DeleteKeepingSetAside(const QString& productFolder) {
  const QString base = PathText::WithoutSlash(productFolder);
  const QStringList kept = SetAsideFolders(base);
  if (kept.isEmpty()) {
    CUtilManager::DeleteFolderTree(base);
    return !QFileInfo::exists(base);
  }
  QSet<QString> keep;
  for (const QString& folder : kept) {
    const QString name = QFileInfo(folder).fileName();
    keep.insert(name);
    keep.insert(name + kManifestSuffix);
  }
  bool clean = true;
  for (const QString& name : FindEntries(base, QStringLiteral("*"))) {
    if (keep.contains(name)) continue;
    const QString path = base + u'/' + name;
    const QFileInfo info(path);
    // A link to a folder goes through DeleteFileForce, so the tree at its target is never handed
    // to DeleteFolderTree.
    if (info.isDir() && !info.isSymLink()) {
      CUtilManager::DeleteFolderTree(path);
    } else {
      CUtilManager::DeleteFileForce(path);
    }
    // exists follows links and is false for a dangling one, so isSymLink is asked as well.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) clean = false;
  }
  return clean;
}

// Loads, changes and saves the whole manifest. A given identity also marks it kKnown, which turns
// a legacy or unknown manifest known.
bool SetState(const QString& productFolder, const QString& stamp, BackupState state, const QString& cardIdentity) {
  const QString path = ManifestPath(productFolder, stamp);
  std::optional<BackupManifest> m = BackupManifest::Load(path);
  if (!m) return false;
  m->state = state;
  if (!cardIdentity.isEmpty()) {
    m->cardIdentity = cardIdentity;
    m->cardAfterFormat = CardAfterFormat::kKnown;
  }
  return m->Save(path);
}

// At risk with the identity unknown: CardMayBeAnother then holds until SetState records an
// identity.
bool SetFormatBegun(const QString& productFolder, const QString& stamp) {
  const QString path = ManifestPath(productFolder, stamp);
  std::optional<BackupManifest> m = BackupManifest::Load(path);
  if (!m) return false;
  m->state = BackupState::kAtRisk;
  m->cardAfterFormat = CardAfterFormat::kUnknown;
  return m->Save(path);
}

// The leading "::" calls the global SyncFolder, not this function itself.
void SyncFolder(const QString& folder) { ::SyncFolder(folder); }

}  // namespace BackupSet
