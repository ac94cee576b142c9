// CopyManager: whether the card is still the one the job began on.
//
// A card pulled during the job leaves no folder, or (a mount point) an empty
// folder on the PC's own disk that looks like an empty card: whatever the
// job wrote there would be on the PC, not on the card, and a job that went
// on would call a bare folder a finished card. Each card stage (backup,
// delete, clearing of the job's paths, restore, the copy, the version file)
// opens the card's folder once, after the volume table has shown it is the
// job's card, and writes only relative to that handle; before its writes
// (and once more after the restore's and each copy's) it asks whether the
// handle is still the folder at the card's root, so that nothing is counted
// as on the card unless the card was there throughout.
#include <QFileInfo>

#include <sys/stat.h>

#include "common/PathText.h"
#include "engine/CopyManager.h"
#include "engine/UtilManager.h"
#include "platform/Format.h"
#include "platform/NativeName.h"
#include "platform/VolumeTable.h"

bool CopyManager::CardListed(const CardDir* held) const {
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
    if (!m_strCardIdentity.isEmpty() && CardFormat::Identity(volume) != m_strCardIdentity) continue;
    if (held == nullptr) return true;
    struct stat st {};
    return ::stat(NativeName::Encode(volume.folder).constData(), &st) == 0 &&
           std::uint64_t(st.st_dev) == held->Device() && std::uint64_t(st.st_ino) == held->Inode();
  }
  return false;
}

bool CopyManager::CardStillThere() const {
  if (m_cardDir.IsOpen()) return m_cardDir.StillAtRoot();
  return CardListed(nullptr);
}

CopyResult CopyManager::OpenCard() {
  // Opened first, then checked: a card pulled between the two is caught by
  // the check, and the handle never outlives the card it was checked on.
  if (m_cardDir.Open(PathText::WithoutSlash(m_strRootFolder)) && CardListed(&m_cardDir) && m_cardDir.StillAtRoot()) {
    return CopyResult::kDone;
  }
  m_cardDir.Close();
  NoteCause(kCardRemovedText);
  return CopyResult::kFailed;
}

bool CopyManager::HoldCard() {
  if (m_cardDir.IsOpen() && m_cardDir.StillAtRoot()) return true;
  return OpenCard() == CopyResult::kDone;
}

QString CopyManager::CardRel(const QString& target) const {
  if (!m_cardDir.IsOpen()) return {};
  const QString root = PathText::WithoutSlash(m_cardDir.Root());
  if (root.isEmpty() || !target.startsWith(root + u'/')) return {};
  return target.mid(root.size() + 1);
}

void CopyManager::RemoveCardFile(const QString& target) const {
  const QString rel = CardRel(target);
  if (rel.isEmpty()) {
    CUtilManager::DeleteFileForce(target);
  } else {
    m_cardDir.Remove(rel);
  }
}

CopyResult CopyManager::CheckCard() {
  if (CardStillThere()) return CopyResult::kDone;
  NoteCause(kCardRemovedText);
  return CopyResult::kFailed;
}
