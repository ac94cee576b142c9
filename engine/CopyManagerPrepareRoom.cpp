// CopyManager: before a real card's format, whether the file system the
// format makes can hold what goes back onto it and the package: no file of
// 4 GiB or more on vfat, and everything, each file and folder in whole
// clusters of the new file system, within the room the formatted card has.
// Asked before the backup copies anything, so that a card the format would
// leave without room for the owner's data is never touched. Preparation
// thread.
#include <QHash>

#include <algorithm>

#include "common/PathText.h"
#include "engine/CardPrepFiles.h"
#include "engine/CardPrepShared.h"
#include "engine/CopyManager.h"
#include "engine/UtilManager.h"
#include "model/PackageFile.h"
#include "model/ProductRecord.h"
#include "model/StorageDrive.h"
#include "platform/FormatLayout.h"
#include "platform/VolumeTable.h"

using CardPrepShared::lcPrepare;
using CardPrepShared::RestoreFilter;
using CardPrepShared::MakeRestoreFilter;
using CardPrepShared::FormatFileSystemFor;

namespace {

// The room the card's folders and files take on the new file system: each
// file in whole clusters, each folder in whole clusters for its entries.
class RoomTally {
 public:
  RoomTally(const QString& fileSystem, std::uint64_t cluster) : m_fileSystem(fileSystem), m_cluster(cluster) {}

  void AddFolder(const QString& rel) {
    if (m_folders.contains(rel)) return;
    m_folders.insert(rel, 0);
    if (!rel.isEmpty()) AddEntry(rel);
  }
  void AddFile(const QString& rel, std::uint64_t bytes) {
    m_bytes += CardFormat::ClusterRounded(bytes, m_cluster);
    AddEntry(rel);
  }
  std::uint64_t Bytes() const {
    std::uint64_t total = m_bytes;
    // Every folder holds its own "." and ".." (exFAT's root its table
    // entries) and takes at least one cluster.
    for (auto it = m_folders.cbegin(); it != m_folders.cend(); ++it) {
      total += CardFormat::ClusterRounded(*it + 64, m_cluster);
    }
    return total;
  }

 private:
  void AddEntry(const QString& rel) {
    const qsizetype slash = rel.lastIndexOf(u'/');
    const QString parent = slash < 0 ? QString() : rel.left(slash);
    AddFolder(parent);
    m_folders[parent] += CardFormat::FolderEntryBytes(m_fileSystem, rel.mid(slash + 1));
  }

  QString m_fileSystem;
  std::uint64_t m_cluster;
  std::uint64_t m_bytes = 0;
  QHash<QString, std::uint64_t> m_folders;  // card folder -> bytes of its entries
};

constexpr std::uint64_t kRoomMiB = 1024 * 1024;

}  // namespace

CopyResult CopyManager::CheckFormatRoom(bool ownerBack) {
  if (m_pDrive == nullptr) return CopyResult::kDone;
  const std::optional<QChar> letter = VolumeTable::LetterOf(m_pDrive->m_strRoot);
  const std::optional<VolumeInfo> volume = letter ? Volumes().Find(*letter) : std::nullopt;
  // A folder card keeps its own file system: emptied, it holds again what
  // it holds now. A card that is not there is refused by the format.
  if (!volume || volume->folderBacked) return CopyResult::kDone;
  const int platform = m_pProduct != nullptr ? m_pProduct->m_nPlatformType.load() : 0;
  const QString made = CardFormat::FileSystemMade(volume->fileSystem, FormatFileSystemFor(platform));
  std::uint64_t deviceBytes = volume->deviceBytes;
  if (deviceBytes == 0) {
    // Without the device's size, the file system's own is a little less.
    DiskSpace space;
    if (Volumes().DiskFreeSpace(*volume, &space)) deviceBytes = space.total;
  }
  const std::optional<CardFormat::Layout> layout = CardFormat::FormattedLayout(made, deviceBytes);
  RoomTally tally(made, layout ? layout->clusterBytes : 0);

  // The package: every file the copy writes, and the version file.
  std::uint64_t packageFiles = 0;
  if (m_pProduct != nullptr) {
    auto lock = m_pProduct->Lock();
    for (const PackageFile& entry : m_pProduct->m_listFile) {
      if (entry.m_bNeedCopy != 1 && entry.State() == kStateNotPlanned) continue;
      const QString rel = CUtilManager::GetCardRelativePath(m_pProduct, entry);
      if (rel.isEmpty()) continue;
      tally.AddFile(rel, std::uint64_t(std::max<std::int64_t>(entry.m_nFileSize, 0)));
      ++packageFiles;
    }
  }
  if (const QString ver = CardVerFileRel(); !ver.isEmpty()) tally.AddFile(ver, 64 * (packageFiles + 1));

  // What goes back: the card's entries that a put-back takes (the
  // package's own are written anew).
  if (ownerBack) {
    const QString root = PathText::WithoutSlash(m_strRootFolder);
    CardPrepFiles::Tree tree;
    CardPrepFiles::Walk(root, QString(), tree);
    BackupManifest onCard;
    onCard.packagePaths = CardPackagePaths();
    for (const QString& rel : tree.folders) onCard.records.append({BackupRecord::kRoot, true, rel, rel, 0, 0});
    for (qsizetype i = 0; i < tree.files.size(); ++i) {
      onCard.records.append({BackupRecord::kRoot, false, tree.files[i], tree.files[i], tree.sizes[i], 0});
    }
    const RestoreFilter filter = MakeRestoreFilter(onCard, m_pProduct, CardVerFileRel());
    for (const BackupRecord& r : onCard.records) {
      if (!filter.Allows(r)) continue;
      if (r.folder) {
        tally.AddFolder(r.cardPath);
        continue;
      }
      if (FileTooLargeForCard(made, r.size)) {
        NoteCause(QStringLiteral("%1: 4GB 이상인 파일은 포맷한 메모리카드(FAT32)에 둘 수 없습니다. "
                                 "메모리카드는 그대로 두었습니다. 포맷하지 않고 업데이트하면 카드의 파일은 그대로 남습니다.")
                      .arg(CardPrepFiles::Shown(r.cardPath)));
        return CopyResult::kFailed;
      }
      tally.AddFile(r.cardPath, std::uint64_t(r.size));
    }
  }

  if (!layout) {
    qCWarning(lcPrepare) << "the room of the formatted card is unknown; the format goes on unchecked for room";
    return CopyResult::kDone;
  }
  const std::uint64_t needed = tally.Bytes();
  if (needed <= layout->dataBytes) return CopyResult::kDone;
  NoteCause(QStringLiteral("포맷한 메모리카드에는 되돌려 놓을 데이터와 업데이트를 모두 담을 수 없습니다"
                           "(%1MB 필요, 포맷 후 %2MB). 메모리카드는 그대로 두었습니다.")
                .arg((needed + kRoomMiB - 1) / kRoomMiB)
                .arg(layout->dataBytes / kRoomMiB));
  return CopyResult::kFailed;
}
