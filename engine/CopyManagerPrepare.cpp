// CopyManager: card preparation - backup of the owner's data to the PC,
// delete of old navigation data, restore, the size estimates and the backup
// history. Runs on the preparation thread, except SetBRConfig and the size
// estimate by kind (user-interface thread).
//
// What keeps the owner's data safe:
//  - every backup goes into a new "Backup_<stamp>.partial" folder, every file
//    is read back and checked against the CRC-32 taken while reading the
//    card, and only a complete backup gets its manifest and final name;
//  - before anything is deleted from the card (delete or format) the run's
//    backup is marked "at risk"; it becomes "restored" only after every file
//    is back on the card and verified. A backup at risk is never pruned, and
//    the next run on the same card restores it before it touches anything.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/PathText.h"
#include "engine/UtilManager.h"
#include "engine/BlockCopy.h"
#include "engine/CardPath.h"
#include "engine/CardPrepBackupSet.h"
#include "engine/CardPrepFiles.h"
#include "engine/CopyManager.h"
#include "engine/FileCrc.h"
#include "engine/ProductPaths.h"
#include "model/PackageFile.h"
#include "model/ProductRecord.h"
#include "model/StorageDrive.h"
#include "engine/VerFile.h"
#include "platform/DirList.h"
#include "platform/Format.h"
#include "platform/NativeName.h"
#include "platform/RawFile.h"
#include "platform/SafePath.h"
#include "platform/VolumeTable.h"

namespace {

Q_LOGGING_CATEGORY(lcPrepare, "kv.prepare")


const QString kVoiceBackup = QStringLiteral("Vantor_Rolo/UserData/MyVoice/");
const QString kTrafficBackup = QStringLiteral("Vantor_Rolo/Data/TraInfo/");

// Causes the error popup shows under its message (see NoteCause), in the
// program's Korean; a name from the card goes in front, the system's reason
// after a colon.
const QString kNotACardName = QStringLiteral("메모리카드에 둘 수 없는 이름입니다.");
const QString kPathNotFolders = QStringLiteral("메모리카드의 경로 일부가 폴더가 아닙니다.");
QString NoBackupNameText(const QString& productFolder) {
  return QStringLiteral("PC의 '%1' 폴더에 새 백업의 이름을 정할 수 없습니다.").arg(productFolder);
}
QString NoBackupFolderText(const QString& folder) {
  return QStringLiteral("PC에 백업 폴더 '%1'을(를) 만들 수 없습니다.").arg(folder);
}
QString UnfinishedBackupText(const QString& stamp) {
  return QStringLiteral("PC에서 백업 '%1'을(를) 마무리하지 못했습니다.").arg(stamp);
}

// path relative to root ("/" separators); empty when path is not below root.
// A "\" below root is part of a name (a card formatted elsewhere), never a
// separator: only a path the program wrote with "\" is read as its "/".
QString RelativeTo(const QString& root, const QString& path) {
  const QString r = PathText::WithoutSlash(root);
  QString p = path;
  while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  if (p.startsWith(r + u'/')) return p.mid(r.size() + 1);
  p = PathText::WithoutSlash(path);
  if (!p.startsWith(r + u'/')) return {};
  return p.mid(r.size() + 1);
}

// Entries of the line folder that hold the unit's own backups: names that
// contain the card backup name (case-sensitive, as the unit writes it).
QStringList LineBackupEntries(const QString& linePath, const QString& backupName) {
  QStringList out;
  if (backupName.isEmpty()) return out;
  for (const QString& name : CardPrepFiles::Names(linePath)) {
    if (name.contains(backupName, Qt::CaseSensitive)) out.append(name);
  }
  return out;
}

// On a card whose file system tells names apart by case, a file whose path
// differs only in case from a package file that lies beside it is not the
// package's but the owner's. exactPaths: the package's paths with that
// lower-case form.
bool IsCaseVariant(const QString& root, const QString& rel, const QStringList& exactPaths) {
  if (exactPaths.contains(rel)) return false;
  const std::filesystem::path self(NativeName::Encode(root + u'/' + rel).toStdString());
  for (const QString& exact : exactPaths) {
    const QFileInfo other(root + u'/' + exact);
    if (!other.isFile() || other.isSymLink()) continue;
    std::error_code error;
    const bool same =
        std::filesystem::equivalent(self, std::filesystem::path(NativeName::Encode(other.filePath()).toStdString()), error);
    if (!error && !same) return true;
  }
  return false;
}

std::int64_t SizeOf(const QString& path) {
  const CardPrepFiles::Kind kind = CardPrepFiles::KindOf(path);
  if (kind == CardPrepFiles::Kind::kFile) return CardPrepFiles::FileSize(path);
  if (kind != CardPrepFiles::Kind::kFolder) return 0;
  CardPrepFiles::Tree tree;
  CardPrepFiles::Walk(path, QString(), tree);
  return tree.bytes;
}

// Where a record goes back to on the card: a root entry to where it was,
// the line folder's data to where the backup keeps it (voice data goes
// under the line folder's voice path).
QString RestorePath(const BackupRecord& r) {
  return r.source == BackupRecord::kRoot && !r.cardPath.isEmpty() ? r.cardPath : r.backupPath;
}

// A write the card's file system refuses for the name or kind itself (a
// FAT card and a name with ":" or a trailing dot, a link): no retry helps.
// Anything else (a read error, a full card) is a fault of the card.
bool RefusedByTheFileSystem(int error) {
  return error == EINVAL || error == ENAMETOOLONG || error == EILSEQ || error == EPERM || error == EEXIST ||
         error == ENOTDIR || error == EISDIR || error == EOPNOTSUPP;
}

// Where on the card a record goes back: its exact path; the unit's data
// kept under the line folder's own folders finds those in any case.
bool UnderUnitFolders(const BackupRecord& r) {
  return r.source == BackupRecord::kVoice || r.source == BackupRecord::kTraffic;
}
QString RestoreTarget(const QString& root, const BackupRecord& r, bool file) {
  return file ? CardPrepFiles::OwnerFileTarget(root, RestorePath(r), UnderUnitFolders(r))
              : CardPrepFiles::OwnerTarget(root, RestorePath(r), UnderUnitFolders(r));
}

// What a restore leaves out: the package's own files and folders (the copy
// writes them anew) and the card's version file.
struct RestoreFilter {
  QSet<QString> exact;      // lower-case card paths of files
  QSet<QString> asWritten;  // the same paths as the package writes them
  QSet<QString> variants;   // lower-case paths the backup holds in more than one case
  QStringList prefixes;     // lower-case card folders, ending in "/"
  bool lineDataBack = false;

  bool Allows(const BackupRecord& r) const {
    if (!CardPrepFiles::IsCardPath(r.backupPath)) return true;  // refused, with its cause, where it is put back
    if ((r.source == BackupRecord::kVoice || r.source == BackupRecord::kTraffic) && !lineDataBack) return false;
    const QString p = r.backupPath.toLower();
    // A case variant the card held beside a package file is the owner's.
    // A file there is the package's; a link or folder there is the owner's
    // (moved aside once it is back, see ClearJobPaths).
    if (!r.folder && !r.link && exact.contains(p) && !(variants.contains(p) && !asWritten.contains(r.backupPath))) {
      return false;
    }
    for (const QString& prefix : prefixes) {
      if ((p + u'/').startsWith(prefix)) return false;
    }
    return true;
  }
};

RestoreFilter MakeRestoreFilter(const BackupManifest& manifest, ProductRecord* product, const QString& verFileRel) {
  RestoreFilter f;
  f.lineDataBack = manifest.lineFolderOnCard;
  const auto add = [&f](const QString& path) {
    f.exact.insert(path.toLower());
    f.asWritten.insert(path);
  };
  for (const QString& path : manifest.packagePaths) add(path);
  if (!verFileRel.isEmpty()) add(verFileRel);
  QHash<QString, QString> seen;  // lower-case backup path -> the first one as written
  for (const BackupRecord& r : manifest.records) {
    if (r.folder) continue;
    const QString lower = r.backupPath.toLower();
    const auto it = seen.constFind(lower);
    if (it == seen.cend()) {
      seen.insert(lower, r.backupPath);
    } else if (*it != r.backupPath) {
      f.variants.insert(lower);
    }
  }
  if (product != nullptr) {
    auto lock = product->Lock();
    for (const PackageFile& entry : product->m_listFile) {
      const QString rel = CUtilManager::GetCardRelativePath(product, entry);
      if (rel.isEmpty()) continue;
      add(rel);
      const QStringList subs = ProductPaths::ExtractedFolders(entry.m_strFileName);
      if (subs.isEmpty()) continue;
      const qsizetype slash = rel.lastIndexOf(u'/');
      const QString base = slash < 0 ? QString() : rel.left(slash + 1);
      for (const QString& sub : subs) f.prefixes.append((base + sub).toLower() + u'/');
    }
  }
  return f;
}

// Whether the card's format makes a new FAT file system (vfat or exFAT): a
// real card's does; a folder-backed card's empties its folder, whose own
// file system holds again whatever it holds now.
bool FormatMakesFat(VolumeTable& volumes, const QString& driveRoot) {
  const std::optional<QChar> letter = VolumeTable::LetterOf(driveRoot);
  const std::optional<VolumeInfo> volume = letter ? volumes.Find(*letter) : std::nullopt;
  return !volume || !volume->folderBacked;
}

// Why the backup cannot go back whole onto the FAT file system a format
// makes; nothing when it can. Only what the restore puts back counts.
std::optional<QString> NotForTheFormat(const BackupManifest& manifest, const RestoreFilter& filter) {
  QList<CardPrepFiles::FatEntry> entries;
  for (const BackupRecord& r : manifest.records) {
    if (filter.Allows(r)) entries.append({RestorePath(r), r.link, UnderUnitFolders(r)});
  }
  const std::optional<CardPrepFiles::NotOnFat> found = CardPrepFiles::FirstNotOnFat(entries);
  if (!found) return std::nullopt;
  QString why;
  switch (found->why) {
    case CardPrepFiles::NotOnFat::Why::kLink: why = QStringLiteral("포맷한 메모리카드에는 링크를 둘 수 없습니다."); break;
    case CardPrepFiles::NotOnFat::Why::kName: why = QStringLiteral("포맷한 메모리카드에는 둘 수 없는 이름입니다."); break;
    case CardPrepFiles::NotOnFat::Why::kTwin:
      why = QStringLiteral("포맷한 메모리카드에는 '%1'와(과) 대소문자만 다른 이름을 함께 둘 수 없습니다.")
                .arg(CardPrepFiles::Shown(found->twin));
      break;
  }
  return QStringLiteral("%1: %2 메모리카드는 그대로 두었습니다. 포맷하지 않고 업데이트하면 카드의 파일은 그대로 남습니다.")
      .arg(CardPrepFiles::Shown(found->path), why);
}

}  // namespace

// The backup being written.
struct CopyManager::BackupWalk {
  QString work;  // the unfinished backup folder
  BackupManifest manifest;
  QHash<QString, qsizetype> byBackupPath;  // a later save of the same path replaces the earlier one
  // The PC file of each backup path, by its identity: two card names that
  // the PC's folder takes for one (a folder that ignores case) would leave
  // one of the two files behind.
  QHash<QString, QString> pathOfIdentity;
  QHash<QString, QString> identityOfPath;
  CopyResult last = CopyResult::kDone;     // of the last line-folder backup
  bool lineMatched = false;

  void Add(const BackupRecord& r) {
    const auto it = byBackupPath.constFind(r.backupPath);
    if (it != byBackupPath.cend()) {
      manifest.records[*it] = r;
    } else {
      byBackupPath.insert(r.backupPath, manifest.records.size());
      manifest.records.append(r);
    }
  }
};

// ---- Set-up, sizes, helpers ----

void CopyManager::NoteCause(const QString& cause) {
  qCWarning(lcPrepare).noquote() << cause;
  m_strPrepareCause = cause;
}

VolumeTable& CopyManager::Volumes() const { return m_pVolumes != nullptr ? *m_pVolumes : VolumeTable::Instance(); }

QDateTime CopyManager::Now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

void CopyManager::SetBRConfig(const QString& pcBackupFolder, const QString& lineFolder,
                              const QString& cardBackupFolder) {
  m_strPcBackupFolder = pcBackupFolder;
  m_strLineFolder = lineFolder;
  m_strCardBackupName = cardBackupFolder;
  if (m_strCardBackupName.endsWith(u'/') || m_strCardBackupName.endsWith(u'\\')) m_strCardBackupName.chop(1);

  // The product's folder on the PC: the product code is a name from the
  // server and must be one plain folder name.
  m_strProductFolder.clear();
  if (m_pProduct != nullptr && !m_strDataPath.isEmpty()) {
    QString code;
    {
      auto lock = m_pProduct->Lock();
      code = m_pProduct->m_strProductCode;
    }
    if (SafePath::IsPlainName(code)) m_strProductFolder = ProductPaths::Folder(m_strDataPath, code);
  }
  m_strJobBackupStamp.clear();
  m_listKeptAside.clear();
  m_bBackupDone = false;
  m_bJobBackupAtRisk = false;
  m_pWalk = nullptr;

  // The card's identity now: the format and the restore of a backup at risk
  // go only to the card that has it.
  m_strCardIdentity = DriveIdentity();
}

std::uint64_t CopyManager::ChkBackupSize() { return ChkBackupSize(m_nBackupKind); }

std::uint64_t CopyManager::ChkBackupSize(int kind) {
  const StorageDrive* d = m_pDrive;
  if (d == nullptr) return 0;
  // Signed arithmetic: a drive whose figures do not add up estimates 0, not
  // a wrapped-around huge number.
  const std::int64_t total = d->m_nTotalKB;
  const std::int64_t free = d->m_nFreeKB;
  const std::int64_t cardFolder = d->m_nCardFolderKB;
  const std::int64_t backupVoice = d->m_nBackupVoiceKB;
  std::int64_t kb = 0;
  switch (kind) {
    case kBackupWholeCard: kb = total - free; break;
    case kBackupWithoutLine: kb = backupVoice - cardFolder - free + total; break;
    case kBackupLineOnly: kb = backupVoice; break;
    default: kb = 0; break;
  }
  return static_cast<std::uint64_t>(std::max<std::int64_t>(kb, 0));
}

std::uint64_t CopyManager::ChkRestoreSize() {
  if (m_nRestoreKind == kBackupNone || m_strJobBackupStamp.isEmpty()) return 0;
  return RestoreBytes(m_strProductFolder, m_strJobBackupStamp) / 1024;
}

QString CopyManager::MakeBackupFolderName(const QDateTime& when) {
  const QString stamp = BackupSet::Stamp(when.toLocalTime());
  return stamp.isEmpty() ? QString() : QStringLiteral("/Backup_") + stamp;
}

int CopyManager::GetBackupDateList(const QString& folder, QStringList& out) {
  out.clear();
  for (const BackupSet::Entry& e : BackupSet::List(folder)) out.append(e.folder);
  return static_cast<int>(out.size());
}

BOOL CopyManager::ChangeSourceFolder(const QString& folder) {
  if (!QFileInfo(folder).isDir()) return FALSE;
  m_strPcBackupFolder = folder;
  return TRUE;
}

void CopyManager::GetSubList() {
  m_listSubFolders.clear();
  if (!m_strProductFolder.isEmpty()) GetBackupDateList(m_strProductFolder, m_listSubFolders);
}

// Card paths that belong to the package on the card now: every file its
// version file names, and the version file itself.
QStringList CopyManager::CardPackagePaths() const {
  QStringList out;
  if (m_pDrive == nullptr) return out;
  QString verPath = CUtilManager::FindCardVerFile(m_pDrive, m_pProduct);
  if (verPath.isEmpty()) verPath = CUtilManager::FindCardVerFile(m_pDrive, nullptr);
  if (verPath.isEmpty()) return out;
  const QString verRel = RelativeTo(m_strRootFolder, verPath);
  if (!verRel.isEmpty()) out.append(verRel);
  VerFile file;
  if (VerFile::Read(verPath, file) != VerFile::Status::kOk) return out;
  for (const VerFileLine& line : file.m_lines) {
    PackageFile entry;
    entry.m_strFolder = line.m_strFolder;
    entry.m_strFileName = line.m_strName;
    const QString rel = CUtilManager::GetCardRelativePath(m_pProduct, entry);
    if (!rel.isEmpty()) out.append(rel);
  }
  return out;
}

// ---- Backup ----

CopyResult CopyManager::Backup(int kind, const QString& cardRoot) {
  m_bBackupDone = false;
  if (Cancelled()) return CopyResult::kCancelled;
  if (m_pDrive == nullptr) return CopyResult::kDone;
  if (const CopyResult card = OpenCard(); card != CopyResult::kDone) return card;
  m_strBackupRoot = cardRoot;
  m_nActiveBackupKind = kind;
  if (m_strProductFolder.isEmpty()) {
    NoteCause(QStringLiteral("백업을 둘 제품 폴더를 PC에 정할 수 없습니다."));
    return kind == kBackupNone ? CopyResult::kDone : CopyResult::kFailed;
  }

  // Owner data that an earlier run took off this card goes back first.
  const CopyResult pending = RestorePendingBackups();
  if (pending != CopyResult::kDone) {
    if (pending == CopyResult::kFailed) {
      NoteCause(QStringLiteral("이전 작업에서 백업한 고객님의 데이터를 먼저 카드에 되돌려 놓지 못했습니다: %1")
                    .arg(m_strPrepareCause.isEmpty() ? QStringLiteral("원인을 알 수 없습니다.") : m_strPrepareCause));
    }
    return pending;
  }

  BackupSet::RemoveUnfinished(m_strProductFolder);
  BackupSet::Prune(m_strProductFolder);
  GetSubList();

  if (kind == kBackupNone) {
    m_bBackupDone = true;
    return CopyResult::kDone;
  }
  const CopyResult r = BeginBackup();
  m_bBackupDone = r == CopyResult::kDone;
  if (r == CopyResult::kFailed && m_strPrepareCause.isEmpty()) NoteCause(QStringLiteral("백업에 실패한 원인을 알 수 없습니다."));
  return r;
}

CopyResult CopyManager::BeginBackup() {
  const QString root = PathText::WithoutSlash(m_strRootFolder);
  if (root.isEmpty() || !QFileInfo(root).isDir()) {
    NoteCause(QStringLiteral("메모리카드를 찾을 수 없어 백업할 수 없습니다."));
    return CopyResult::kFailed;
  }
  const std::optional<QStringList> listed = CardPrepFiles::ReadNames(root);
  if (!listed) return Unreadable(QString());
  const QStringList& rootEntries = *listed;
  if (rootEntries.isEmpty()) return CopyResult::kDone;  // an empty card: nothing to keep

  const QString stamp = BackupSet::NewStamp(m_strProductFolder, Now());
  if (stamp.isEmpty()) {
    NoteCause(NoBackupNameText(m_strProductFolder));
    return CopyResult::kFailed;
  }
  BackupWalk walk;
  walk.work = BackupSet::PartialPath(m_strProductFolder, stamp);
  if (!QDir().mkpath(walk.work)) {
    NoteCause(NoBackupFolderText(walk.work));
    return CopyResult::kFailed;
  }
  m_strBackupWork = walk.work + u'/';

  QString lineName = m_strLineFolder;
  lineName.chop(1);  // "Vantor_Rolo/" without its separator
  walk.manifest.cardIdentity = m_strCardIdentity;
  walk.manifest.kind = m_nActiveBackupKind;
  walk.manifest.lineFolder = lineName;
  walk.manifest.lineFolderOnCard = !lineName.isEmpty() && rootEntries.contains(lineName, Qt::CaseSensitive) &&
                                   QFileInfo(root + u'/' + lineName).isDir();
  walk.manifest.packagePaths = CardPackagePaths();

  // What is saved: voice and traffic data (also kept apart, for a line
  // folder), and the root entries by kind.
  struct Item {
    QString source;
    QString cardPath;
    QString backupPath;
    char origin;
  };
  QList<Item> lineData;
  const QString cardFolder = m_pDrive->m_strCardFolder.isEmpty() ? root : PathText::WithoutSlash(m_pDrive->m_strCardFolder);
  if (const std::optional<QString> wav = CardPath::Resolve(cardFolder, QStringLiteral("Data/Wav"))) {
    for (const QString& name : FindEntries(*wav, QStringLiteral("*"), EntryFilter::Dirs)) {
      const QString source = *wav + u'/' + name;
      const QString rel = RelativeTo(root, source);
      lineData.append({source, rel.isEmpty() ? kVoiceBackup + name : rel, kVoiceBackup + name, BackupRecord::kVoice});
    }
  }
  if (const std::optional<QString> tra = CardPath::Resolve(cardFolder, QStringLiteral("Data/TraInfo"))) {
    for (const QString& name : CardPrepFiles::Names(*tra)) {
      const QString source = *tra + u'/' + name;
      const QString rel = RelativeTo(root, source);
      lineData.append({source, rel.isEmpty() ? kTrafficBackup + name : rel, kTrafficBackup + name,
                       BackupRecord::kTraffic});
    }
  }
  QList<Item> rootItems;
  bool lineSeen = false;
  for (const QString& name : rootEntries) {
    const bool isLine = !lineName.isEmpty() && name == lineName;
    if (m_nActiveBackupKind == kBackupWholeCard || (m_nActiveBackupKind == kBackupWithoutLine && !isLine)) {
      rootItems.append({root + u'/' + name, name, name, BackupRecord::kRoot});
    } else if (isLine && (m_nActiveBackupKind == kBackupWithoutLine || m_nActiveBackupKind == kBackupLineOnly)) {
      lineSeen = true;
    }
  }

  // The step's total: what is really copied.
  std::int64_t total = 0;
  for (const Item& item : lineData) total += SizeOf(item.source);
  for (const Item& item : rootItems) total += SizeOf(item.source);
  if (lineSeen) {
    for (const QString& name : LineBackupEntries(root + u'/' + lineName, m_strCardBackupName)) {
      total += SizeOf(root + u'/' + lineName + u'/' + name);
    }
  }
  m_nTotalKB = static_cast<std::uint64_t>(total) / 1024;
  m_nDoneKB = 0;

  auto abandon = [&](CopyResult r) {
    m_pWalk = nullptr;
    CUtilManager::DeleteFolderTree(walk.work);
    return r;
  };

  for (const Item& item : lineData) {
    const CopyResult r = BackupEntry(walk, item.source, item.cardPath, item.backupPath, item.origin);
    if (r == CopyResult::kCancelled || Cancelled()) return abandon(CopyResult::kCancelled);
    // With a format to follow these copies are the owner's only ones.
    if (r == CopyResult::kFailed && m_bFormat) return abandon(CopyResult::kFailed);
  }
  m_pWalk = &walk;
  for (const QString& name : rootEntries) {
    const bool isLine = !lineName.isEmpty() && name == lineName;
    if (isLine && (m_nActiveBackupKind == kBackupWithoutLine || m_nActiveBackupKind == kBackupLineOnly)) {
      const BOOL ok = BackupNaviUsrData(root + u'/' + name);
      if (walk.last == CopyResult::kCancelled || Cancelled()) return abandon(CopyResult::kCancelled);
      if (walk.last == CopyResult::kFailed) return abandon(CopyResult::kFailed);
      if (!ok && m_nActiveBackupKind == kBackupLineOnly) {
        NoteCause(QStringLiteral("%1: 백업할 '%2' 항목이 없습니다.").arg(lineName, m_strCardBackupName));
        return abandon(CopyResult::kFailed);
      }
    }
  }
  for (const Item& item : rootItems) {
    const CopyResult r = BackupEntry(walk, item.source, item.cardPath, item.backupPath, item.origin);
    if (r == CopyResult::kCancelled || Cancelled()) return abandon(CopyResult::kCancelled);
    if (r == CopyResult::kFailed) return abandon(CopyResult::kFailed);
  }
  m_pWalk = nullptr;
  // A format takes everything: what the kind leaves out and the package
  // does not own is saved as well.
  if (m_bFormat) {
    const CopyResult r = BackupUnlisted(walk, root);
    if (r == CopyResult::kCancelled || Cancelled()) return abandon(CopyResult::kCancelled);
    if (r == CopyResult::kFailed) return abandon(CopyResult::kFailed);
  }

  // Before a format: only what the new file system can hold, so that all
  // of it can go back; else the card stays as it is.
  if (m_bFormat && FormatMakesFat(Volumes(), m_pDrive->m_strRoot)) {
    if (const std::optional<QString> why =
            NotForTheFormat(walk.manifest, MakeRestoreFilter(walk.manifest, m_pProduct, CardVerFileRel()))) {
      NoteCause(*why);
      return abandon(CopyResult::kFailed);
    }
  }

  // Read from a card that went away meanwhile, it is no backup of the card.
  if (const CopyResult card = CheckCard(); card != CopyResult::kDone) return abandon(card);
  if (walk.manifest.records.isEmpty()) return abandon(CopyResult::kDone);  // nothing of the owner's to keep
  if (const CopyResult r = CheckBackupCopies(walk.work, walk.manifest); r != CopyResult::kDone) return abandon(r);
  if (!FinishBackupSet(walk, m_strProductFolder, stamp)) {
    NoteCause(UnfinishedBackupText(stamp));
    return abandon(CopyResult::kFailed);
  }
  m_strBackupWork = BackupSet::FolderPath(m_strProductFolder, stamp) + u'/';
  m_strJobBackupStamp = stamp;
  return CopyResult::kDone;
}

bool CopyManager::FinishBackupSet(BackupWalk& walk, const QString& productFolder, const QString& stamp,
                                  BackupState state) {
  // Complete: the manifest first, then the final name.
  walk.manifest.state = state;
  if (!walk.manifest.Save(BackupSet::ManifestPath(productFolder, stamp))) return false;
  const QString finalFolder = BackupSet::FolderPath(productFolder, stamp);
  if (!QDir().rename(walk.work, finalFolder)) {
    CUtilManager::DeleteFileForce(BackupSet::ManifestPath(productFolder, stamp));
    return false;
  }
  BackupSet::SyncFolder(productFolder);
  return true;
}

CopyResult CopyManager::BackupUnlisted(BackupWalk& walk, const QString& root) {
  // What the package owns: the files the card's version file names (and
  // that file), the files of the new plan and the folders the copy writes
  // out of its archives.
  QHash<QString, QStringList> package;  // lower-case card path -> the paths as written
  QStringList prefixes;
  for (const QString& path : walk.manifest.packagePaths) package[path.toLower()].append(path);
  if (m_pProduct != nullptr) {
    auto lock = m_pProduct->Lock();
    for (const PackageFile& entry : m_pProduct->m_listFile) {
      const QString rel = CUtilManager::GetCardRelativePath(m_pProduct, entry);
      if (rel.isEmpty()) continue;
      package[rel.toLower()].append(rel);
      const qsizetype slash = rel.lastIndexOf(u'/');
      const QString base = slash < 0 ? QString() : rel.left(slash + 1);
      for (const QString& sub : ProductPaths::ExtractedFolders(entry.m_strFileName)) {
        prefixes.append((base + sub).toLower() + u'/');
      }
    }
  }
  // What is saved already, by its exact card path: on a card that tells
  // case apart "vantor_rolo/x.txt" beside "Vantor_Rolo/x.txt" is another
  // entry of the owner's.
  QSet<QString> saved;
  QSet<QString> savedFolders;
  for (const BackupRecord& r : walk.manifest.records) {
    (r.folder ? savedFolders : saved).insert(r.cardPath);
  }
  CardPrepFiles::Tree tree;
  CardPrepFiles::Walk(root, QString(), tree);
  // What no backup can hold, or no one can read, stops the job before the format.
  if (!tree.others.isEmpty()) return Unkeepable(tree.others.first());
  if (!tree.unreadable.isEmpty()) return Unreadable(tree.unreadable.first());
  const auto inPackageFolder = [&prefixes](const QString& key) {
    return std::any_of(prefixes.cbegin(), prefixes.cend(), [&](const QString& p) { return (key + u'/').startsWith(p); });
  };
  for (const QString& rel : tree.folders) {
    const QString key = rel.toLower();
    if (savedFolders.contains(rel) || inPackageFolder(key)) continue;
    const QString backupPath = walk.byBackupPath.contains(rel) ? QStringLiteral("Unlisted/") + rel : rel;
    if (!CardPrepFiles::MakeFolders(walk.work, backupPath)) {
      NoteCause(QStringLiteral("%1: PC에 백업 폴더를 만들 수 없습니다.").arg(CardPrepFiles::Shown(rel)));
      return CopyResult::kFailed;
    }
    walk.Add({BackupRecord::kRoot, true, rel, backupPath, 0, 0});
  }
  // The package never writes a link: one at a package file's path is the
  // owner's, saved here and moved aside once it is back (ClearJobPaths).
  for (const QString& rel : tree.links) {
    const QString key = rel.toLower();
    if (saved.contains(rel) || inPackageFolder(key)) continue;
    const QString backupPath = walk.byBackupPath.contains(rel) ? QStringLiteral("Unlisted/") + rel : rel;
    const CopyResult r = BackupLink(walk, root + u'/' + rel, rel, backupPath, BackupRecord::kRoot);
    if (r != CopyResult::kDone) return r;
  }
  for (const QString& rel : tree.files) {
    const QString key = rel.toLower();
    if (saved.contains(rel)) continue;
    const auto own = package.constFind(key);
    // A case variant of a package file is the owner's: saved, and kept
    // where the restore does not take it for the package's.
    const bool variant = own != package.cend() && IsCaseVariant(root, rel, *own);
    if (own != package.cend() && !variant) continue;
    if (!variant &&
        std::any_of(prefixes.cbegin(), prefixes.cend(), [&](const QString& p) { return key.startsWith(p); })) {
      continue;
    }
    // The backup already holds another file at this path (voice data is
    // kept under the line folder's voice path): this one goes beside it.
    QString backupPath = rel;
    if (variant || walk.byBackupPath.contains(backupPath)) backupPath = QStringLiteral("Unlisted/") + rel;
    const CopyResult r = BackupFile(walk, root + u'/' + rel, rel, backupPath, BackupRecord::kRoot);
    if (r != CopyResult::kDone) return r;
  }
  return CopyResult::kDone;
}

BOOL CopyManager::BackupNaviUsrData(const QString& linePath) {
  if (m_pWalk == nullptr) return FALSE;
  BackupWalk& walk = *m_pWalk;
  walk.last = CopyResult::kDone;
  walk.lineMatched = false;
  const QString root = PathText::WithoutSlash(m_strRootFolder);
  for (const QString& name : LineBackupEntries(linePath, m_strCardBackupName)) {
    walk.lineMatched = true;
    const QString source = PathText::WithoutSlash(linePath) + u'/' + name;
    const QString rel = RelativeTo(root, source);
    if (rel.isEmpty()) {
      NoteCause(QStringLiteral("%1: 메모리카드 안에 있지 않아 백업할 수 없습니다.").arg(CardPrepFiles::Shown(source)));
      walk.last = CopyResult::kFailed;
      return FALSE;
    }
    walk.last = BackupEntry(walk, source, rel, rel, BackupRecord::kLine);
    if (walk.last != CopyResult::kDone) return FALSE;
  }
  return walk.lineMatched ? TRUE : FALSE;
}

CopyResult CopyManager::BackupEntry(BackupWalk& walk, const QString& source, const QString& cardPath,
                                    const QString& backupPath, char origin) {
  const auto src = BackupRecord::Source(origin);
  switch (CardPrepFiles::KindOf(source)) {
    case CardPrepFiles::Kind::kMissing: return CopyResult::kDone;
    case CardPrepFiles::Kind::kLink: return BackupLink(walk, source, cardPath, backupPath, origin);  // never followed
    case CardPrepFiles::Kind::kOther: return Unkeepable(cardPath);
    case CardPrepFiles::Kind::kUnreadable: return Unreadable(cardPath);
    case CardPrepFiles::Kind::kFile: return BackupFile(walk, source, cardPath, backupPath, origin);
    case CardPrepFiles::Kind::kFolder: break;
  }
  CardPrepFiles::Tree tree;
  CardPrepFiles::Walk(source, QString(), tree);
  if (!tree.others.isEmpty()) {
    const CopyResult r = Unkeepable(cardPath + u'/' + tree.others.first());
    if (r != CopyResult::kDone) return r;
  }
  if (!tree.unreadable.isEmpty()) {
    const QString sub = tree.unreadable.first();
    const CopyResult r = Unreadable(sub.isEmpty() ? cardPath : cardPath + u'/' + sub);
    if (r != CopyResult::kDone) return r;
  }
  if (!CardPrepFiles::MakeFolders(walk.work, backupPath)) {
    NoteCause(QStringLiteral("%1: PC에 백업 폴더를 만들 수 없습니다.").arg(CardPrepFiles::Shown(cardPath)));
    return CopyResult::kFailed;
  }
  walk.Add({src, true, cardPath, backupPath, 0, 0});
  for (const QString& sub : tree.folders) {
    if (!CardPrepFiles::MakeFolders(walk.work, backupPath + u'/' + sub)) {
      NoteCause(QStringLiteral("%1: PC에 백업 폴더를 만들 수 없습니다.").arg(CardPrepFiles::Shown(cardPath + u'/' + sub)));
      return CopyResult::kFailed;
    }
    walk.Add({src, true, cardPath + u'/' + sub, backupPath + u'/' + sub, 0, 0});
  }
  for (const QString& link : tree.links) {
    const CopyResult r = BackupLink(walk, source + u'/' + link, cardPath + u'/' + link, backupPath + u'/' + link, origin);
    if (r != CopyResult::kDone) return r;
  }
  for (const QString& file : tree.files) {
    const CopyResult r =
        BackupFile(walk, source + u'/' + file, cardPath + u'/' + file, backupPath + u'/' + file, origin);
    if (r != CopyResult::kDone) return r;
  }
  return CopyResult::kDone;
}

CopyResult CopyManager::BackupLink(BackupWalk& walk, const QString& source, const QString& cardPath,
                                   const QString& backupPath, char origin) {
  const std::optional<QByteArray> target = CardPrepFiles::LinkTarget(source);
  if (!target || target->isEmpty()) {
    NoteCause(QStringLiteral("%1: 링크를 읽을 수 없어 백업할 수 없습니다.").arg(CardPrepFiles::Shown(cardPath)));
    return CopyResult::kFailed;
  }
  BackupRecord r;
  r.source = BackupRecord::Source(origin);
  r.link = true;
  r.cardPath = cardPath;
  r.backupPath = backupPath;
  r.linkTarget = *target;
  walk.Add(r);
  return CopyResult::kDone;
}

CopyResult CopyManager::Unkeepable(const QString& cardPath) {
  // A pipe, a socket or a device node: no backup can hold it and put it
  // back. Without a format nothing of the owner's is removed and it stays
  // where it is; a format would take it.
  if (!m_bFormat) {
    qCWarning(lcPrepare).noquote() << "left on the card, not backed up:" << CardPrepFiles::Shown(cardPath);
    return CopyResult::kDone;
  }
  NoteCause(QStringLiteral("%1: 파이프, 소켓, 장치 파일은 백업하고 되돌려 놓을 수 없습니다. "
                           "메모리카드는 그대로 두었습니다.")
                .arg(CardPrepFiles::Shown(cardPath)));
  return CopyResult::kFailed;
}

CopyResult CopyManager::Unreadable(const QString& cardPath) {
  // A folder whose entries cannot be listed, or an entry that cannot be
  // examined, would look empty or missing and be lost to a format: the
  // same rule as above.
  const QString shown = cardPath.isEmpty() ? QStringLiteral("/") : CardPrepFiles::Shown(cardPath);
  if (!m_bFormat) {
    qCWarning(lcPrepare).noquote() << "left on the card, not backed up (cannot be read):" << shown;
    return CopyResult::kDone;
  }
  NoteCause(QStringLiteral("%1: 읽을 수 없어 백업할 수 없습니다. 메모리카드는 그대로 두었습니다.").arg(shown));
  return CopyResult::kFailed;
}

CopyResult CopyManager::BackupFile(BackupWalk& walk, const QString& source, const QString& cardPath,
                                   const QString& backupPath, char origin) {
  if (Cancelled()) return CopyResult::kCancelled;
  const QString target = walk.work + u'/' + backupPath;
  // One PC file for each name: a PC folder that takes two card names for
  // one (it ignores case, say) cannot hold both. What stands at the target
  // is judged before anything is removed or written there, so that one
  // name's copy never replaces the other's.
  const auto heldBy = [&walk, &backupPath](const QString& identity) {
    const QString earlier = walk.pathOfIdentity.value(identity);
    return earlier != backupPath ? earlier : QString();
  };
  const auto clash = [this, &cardPath](const QString& earlier) {
    NoteCause(QStringLiteral("%1: PC의 데이터 폴더에 '%2'와(과) 함께 둘 수 없는 이름입니다.")
                  .arg(CardPrepFiles::Shown(cardPath), CardPrepFiles::Shown(earlier)));
    return CopyResult::kFailed;
  };
  if (const QString standing = CardPrepFiles::Identity(target); !standing.isEmpty()) {
    if (const QString earlier = heldBy(standing); !earlier.isEmpty()) return clash(earlier);
  }
  int error = 0;
  std::uint32_t crc = 0;
  std::int64_t bytes = 0;
  const CopyResult r = CopyOwnerFile(source, walk.work, backupPath, &error, &crc, &bytes);
  if (r != CopyResult::kDone) {
    if (r == CopyResult::kFailed) {
      NoteCause(QStringLiteral("%1: PC에 백업하지 못했습니다: %2")
                    .arg(CardPrepFiles::Shown(cardPath), QString::fromLocal8Bit(std::strerror(error))));
    }
    return Cancelled() ? CopyResult::kCancelled : r;
  }
  const QString identity = CardPrepFiles::Identity(target);
  if (const QString earlier = heldBy(identity); !earlier.isEmpty()) return clash(earlier);
  walk.pathOfIdentity.remove(walk.identityOfPath.value(backupPath));
  walk.pathOfIdentity.insert(identity, backupPath);
  walk.identityOfPath.insert(backupPath, identity);
  // The PC copy is read back once the whole backup is on the PC's disk
  // (CheckBackupCopies).
  m_nDoneKB += static_cast<std::uint64_t>(bytes) / 1024;
  walk.Add({BackupRecord::Source(origin), false, cardPath, backupPath, bytes, crc});
  return CopyResult::kDone;
}

CopyResult CopyManager::CopyOwnerFile(const QString& source, const QString& base, const QString& rel, int* error,
                                      std::uint32_t* crc, std::int64_t* bytes, const CardDir* card) {
  *error = 0;
  const qsizetype slash = rel.lastIndexOf(u'/');
  const QString target = PathText::WithoutSlash(base) + u'/' + rel;
  // Onto the card, the handle makes the folders and clears the way itself.
  if (card == nullptr) {
    if (!CardPrepFiles::MakeFolders(base, slash < 0 ? QString() : rel.left(slash), error)) return CopyResult::kFailed;
    if (CardPrepFiles::KindOf(target) == CardPrepFiles::Kind::kFolder) {
      *error = EISDIR;
      return CopyResult::kFailed;
    }
    CardPrepFiles::RemoveEntry(target);  // a read-only file in the way
  }
  if (m_hooks.beforeCopy) {
    if (const int injected = m_hooks.beforeCopy(source, target)) {
      *error = injected;
      return CopyResult::kFailed;
    }
  }
  constexpr std::int64_t kOwnerBlock = 4 * 1024 * 1024;
  const auto progress = [this](std::int64_t done, std::int64_t total) {
    if (m_hooks.afterBlock && done > 0) m_hooks.afterBlock(done, total);
    return CopyProgressRoutine(done, total);
  };
  const BlockCopy copy = card == nullptr
                             ? CopyBlocks(source, target, progress, true, kOwnerBlock, BlockFlush::kByCaller)
                             : CopyBlocks(source, *card, rel, progress, true, kOwnerBlock, BlockFlush::kByCaller);
  *error = copy.error;
  if (crc != nullptr) *crc = copy.crc;
  if (bytes != nullptr) *bytes = copy.bytes;
  if (copy.result == CopyResult::kFailed && *error == 0) *error = EIO;
  return copy.result;
}

CopyResult CopyManager::MarkJobBackupAtRisk() {
  if (m_strJobBackupStamp.isEmpty() || m_bJobBackupAtRisk) return CopyResult::kDone;
  if (!BackupSet::SetState(m_strProductFolder, m_strJobBackupStamp, BackupState::kAtRisk)) {
    NoteCause(QStringLiteral("PC에 백업 '%1'의 복원 대기 상태를 기록할 수 없습니다.").arg(m_strJobBackupStamp));
    return CopyResult::kFailed;
  }
  m_bJobBackupAtRisk = true;
  return CopyResult::kDone;
}

// ---- Delete ----

CopyResult CopyManager::DelProcess() {
  if (Cancelled()) return CopyResult::kCancelled;
  m_setDeletePaths.clear();
  if (m_bFormat || m_nCopyMode == kCopyOverwrite || m_pProduct == nullptr || m_pDrive == nullptr) {
    return CopyResult::kDone;
  }
  // Only what belongs to the package goes: its files, and the files the
  // card's version file names. Files already current stay.
  QSet<QString> spare;
  QHash<QString, QStringList> named;  // lower-case card path -> the paths as written
  {
    auto lock = m_pProduct->Lock();
    for (const PackageFile& entry : m_pProduct->m_listFile) {
      const QString rel = CUtilManager::GetCardRelativePath(m_pProduct, entry);
      if (rel.isEmpty()) continue;
      if (entry.m_bNeedCopy == 1 && entry.m_nCardVer == entry.m_nServerVer) {
        spare.insert(rel.toLower());
      } else {
        named[rel.toLower()].append(rel);
      }
    }
  }
  const QStringList cardPaths = CardPackagePaths();
  for (qsizetype i = 1; i < cardPaths.size(); ++i) named[cardPaths[i].toLower()].append(cardPaths[i]);  // [0]: the version file
  for (auto it = named.cbegin(); it != named.cend(); ++it) {
    if (!spare.contains(it.key())) m_setDeletePaths.insert(it.key(), it.value());
  }
  if (m_setDeletePaths.isEmpty()) return CopyResult::kDone;
  if (const CopyResult card = OpenCard(); card != CopyResult::kDone) {
    m_setDeletePaths.clear();
    return card;
  }
  if (MarkJobBackupAtRisk() != CopyResult::kDone) {
    m_setDeletePaths.clear();
    return CopyResult::kFailed;
  }
  DelFileOfFolder(PathText::WithoutSlash(m_strRootFolder) + u'/', QString(), -1);
  m_setDeletePaths.clear();
  return Cancelled() ? CopyResult::kCancelled : CopyResult::kDone;
}

BOOL CopyManager::DelFileOfFolder(const QString& folder, const QString& subPath, int /*depth*/) {
  const QString here = PathText::WithoutSlash(folder + subPath);
  if (folder.isEmpty() || here.isEmpty() || Cancelled()) return FALSE;
  const QString root = PathText::WithoutSlash(m_strRootFolder);
  for (const QString& name : FindEntries(here, QStringLiteral("*"), EntryFilter::Files)) {
    const QString path = here + u'/' + name;
    // A case variant of a package file beside it is the owner's and stays.
    // A link there is the owner's too (the package writes none): it is
    // moved aside once the restore is done (ClearJobPaths).
    const QString rel = RelativeTo(root, path);
    const auto it = m_setDeletePaths.constFind(rel.toLower());
    if (it != m_setDeletePaths.cend() && !IsCaseVariant(root, rel, *it) &&
        CardPrepFiles::KindOf(path) == CardPrepFiles::Kind::kFile) {
      m_cardDir.Remove(rel);
    }
  }
  for (const QString& name : FindEntries(here, QStringLiteral("*"), EntryFilter::Dirs)) {
    // The unit's own backups are never entered; folders are never removed.
    if (name.compare(m_strCardBackupName.isEmpty() ? QStringLiteral("BackUp") : m_strCardBackupName,
                     Qt::CaseInsensitive) == 0) {
      continue;
    }
    DelFileOfFolder(folder, subPath + name + u'/', -1);
  }
  return TRUE;
}

// ---- Restore ----

CopyResult CopyManager::Restore(int kind, const QString& /*cardRoot*/, int /*arg*/) {
  if (m_pDrive == nullptr) return CopyResult::kDone;
  if (Cancelled()) return CopyResult::kCancelled;
  // Only this run's backup: never an older one.
  if (kind != kBackupNone && !m_strJobBackupStamp.isEmpty()) {
    const CopyResult r = BeginRestore();
    if (r == CopyResult::kFailed && m_strPrepareCause.isEmpty()) NoteCause(QStringLiteral("복원에 실패한 원인을 알 수 없습니다."));
    if (r != CopyResult::kDone) return r;
  }
  return ClearJobPaths();
}

CopyResult CopyManager::ClearJobPaths() {
  // The paths the copy writes: the version file, the package's files and
  // the folders it writes out of its archives. Whatever of the owner's
  // stands in their place (a folder where the version file goes, a file
  // where a folder goes, a link) is kept beside it under a new name, so
  // that the copy can write and no later job fails on it.
  const QString root = PathText::WithoutSlash(m_strRootFolder);
  if (root.isEmpty() || m_pProduct == nullptr) return CopyResult::kDone;
  QList<QPair<QString, bool>> paths;  // card path, is a file
  const QString ver = CardVerFileRel();
  if (!ver.isEmpty()) paths.append({ver, true});
  {
    auto lock = m_pProduct->Lock();
    for (const PackageFile& entry : m_pProduct->m_listFile) {
      const QString rel = CUtilManager::GetCardRelativePath(m_pProduct, entry);
      if (rel.isEmpty()) continue;
      const QStringList subs = ProductPaths::ExtractedFolders(entry.m_strFileName);
      if (subs.isEmpty()) {
        paths.append({rel, true});
        continue;
      }
      const qsizetype slash = rel.lastIndexOf(u'/');
      const QString base = slash < 0 ? QString() : rel.left(slash + 1);
      for (const QString& sub : subs) paths.append({base + sub, false});
    }
  }
  for (const auto& [rel, isFile] : paths) {
    for (;;) {
      const QString blocking = CardPrepFiles::InTheWay(root, rel, isFile);
      if (blocking.isEmpty()) break;
      if (Cancelled()) return CopyResult::kCancelled;
      // Renamed only on the card the job began on, through its handle.
      if (const CopyResult card = m_cardDir.IsOpen() ? CheckCard() : OpenCard(); card != CopyResult::kDone) return card;
      QString kept;
      for (int n = 1; n < 1000 && kept.isEmpty(); ++n) {
        const QString candidate = blocking + (n == 1 ? QStringLiteral(".owner") : QStringLiteral(".owner%1").arg(n));
        if (CardPrepFiles::KindOf(candidate) == CardPrepFiles::Kind::kMissing) kept = candidate;
      }
      int error = 0;
      if (kept.isEmpty() || !m_cardDir.Rename(RelativeTo(root, blocking), RelativeTo(root, kept), &error)) {
        NoteCause(QStringLiteral("%1: 업데이트 파일 '%2'의 자리에 있는 항목을 다른 이름으로 옮겨 둘 수 없습니다: %3")
                      .arg(CardPrepFiles::Shown(RelativeTo(root, blocking)), CardPrepFiles::Shown(rel),
                           QString::fromLocal8Bit(std::strerror(error != 0 ? error : EEXIST))));
        return CopyResult::kFailed;
      }
      qCWarning(lcPrepare).noquote() << "the owner's" << CardPrepFiles::Shown(RelativeTo(root, blocking))
                                     << "stood where the update writes" << CardPrepFiles::Shown(rel)
                                     << "- kept on the card as" << CardPrepFiles::Shown(RelativeTo(root, kept));
      m_listKeptAside.append(RelativeTo(root, kept));
    }
  }
  if (!m_listKeptAside.isEmpty()) m_cardDir.Sync();
  return CopyResult::kDone;
}

CopyResult CopyManager::BeginRestore() {
  const CopyResult r = RestoreBackupSet(m_strProductFolder, m_strJobBackupStamp, false);
  if (r == CopyResult::kDone) m_bJobBackupAtRisk = false;  // the data is back on the card
  if (r == CopyResult::kDone &&
      !BackupSet::SetState(m_strProductFolder, m_strJobBackupStamp, BackupState::kRestored)) {
    // The data is back on the card; the backup stays marked at risk and the
    // next run restores it once more.
    qCWarning(lcPrepare) << "CopyManager::BeginRestore() - the backup could not be marked restored";
  }
  return r;
}

std::uint64_t CopyManager::RestoreBytes(const QString& productFolder, const QString& stamp) const {
  const std::optional<BackupManifest> m = BackupManifest::Load(BackupSet::ManifestPath(productFolder, stamp));
  if (!m) return 0;
  const RestoreFilter filter = MakeRestoreFilter(*m, m_pProduct, CardVerFileRel());
  std::uint64_t bytes = 0;
  for (const BackupRecord& r : m->records) {
    if (!r.folder && !r.link && filter.Allows(r)) bytes += static_cast<std::uint64_t>(r.size);
  }
  return bytes;
}

QString CopyManager::CardVerFileRel() const {
  if (m_pProduct == nullptr || m_strCardFolder.isEmpty()) return {};
  const QString folder = PathText::WithoutSlash(m_strCardFolder) == PathText::WithoutSlash(m_strRootFolder) ? QString()
                                                                          : RelativeTo(m_strRootFolder, m_strCardFolder);
  QString code;
  {
    auto lock = m_pProduct->Lock();
    code = m_pProduct->m_strProductCode;
  }
  return (folder.isEmpty() ? QString() : folder + u'/') + ProductPaths::VerFileName(code);
}

CopyResult CopyManager::RestoreBackupSet(const QString& productFolder, const QString& stamp, bool skipDamaged,
                                         int* leftOut) {
  int skipped = 0;
  if (leftOut != nullptr) *leftOut = 0;
  QString unreadable;
  const std::optional<BackupManifest> manifest =
      BackupManifest::Load(BackupSet::ManifestPath(productFolder, stamp), &unreadable);
  if (!manifest) {
    NoteCause(QStringLiteral("백업 '%1'의 목록 파일을 읽을 수 없습니다: %2").arg(stamp, unreadable));
    return CopyResult::kFailed;
  }
  const QString folder = BackupSet::FolderPath(productFolder, stamp);
  const QString root = PathText::WithoutSlash(m_strRootFolder);
  if (const CopyResult card = OpenCard(); card != CopyResult::kDone) return card;
  if (root.isEmpty() || !QFileInfo(root).isDir()) {
    NoteCause(QStringLiteral("메모리카드를 찾을 수 없어 백업 '%1'을(를) 복원할 수 없습니다.").arg(stamp));
    return CopyResult::kFailed;
  }
  if (!QFileInfo(folder).isDir()) {
    NoteCause(QStringLiteral("PC에 백업 '%1'의 폴더가 없습니다.").arg(stamp));
    return CopyResult::kFailed;
  }
  const RestoreFilter filter = MakeRestoreFilter(*manifest, m_pProduct, CardVerFileRel());
  // Each entry goes back under its exact name; only what cannot be one
  // name on the card (an empty part, ".", "..", a NUL) is refused.
  // An earlier job's backup (skipDamaged) leaves out an entry that cannot
  // go back because of what the card holds now, of its name, or because
  // the card's file system refuses it, and stays on the PC for it (set
  // aside): no state of the card keeps every later job from starting.
  // Faults of the card end the restore.
  enum class Why { kInTheWay, kFault };
  const auto writeRefused = [](int error) { return RefusedByTheFileSystem(error) ? Why::kInTheWay : Why::kFault; };
  const auto refuse = [this, skipDamaged, &skipped](const BackupRecord& r, const QString& why, Why kind) {
    const QString cause = QStringLiteral("%1: %2").arg(CardPrepFiles::Shown(r.backupPath), why);
    if (skipDamaged && kind == Why::kInTheWay) {
      qCWarning(lcPrepare).noquote() << cause << "- left in the backup on the PC";
      ++skipped;
      return false;
    }
    NoteCause(cause);
    return true;
  };
  const auto relOf = [&root](const QString& target) { return RelativeTo(root, target); };

  for (const BackupRecord& r : manifest->records) {
    if (!r.folder || !filter.Allows(r)) continue;
    if (!CardPrepFiles::IsCardPath(r.backupPath)) {
      if (refuse(r, kNotACardName, Why::kInTheWay)) return CopyResult::kFailed;
      continue;
    }
    const QString target = RestoreTarget(root, r, false);
    int error = 0;
    if (target.isEmpty()) {
      if (refuse(r, kPathNotFolders, Why::kInTheWay)) return CopyResult::kFailed;
      continue;
    }
    if (!m_cardDir.MakeFolders(relOf(target), &error)) {
      if (refuse(r, QStringLiteral("메모리카드에 폴더를 만들 수 없습니다: %1").arg(QString::fromLocal8Bit(std::strerror(error))),
                 writeRefused(error))) {
        return CopyResult::kFailed;
      }
      continue;
    }
  }
  // A card file already as the backup holds it stays; one that differs
  // (the unit changed it since, or an interrupted restore left it short)
  // is saved into a new backup before it is replaced.
  QSet<QString> current;
  QStringList displaced;
  for (const BackupRecord& r : manifest->records) {
    if (r.folder || !filter.Allows(r) || !CardPrepFiles::IsCardPath(r.backupPath)) continue;
    const QString target = RestoreTarget(root, r, true);
    if (target.isEmpty() || CardPrepFiles::KindOf(target) != CardPrepFiles::Kind::kFile) continue;
    if (!r.link) {
      const FileReadBack onCard = ReadBackCrc(target, &m_bCancel);
      if (onCard.cancelled || Cancelled()) return CopyResult::kCancelled;
      if (onCard.ok && onCard.size == r.size && onCard.crc == r.crc) {
        current.insert(r.backupPath);
        continue;
      }
    }
    if (!displaced.contains(relOf(target))) displaced.append(relOf(target));
  }
  if (!displaced.isEmpty()) {
    const CopyResult saved = SaveCardFiles(productFolder, root, displaced);
    if (saved != CopyResult::kDone) {
      NoteCause(QStringLiteral("백업과 다른 카드의 파일을 먼저 PC에 저장하지 못했습니다: %1").arg(m_strPrepareCause));
      return saved;
    }
  }

  QList<WrittenBack> written;  // read back once the card is flushed
  for (const BackupRecord& r : manifest->records) {
    if (r.folder || r.link || !filter.Allows(r) || current.contains(r.backupPath)) continue;
    if (Cancelled()) return CopyResult::kCancelled;
    if (!CardPrepFiles::IsCardPath(r.backupPath)) {
      if (refuse(r, kNotACardName, Why::kInTheWay)) return CopyResult::kFailed;
      continue;
    }
    const QString source = folder + u'/' + r.backupPath;
    if (CardPrepFiles::KindOf(source) != CardPrepFiles::Kind::kFile || CardPrepFiles::FileSize(source) != r.size) {
      NoteCause(QStringLiteral("%1: PC의 백업 사본이 없거나 손상되었습니다.").arg(CardPrepFiles::Shown(r.backupPath)));
      // An earlier run's backup that lost a file on the PC still brings back
      // the rest; it must not keep every later run from starting.
      if (skipDamaged) continue;
      return CopyResult::kFailed;
    }
    const QString target = RestoreTarget(root, r, true);
    if (target.isEmpty()) {
      if (refuse(r, kPathNotFolders, Why::kInTheWay)) return CopyResult::kFailed;
      continue;
    }
    if (CardPrepFiles::KindOf(target) == CardPrepFiles::Kind::kFolder) {
      if (refuse(r, QStringLiteral("메모리카드에 같은 이름의 폴더가 있습니다."), Why::kInTheWay)) return CopyResult::kFailed;
      continue;
    }
    if (const CopyResult card = CheckCard(); card != CopyResult::kDone) return card;
    int error = 0;
    const CopyResult copied = CopyOwnerFile(source, root, relOf(target), &error, nullptr, nullptr, &m_cardDir);
    if (copied == CopyResult::kCancelled || Cancelled()) return CopyResult::kCancelled;
    if (copied != CopyResult::kDone) {
      if (refuse(r, QStringLiteral("메모리카드에 되돌려 놓지 못했습니다: %1").arg(QString::fromLocal8Bit(std::strerror(error))),
                 writeRefused(error))) {
        return CopyResult::kFailed;
      }
      m_cardDir.Remove(relOf(target));  // what the failed copy left; the backup keeps the file
      continue;
    }
    m_nDoneKB += static_cast<std::uint64_t>(std::max<std::int64_t>(r.size, 0)) / 1024;
    written.append({&r, relOf(target)});
  }
  // Links last: nothing above is written through one.
  for (const BackupRecord& r : manifest->records) {
    if (!r.link || !filter.Allows(r)) continue;
    if (Cancelled()) return CopyResult::kCancelled;
    if (const CopyResult card = CheckCard(); card != CopyResult::kDone) return card;
    if (!CardPrepFiles::IsCardPath(r.backupPath)) {
      if (refuse(r, kNotACardName, Why::kInTheWay)) return CopyResult::kFailed;
      continue;
    }
    const QString target = RestoreTarget(root, r, true);
    if (target.isEmpty()) {
      if (refuse(r, kPathNotFolders, Why::kInTheWay)) return CopyResult::kFailed;
      continue;
    }
    const CardPrepFiles::Kind kind = CardPrepFiles::KindOf(target);
    if (kind == CardPrepFiles::Kind::kLink && CardPrepFiles::LinkTarget(target) == r.linkTarget) continue;
    if (kind == CardPrepFiles::Kind::kFolder || kind == CardPrepFiles::Kind::kOther) {
      if (refuse(r, QStringLiteral("메모리카드에 같은 이름으로 링크가 아닌 항목이 있습니다."), Why::kInTheWay)) {
        return CopyResult::kFailed;
      }
      continue;
    }
    if (kind == CardPrepFiles::Kind::kLink) {
      qCWarning(lcPrepare).noquote() << "restore: the link" << CardPrepFiles::Shown(relOf(target)) << "to"
                                     << CardPrepFiles::Shown(NativeName::Decode(CardPrepFiles::LinkTarget(target).value_or(QByteArray())))
                                     << "is replaced by the backup's";
    }
    m_cardDir.Remove(relOf(target));  // a file here was saved above
    int error = 0;
    if (!m_cardDir.MakeLink(relOf(target), r.linkTarget, &error) &&
        refuse(r, QStringLiteral("메모리카드에 링크를 만들 수 없습니다: %1").arg(QString::fromLocal8Bit(std::strerror(error))),
               writeRefused(error))) {
      return CopyResult::kFailed;
    }
  }
  if (const CopyResult checked = CheckWrittenBack(written); checked != CopyResult::kDone) return checked;
  if (leftOut != nullptr) *leftOut = skipped;
  // Back on the card only if the card is still the one written to.
  return CheckCard();
}

CopyResult CopyManager::SaveCardFiles(const QString& productFolder, const QString& root, const QStringList& cardPaths) {
  const QString stamp = BackupSet::NewStamp(productFolder, Now());
  if (stamp.isEmpty()) {
    NoteCause(NoBackupNameText(productFolder));
    return CopyResult::kFailed;
  }
  BackupWalk walk;
  walk.work = BackupSet::PartialPath(productFolder, stamp);
  if (!QDir().mkpath(walk.work)) {
    NoteCause(NoBackupFolderText(walk.work));
    return CopyResult::kFailed;
  }
  walk.manifest.cardIdentity = m_strCardIdentity;
  walk.manifest.kind = kBackupWholeCard;
  QString lineName = m_strLineFolder;
  if (lineName.endsWith(u'/')) lineName.chop(1);
  walk.manifest.lineFolder = lineName;
  walk.manifest.lineFolderOnCard = true;
  for (const QString& rel : cardPaths) {
    if (rel.isEmpty()) continue;
    const CopyResult r = BackupFile(walk, root + u'/' + rel, rel, rel, BackupRecord::kRoot);
    if (r != CopyResult::kDone || Cancelled()) {
      CUtilManager::DeleteFolderTree(walk.work);
      return Cancelled() ? CopyResult::kCancelled : r;
    }
  }
  if (const CopyResult r = CheckBackupCopies(walk.work, walk.manifest); r != CopyResult::kDone) {
    CUtilManager::DeleteFolderTree(walk.work);
    return r;
  }
  // The owner's only copy of these files: kept until the owner removes it.
  if (!FinishBackupSet(walk, productFolder, stamp, BackupState::kSetAside)) {
    NoteCause(UnfinishedBackupText(stamp));
    CUtilManager::DeleteFolderTree(walk.work);
    return CopyResult::kFailed;
  }
  qCInfo(lcPrepare) << "card files that differ from the backup being restored were saved first:" << stamp;
  return CopyResult::kDone;
}

CopyResult CopyManager::PutBackOwnerData() {
  if (IsRunning()) return CopyResult::kFailed;
  JoinThreads();
  // The stop that ended the job is over; a new stop (the program closing)
  // ends this restore too, and the backup stays at risk for the next job.
  m_bCancel = false;
  m_bStop = false;
  m_strPrepareCause.clear();
  const CopyResult r = RestorePendingBackups();
  m_cardDir.Close();
  if (r == CopyResult::kDone) m_bJobBackupAtRisk = false;
  m_nProgressMsg = 0;
  return r;
}

QString CopyManager::OwnerBackupFolder() const {
  if (m_strProductFolder.isEmpty() || m_strJobBackupStamp.isEmpty()) return {};
  return BackupSet::FolderPath(m_strProductFolder, m_strJobBackupStamp);
}

CopyResult CopyManager::RestorePendingBackups() {
  if (m_strCardIdentity.isEmpty() || m_strDataPath.isEmpty()) return CopyResult::kDone;
  QList<PendingBackup> pending = PendingBackups(m_strCardIdentity, m_strProductFolder);
  pending.removeIf([this](const PendingBackup& p) {
    if (!p.stray || m_setStraysAllowed.contains(p.stamp)) return false;
    qCInfo(lcPrepare) << "a backup at risk whose card is unknown stays for its own card:" << p.productFolder << p.stamp;
    return true;
  });
  if (pending.isEmpty()) return CopyResult::kDone;

  const UINT stepMsg = m_nProgressMsg;
  CopyResult result = CopyResult::kDone;
  for (const PendingBackup& p : pending) {
    qCInfo(lcPrepare) << "restoring a backup an earlier run left at risk:" << p.productFolder << p.stamp;
    m_nProgressMsg = WM_RESTORE_PROGRESS;
    m_nTotalKB = RestoreBytes(p.productFolder, p.stamp) / 1024;
    m_nDoneKB = 0;
    int leftOut = 0;
    result = RestoreBackupSet(p.productFolder, p.stamp, true, &leftOut);
    if (result != CopyResult::kDone) break;
    // What could not go back stays in this backup, kept for the owner.
    BackupSet::SetState(p.productFolder, p.stamp, leftOut > 0 ? BackupState::kSetAside : BackupState::kRestored,
                        m_strCardIdentity);
    if (leftOut > 0) {
      qCWarning(lcPrepare).noquote() << leftOut << "entries could not go back onto the card; they are kept in"
                                     << BackupSet::FolderPath(p.productFolder, p.stamp);
    }
  }
  m_nProgressMsg = stepMsg;
  m_nDoneKB = 0;
  return result;
}
