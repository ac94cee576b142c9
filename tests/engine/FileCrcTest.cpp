/*
 * Checks ReadBackCrc and ReadFileSums against the support Crc helper and Qt's SHA-256, using
 * generated files in a temporary folder. Pattern makes deterministic bytes and Write puts them on
 * disk. Each test then reads the FileReadBack fields ok, cancelled, size, crc and sha256. The
 * cases cover sizes at and around a 1 MiB boundary, paths that are a link, a folder or missing,
 * and a cancel flag raised before the read starts.
 */
#include "engine/FileCrc.h"
#include "testing/TestFiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

using testing_support::Crc;

// This is a xorshift32 generator with shifts 13, 17 and 5, and each byte is the low byte of the
// state. The state is seeded nonzero, so it never falls to zero and every run writes the same
// bytes.
QByteArray Pattern(qsizetype size) {
  QByteArray data(size, Qt::Uninitialized);
  std::uint32_t x = 2463534242u;
  for (char& c : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x);
  }
  return data;
}

// This is true only when the file opens and every byte is written, so a short write counts as a
// failure.
bool Write(const QString& path, const QByteArray& data) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Sizes around the 1 MiB block the file is read in.
TEST(FileCrcTest, ReadsWholeFileOfAnySize) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Zero checks an empty file. One byte below, at and above 1 MiB check the block edge. 3 MiB + 7
  // gives several whole blocks plus a tail.
  for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(1 << 20) - 1, qsizetype(1 << 20),
                               qsizetype(1 << 20) + 1, qsizetype(3 << 20) + 7}) {
    SCOPED_TRACE(size);
    const QByteArray data = Pattern(size);
    const QString path = dir.filePath(QStringLiteral("f%1.bin").arg(size));
    ASSERT_TRUE(Write(path, data));
    const FileReadBack back = ReadBackCrc(path);
    EXPECT_TRUE(back.ok);
    EXPECT_FALSE(back.cancelled);
    EXPECT_EQ(back.size, size);
    EXPECT_EQ(back.crc, Crc(data));
    // A plain ReadBackCrc call is expected to leave sha256 empty.
    EXPECT_TRUE(back.sha256.isEmpty()) << "taken only when asked for";
    // The same pass gives the SHA-256 too.
    const FileReadBack summed = ReadFileSums(path, nullptr, FileReadOptions{false, true});
    EXPECT_TRUE(summed.ok);
    EXPECT_EQ(summed.size, size);
    EXPECT_EQ(summed.crc, Crc(data));
    EXPECT_EQ(summed.sha256, QCryptographicHash::hash(data, QCryptographicHash::Sha256));
  }
}

TEST(FileCrcTest, RefusesWhatIsNotARegularFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("real.bin"));
  ASSERT_TRUE(Write(file, Pattern(1000)));
  const QString link = dir.filePath(QStringLiteral("link.bin"));
  // QFile::link makes a symbolic link here, so the first path points at a readable regular file
  // and is still expected to be refused.
  ASSERT_TRUE(QFile::link(file, link));
  for (const QString& path : {link, dir.path(), dir.filePath(QStringLiteral("missing.bin"))}) {
    SCOPED_TRACE(path.toStdString());
    const FileReadBack back = ReadBackCrc(path);
    // A refusal reports ok false without cancelled, so a caller can tell failure from
    // cancellation.
    EXPECT_FALSE(back.ok);
    EXPECT_FALSE(back.cancelled);
  }
}

TEST(FileCrcTest, StopsWhenCancelled) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("f.bin"));
  ASSERT_TRUE(Write(path, Pattern(2 << 20)));
  // The flag is raised before the call, so a 2 MiB file is expected to end cancelled and not ok.
  // The same file with a lowered flag then reads fine, which shows the flag alone made the
  // difference.
  const std::atomic<bool> cancel{true};
  const FileReadBack back = ReadBackCrc(path, &cancel);
  EXPECT_TRUE(back.cancelled);
  EXPECT_FALSE(back.ok);
  const std::atomic<bool> go{false};
  EXPECT_TRUE(ReadBackCrc(path, &go).ok);
}

}  // namespace
