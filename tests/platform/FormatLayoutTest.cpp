// What a real card's format makes: the file system, and the layout the
// format tools give it. The table's figures are what mkfs.vfat -I
// (dosfstools 4.2) and mkfs.exfat (exfatprogs 1.2.0) wrote into the boot
// sector of an image of each size: the cluster size and the count of
// clusters.
#include <gtest/gtest.h>

#include "platform/FormatLayout.h"

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

TEST(CardFormatLayout, FileSystemTheFormatMakes) {
  const struct {
    const char* current;
    const char* requested;
    const char* made;
  } cases[] = {
      {"vfat", "", "vfat"},   {"msdos", "", "vfat"},       {"exfat", "", "exfat"}, {"ext4", "", "vfat"},
      {"ntfs3", "", "vfat"},  {"", "", "vfat"},            {"vfat", "exfat", "exfat"},
      {"ext4", "exfat", "exfat"}, {"exfat", "FAT32", "vfat"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CardFormat::FileSystemMade(QString::fromLatin1(c.current), QString::fromLatin1(c.requested)),
              QString::fromLatin1(c.made))
        << c.current << " / " << c.requested;
  }
}

TEST(CardFormatLayout, ClustersAsTheFormatToolsChooseThem) {
  const struct {
    const char* fileSystem;
    std::uint64_t size;
    std::uint64_t cluster;   // as the tool chose it
    std::uint64_t clusters;  // the tool's count of data clusters
  } cases[] = {
      {"vfat", 64 * kMiB, 2048, 32695},
      {"vfat", 128 * kMiB, 2048, 65399},
      {"vfat", 128 * kMiB + kMiB / 2, 4096, 32857},
      {"vfat", 256 * kMiB, 4096, 65467},
      {"vfat", 257 * kMiB, 8192, 32872},
      {"vfat", 512 * kMiB - 512, 8192, 65500},
      {"vfat", 512 * kMiB, 4096, 130811},
      {"vfat", 1 * kGiB, 4096, 261627},
      {"vfat", 8 * kGiB, 4096, 2093057},
      {"vfat", 8 * kGiB + kMiB, 8192, 1047675},
      {"vfat", 16 * kGiB, 8192, 2095101},
      {"vfat", 16 * kGiB + kMiB, 16384, 1048125},
      {"vfat", 32 * kGiB, 16384, 2096126},
      {"vfat", 32 * kGiB + kMiB, 32768, 1048350},
      {"vfat", 64 * kGiB, 32768, 2096638},
      {"vfat", 2048 * kGiB, 32768, 67092480},
      {"exfat", 64 * kMiB, 4096, 15872},
      {"exfat", 256 * kMiB, 4096, 65024},
      {"exfat", 257 * kMiB, 32768, 8160},
      {"exfat", 4 * kGiB, 32768, 131008},
      {"exfat", 32 * kGiB, 32768, 1048416},
      {"exfat", 32 * kGiB + kMiB, 131072, 262128},
      {"exfat", 128 * kGiB, 131072, 1048536},
      {"exfat", 2048 * kGiB, 131072, 16776696},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fileSystem << " " << c.size);
    const std::optional<CardFormat::Layout> layout = CardFormat::FormattedLayout(QString::fromLatin1(c.fileSystem), c.size);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->clusterBytes, c.cluster);
    // Never more room than the card has, and not much less.
    const std::uint64_t clusters = layout->dataBytes / layout->clusterBytes;
    EXPECT_LE(clusters, c.clusters);
    EXPECT_GE(double(clusters), double(c.clusters) * 0.995);
  }
  EXPECT_FALSE(CardFormat::FormattedLayout(QStringLiteral("ext4"), 8 * kGiB).has_value());
  EXPECT_FALSE(CardFormat::FormattedLayout(QStringLiteral("vfat"), 0).has_value());
  EXPECT_FALSE(CardFormat::FormattedLayout(QStringLiteral("exfat"), 0).has_value());
}

}  // namespace
