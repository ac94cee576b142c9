// CopyManager: quick format of the card (the platform's card format), in
// place of the delete step when the job asks for it; and which backups at
// risk belong to the card at hand (a format changes the card's identity).
#include <algorithm>

#include <QLoggingCategory>

#include "common/PathText.h"
#include "engine/CardPrepBackupSet.h"
#include "engine/CardPrepFiles.h"
#include "engine/CopyManager.h"
#include "engine/ProductPaths.h"
#include "model/ProductRecord.h"
#include "model/StorageDrive.h"
#include "platform/DirList.h"
#include "platform/Format.h"
#include "platform/SafePath.h"
#include "platform/VolumeTable.h"

namespace {

Q_LOGGING_CATEGORY(lcPrepareFormat, "kv.prepare")

constexpr int kExfatPlatform = 15;  // the unit that reads only exFAT cards

// The cause of a format that did not happen: a Korean lead, then the format
// tool's own detail as it gives it.
QString FormatFailedText(const CardFormat::Outcome& outcome) {
  const QString lead = outcome.result == CardFormat::Result::kRefused ? QStringLiteral("메모리카드를 포맷할 수 없습니다")
                                                                      : QStringLiteral("메모리카드를 포맷하지 못했습니다");
  return outcome.reason.isEmpty() ? lead + u'.' : lead + QStringLiteral(": ") + outcome.reason;
}

}  // namespace

CopyResult CopyManager::doFormat(const QString& cardRoot, int platformType) {
  m_bFormatOk = 0;
  m_bFormatRefused = false;
  if (Cancelled()) return CopyResult::kCancelled;
  // Never after a backup that did not succeed: the card may hold the only
  // copy of the owner's data.
  if (m_nBackupKind != kBackupNone && !m_bBackupDone) {
    NoteCause(QStringLiteral("백업이 되지 않아 메모리카드를 포맷하지 않았습니다."));
    return CopyResult::kFailed;
  }
  // Nothing of the job holds the card open while it is formatted.
  m_cardDir.Close();
  if (const CopyResult card = CheckCard(); card != CopyResult::kDone) {
    m_bFormatRefused = true;  // final: no retry brings the card back
    return card;
  }
  const std::optional<QChar> letter = VolumeTable::LetterOf(cardRoot.isEmpty() ? m_strDriveRoot : cardRoot);
  const std::optional<VolumeInfo> volume = letter ? Volumes().Find(*letter) : std::nullopt;
  if (!volume) {
    NoteCause(QStringLiteral("메모리카드의 드라이브를 찾을 수 없어 포맷할 수 없습니다."));
    return CopyResult::kFailed;
  }

  // From here the backup must be restored, by this run or the next one.
  const bool wasAtRisk = m_bJobBackupAtRisk;
  if (MarkJobBackupAtRisk() != CopyResult::kDone) return CopyResult::kFailed;
  // The format gives the card a new identity. Until the backup has it, the
  // backup's card may be one that no manifest names.
  if (!m_strJobBackupStamp.isEmpty() && !BackupSet::SetFormatBegun(m_strProductFolder, m_strJobBackupStamp)) {
    NoteCause(QStringLiteral("PC에 백업 '%1'의 복원 대기 상태를 기록할 수 없습니다.").arg(m_strJobBackupStamp));
    return CopyResult::kFailed;
  }

  CardFormat::Request request;
  request.volume = *volume;
  request.expectedIdentity = m_strCardIdentity;
  if (platformType == kExfatPlatform) request.fileSystem = QStringLiteral("exfat");
  // The data folder holds the product folders and every backup.
  request.protectedFolders = {m_strDataPath};
  if (!m_strPcBackupFolder.isEmpty()) request.protectedFolders.append(m_strPcBackupFolder);
  if (!m_strProductFolder.isEmpty()) request.protectedFolders.append(m_strProductFolder);
  request.progress = [this](int percent) {
    if (m_hooks.formatProgress) m_hooks.formatProgress(percent);
    Post(WM_FORMAT_PROGRESS, WPARAM(percent), 100);
  };
  request.stop = &m_bCancel;
  const CardFormat::Outcome outcome = CardFormat::Format(request);
  if (!wasAtRisk && (outcome.result == CardFormat::Result::kCancelled ||
                     outcome.result == CardFormat::Result::kRefused)) {
    // Nothing was touched: the card still holds what the backup holds.
    if (!m_strJobBackupStamp.isEmpty() &&
        BackupSet::SetState(m_strProductFolder, m_strJobBackupStamp, BackupState::kComplete, m_strCardIdentity)) {
      m_bJobBackupAtRisk = false;
    }
  }
  if (outcome.result == CardFormat::Result::kCancelled) return CopyResult::kCancelled;
  if (outcome.result == CardFormat::Result::kRefused && volume->folderBacked &&
      CardFormat::CheckFolderDrive(volume->folder, request.protectedFolders).has_value()) {
    // A refusal is final: no retry changes where the drive lies.
    m_bFormatRefused = true;
    NoteCause(FormatFailedText(outcome));            // the trace's detail
    NoteCause(CardFormat::kFolderDriveRefusedText);  // what the user is told
    return CopyResult::kFailed;
  }
  if (outcome.result != CardFormat::Result::kFormatted) {
    NoteCause(FormatFailedText(outcome));
    return CopyResult::kFailed;
  }

  // The card may come back at another folder and carries a new identity:
  // the restore and the copy go to where it is now, and a backup at risk
  // follows the card.
  const QString oldRoot = PathText::WithoutSlash(m_strRootFolder);
  const QString newRoot = PathText::WithoutSlash(outcome.folder);
  if (!newRoot.isEmpty() && newRoot != oldRoot) {
    const QString cardFolder = PathText::WithoutSlash(m_strCardFolder);
    if (cardFolder == oldRoot) {
      m_strCardFolder = newRoot;
    } else if (cardFolder.startsWith(oldRoot + u'/')) {
      m_strCardFolder = newRoot + cardFolder.mid(oldRoot.size());
    }
    m_strRootFolder = newRoot + u'/';
  }
  // Without the new identity the backup stays one whose card is unknown.
  if (!outcome.identity.isEmpty()) {
    m_strCardIdentity = outcome.identity;
    if (!m_strJobBackupStamp.isEmpty()) {
      BackupSet::SetState(m_strProductFolder, m_strJobBackupStamp, BackupState::kAtRisk, m_strCardIdentity);
    }
  }
  m_bFormatOk = 1;
  return CopyResult::kDone;
}

QString CopyManager::DriveIdentity() const {
  if (m_pDrive == nullptr) return {};
  const std::optional<QChar> letter = VolumeTable::LetterOf(m_pDrive->m_strRoot);
  const std::optional<VolumeInfo> volume = letter ? Volumes().Find(*letter) : std::nullopt;
  return volume ? CardFormat::Identity(*volume) : QString();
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
        qCWarning(lcPrepareFormat).noquote() << "the backup" << e.folder << "is kept as it is; its list cannot be read:" << why;
      }
      if (!e.manifest || e.manifest->state != BackupState::kAtRisk) continue;
      const BackupManifest& m = *e.manifest;
      const bool thisCard = m.IsOfCard(cardIdentity);
      const bool stray = !thisCard && !product.isEmpty() && folder == product && m.CardMayBeAnother() &&
                         std::none_of(present.cbegin(), present.cend(), [&m](const QString& id) { return m.IsOfCard(id); });
      if (thisCard || stray) pending.append({folder, e.stamp, BackupSet::StampTime(e.stamp), stray});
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
