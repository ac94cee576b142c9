// CopyManager: card preparation - what its stages share: the set-up, the
// size estimates, the backup history, the copy of one owner's file and the
// helpers of CardPrepShared.h. The stages have files of their own: the
// backup (CopyManagerPrepareBackup.cpp), the clearing of the job's paths
// (CopyManagerPrepareClear.cpp), the put-back (CopyManagerPrepareRestore.cpp)
// and an earlier job's backups put back (CopyManagerPreparePending.cpp).
// Runs on the preparation thread, except SetBRConfig and the size estimate
// by kind (user-interface thread).
//
// What keeps the owner's data safe:
//  - every backup goes into a new "Backup_<stamp>.partial" folder, every file
//    is read back and checked against the CRC-32 taken while reading the
//    card, and only a complete backup gets its manifest and final name;
//  - before anything is deleted from the card (delete or format) the run's
//    backup is marked "at risk"; it becomes "restored" only after every file
//    is back on the card and verified. A backup at risk is never pruned, and
//    the next run on the same card restores it before it touches anything.
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/PathText.h"
#include "engine/UtilManager.h"
#include "engine/BlockCopy.h"
#include "engine/CardPrepBackupSet.h"
#include "engine/CardPrepFiles.h"
#include "engine/CardPrepShared.h"
#include "engine/CopyManager.h"
#include "engine/ProductPaths.h"
#include "model/PackageFile.h"
#include "model/ProductRecord.h"
#include "model/StorageDrive.h"
#include "engine/VerFile.h"
#include "platform/NativeName.h"
#include "platform/RawFile.h"
#include "platform/SafePath.h"
#include "platform/VolumeTable.h"

namespace CardPrepShared {

Q_LOGGING_CATEGORY(lcPrepare, "kv.prepare")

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

void KeepFolderStamps(QList<FolderToStamp> folders,
                      const std::function<bool(const QString& target, const FileStamp& stamp, int* error)>& set) {
  std::stable_sort(folders.begin(), folders.end(), [](const FolderToStamp& a, const FolderToStamp& b) {
    return a.target.count(u'/') > b.target.count(u'/');
  });
  for (const FolderToStamp& f : folders) {
    std::optional<FileStamp> stamp = StampOf(f.source);
    if (!stamp) continue;  // nothing stands there to take it from
    stamp->permissions |= 0500;
    int error = 0;
    if (!set(f.target, *stamp, &error)) {
      qCWarning(lcPrepare).noquote() << "the time or permission bits of the folder" << CardPrepFiles::Shown(f.target)
                                     << "could not be set:" << QString::fromLocal8Bit(std::strerror(error));
    }
  }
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

QString AsideName(const QString& path, int n) {
  return path + (n == 1 ? QStringLiteral(".owner") : QStringLiteral(".owner%1").arg(n));
}

// Where a record goes back to on the card: a root entry or one of the line
// folder's backups to where it was, the unit's voice and traffic data to
// their places in the line folder (where the backup keeps them, unless it
// keeps them under a name of their own); or where the record says.
QString RestorePath(const BackupRecord& r) {
  if (!r.restorePath.isEmpty()) return r.restorePath;
  const bool asItWas = r.source == BackupRecord::kRoot || r.source == BackupRecord::kLine;
  return asItWas && !r.cardPath.isEmpty() ? r.cardPath : r.backupPath;
}

bool UnderUnitFolders(const BackupRecord& r) {
  return r.source == BackupRecord::kVoice || r.source == BackupRecord::kTraffic;
}

bool RestoreFilter::Allows(const BackupRecord& r) const {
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

}  // namespace CardPrepShared

using CardPrepShared::lcPrepare;
using CardPrepShared::RelativeTo;
using CardPrepShared::IsCaseVariant;
using CardPrepShared::AsideName;
using CardPrepShared::RestorePath;
using CardPrepShared::UnderUnitFolders;
using CardPrepShared::RestoreFilter;
using CardPrepShared::MakeRestoreFilter;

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
  m_listKeptBeside.clear();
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
  // The copy keeps the file's times and permission bits, as `cp -a` does.
  const BlockCopy copy =
      card == nullptr
          ? CopyBlocks(source, target, progress, true, kOwnerBlock, BlockFlush::kByCaller, BlockStamp::kKept)
          : CopyBlocks(source, *card, rel, progress, true, kOwnerBlock, BlockFlush::kByCaller, BlockStamp::kKept);
  if (copy.result == CopyResult::kDone && copy.stampError != 0) {
    // The bytes are there; only the file's date or permission bits are not.
    qCWarning(lcPrepare).noquote() << "the time or permission bits of" << CardPrepFiles::Shown(target)
                                   << "could not be set:" << QString::fromLocal8Bit(std::strerror(copy.stampError));
  }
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


QString CopyManager::OwnerBackupFolder() const {
  if (m_strProductFolder.isEmpty() || m_strJobBackupStamp.isEmpty()) return {};
  return BackupSet::FolderPath(m_strProductFolder, m_strJobBackupStamp);
}

