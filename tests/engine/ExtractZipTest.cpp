// CDownloadManager::ExtractZip and CUtilManager::CheckCRC: result codes,
// the package's CRC, unsafe names, stops, and archives that bear the name of
// the file they hold.
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <thread>

#include "engine/UtilManager.h"
#include "engine/DownloadManager.h"
#include "engine/zip/ZipReader.h"
#include "testing/PackageVariants.h"
#include "tests/engine/ExtractGate.h"
#include "tests/engine/ZipTestSupport.h"

namespace ZipFixtures {
using PackageVariants::Damage;
using ZipTest::Crc;
using ZipTest::ListAll;

namespace {

// A CRC cast to qint32 prints as a signed decimal, so 0xFFFFFFFF becomes "-1"; CrcFromText reads
// that form back to the same 32-bit value.
QString CrcText(const QByteArray& data) { return QString::number(qint32(Crc(data))); }

// Each test gets a fresh temporary folder and its own manager; tmp_ is declared first, so it is
// destroyed after manager_.
class ExtractZip : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }
  QString Path(const QString& name) const { return tmp_.path() + QLatin1Char('/') + name; }
  // A failed write is only recorded with EXPECT, so the path is still returned and the test fails
  // later at the read or extraction.
  QString Write(const QByteArray& bytes, const QString& name) {
    const QString path = Path(name);
    EXPECT_TRUE(WriteFile(path, bytes));
    return path;
  }
  QTemporaryDir tmp_;
  CDownloadManager manager_;
};

TEST(CheckCrc, CrcTextIsTheSignedDecimalOfTheCrc) {
  // CrcFromText accepts the signed and the unsigned spelling of the same CRC and trims spaces, so
  // " -5 " gives 0xFFFFFFFB; empty text or trailing letters give 0.
  const struct {
    const char* text;
    quint32 value;
  } cases[] = {
      {"0", 0},
      {"123456", 123456},
      {"-1", 0xFFFFFFFFu},
      {"-2147483648", 0x80000000u},
      {"4294967295", 0xFFFFFFFFu},  // the unsigned form reads the same
      {" -5 ", 0xFFFFFFFBu},
      {"", 0},
      {"12ab", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CUtilManager::CrcFromText(QString::fromLatin1(c.text)), c.value) << c.text;
}

// As exercised here, CheckCRC returns 1 on a match, 2 when stopped, and 0 on a mismatch, a missing
// file or a folder; a mismatch also deletes the file.
TEST(CheckCrc, ComparesDeletesOnMismatchAndStops) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString path = tmp.filePath(QStringLiteral("f.bin"));
  // A CRC whose top bit is set travels as a negative decimal.
  const QByteArray data = BytesWithHighCrc(300000);
  ASSERT_GE(Crc(data), 0x80000000u);
  const std::uint32_t expected = CUtilManager::CrcFromText(CrcText(data));
  ASSERT_TRUE(CrcText(data).startsWith(u'-'));

  ASSERT_TRUE(WriteFile(path, data));
  EXPECT_EQ(CUtilManager::CheckCRC(path, expected, nullptr), 1);
  EXPECT_TRUE(QFile::exists(path));

  // The stop flag is already set before the call, so the check reports 2 even with a wrong CRC and
  // keeps the file.
  std::atomic<bool> stop{true};
  EXPECT_EQ(CUtilManager::CheckCRC(path, expected ^ 1u, &stop), 2);
  EXPECT_TRUE(QFile::exists(path)) << "a stopped check deletes nothing";

  // The file is left readable by its owner only; the mismatch below still deletes it.
  QFile(path).setPermissions(QFileDevice::ReadOwner);  // read-only files are deleted too
  EXPECT_EQ(CUtilManager::CheckCRC(path, expected ^ 1u, nullptr), 0);
  EXPECT_FALSE(QFile::exists(path));

  // The mismatch above deleted the file, so the same path now counts as missing.
  EXPECT_EQ(CUtilManager::CheckCRC(path, expected, nullptr), 0) << "a missing file";
  EXPECT_EQ(CUtilManager::CheckCRC(tmp.path(), expected, nullptr), 0) << "a folder";
  EXPECT_TRUE(QFileInfo(tmp.path()).isDir());
}

// Only result 1 leaves the extracted file. -2 covers a package CRC mismatch, an absent entry and a
// wrong recorded CRC; -3 covers a cut end record, a damaged central directory and non-archive
// bytes; 0 covers damaged entry data.
TEST_F(ExtractZip, ResultCodes) {
  const QByteArray content = TextBytes(100000, 7);
  const QString good = CrcText(content);
  struct Case {
    const char* what;
    std::function<QByteArray()> archive;
    QString crc;
    int expected;
    bool fileLeft;
  };
  const Case cases[] = {
      {"ordinary", [&] { return BuildArchive({Entry("pkg.dat", content)}); }, good, 1, true},
      {"zip64", [&] { return PackageVariants::Zip64Archive(QStringLiteral("pkg.dat"), content); }, good, 1, true},
      {"entry among others", [&] {
         return BuildArchive({Entry("a/other.txt", TextBytes(50, 1)), Entry("pkg.dat", content),
                              Entry("z.txt", TextBytes(60, 2))});
       }, good, 1, true},
      {"package CRC differs", [&] { return BuildArchive({Entry("pkg.dat", content)}); },
       QString::number(qint32(Crc(content) ^ 0x10)), -2, false},
      {"file not in the archive", [&] { return BuildArchive({Entry("other.dat", content)}); }, good, -2, false},
      {"recorded CRC wrong",
       [&] { return PackageVariants::DamagedArchive(QStringLiteral("pkg.dat"), content, Damage::kRecordedCrc); },
       good, -2, false},
      {"end record cut",
       [&] { return PackageVariants::DamagedArchive(QStringLiteral("pkg.dat"), content, Damage::kEndRecordCut); },
       good, -3, false},
      {"central directory damaged",
       [&] { return PackageVariants::DamagedArchive(QStringLiteral("pkg.dat"), content, Damage::kCentralDirectory); },
       good, -3, false},
      {"not an archive", [&] { return RandomBytes(4000, 3); }, good, -3, false},
      {"entry data damaged",
       [&] { return PackageVariants::DamagedArchive(QStringLiteral("pkg.dat"), content, Damage::kEntryData); },
       good, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own subfolder, so a file left by one case cannot satisfy the next.
    QTemporaryDir dir(tmp_.path() + QStringLiteral("/case-XXXXXX"));
    const QString archive = dir.filePath(QStringLiteral("pkg.zip"));
    ASSERT_TRUE(WriteFile(archive, c.archive()));
    EXPECT_EQ(manager_.ExtractZip(archive, QString(), QStringLiteral("pkg.dat"), c.crc), c.expected);
    const QString file = dir.filePath(QStringLiteral("pkg.dat"));
    EXPECT_EQ(QFile::exists(file), c.fileLeft);
    if (c.fileLeft) {
      EXPECT_EQ(ReadFile(file), content);
    }
    EXPECT_TRUE(QFile::exists(archive)) << "extraction leaves the archive alone";
  }
}

TEST_F(ExtractZip, UnsafeNamesWriteNothing) {
  const char* names[] = {"../x.dat", "/abs.dat", "C:\\x.dat", "a/../../x.dat", "C:x.dat"};
  // One unsafe name makes the whole extraction return 0 even though ok.dat itself is harmless; the
  // listing shows that only the destination folder appears.
  for (const char* name : names) {
    SCOPED_TRACE(name);
    QTemporaryDir root(tmp_.path() + QStringLiteral("/root-XXXXXX"));
    const QString dest = root.filePath(QStringLiteral("in/dest"));
    const QString archive = root.filePath(QStringLiteral("in/pkg.zip"));
    ASSERT_TRUE(WriteFile(archive, BuildArchive({Entry("ok.dat", TextBytes(10, 1)), Entry(name, TextBytes(10, 2))})));
    EXPECT_EQ(manager_.ExtractZip(archive, dest, QStringLiteral("ok.dat"), CrcText(TextBytes(10, 1))), 0);
    EXPECT_EQ(ListAll(root.path()), QStringList({"in", "in/dest", "in/pkg.zip"}));
  }
  // A symlink entry pointing outside the destination gives 0 and leaves neither a link nor a file
  // behind.
  const QString archive = Write(BuildArchive({Entry("link", "/etc/passwd").Symlink()}), QStringLiteral("l.zip"));
  EXPECT_EQ(manager_.ExtractZip(archive, Path("dest"), QStringLiteral("link"), QStringLiteral("0")), 0);
  EXPECT_FALSE(QFileInfo(Path("dest/link")).isSymLink());
  EXPECT_FALSE(QFileInfo::exists(Path("dest/link")));
}

TEST_F(ExtractZip, SelfExtractingPiecesGetNoPackageCrc) {
  // The contents of an ".exe" piece carry only the archive's own CRCs; the
  // text given is not compared.
  for (const auto form : {PackageVariants::SelfExtractForm::kStubInFront, PackageVariants::SelfExtractForm::kAdjusted}) {
    QTemporaryDir dir(tmp_.path() + QStringLiteral("/sfx-XXXXXX"));
    const QByteArray exe = PackageVariants::SelfExtracting(
        {{QStringLiteral("road/a.dat"), TextBytes(70000, 4)}, {QStringLiteral("b.idx"), RandomBytes(3000, 5)}}, form);
    ASSERT_FALSE(exe.isEmpty());
    const QString path = dir.filePath(QStringLiteral("MAP.exe"));
    ASSERT_TRUE(WriteFile(path, exe));
    // The CRC text "12345" is arbitrary and the result is still 1; entries keep their subfolders
    // under the MAP destination.
    EXPECT_EQ(manager_.ExtractZip(path, dir.filePath(QStringLiteral("MAP")), QStringLiteral("MAP.exe"),
                                  QStringLiteral("12345")), 1);
    EXPECT_EQ(ReadFile(dir.filePath(QStringLiteral("MAP/road/a.dat"))), TextBytes(70000, 4));
    EXPECT_EQ(ReadFile(dir.filePath(QStringLiteral("MAP/b.idx"))), RandomBytes(3000, 5));
  }
}

TEST_F(ExtractZip, ArchiveNamedLikeItsFileSurvivesAFailure) {
  // Volumes MAP.000, MAP.001 and MAP.exe holding "MAP.exe": the extracted
  // file takes the last volume's place. A failed try must leave the
  // archive whole for the next one.
  const QByteArray content = RandomBytes(200000, 11);
  const QByteArray archive = BuildArchive({Entry("MAP.exe", content).Stored()});
  const QString last = Path("MAP.exe");
  // The archive is split into three byte volumes, MAP.000, MAP.001 and MAP.exe, with the last one
  // at the path the extracted file will take.
  const QStringList volumes = WriteByteSplit(archive, last, 3);
  ASSERT_EQ(volumes.size(), 3);
  const QByteArray lastVolume = ReadFile(last);

  // The CRC is off by one bit, yet the call returns 1 because the archive's own name ends in .exe.
  const QString wrongCrc = QString::number(qint32(Crc(content) ^ 1));
  EXPECT_EQ(manager_.ExtractZip(last, QString(), QStringLiteral("MAP.exe"), wrongCrc), 1)
      << "an archive named .exe gets no package CRC";
  EXPECT_EQ(ReadFile(last), content);

  // The first extraction replaced the last volume with the content, so it is rewritten before the
  // cancelled try.
  ASSERT_TRUE(WriteFile(last, lastVolume));
  // The cancel flag is set before the call, so the extraction stops and the last volume must come
  // back unchanged.
  manager_.m_bCancelFlag = true;
  EXPECT_EQ(manager_.ExtractZip(last, QString(), QStringLiteral("MAP.exe"), CrcText(content)), kExtractCancelled);
  EXPECT_EQ(ReadFile(last), lastVolume) << "the last volume is back in place";
  manager_.m_bCancelFlag = false;
  EXPECT_EQ(manager_.ExtractZip(last, QString(), QStringLiteral("MAP.exe"), CrcText(content)), 1);
  EXPECT_EQ(ReadFile(last), content);
  // After the retry succeeds, no temporary or partial files remain beside the three volumes.
  EXPECT_EQ(ListAll(tmp_.path()), QStringList({"MAP.000", "MAP.001", "MAP.exe"}));
}

TEST_F(ExtractZip, StopDuringExtractionRemovesThePartialFile) {
  // The extraction is held after its first block written, and stopped there.
  const QByteArray content(qsizetype(16) << 20, 'k');
  const QString archive = Write(BuildArchive({Entry("big.dat", content)}), QStringLiteral("big.zip"));
  // The gate is armed with no path part, so it holds the first file once its first block is on
  // disk.
  ExtractGate gate;
  gate.Arm(manager_);
  // -9 is a value that no expected result takes, so a call that never wrote r shows up as a
  // failure.
  int r = -9;
  std::thread extraction([&] { r = manager_.ExtractZip(archive, Path("out"), QStringLiteral("big.dat"), CrcText(content)); });
  // WaitHeld is bounded, so the test still releases the gate and joins the thread if the hold
  // never came.
  const bool held = gate.WaitHeld();
  EXPECT_TRUE(held) << "the extraction never wrote its first block";
  EXPECT_TRUE(manager_.m_bExtracting.load());
  EXPECT_TRUE(QFile::exists(Path("out/big.dat"))) << "half-written";
  // The cancel flag is set while the extraction is held; only after the release does the
  // extraction go on, then return kExtractCancelled and delete the half-written file.
  manager_.m_bCancelFlag = true;
  gate.Release();
  // r is written on the extraction thread and is read only after the join.
  extraction.join();
  EXPECT_EQ(r, kExtractCancelled);
  EXPECT_FALSE(QFile::exists(Path("out/big.dat")));
  EXPECT_FALSE(manager_.m_bExtracting.load());
}

}  // namespace

}  // namespace ZipFixtures
