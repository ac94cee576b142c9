// What the format of a real card makes (see FormatLayout.h).
#include "platform/FormatLayout.h"

#include "platform/Format.h"

namespace CardFormat {

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * kKiB;
constexpr std::uint64_t kGiB = kMiB * kKiB;

std::uint64_t AlignUp(std::uint64_t bytes, std::uint64_t unit) { return (bytes + unit - 1) / unit * unit; }

// mkfs.vfat: FAT16 (FAT12 for the smallest) below 512 MiB, with the
// smallest cluster from 2 KiB on that keeps the count within FAT16's; FAT32
// from 512 MiB, its cluster by size as the system's own format chooses it.
// Two copies of the table; FAT16's root folder has a fixed area of its own.
std::optional<Layout> FatLayout(std::uint64_t size) {
  constexpr std::uint64_t kFat16Clusters = 65524;
  if (size >= 512 * kMiB) {
    const std::uint64_t cluster = size > 32 * kGiB ? 32 * kKiB
                                  : size > 16 * kGiB ? 16 * kKiB
                                  : size > 8 * kGiB  ? 8 * kKiB
                                                     : 4 * kKiB;
    // Each cluster costs itself and 4 bytes in each table; the reserved
    // sectors and the alignment of the data take less than 1 MiB.
    const std::uint64_t count = (size - kMiB) / (cluster + 8);
    return Layout{cluster, count * cluster};
  }
  if (size < 2 * kMiB) return std::nullopt;
  for (std::uint64_t cluster = 2 * kKiB; cluster <= 64 * kKiB; cluster *= 2) {
    // Reserved sectors up to a cluster, two tables of 2 bytes for each
    // cluster the device could hold, the root folder's 16 KiB, and 64 KiB
    // for the tool's own rounding.
    const std::uint64_t table = AlignUp((size / cluster + 2) * 2, 512);
    const std::uint64_t fixed = cluster + 2 * table + 16 * kKiB + 64 * kKiB;
    const std::uint64_t count = (size - fixed) / cluster;
    if (count <= kFat16Clusters) return Layout{cluster, count * cluster};
  }
  return std::nullopt;
}

// mkfs.exfat: 4 KiB clusters up to 256 MiB, 32 KiB up to 32 GiB, 128 KiB
// above. The table (4 bytes per cluster) follows 1 MiB of boot region and
// the clusters begin at the next MiB; the allocation bitmap, the upper-case
// table and the root folder take clusters of their own.
std::optional<Layout> ExfatLayout(std::uint64_t size) {
  if (size < 8 * kMiB) return std::nullopt;
  const std::uint64_t cluster = size <= 256 * kMiB ? 4 * kKiB : size <= 32 * kGiB ? 32 * kKiB : 128 * kKiB;
  const std::uint64_t table = (size / cluster + 2) * 4;
  const std::uint64_t heap = kMiB + AlignUp(table, kMiB);
  const std::uint64_t count = (size - heap) / cluster;
  constexpr std::uint64_t kUpcaseBytes = 5836;
  const std::uint64_t system = AlignUp((count + 7) / 8, cluster) / cluster + AlignUp(kUpcaseBytes, cluster) / cluster;
  if (count <= system) return std::nullopt;
  return Layout{cluster, (count - system) * cluster};
}

}  // namespace

QString FileSystemMade(const QString& current, const QString& requested) {
  const QString type = NormalizedFileSystem(requested.isEmpty() ? current : requested);
  return type == QLatin1String("exfat") ? type : QStringLiteral("vfat");
}

std::optional<Layout> FormattedLayout(const QString& fileSystem, std::uint64_t deviceBytes) {
  const QString type = NormalizedFileSystem(fileSystem);
  if (type == QLatin1String("vfat")) return FatLayout(deviceBytes);
  if (type == QLatin1String("exfat")) return ExfatLayout(deviceBytes);
  return std::nullopt;
}

std::uint64_t FolderEntryBytes(const QString& fileSystem, const QString& name) {
  const std::uint64_t units = std::uint64_t(name.size());
  // exFAT: a file entry, a stream entry and a name entry per 15
  // characters; FAT: the short entry and a long-name entry per 13.
  if (NormalizedFileSystem(fileSystem) == QLatin1String("exfat")) return 32 * (2 + (units + 14) / 15);
  return 32 * (1 + (units + 12) / 13);
}

std::uint64_t ClusterRounded(std::uint64_t bytes, std::uint64_t clusterBytes) {
  if (clusterBytes == 0) return bytes;
  return AlignUp(bytes, clusterBytes);
}

}  // namespace CardFormat
