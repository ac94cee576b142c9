/*
 * Checks PackageBuilder, which writes the files a test server hands out as a download. A plain
 * file is served under its own name, while an archive is served whole, in byte parts, or as zip
 * volumes. The split tests join the parts, compare them with the built archive and copy them under
 * the local names a download gives them. They then open them with ZipReader and compare the
 * extracted file's size and CRC with what the build reported. Specs that cannot be built must fail
 * with error text.
 */
#include "testing/PackageBuilder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>

#include "engine/zip/ZipReader.h"
#include "testing/fixtures/ZipFixtures.h"

namespace {

using PackageBuilder::BuiltPackage;
using PackageBuilder::PackageSpec;
using PackageBuilder::Split;

// Renames the download names as the download does after its size check:
// part i < n -> base.(i-1) as three digits, part n -> the archive name.
QString LayOutAsDownloaded(const BuiltPackage& built, const QString& dir) {
  const QString zip = dir + QLatin1Char('/') + built.zipName;
  // Strips only the last extension, so "Map.zip" gives the base "Map".
  const QString base = zip.left(zip.lastIndexOf(QLatin1Char('.')));
  for (int i = 0; i < built.numSpan; ++i) {
    // With numSpan 3, parts 0 and 1 become Map.000 and Map.001 and the last part becomes Map.zip.
    // With numSpan 0, as for a plain file, nothing is copied.
    const QString target =
        i + 1 == built.numSpan ? zip : base + QStringLiteral(".%1").arg(i, 3, 10, QLatin1Char('0'));
    EXPECT_TRUE(QFile::copy(built.partPaths[i], target)) << target.toStdString();
  }
  return zip;
}

// The part number goes before the last dot as three digits. A package of one part keeps its name
// unchanged, and "a.b.zip" shows that only the final extension moves.
TEST(PackageBuilderTest, PartNamesFollowTheDownloadNaming) {
  EXPECT_EQ(PackageBuilder::PartName("Map.zip", 1, 3), "Map001.zip");
  EXPECT_EQ(PackageBuilder::PartName("Map.zip", 3, 3), "Map003.zip");
  EXPECT_EQ(PackageBuilder::PartName("Map.zip", 1, 1), "Map.zip");
  EXPECT_EQ(PackageBuilder::PartName("a.b.zip", 12, 12), "a.b012.zip");
}

// With no archive name the file itself is the one part: numSpan and zipSize stay 0, and fileSize
// and the CRC describe the raw content.
TEST(PackageBuilderTest, PlainFileIsServedUnderItsOwnName) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  PackageSpec spec;
  spec.fileName = "notes.txt";
  spec.content = ZipFixtures::BytesWithHighCrc(1000);
  const auto built = PackageBuilder::Build(dir.path(), spec);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->partNames, QStringList{"notes.txt"});
  EXPECT_EQ(built->numSpan, 0);
  EXPECT_EQ(built->zipSize, 0);
  EXPECT_EQ(built->fileSize, 1000);
  EXPECT_LT(built->SignedCrc(), 0);  // the description writes it negative
  EXPECT_EQ(ZipFixtures::ReadFile(built->partPaths[0]), spec.content);
  // The section for index 3 starts with its [FILE_3] header, carries the CRC in its signed form
  // and ends with a "#" line.
  const QString section = PackageBuilder::InfSection(*built, 3, "http://h/p");
  EXPECT_TRUE(section.startsWith("[FILE_3]\r\n"));
  EXPECT_TRUE(section.contains(QStringLiteral("AG_FILECRC = \"%1\"\r\n").arg(built->SignedCrc())));
  EXPECT_TRUE(section.endsWith("#\r\n"));
}

struct SplitCase {
  const char* label;
  Split split;
  int parts;            // kBytes
  qint64 contentSize;   // random bytes: the archive is about as big
  int expectedSpan;     // 0: at least 2
};

class PackageBuilderSplitTest : public ::testing::TestWithParam<SplitCase> {};

// For each split kind, every part must be non-empty and named as PartName numbers it, and the
// parts must add up to zipSize. Their join must equal the built archive, and the laid-out copy
// must extract to a file of the original size and CRC, plus the extra entry.
TEST_P(PackageBuilderSplitTest, PartsJoinToAnArchiveThatExtractsTheFile) {
  const SplitCase& c = GetParam();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  PackageSpec spec;
  spec.fileName = "MAP.dat";
  spec.content = ZipFixtures::RandomBytes(c.contentSize, 7);
  spec.zipName = "Map.zip";
  spec.split = c.split;
  spec.parts = c.parts;
  spec.moreEntries = {{"extra/readme.txt", "hello"}};
  QString error;
  // Parts are built into "served" and copied under their download names into "local", so the
  // reader sees only the local layout.
  const auto built = PackageBuilder::Build(dir.filePath("served"), spec, &error);
  ASSERT_TRUE(built) << error.toStdString();
  if (c.expectedSpan > 0) {
    EXPECT_EQ(built->numSpan, c.expectedSpan);
  } else {
    EXPECT_GE(built->numSpan, 2);
  }
  ASSERT_EQ(built->partNames.size(), built->numSpan);
  qint64 sum = 0;
  QByteArray joined;
  for (int i = 0; i < built->numSpan; ++i) {
    EXPECT_EQ(built->partNames[i], PackageBuilder::PartName("Map.zip", i + 1, built->numSpan));
    const QByteArray part = ZipFixtures::ReadFile(built->partPaths[i]);
    EXPECT_FALSE(part.isEmpty());
    sum += part.size();
    joined += part;
  }
  EXPECT_EQ(sum, built->zipSize);
  EXPECT_EQ(joined, built->archive);

  const QString local = dir.filePath("local");
  ASSERT_TRUE(QDir().mkpath(local));
  ZipReader reader;
  ASSERT_EQ(reader.Open(LayOutAsDownloaded(*built, local)), ZipResult::Ok) << reader.ErrorText().toStdString();
  // The reader sees a multi-volume archive only for a volume split that produced more than one
  // volume.
  EXPECT_EQ(reader.IsMultiVolume(), c.split == Split::kVolumes && built->numSpan > 1);
  std::atomic<bool> stop{false};
  ASSERT_EQ(reader.ExtractAll(dir.filePath("out"), stop), ZipResult::Ok);
  const QByteArray extracted = ZipFixtures::ReadFile(dir.filePath("out/MAP.dat"));
  EXPECT_EQ(extracted.size(), built->fileSize);
  EXPECT_EQ(PackageBuilder::Crc32(extracted), built->crc);
  EXPECT_EQ(ZipFixtures::ReadFile(dir.filePath("out/extra/readme.txt")), QByteArray("hello"));
}

// Random content barely compresses, so 200 KiB split into volumes gives at least two volumes,
// while 1000 bytes fits in one. A byte split into 3 parts gives exactly 3.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PackageBuilderSplitTest,
    ::testing::Values(SplitCase{"single", Split::kNone, 1, 5000, 1},
                      SplitCase{"bytes", Split::kBytes, 3, 5000, 3},
                      SplitCase{"volumes", Split::kVolumes, 0, 200 * 1024, 0},
                      SplitCase{"smallVolumes", Split::kVolumes, 0, 1000, 1}),
    [](const auto& info) { return std::string(info.param.label); });

// Three specs that must be refused: volumes of 1000 bytes, 100000 byte parts of a one-byte
// archive, and a spec with no names at all. Each must also give error text.
TEST(PackageBuilderTest, RefusesSpecsItCannotBuild) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  PackageSpec tooSmallVolumes;
  tooSmallVolumes.fileName = "a";
  tooSmallVolumes.content = "x";
  tooSmallVolumes.zipName = "a.zip";
  tooSmallVolumes.split = Split::kVolumes;
  tooSmallVolumes.volumeSize = 1000;
  PackageSpec tooManyParts = tooSmallVolumes;
  tooManyParts.split = Split::kBytes;
  tooManyParts.parts = 100000;
  PackageSpec noName;
  for (const PackageSpec& spec : {tooSmallVolumes, tooManyParts, noName}) {
    QString error;
    EXPECT_FALSE(PackageBuilder::Build(dir.path(), spec, &error));
    EXPECT_FALSE(error.isEmpty());
  }
}

// Archive bytes given in the spec are split and served unchanged even though they are no zip,
// while the CRC is still that of the content.
TEST(PackageBuilderTest, GivenArchiveBytesAreServedAsTheyStand) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  PackageSpec spec;
  spec.fileName = "a.bin";
  spec.content = "content";
  spec.zipName = "a.zip";
  spec.split = Split::kBytes;
  spec.parts = 2;
  spec.archive = QByteArray("not an archive at all");
  const auto built = PackageBuilder::Build(dir.path(), spec);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->archive, *spec.archive);
  EXPECT_EQ(built->zipSize, spec.archive->size());
  EXPECT_EQ(built->crc, PackageBuilder::Crc32("content"));
}

}  // namespace
