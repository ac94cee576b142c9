// CopyManager: whether the card is still the one the job began on.
//
// A card pulled during the job leaves no folder, or (a mount point) an empty
// folder on the PC's own disk that looks like an empty card: whatever the
// job wrote there would be on the PC, not on the card, and a job that went
// on would call a bare folder a finished card. Every card stage asks before
// it writes (backup, format, delete, restore, each copy, the version file),
// and the restore and the copy ask once more after their writes, so that
// nothing is counted as on the card unless the card was there throughout.
#include <QFileInfo>

#include "common/PathText.h"
#include "engine/CopyManager.h"
#include "platform/Format.h"
#include "platform/VolumeTable.h"

bool CopyManager::CardStillThere() const {
  const QString root = PathText::WithoutSlash(m_strRootFolder);
  if (root.isEmpty()) return false;
  const QString here = QFileInfo(root).canonicalFilePath();
  if (here.isEmpty() || !QFileInfo(here).isDir()) return false;
  // The volume table as it is now: a real card's mount is listed while it
  // lasts, a folder-backed card while its folder exists. The card's folder
  // must be a listed volume's root (a pulled card's folder lies inside
  // another volume) with the identity the format checks too: the same file
  // system, not another card or folder in its place.
  for (const VolumeInfo& volume : Volumes().Volumes()) {
    if (QFileInfo(volume.folder).canonicalFilePath() != here) continue;
    if (m_strCardIdentity.isEmpty() || CardFormat::Identity(volume) == m_strCardIdentity) return true;
  }
  return false;
}

CopyResult CopyManager::CheckCard() {
  if (CardStillThere()) return CopyResult::kDone;
  NoteCause(kCardRemovedText);
  return CopyResult::kFailed;
}
