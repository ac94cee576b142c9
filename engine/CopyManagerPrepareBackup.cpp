// CopyManager: card preparation - the backup of the owner's data to the PC:
// the entries the backup kind takes, the unit's voice and traffic data, and
// before a format whatever else the package does not own; each copy read
// back before the backup gets its final name. Also the saving of card files
// a put-back would replace. Preparation thread.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "common/PathText.h"
#include "engine/UtilManager.h"
#include "engine/CardPath.h"
#include "engine/CardPrepBackupPaths.h"
#include "engine/CardPrepBackupSet.h"
#include "engine/CardPrepFiles.h"
#include "engine/CardPrepShared.h"
#include "engine/CopyManager.h"
#include "engine/ProductPaths.h"
#include "model/PackageFile.h"
#include "model/ProductRecord.h"
#include "model/StorageDrive.h"
#include "platform/DirList.h"
#include "platform/RawFile.h"
#include "platform/VolumeTable.h"

using CardPrepShared::FolderToStamp;
using CardPrepShared::KeepFolderStamps;
using CardPrepShared::lcPrepare;
using CardPrepShared::RelativeTo;
using CardPrepShared::IsCaseVariant;
using CardPrepShared::AsideName;
using CardPrepShared::RestorePath;
using CardPrepShared::UnderUnitFolders;
using CardPrepShared::RestoreFilter;
using CardPrepShared::MakeRestoreFilter;

namespace {

const QString kVoiceBackup = QStringLiteral("Vantor_Rolo/UserData/MyVoice/");
const QString kTrafficBackup = QStringLiteral("Vantor_Rolo/Data/TraInfo/");
QString NoBackupNameText(const QString& productFolder) {
  return QStringLiteral("PC의 '%1' 폴더에 새 백업의 이름을 정할 수 없습니다.").arg(productFolder);
}
QString NoBackupFolderText(const QString& folder) {
  return QStringLiteral("PC에 백업 폴더 '%1'을(를) 만들 수 없습니다.").arg(folder);
}
QString UnfinishedBackupText(const QString& stamp) {
  return QStringLiteral("PC에서 백업 '%1'을(를) 마무리하지 못했습니다.").arg(stamp);
}
QString NoBackupPathText(const QString& cardPath) {
  return QStringLiteral("%1: PC의 백업에서 둘 자리를 정할 수 없습니다.").arg(CardPrepFiles::Shown(cardPath));
}
QString NoBackupSubFolderText(const QString& cardPath) {
  return QStringLiteral("%1: PC에 백업 폴더를 만들 수 없습니다.").arg(CardPrepFiles::Shown(cardPath));
}

// A new backup's folder, for its owner alone: its copies keep the card's
// permission bits (a FAT card may give every file all of them), and no
// other user of the PC reads or changes the owner's data through them.
bool MakeBackupFolder(const QString& work) {
  return QDir().mkpath(work) &&
         QFile::setPermissions(work, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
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

std::int64_t SizeOf(const QString& path) {
  const CardPrepFiles::Kind kind = CardPrepFiles::KindOf(path);
  if (kind == CardPrepFiles::Kind::kFile) return CardPrepFiles::FileSize(path);
  if (kind != CardPrepFiles::Kind::kFolder) return 0;
  CardPrepFiles::Tree tree;
  CardPrepFiles::Walk(path, QString(), tree);
  return tree.bytes;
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
  BackupPaths paths;  // each record's path in the backup: one record each
  // The PC file of each backup path, by its identity: two card names that
  // the PC's folder takes for one (a folder that ignores case) would leave
  // one of the two files behind.
  QHash<QString, QString> pathOfIdentity;
  CopyResult last = CopyResult::kDone;     // of the last line-folder backup
  bool lineMatched = false;

  // Gives the record its path in the backup: the wanted one, or one of its
  // own when that is taken or holds a name the PC cannot (BackupPaths).
  // The unit's data kept elsewhere than its wanted path still goes back to
  // that path, its place in the line folder. False when no path is free.
  bool Place(BackupRecord& r, const QString& wanted) {
    r.backupPath = paths.Claim(wanted, r.folder);
    if (r.backupPath.isEmpty()) return false;
    if (UnderUnitFolders(r) && r.backupPath != wanted) r.restorePath = wanted;
    return true;
  }
  void Add(const BackupRecord& r) { manifest.records.append(r); }
};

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

  // Before a format: what the new file system cannot hold or fit stops the
  // job before anything is copied.
  if (m_bFormat) {
    if (const CopyResult room = CheckFormatRoom(kind != kBackupNone); room != CopyResult::kDone) return room;
  }
  if (kind == kBackupNone) {
    m_bBackupDone = true;
    return CopyResult::kDone;
  }
  const CopyResult r = BeginBackup();
  m_bBackupDone = r == CopyResult::kDone;
  if (r == CopyResult::kFailed && m_strPrepareCause.isEmpty()) NoteCause(QStringLiteral("백업에 실패한 원인을 알 수 없습니다."));
  return r;
}

// What a backup saves, in order: the unit's voice and traffic data (also
// kept apart, for a line folder), the line folder's own backups, then the
// root entries by kind.
struct CopyManager::BackupPlan {
  struct Item {
    QString source;
    QString cardPath;
    QString backupPath;
    char origin;
  };
  QStringList rootEntries;
  QString lineName;  // "Vantor_Rolo/" without its separator
  QList<Item> lineData;
  QList<Item> rootItems;
  bool lineSeen = false;
  std::int64_t bytes = 0;  // the step's total: what is really copied
};

CopyResult CopyManager::BeginBackup() {
  const QString root = PathText::WithoutSlash(m_strRootFolder);
  if (root.isEmpty() || !QFileInfo(root).isDir()) {
    NoteCause(QStringLiteral("메모리카드를 찾을 수 없어 백업할 수 없습니다."));
    return CopyResult::kFailed;
  }
  const std::optional<QStringList> listed = CardPrepFiles::ReadNames(root);
  if (!listed) return Unreadable(QString());
  if (listed->isEmpty()) return CopyResult::kDone;  // an empty card: nothing to keep

  const QString stamp = BackupSet::NewStamp(m_strProductFolder, Now());
  if (stamp.isEmpty()) {
    NoteCause(NoBackupNameText(m_strProductFolder));
    return CopyResult::kFailed;
  }
  BackupWalk walk;
  walk.work = BackupSet::PartialPath(m_strProductFolder, stamp);
  if (!MakeBackupFolder(walk.work)) {
    NoteCause(NoBackupFolderText(walk.work));
    return CopyResult::kFailed;
  }
  walk.paths = BackupPaths(BackupPaths::NameMaxOf(walk.work));
  m_strBackupWork = walk.work + u'/';

  BackupPlan plan;
  plan.rootEntries = *listed;
  plan.lineName = m_strLineFolder;
  plan.lineName.chop(1);
  walk.manifest.cardIdentity = m_strCardIdentity;
  walk.manifest.kind = m_nActiveBackupKind;
  walk.manifest.lineFolder = plan.lineName;
  walk.manifest.lineFolderOnCard = !plan.lineName.isEmpty() &&
                                   plan.rootEntries.contains(plan.lineName, Qt::CaseSensitive) &&
                                   QFileInfo(root + u'/' + plan.lineName).isDir();
  walk.manifest.packagePaths = CardPackagePaths();
  PlanBackup(root, plan);
  m_nTotalKB = static_cast<std::uint64_t>(plan.bytes) / 1024;
  m_nDoneKB = 0;

  auto abandon = [&](CopyResult r) {
    m_pWalk = nullptr;
    CUtilManager::DeleteFolderTree(walk.work);
    return r;
  };
  CopyResult r = SaveBackupPlan(walk, root, plan);
  m_pWalk = nullptr;
  if (r == CopyResult::kDone) r = CheckBackupWhole(walk, root);
  if (r != CopyResult::kDone) return abandon(r);
  if (walk.manifest.records.isEmpty()) return abandon(CopyResult::kDone);  // nothing of the owner's to keep
  // Every file is in the backup: its folders take their card folders' times
  // and permission bits, which the put-back takes from them in turn.
  QList<FolderToStamp> folders;
  for (const BackupRecord& rec : walk.manifest.records) {
    if (rec.folder) folders.append({root + u'/' + rec.cardPath, walk.work + u'/' + rec.backupPath});
  }
  KeepFolderStamps(folders, [](const QString& target, const FileStamp& stamp, int* error) {
    return SetFolderStamp(target, stamp, error);
  });
  if (r = CheckBackupCopies(walk.work, walk.manifest); r != CopyResult::kDone) return abandon(r);
  if (!FinishBackupSet(walk, m_strProductFolder, stamp)) {
    NoteCause(UnfinishedBackupText(stamp));
    return abandon(CopyResult::kFailed);
  }
  m_strBackupWork = BackupSet::FolderPath(m_strProductFolder, stamp) + u'/';
  m_strJobBackupStamp = stamp;
  return CopyResult::kDone;
}

void CopyManager::PlanBackup(const QString& root, BackupPlan& plan) const {
  const QString cardFolder = m_pDrive->m_strCardFolder.isEmpty() ? root : PathText::WithoutSlash(m_pDrive->m_strCardFolder);
  if (const std::optional<QString> wav = CardPath::Resolve(cardFolder, QStringLiteral("Data/Wav"))) {
    for (const QString& name : FindEntries(*wav, QStringLiteral("*"), EntryFilter::Dirs)) {
      const QString source = *wav + u'/' + name;
      const QString rel = RelativeTo(root, source);
      plan.lineData.append({source, rel.isEmpty() ? kVoiceBackup + name : rel, kVoiceBackup + name, BackupRecord::kVoice});
    }
  }
  if (const std::optional<QString> tra = CardPath::Resolve(cardFolder, QStringLiteral("Data/TraInfo"))) {
    for (const QString& name : CardPrepFiles::Names(*tra)) {
      const QString source = *tra + u'/' + name;
      const QString rel = RelativeTo(root, source);
      plan.lineData.append({source, rel.isEmpty() ? kTrafficBackup + name : rel, kTrafficBackup + name,
                            BackupRecord::kTraffic});
    }
  }
  for (const QString& name : plan.rootEntries) {
    const bool isLine = !plan.lineName.isEmpty() && name == plan.lineName;
    if (m_nActiveBackupKind == kBackupWholeCard || (m_nActiveBackupKind == kBackupWithoutLine && !isLine)) {
      plan.rootItems.append({root + u'/' + name, name, name, BackupRecord::kRoot});
    } else if (isLine && (m_nActiveBackupKind == kBackupWithoutLine || m_nActiveBackupKind == kBackupLineOnly)) {
      plan.lineSeen = true;
    }
  }
  for (const BackupPlan::Item& item : plan.lineData) plan.bytes += SizeOf(item.source);
  for (const BackupPlan::Item& item : plan.rootItems) plan.bytes += SizeOf(item.source);
  if (plan.lineSeen) {
    const QString line = root + u'/' + plan.lineName;
    for (const QString& name : LineBackupEntries(line, m_strCardBackupName)) plan.bytes += SizeOf(line + u'/' + name);
  }
}

CopyResult CopyManager::SaveBackupPlan(BackupWalk& walk, const QString& root, const BackupPlan& plan) {
  for (const BackupPlan::Item& item : plan.lineData) {
    const CopyResult r = BackupEntry(walk, item.source, item.cardPath, item.backupPath, item.origin);
    if (r == CopyResult::kCancelled || Cancelled()) return CopyResult::kCancelled;
    // With a format to follow these copies are the owner's only ones.
    if (r == CopyResult::kFailed && m_bFormat) return CopyResult::kFailed;
  }
  m_pWalk = &walk;
  for (const QString& name : plan.rootEntries) {
    const bool isLine = !plan.lineName.isEmpty() && name == plan.lineName;
    if (isLine && (m_nActiveBackupKind == kBackupWithoutLine || m_nActiveBackupKind == kBackupLineOnly)) {
      const BOOL ok = BackupNaviUsrData(root + u'/' + name);
      if (walk.last == CopyResult::kCancelled || Cancelled()) return CopyResult::kCancelled;
      if (walk.last == CopyResult::kFailed) return CopyResult::kFailed;
      if (!ok && m_nActiveBackupKind == kBackupLineOnly) {
        NoteCause(QStringLiteral("%1: 백업할 '%2' 항목이 없습니다.").arg(plan.lineName, m_strCardBackupName));
        return CopyResult::kFailed;
      }
    }
  }
  for (const BackupPlan::Item& item : plan.rootItems) {
    const CopyResult r = BackupEntry(walk, item.source, item.cardPath, item.backupPath, item.origin);
    if (r == CopyResult::kCancelled || Cancelled()) return CopyResult::kCancelled;
    if (r == CopyResult::kFailed) return CopyResult::kFailed;
  }
  return CopyResult::kDone;
}

CopyResult CopyManager::CheckBackupWhole(BackupWalk& walk, const QString& root) {
  // A format takes everything: what the kind leaves out and the package
  // does not own is saved as well.
  if (m_bFormat) {
    const CopyResult r = BackupUnlisted(walk, root);
    if (r == CopyResult::kCancelled || Cancelled()) return CopyResult::kCancelled;
    if (r == CopyResult::kFailed) return CopyResult::kFailed;
  }
  if (const CopyResult r = MergeSharedPaths(walk, root); r != CopyResult::kDone) return r;
  // Before a format: only what the new file system can hold, so that all
  // of it can go back; else the card stays as it is.
  if (m_bFormat && FormatMakesFat(Volumes(), m_pDrive->m_strRoot)) {
    if (const std::optional<QString> why =
            NotForTheFormat(walk.manifest, MakeRestoreFilter(walk.manifest, m_pProduct, CardVerFileRel()))) {
      NoteCause(*why);
      return CopyResult::kFailed;
    }
  }
  // Read from a card that went away meanwhile, it is no backup of the card.
  return CheckCard();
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
    BackupRecord folder{BackupRecord::kRoot, true, rel, {}, 0, 0};
    if (!walk.Place(folder, rel)) {
      NoteCause(NoBackupPathText(rel));
      return CopyResult::kFailed;
    }
    if (!CardPrepFiles::MakeFolders(walk.work, folder.backupPath)) {
      NoteCause(NoBackupSubFolderText(rel));
      return CopyResult::kFailed;
    }
    walk.Add(folder);
  }
  // The package never writes a link: one at a package file's path is the
  // owner's, saved here and moved aside once it is back (ClearJobPaths).
  for (const QString& rel : tree.links) {
    const QString key = rel.toLower();
    if (saved.contains(rel) || inPackageFolder(key)) continue;
    const CopyResult r = BackupLink(walk, root + u'/' + rel, rel, rel, BackupRecord::kRoot);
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
    // Where the backup already holds another file (voice data is kept under
    // the line folder's voice path), this one is kept apart (BackupPaths).
    const QString backupPath = variant ? QStringLiteral("Unlisted/") + rel : rel;
    const CopyResult r = BackupFile(walk, root + u'/' + rel, rel, backupPath, BackupRecord::kRoot);
    if (r != CopyResult::kDone) return r;
  }
  return CopyResult::kDone;
}

// The put-back writes each card path once and reads it back. Yet the unit's
// voice and traffic data go back to the line folder's places as well as to
// where they were, so a card updated once holds both copies, the unit may
// write into either, and the next backup holds two records for the line
// folder's place; other ways there (a whole-card backup holds the line
// folder too) end the same. So before anything is written: identical copies
// go back once; of different ones the newer (the card's modification time;
// of equal times the one that stands there) takes the path, and each other
// goes back beside it as "<name>.owner" (or .owner2, ...), told to the
// owner, unless the same content goes back anyway (to its own place on the
// card, or beside already).
CopyResult CopyManager::MergeSharedPaths(BackupWalk& walk, const QString& root) {
  QList<BackupRecord>& records = walk.manifest.records;
  const RestoreFilter filter = MakeRestoreFilter(walk.manifest, m_pProduct, CardVerFileRel());
  QHash<QString, QList<qsizetype>> going;   // card path -> the files and links that go back there
  QHash<QString, QList<qsizetype>> asItWas;  // card path -> the files and links that go back there from there
  QStringList shared;
  for (qsizetype i = 0; i < records.size(); ++i) {
    const BackupRecord& r = records[i];
    if (r.folder || !filter.Allows(r)) continue;
    const QString path = RestorePath(r);
    QList<qsizetype>& there = going[path];
    there.append(i);
    if (there.size() == 2) shared.append(path);
    if (path == r.cardPath) asItWas[path].append(i);
  }
  if (shared.isEmpty()) return CopyResult::kDone;
  QSet<QString> folders;  // every folder something goes back into, or that goes back
  for (const BackupRecord& r : records) {
    if (!filter.Allows(r)) continue;
    const QString path = RestorePath(r);
    if (r.folder) folders.insert(path);
    for (qsizetype at = path.indexOf(u'/'); at > 0; at = path.indexOf(u'/', at + 1)) folders.insert(path.left(at));
  }
  const auto same = [&records](qsizetype a, qsizetype b) {
    const BackupRecord& x = records[a];
    const BackupRecord& y = records[b];
    return x.link == y.link && (x.link ? x.linkTarget == y.linkTarget : x.size == y.size && x.crc == y.crc);
  };
  // The content of record i goes back in any case: a copy in kept (which
  // go back to the path and beside it) or the record of its own card file
  // that goes back there.
  const auto backAnyway = [&](qsizetype i, const QString& path, const QList<qsizetype>& kept) {
    if (std::any_of(kept.cbegin(), kept.cend(), [&](qsizetype j) { return same(i, j); })) return true;
    if (records[i].cardPath == path) return false;
    const QList<qsizetype> own = asItWas.value(records[i].cardPath);
    return std::any_of(own.cbegin(), own.cend(), [&](qsizetype j) { return j != i && same(i, j); });
  };
  const auto modified = [&](qsizetype i) {
    return CardPrepFiles::ModifiedNs(root + u'/' + records[i].cardPath).value_or(std::numeric_limits<std::int64_t>::min());
  };

  shared.sort();
  QList<qsizetype> dropped;
  for (const QString& path : shared) {
    const QList<qsizetype> group = going.value(path);
    qsizetype newest = group.first();
    std::int64_t newestTime = modified(newest);
    for (const qsizetype i : group) {
      const std::int64_t time = modified(i);
      if (time > newestTime || (time == newestTime && records[i].cardPath == path && records[newest].cardPath != path)) {
        newest = i;
        newestTime = time;
      }
    }
    QList<qsizetype> kept{newest};
    for (const qsizetype i : group) {
      if (i == newest) continue;
      bool back = backAnyway(i, path, kept);
      QString beside;
      for (int n = 1; n < 1000 && !back && beside.isEmpty(); ++n) {
        const QString candidate = AsideName(path, n);
        const QList<qsizetype> there = going.value(candidate);
        if (!there.isEmpty()) {
          back = std::any_of(there.cbegin(), there.cend(), [&](qsizetype j) { return same(i, j); });
        } else if (!folders.contains(candidate) &&
                   CardPrepFiles::KindOf(root + u'/' + candidate) == CardPrepFiles::Kind::kMissing) {
          beside = candidate;
        }
      }
      if (back) {
        dropped.append(i);
        continue;
      }
      if (beside.isEmpty()) {
        NoteCause(QStringLiteral("%1: 같은 자리로 되돌려 놓을 다른 사본에 붙일 이름을 정할 수 없습니다.")
                      .arg(CardPrepFiles::Shown(path)));
        return CopyResult::kFailed;
      }
      records[i].restorePath = beside;
      records[i].keptBeside = true;
      going[beside].append(i);
      kept.append(i);
      qCInfo(lcPrepare).noquote() << "two copies go back to" << CardPrepFiles::Shown(path) << "- the older one, from"
                                  << CardPrepFiles::Shown(records[i].cardPath) << "goes beside it as"
                                  << CardPrepFiles::Shown(beside);
    }
  }
  std::sort(dropped.begin(), dropped.end(), std::greater<>());
  for (const qsizetype i : dropped) {
    if (!records[i].link) CardPrepFiles::RemoveEntry(walk.work + u'/' + records[i].backupPath);
    records.removeAt(i);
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
  const auto addFolder = [&](const QString& card, const QString& wanted) {
    BackupRecord folder{src, true, card, {}, 0, 0};
    if (!walk.Place(folder, wanted)) {
      NoteCause(NoBackupPathText(card));
      return false;
    }
    if (!CardPrepFiles::MakeFolders(walk.work, folder.backupPath)) {
      NoteCause(NoBackupSubFolderText(card));
      return false;
    }
    walk.Add(folder);
    return true;
  };
  if (!addFolder(cardPath, backupPath)) return CopyResult::kFailed;
  for (const QString& sub : tree.folders) {
    if (!addFolder(cardPath + u'/' + sub, backupPath + u'/' + sub)) return CopyResult::kFailed;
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
  r.linkTarget = *target;
  if (!walk.Place(r, backupPath)) {
    NoteCause(NoBackupPathText(cardPath));
    return CopyResult::kFailed;
  }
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
                                   const QString& wanted, char origin) {
  if (Cancelled()) return CopyResult::kCancelled;
  BackupRecord record{BackupRecord::Source(origin), false, cardPath, {}, 0, 0};
  if (!walk.Place(record, wanted)) {
    NoteCause(NoBackupPathText(cardPath));
    return CopyResult::kFailed;
  }
  const QString& backupPath = record.backupPath;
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
  walk.pathOfIdentity.insert(identity, backupPath);
  // The PC copy is read back once the whole backup is on the PC's disk
  // (CheckBackupCopies).
  m_nDoneKB += static_cast<std::uint64_t>(bytes) / 1024;
  record.size = bytes;
  record.crc = crc;
  walk.Add(record);
  return CopyResult::kDone;
}


CopyResult CopyManager::SaveCardFiles(const QString& productFolder, const QString& root, const QStringList& cardPaths) {
  const QString stamp = BackupSet::NewStamp(productFolder, Now());
  if (stamp.isEmpty()) {
    NoteCause(NoBackupNameText(productFolder));
    return CopyResult::kFailed;
  }
  BackupWalk walk;
  walk.work = BackupSet::PartialPath(productFolder, stamp);
  if (!MakeBackupFolder(walk.work)) {
    NoteCause(NoBackupFolderText(walk.work));
    return CopyResult::kFailed;
  }
  walk.paths = BackupPaths(BackupPaths::NameMaxOf(walk.work));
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

