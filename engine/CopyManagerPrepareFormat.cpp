// CopyManager: quick format of the card (the platform's card format), in
// place of the delete step when the job asks for it, and the card's
// identity (a format changes it). Preparation thread.
#include "common/PathText.h"
#include "engine/CardPrepBackupSet.h"
#include "engine/CardPrepFiles.h"
#include "engine/CardPrepShared.h"
#include "engine/CopyManager.h"
#include "model/StorageDrive.h"
#include "platform/Format.h"
#include "platform/VolumeTable.h"

namespace CardPrepShared {

QString FormatFileSystemFor(int platformType) {
  constexpr int kExfatPlatform = 15;  // the unit that reads only exFAT cards
  return platformType == kExfatPlatform ? QStringLiteral("exfat") : QString();
}

}  // namespace CardPrepShared

namespace {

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
  request.fileSystem = CardPrepShared::FormatFileSystemFor(platformType);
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

  TakeFormattedCard(outcome.folder, outcome.identity);
  m_bFormatOk = 1;
  return CopyResult::kDone;
}

void CopyManager::TakeFormattedCard(const QString& folder, const QString& identity) {
  // The card may come back at another folder and carries a new identity:
  // the restore and the copy go to where it is now, and a backup at risk
  // follows the card.
  const QString oldRoot = PathText::WithoutSlash(m_strRootFolder);
  const QString newRoot = PathText::WithoutSlash(folder);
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
  if (!identity.isEmpty()) {
    m_strCardIdentity = identity;
    if (!m_strJobBackupStamp.isEmpty()) {
      BackupSet::SetState(m_strProductFolder, m_strJobBackupStamp, BackupState::kAtRisk, m_strCardIdentity);
    }
  }
}

QString CopyManager::DriveIdentity() const {
  if (m_pDrive == nullptr) return {};
  const std::optional<QChar> letter = VolumeTable::LetterOf(m_pDrive->m_strRoot);
  const std::optional<VolumeInfo> volume = letter ? Volumes().Find(*letter) : std::nullopt;
  return volume ? CardFormat::Identity(*volume) : QString();
}
