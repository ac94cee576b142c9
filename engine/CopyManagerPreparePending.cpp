// CopyManager: card preparation - the backups an earlier job left at risk:
// which belong to the card at hand (its own, and the product's strays), put
// back onto it before this job touches it, and after a stopped job
// (PutBackOwnerData). Preparation thread; PutBackOwnerData off the
// user-interface thread, once the job's threads have ended; StrayBackups on
// the user-interface thread, between Init and Start.
#include <QLoggingCategory>

#include <algorithm>

#include "common/PathText.h"
#include "engine/CardPrepBackupSet.h"
#include "engine/CardPrepShared.h"
#include "engine/CopyManager.h"
#include "engine/JobMessages.h"
#include "engine/ProductPaths.h"
#include "model/ProductRecord.h"
#include "platform/DirList.h"
#include "platform/Format.h"
#include "platform/SafePath.h"
#include "platform/VolumeTable.h"

using CardPrepShared::lcPrepare;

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


CopyResult CopyManager::RestorePendingBackups() {
  if (m_strCardIdentity.isEmpty() || m_strDataPath.isEmpty()) return CopyResult::kDone;
  QList<PendingBackup> pending = PendingBackups(m_strCardIdentity, m_strProductFolder);
  pending.removeIf([this](const PendingBackup& p) {
    if (!p.stray || m_setStraysAllowed.contains(p.stamp)) return false;
    // The backup this run made of the card it holds (a put-back after a
    // stop) is this card's, whatever its identity can tell.
    if (p.productFolder == PathText::WithoutSlash(m_strProductFolder) && p.stamp == m_strJobBackupStamp) return false;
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

QList<CopyManager::PendingBackup> CopyManager::PendingBackups(const QString& cardIdentity,
                                                              const QString& productFolder) const {
  QList<PendingBackup> pending;
  if (cardIdentity.isEmpty() || m_strDataPath.isEmpty()) return pending;
  // The cards on the drives now: a backup of one of them belongs to that
  // card, never to the one at hand.
  QStringList present;
  for (const VolumeInfo& v : Volumes().Volumes()) {
    const QString id = CardFormat::Identity(v);
    if (!id.isEmpty()) present.append(id);
  }
  const QString data = PathText::WithoutSlash(m_strDataPath);
  const QString product = PathText::WithoutSlash(productFolder);
  for (const QString& name : FindEntries(data, QStringLiteral("*"), EntryFilter::Dirs)) {
    const QString folder = data + u'/' + name;
    for (const BackupSet::Entry& e : BackupSet::List(folder)) {
      if (e.hasManifestFile && !e.manifest) {
        // Never pruned, never guessed at: kept as it is, and said.
        QString why;
        BackupManifest::Load(BackupSet::ManifestPath(folder, e.stamp), &why);
        qCWarning(lcPrepare).noquote() << "the backup" << e.folder << "is kept as it is; its list cannot be read:" << why;
      }
      if (!e.manifest || e.manifest->state != BackupState::kAtRisk) continue;
      const BackupManifest& m = *e.manifest;
      const CardFormat::IdentityMatch match = m.CardMatch(cardIdentity);
      const bool ofProduct = !product.isEmpty() && folder == product;
      bool stray = false;
      if (match == CardFormat::IdentityMatch::kUnsure) {
        // The identity cannot tell this card from another of its reader:
        // the owner says whether it is the backup's card, unless a card on
        // another drive surely is.
        stray = ofProduct && std::none_of(present.cbegin(), present.cend(), [&m](const QString& id) {
                  return m.CardMatch(id) == CardFormat::IdentityMatch::kSame;
                });
      } else if (match == CardFormat::IdentityMatch::kOther) {
        stray = ofProduct && m.CardMayBeAnother() &&
                std::none_of(present.cbegin(), present.cend(), [&m](const QString& id) { return m.IsOfCard(id); });
      }
      if (match == CardFormat::IdentityMatch::kSame || stray) {
        pending.append({folder, e.stamp, BackupSet::StampTime(e.stamp), stray});
      }
    }
  }
  std::stable_sort(pending.begin(), pending.end(),
                   [](const PendingBackup& a, const PendingBackup& b) { return a.time < b.time; });
  return pending;
}

QList<CopyManager::StrayBackup> CopyManager::StrayBackups() const {
  QList<StrayBackup> out;
  if (m_pProduct == nullptr || m_strDataPath.isEmpty()) return out;
  QString code;
  {
    auto lock = m_pProduct->Lock();
    code = m_pProduct->m_strProductCode;
  }
  if (!SafePath::IsPlainName(code)) return out;
  for (const PendingBackup& p : PendingBackups(DriveIdentity(), ProductPaths::Folder(m_strDataPath, code))) {
    if (p.stray) out.append({p.stamp, p.time});
  }
  return out;
}
