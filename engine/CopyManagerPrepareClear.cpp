// CopyManager: card preparation - the clearing of the job's paths: the
// delete of the package's old files before the copy, and what of the
// owner's stands where the copy writes moved aside under a new name.
// Preparation thread.
#include <QLoggingCategory>

#include <cstring>

#include "common/PathText.h"
#include "engine/UtilManager.h"
#include "engine/CardPrepFiles.h"
#include "engine/CardPrepShared.h"
#include "engine/CopyManager.h"
#include "engine/ProductPaths.h"
#include "model/PackageFile.h"
#include "model/ProductRecord.h"
#include "platform/DirList.h"

using CardPrepShared::lcPrepare;
using CardPrepShared::RelativeTo;
using CardPrepShared::IsCaseVariant;
using CardPrepShared::AsideName;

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


CopyResult CopyManager::ClearJobPaths() {
  // The paths the copy writes: the version file, the package's files and
  // the folders it writes out of its archives. Whatever of the owner's
  // stands in their place (a folder where the version file goes, a file
  // where a folder goes, a link) is kept beside it under a new name, so
  // that the copy can write and no later job fails on it.
  const QString root = PathText::WithoutSlash(m_strRootFolder);
  if (root.isEmpty() || m_pProduct == nullptr) return CopyResult::kDone;
  for (const auto& [rel, isFile] : JobPaths()) {
    for (;;) {
      const QString blocking = CardPrepFiles::InTheWay(root, rel, isFile);
      if (blocking.isEmpty()) break;
      if (Cancelled()) return CopyResult::kCancelled;
      if (const CopyResult r = MoveAside(root, blocking, rel); r != CopyResult::kDone) return r;
    }
  }
  if (!m_listKeptAside.isEmpty()) m_cardDir.Sync();
  return CopyResult::kDone;
}

QList<QPair<QString, bool>> CopyManager::JobPaths() const {
  QList<QPair<QString, bool>> paths;
  const QString ver = CardVerFileRel();
  if (!ver.isEmpty()) paths.append({ver, true});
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
  return paths;
}

CopyResult CopyManager::MoveAside(const QString& root, const QString& blocking, const QString& rel) {
  // Renamed only on the card the job began on, through its handle.
  if (const CopyResult card = m_cardDir.IsOpen() ? CheckCard() : OpenCard(); card != CopyResult::kDone) return card;
  QString kept;
  for (int n = 1; n < 1000 && kept.isEmpty(); ++n) {
    const QString candidate = AsideName(blocking, n);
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
  return CopyResult::kDone;
}
