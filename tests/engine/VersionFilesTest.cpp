/*
 * Tests how version files are written, read back and checked, both in a product's download folder
 * on the PC and on a memory card, through CUtilManager and VerFile. Each test builds a
 * ProductRecord whose m_listFile entries stand for the package's files, writes real files into a
 * QTemporaryDir, calls the engine and then checks the per-file flags (m_nPcVer, m_nCardVer,
 * m_bNeedDownload, m_bNeedCopy, m_bOnPc, m_bZipOnPc) and the bytes left on disk. A process-wide
 * umask() override counts umask calls, so one test can show that writing a version file never
 * calls it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "tests/model/DataModelTestSupport.h"
#include "engine/CardDir.h"
#include "engine/UtilManager.h"
#include "engine/VerFile.h"
#include "platform/TextCodec.h"

namespace datamodel_test {

namespace {

// Builds expected file bytes in CP949, the encoding the version files are checked against, so the
// Korean names compare byte for byte.
QByteArray Cp949(const char* utf8) { return TextCodec::ToCp949(QString::fromUtf8(utf8)); }

// A product with two files: one in "Data", one without a folder.
ProductRecord TwoFileProduct(const QString& code, int type) {
  ProductRecord product = MakeProduct(code, type);
  // These fields fill the header after the leading star in this order: map version, camera
  // version, then (after the product code) unit model, theme and the extra field, giving
  // *|20240101|2024031|code|유닛A|1|7|flag.
  product.m_nMapVersion = 20240101;
  product.m_nCameraVersion = 2024031;
  product.m_strUnitModel = QStringLiteral("유닛A");
  product.m_nTheme = 1;
  product.m_nVerExtra = 7;
  // MakeFile's fourth argument is the version each body line lists (3 here), and m_nKind is the
  // line's last field, so a.bin is written as Data|a.bin|3|2 while b.bin keeps kind 0 and an empty
  // folder field.
  product.m_listFile.push_back(MakeFile(QStringLiteral("Data"), QStringLiteral("a.bin"), 5, 3));
  product.m_listFile.back().m_nKind = 2;
  product.m_listFile.push_back(MakeFile(QString(), QStringLiteral("b.bin"), 6, 4));
  return product;
}

QStringList FilesIn(const QString& folder) {
  // Hidden and system entries are listed too, so a dot-prefixed temporary file left by a write is
  // counted; sorting by name keeps comparisons against fixed lists exact.
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Incremented only by the umask() override below; the tests read it before and after a write.
std::atomic<int> g_umaskCalls{0};

// The process's umask, set and read without the library call counted below.
mode_t SetUmaskQuietly(mode_t mask) { return static_cast<mode_t>(::syscall(SYS_umask, mask)); }

}  // namespace

// Every umask() call of this test program lands here (the engine is linked
// in statically) and is counted, then made as usual: a writer that touches
// the umask, even only to read it, races every thread that creates files.
extern "C" mode_t umask(mode_t mask) noexcept {
  // Counted before the real call, so even a call that only reads the mask (set it, then restore
  // it) adds two.
  ++g_umaskCalls;
  return SetUmaskQuietly(mask);
}

TEST(VersionFilesTest, WritingNeverTouchesTheUmaskAndKeepsTheUsualMode) {
  QTemporaryDir dir;
  ProductRecord product = TwoFileProduct(QStringLiteral("MODE"), 2);
  // Goes through SetUmaskQuietly so setting up the test does not move the counter; the old mask is
  // restored at the end.
  const mode_t saved = SetUmaskQuietly(022);
  struct Case {
    mode_t umask;
    QFile::Permissions permissions;
  };
  const QFile::Permissions rw = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
  // The expected modes follow from 0666 masked by the umask: 022 gives 0644, 027 gives 0640, 002
  // gives 0664. On this platform Qt reports the owner bits under both the Owner and User flags.
  const Case cases[] = {
      {022, rw | QFile::ReadGroup | QFile::ReadOther},
      {027, rw | QFile::ReadGroup},
      {002, rw | QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.umask);
    SetUmaskQuietly(c.umask);
    const int before = g_umaskCalls.load();
    ASSERT_EQ(CUtilManager::WriteVerFile(dir.path(), &product, nullptr, 0), 1);
    // No umask call during the write: the mode above must come from the kernel applying the
    // process mask when the file is created.
    EXPECT_EQ(g_umaskCalls.load(), before);
    EXPECT_EQ(QFileInfo(dir.path() + QStringLiteral("/MODE.ver")).permissions(), c.permissions);
  }
  SetUmaskQuietly(saved);
}

TEST(VersionFilesTest, WritesTheExactLinesInWindows949) {
  QTemporaryDir dir;
  ProductRecord product = TwoFileProduct(QStringLiteral("셀빅지도"), kProductTypeFenni);
  // The file is named after the product code plus ".ver", and passing 0 as the last argument
  // writes 0 as the header's last (complete) field.
  ASSERT_EQ(CUtilManager::WriteVerFile(dir.path(), &product, nullptr, 0), 1);
  EXPECT_EQ(FilesIn(dir.path()), QStringList{QStringLiteral("셀빅지도.ver")});
  EXPECT_EQ(ReadBytes(dir.path() + QStringLiteral("/셀빅지도.ver")),
            Cp949("*|20240101|2024031|셀빅지도|유닛A|1|7|0\nData|a.bin|3|2\n|b.bin|4|0\n"));

  // A trailing slash on the folder still lands on the same file; passing 1 rewrites it with the
  // complete flag set, which Complete() reads back as 1.
  ASSERT_EQ(CUtilManager::WriteVerFile(dir.path() + u'/', &product, nullptr, 1), 1);
  VerFile file;
  ASSERT_EQ(VerFile::Read(dir.path() + QStringLiteral("/셀빅지도.ver"), file), VerFile::Status::kOk);
  EXPECT_EQ(file.ProductName(), QStringLiteral("셀빅지도"));
  EXPECT_EQ(file.UnitCode(), QStringLiteral("유닛A"));
  EXPECT_EQ(file.Complete(), 1);
  // m_lines holds only the body lines; the header is read through the accessors, and b.bin's empty
  // folder field comes back as an empty string with version 4.
  ASSERT_EQ(file.m_lines.size(), 2u);
  EXPECT_EQ(file.m_lines[1].m_strFolder, QString());
  EXPECT_EQ(file.m_lines[1].m_nVersion, 4);
}

TEST(VersionFilesTest, PcFileReadsBackIntoTheEntries) {
  QTemporaryDir dir;
  ProductRecord product = TwoFileProduct(QStringLiteral("P1"), kProductTypeRolo);
  // Writing with the complete flag set makes the PC file vouch for the listed versions 3 and 4
  // when it is loaded below.
  ASSERT_EQ(CUtilManager::WriteVerFile(dir.path(), &product, nullptr, 1), 1);
  // a.bin is in place; b.bin (no folder, type 1) only as its fetched archive.
  WriteSized(dir.path() + QStringLiteral("/Data/a.bin"), 5);
  // b.bin has no installed copy, only the first part of a two-part archive. For this product type,
  // a file with no folder is looked up under the type's own download folder, as b001.zip.
  PackageFile& b = FileNamed(product, QStringLiteral("b.bin"));
  b.m_strZipName = QStringLiteral("b.zip");
  b.m_nNumSpan = 2;
  WriteSized(dir.path() + QStringLiteral("/Vantor_Rolo/b001.zip"), 3);

  // a.bin matches on disk (5 bytes, listed 3), so it takes version 3 and needs no download; its
  // kind 2 is read from the line. b.bin takes its listed 4 and counts as on the PC through its
  // archive, but still needs a download because the archive is not the installed file.
  ASSERT_EQ(CUtilManager::LoadPcVerFile(&product, dir.path()), 1);
  const PackageFile& a = FileNamed(product, QStringLiteral("a.bin"));
  EXPECT_EQ(a.m_nPcVer, 3);
  EXPECT_EQ(a.m_bNeedDownload, 0);
  EXPECT_EQ(a.m_bOnPc, 1);
  EXPECT_EQ(a.m_nKind, 2);
  EXPECT_EQ(b.m_nPcVer, 4);
  EXPECT_EQ(b.m_bNeedDownload, 1);
  EXPECT_EQ(b.m_bZipOnPc, 1);
  EXPECT_EQ(b.m_bOnPc, 1);

  // A newer server version makes the file stale.
  FileNamed(product, QStringLiteral("a.bin")).m_nServerVer = 4;
  // With the server at 4 and the PC file listing 3, the re-read marks a.bin as having no PC
  // version (-1) and as needing a download.
  CUtilManager::ReadPcVerFile(&product, dir.path());
  EXPECT_EQ(FileNamed(product, QStringLiteral("a.bin")).m_nPcVer, -1);
  EXPECT_EQ(FileNamed(product, QStringLiteral("a.bin")).m_bNeedDownload, 1);
}

TEST(VersionFilesTest, OneVersionFilePerFolderAndNoHalfWrittenFile) {
  QTemporaryDir dir;
  ProductRecord first = TwoFileProduct(QStringLiteral("FIRST"), 2);
  ProductRecord second = TwoFileProduct(QStringLiteral("SECOND"), 2);
  ASSERT_EQ(CUtilManager::WriteVerFile(dir.path(), &first, nullptr, 0), 1);
  WriteBytes(dir.path() + QStringLiteral("/notes.txt"), "keep");
  // A leftover temporary file named dot, code, ".ver.tmp-" and a suffix, holding a truncated
  // header; the next write of SECOND must remove it.
  WriteBytes(dir.path() + QStringLiteral("/.SECOND.ver.tmp-AbC123"), "*|1|2|SECOND|U");  // a write cut short

  // A reader that opened the old file keeps reading the old file whole: the
  // new one never shares its bytes.
  QFile reader(dir.path() + QStringLiteral("/SECOND.ver"));
  // SECOND.ver is opened only after this write, so the reader holds the file that the next write
  // replaces.
  ASSERT_EQ(CUtilManager::WriteVerFile(dir.path(), &second, nullptr, 0), 1);
  ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
  const QByteArray before = ReadBytes(reader.fileName());
  second.m_nMapVersion = 20250101;
  ASSERT_EQ(CUtilManager::WriteVerFile(dir.path(), &second, nullptr, 1), 1);
  // The open reader still sees the old bytes while the path now holds new ones, so the rewrite
  // puts a new file in place instead of writing into the old one.
  EXPECT_EQ(reader.readAll(), before);
  EXPECT_NE(ReadBytes(reader.fileName()), before);

  // FIRST.ver and the leftover temporary file are gone and the unrelated notes.txt stays: each
  // folder ends with just the version file last written.
  EXPECT_EQ(FilesIn(dir.path()), (QStringList{QStringLiteral("SECOND.ver"), QStringLiteral("notes.txt")}));
}

TEST(VersionFilesTest, NothingWrittenForAnEmptyListOrAnUnsafeCode) {
  QTemporaryDir dir;
  ProductRecord empty = MakeProduct(QStringLiteral("E"), 1);
  // A product with an empty file list gets no version file (0), and reading one that was never
  // written returns FALSE.
  EXPECT_EQ(CUtilManager::WriteVerFile(dir.path(), &empty, nullptr, 0), 0);
  EXPECT_EQ(CUtilManager::ReadPcVerFile(&empty, dir.path()), FALSE);
  EXPECT_EQ(CUtilManager::WriteVerFile(dir.path(), nullptr, nullptr, 0), 0);

  ProductRecord escaping = TwoFileProduct(QStringLiteral("../outside"), 1);
  // A code containing "../" would name a file outside the target folder; the write returns 0
  // without creating the sub folder or outside.ver.
  EXPECT_EQ(CUtilManager::WriteVerFile(dir.path() + QStringLiteral("/sub"), &escaping, nullptr, 0), 0);
  EXPECT_TRUE(FilesIn(dir.path()).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/outside.ver")));
}

TEST(VersionFilesTest, DamagedFilesReadAsNotPresent) {
  struct Case {
    const char* label;
    QByteArray bytes;
    bool ok;
  };
  // Only the LF and CRLF cases parse: blank lines are skipped, but an empty file, a last line with
  // no newline, a cut header, a body without a star header and NUL bytes all reject the whole
  // file.
  const Case cases[] = {
      {"LF", "*|20240101|5|P|U|1|0|1\nData|a.bin|3|0\n", true},
      {"CR LF with blank lines", "*|20240101|5|P|U|1|0|1\r\n\r\nData|a.bin|3|0\r\n\n", true},
      {"empty", "", false},
      {"cut inside a line", "*|20240101|5|P|U|1|0|1\nData|a.bin|3", false},
      {"cut inside the header", "*|2024", false},
      {"no header", "Data|a.bin|3|0\n", false},
      {"binary", QByteArray("*|1|2|P|U|1|0|1\n\0\0\0\n", 20), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QTemporaryDir dir;
    WriteBytes(dir.path() + QStringLiteral("/P.ver"), c.bytes);
    ProductRecord product = MakeProduct(QStringLiteral("P"), 2);
    product.m_listFile.push_back(MakeFile(QStringLiteral("Data"), QStringLiteral("a.bin"), 5, 3));
    WriteSized(dir.path() + QStringLiteral("/Data/a.bin"), 5);
    // A rejected file counts as absent, so a.bin, whose 5 bytes are on disk, still gets -1 and
    // needs a download; an accepted one gives it version 3.
    EXPECT_EQ(CUtilManager::ReadPcVerFile(&product, dir.path()), c.ok ? TRUE : FALSE);
    EXPECT_EQ(product.m_listFile.front().m_nPcVer, c.ok ? 3 : -1);
    EXPECT_EQ(product.m_listFile.front().m_bNeedDownload, c.ok ? 0 : 1);

    // The same bytes read as a card file: m_bFormat 0 lets the card contents count, and total,
    // preset to 99, is reset to 0 on rejection or set to 5, the size of the one current file.
    StorageDrive drive = MakeDrive(dir.path(), false);
    product.m_bFormat = 0;
    std::uint64_t total = 99;
    EXPECT_EQ(CUtilManager::ReadCardVerFile(total, &product, &drive), c.ok ? 1 : 0);
    EXPECT_EQ(product.m_listFile.front().m_nCardVer, c.ok ? 3 : -1);
    EXPECT_EQ(total, c.ok ? 5u : 0u);
  }
}

TEST(VersionFilesTest, HeaderFields) {
  struct Case {
    const char* text;
    int map, camera, complete;
    const char* product;
  };
  // Header fields are separated by "|": map, camera, product code, unit, theme, extra, complete. A
  // six-digit map value is scaled by 100 (202401 becomes 20240100), text reads as 0, missing
  // fields read as 0 or empty, negatives read as 0, and too large a value is clamped to
  // 2147483647.
  const Case cases[] = {
      {"*|20240101|2024031|P|U|1|0|1\n", 20240101, 2024031, 1, "P"},
      {"*|202401|7|P|U|1|0|0\n", 20240100, 7, 0, "P"},
      {"*|x|y|Q\n", 0, 0, 0, "Q"},
      {"*\n", 0, 0, 0, ""},
      // Numbers no version can be: no overflow, no version.
      {"*|-2147483648|1|P\n", 0, 1, 0, "P"},
      {"*|-30000000|1|P\n", 0, 1, 0, "P"},
      {"*|99999999999|1|P\n", 2147483647, 1, 0, "P"},
  };
  for (const Case& c : cases) {
    VerFile file;
    ASSERT_EQ(VerFile::Parse(c.text, file), VerFile::Status::kOk) << c.text;
    EXPECT_EQ(file.MapVersion(), c.map) << c.text;
    EXPECT_EQ(file.CameraVersion(), c.camera) << c.text;
    EXPECT_EQ(file.Complete(), c.complete) << c.text;
    EXPECT_EQ(file.ProductName(), QString::fromLatin1(c.product)) << c.text;
  }
  VerFile missing;
  // A path whose folder does not exist reports kMissing, not a parse failure.
  EXPECT_EQ(VerFile::Read(QStringLiteral("/nonexistent/folder/P.ver"), missing), VerFile::Status::kMissing);
}

// By path on the PC, and through the card stage's handle on a card: the
// same bytes, the same read-back of the header, the same tidying.
TEST(VersionFilesTest, SafetyDataFinishRewritesOnlyTheCameraVersion) {
  // Runs once writing by path and once through an open CardDir handle for the same folder; both
  // must leave the same bytes and the same folder listing.
  for (const bool throughCard : {false, true}) {
    SCOPED_TRACE(throughCard ? "through the card's handle" : "by path");
    QTemporaryDir dir;
    CardDir card;
    if (throughCard) {
      ASSERT_TRUE(card.Open(dir.path()));
    }
    const CardDir* held = throughCard ? &card : nullptr;
    const QString path = dir.path() + QStringLiteral("/P.ver");
    ProductRecord product = TwoFileProduct(QStringLiteral("P"), 2);
    // In safety-data mode a write with the complete argument 1 still records 0 when no file exists
    // yet, and it removes other .ver files and leftover temporary files from the folder.
    product.m_nUpdateMode = kUpdateSafetyData;

    // Without a file: a full file, not marked complete; another product's
    // version file and a write that never finished go.
    WriteBytes(dir.path() + QStringLiteral("/OTHER.ver"), "*|1\n");
    WriteBytes(dir.path() + QStringLiteral("/.P.ver.tmp-abc123"), "*|");
    ASSERT_EQ(CUtilManager::WriteVerFile(dir.path(), &product, nullptr, 1, held), 1);
    EXPECT_EQ(ReadBytes(path), Cp949("*|20240101|2024031|P|유닛A|1|7|0\nData|a.bin|3|2\n|b.bin|4|0\n"));
    EXPECT_EQ(FilesIn(dir.path()), QStringList{QStringLiteral("P.ver")});

    WriteBytes(path, Cp949("*|20230101|1|P|OLD|2|5|0\nData|a.bin|1|2\nodd line\n"));
    product.m_nCameraVersion = 2024099;
    product.m_nMapVersion = 20990101;
    ASSERT_EQ(CUtilManager::WriteVerFile(dir.path(), &product, nullptr, 1, held), 1);
    // With a file present, only the camera version (1 becomes 2024099) and the complete flag
    // change; the old map version, unit, theme, extra and body lines, including one that does not
    // parse, are kept, and every line ends with CRLF.
    EXPECT_EQ(ReadBytes(path), Cp949("*|20230101|2024099|P|OLD|2|5|1\r\nData|a.bin|1|2\r\nodd line\r\n"));

    // The header rewrite by itself keeps the complete flag.
    WriteBytes(path, Cp949("*|20230101|1|P|OLD|2|5|0\n"));
    // Passing -1 keeps the complete flag as it is in the file; the returned string is the new
    // header without a line ending.
    EXPECT_EQ(CUtilManager::UpdateVerFileHeader(&product, dir.path(), -1, held),
              QStringLiteral("*|20230101|2024099|P|OLD|2|5|0"));
    EXPECT_EQ(ReadBytes(path), Cp949("*|20230101|2024099|P|OLD|2|5|0\r\n"));
    EXPECT_EQ(FilesIn(dir.path()), QStringList{QStringLiteral("P.ver")});
  }
}

// A folder outside the held card's folder gets nothing.
TEST(VersionFilesTest, ThroughTheCardsHandleNothingIsWrittenOutsideTheCard) {
  QTemporaryDir cardRoot;
  QTemporaryDir elsewhere;
  CardDir card;
  ASSERT_TRUE(card.Open(cardRoot.path()));
  ProductRecord product = TwoFileProduct(QStringLiteral("P"), 2);
  // The target folder is outside the folder the handle was opened on, so the write returns 0 and
  // neither folder gets a file.
  EXPECT_EQ(CUtilManager::WriteVerFile(elsewhere.path(), &product, nullptr, 0, &card), 0);
  EXPECT_EQ(FilesIn(elsewhere.path()), QStringList());
  EXPECT_EQ(FilesIn(cardRoot.path()), QStringList());
}

// ---- Card side ----

namespace {

// A card fixture: the temporary folder stands for the card root, and the marker flag passed to
// MakeDrive decides where card version files live. m_bFormat 0 means the card is not to be
// formatted, so what is on it can count.
struct CardFixture {
  QTemporaryDir dir;
  StorageDrive drive;
  ProductRecord product;

  CardFixture(int type, bool marker) : drive(MakeDrive(dir.path(), marker)) {
    product = MakeProduct(QStringLiteral("P"), type);
    product.m_bFormat = 0;
  }
  QString Root() const { return dir.path(); }
  // Returns a reference to the new entry, which remains usable until the next push_back.
  PackageFile& Add(const QString& folder, const QString& name, std::int64_t size, int s) {
    product.m_listFile.push_back(MakeFile(folder, name, size, s));
    return product.m_listFile.back();
  }
};

}  // namespace

TEST(CardVersionFileTest, DecidesWhichFilesTheCardHolds) {
  CardFixture f(kProductTypeRolo, true);
  struct Case {
    const char* folder;
    const char* name;
    std::int64_t size;    // installed size in the package
    const char* cardPath; // where the card holds it (relative to the root), or ""
    std::int64_t cardSize;
    int listedVersion;    // version in the card's version file
    bool current;
  };
  // A file is current on the card only if it sits at its card path with the package size and is
  // listed at the version. A size mismatch (4 vs 5), an older listed version (2) or a zero size
  // make it stale. Size variants and theme files are found under their card names, and an entry
  // with no card path is counted as current.
  const Case cases[] = {
      {"Data", "a.bin", 5, "Data/a.bin", 5, 3, true},
      {"Data", "size.bin", 5, "Data/size.bin", 4, 3, false},
      {"Data", "old.bin", 5, "Data/old.bin", 5, 2, false},
      {"Data", "NQ_2GB.DV", 8, "Data/nq.DV", 8, 3, true},
      {"Map", "KOREA_1GB.DP1", 9, "Map/Korea.dp1", 9, 3, true},
      {"Theme", "ThemeStyle_night_low.bin", 6, "ZELO_Ver_Info/Data/ThemeStyle_night.bin", 6, 3, true},
      {"", "root.bin", 2, "root.bin", 2, 3, true},
      {"", "fenni_pc설치.exe", 40, "", 0, 3, true},
      {"Data", "empty.bin", 0, "Data/empty.bin", 0, 3, false},
      {"메모리카드데이터\\Sub", "m.bin", 3, "Sub/m.bin", 3, 3, true},
  };
  // The header's theme (2) and extra (9) fields are read into the product; the complete flag 1
  // lets the listed versions count.
  QByteArray ver = "*|20240101|5|P|U|2|9|1\n";
  for (const Case& c : cases) {
    PackageFile& entry = f.Add(QString::fromUtf8(c.folder), QString::fromUtf8(c.name), c.size, 3);
    entry.m_nPcVer = 3;
    entry.SetState(kStateDone);
    if (*c.cardPath) WriteSized(f.Root() + u'/' + QString::fromUtf8(c.cardPath), c.cardSize);
    ver += TextCodec::ToCp949(QString::fromUtf8(c.folder) + u'|' + QString::fromUtf8(c.name) + u'|' +
                              QString::number(c.listedVersion) + QStringLiteral("|0\n"));
  }
  // This entry has no line in the card file, so it must be copied.
  f.Add(QStringLiteral("Data"), QStringLiteral("unlisted.bin"), 1, 3);
  // With the marker set, the version file is read from the drive's m_strCardFolder, not the card
  // root.
  WriteBytes(f.drive.m_strCardFolder + QStringLiteral("/P.ver"), ver);

  std::uint64_t total = 0;
  ASSERT_EQ(CUtilManager::ReadCardVerFile(total, &f.product, &f.drive), 1);
  std::uint64_t expected = 0;
  auto it = f.product.m_listFile.begin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(it->m_nCardVer, c.current ? c.listedVersion : -1);
    EXPECT_EQ(it->m_bNeedCopy, c.current ? 0 : 1);
    EXPECT_EQ(it->State(), c.current ? kStateDone : kStateReadyToCopy);
    if (c.current) expected += static_cast<std::uint64_t>(c.size);
    ++it;
  }
  EXPECT_EQ(it->m_bNeedCopy, 1);
  // total sums the package sizes of the current entries only: 5+8+9+6+2+40+3 = 73.
  EXPECT_EQ(total, expected);
  EXPECT_EQ(f.product.m_nCardTheme, 2);
  EXPECT_EQ(f.product.m_nVerExtra, 9);

  // A card that is formatted first holds nothing that counts.
  f.product.m_bFormat = 1;
  // With m_bFormat set, nothing on the card counts: the call returns 0, clears total and marks
  // every entry for copying.
  EXPECT_EQ(CUtilManager::ReadCardVerFile(total, &f.product, &f.drive), 0);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(f.product.m_listFile.front().m_nCardVer, -1);
  EXPECT_EQ(f.product.m_listFile.front().m_bNeedCopy, 1);

  std::uint64_t untouched = 5;
  // With no drive the check returns 0 and leaves the counter as it was.
  EXPECT_EQ(CUtilManager::CheckCardVerFile(untouched, &f.product, nullptr), 0);
  EXPECT_EQ(untouched, 5u);
}

TEST(CardVersionFileTest, WrittenWhereTheReadersLook) {
  struct Case {
    const char* label;
    int type;
    bool marker;
    const char* code;
    const char* folder;  // relative to the root
  };
  // The card version folder depends on the product type and the marker: a marker folder or a type
  // folder, a type-specific folder, the root for type 8, or a folder under Program Files for the
  // unit code, whose trailing space is trimmed before use.
  const Case cases[] = {
      {"Rolo with marker", 1, true, "P", "ZELO_Ver_Info"},
      {"Rolo without marker", 1, false, "P", "Vantor_Rolo"},
      {"Fenni", 2, true, "P", "Fenni"},
      {"unit", 8, false, "P", ""},
      {"Program Files unit", 2, false, "Vantor_Fenni_Tessar_Brivel ", "Program Files/Fenni"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CardFixture f(c.type, c.marker);
    f.product.m_strProductCode = QString::fromLatin1(c.code);
    f.product.m_strProductCode = f.product.m_strProductCode.trimmed();
    f.Add(QStringLiteral("메모리카드데이터\\Map"), QStringLiteral("m.bin"), 4, 6);
    const QString expectFolder = c.folder[0] ? f.Root() + u'/' + QString::fromLatin1(c.folder) : f.Root();
    EXPECT_EQ(CUtilManager::GetCardVerFolder(&f.product, &f.drive), expectFolder);

    // The copy's first write goes to the version-file folder (given as the
    // Parts' folder for the Program Files unit); the readers find it there.
    const QString given = CUtilManager::IsProgramFilesUnit(f.product.m_strProductCode)
                              ? f.Root() + QStringLiteral("/Fenni")
                              : CUtilManager::GetCardVerFolder(&f.product, &f.drive);
    // For the Program Files unit, the caller passes the package's own folder, yet the file must
    // land in the folder that GetCardVerFolder reports.
    ASSERT_EQ(CUtilManager::WriteVerFile(given, &f.product, &f.drive, 1), 1);
    const QString path = expectFolder + u'/' + f.product.m_strProductCode + QStringLiteral(".ver");
    EXPECT_TRUE(QFileInfo(path).isFile());
    // The lookup by drive alone, with no product, finds the same file.
    EXPECT_EQ(CUtilManager::FindCardVerFile(&f.drive, &f.product), path);
    EXPECT_EQ(CUtilManager::FindCardVerFile(&f.drive, nullptr), path) << "the card analysis finds it too";

    const QString cardFile = CUtilManager::GetCardFilePath(&f.product, &f.drive, f.product.m_listFile.front());
    WriteSized(cardFile, 4);
    std::uint64_t total = 0;
    ASSERT_EQ(CUtilManager::ReadCardVerFile(total, &f.product, &f.drive), 1);
    // After the first write, the entry is listed at its version 6, and its 4 bytes at the card
    // path are counted as current.
    EXPECT_EQ(f.product.m_listFile.front().m_nCardVer, 6);
    EXPECT_EQ(total, 4u);
  }
}

TEST(CardVersionFileTest, OlderCardsKeepTheFileInTheCardFolder) {
  CardFixture f(kProductTypeFenni, false);
  f.Add(QStringLiteral("Data"), QStringLiteral("a.bin"), 5, 3);
  WriteSized(f.Root() + QStringLiteral("/Data/a.bin"), 5);
  // With no marker, a Fenni-type card keeps the version file at the card root, where it is still
  // found.
  WriteBytes(f.Root() + QStringLiteral("/P.ver"), "*|20240101|5|P|U|1|0|1\nData|a.bin|3|0\n");
  std::uint64_t total = 0;
  ASSERT_EQ(CUtilManager::ReadCardVerFile(total, &f.product, &f.drive), 1);
  EXPECT_EQ(f.product.m_listFile.front().m_nCardVer, 3);
}

// An interrupted copy leaves the version file marked incomplete, listing the
// server's versions: an old file of the same size is not taken for current.
TEST(CardVersionFileTest, IncompleteFileVouchesForNothing) {
  const struct {
    const char* label;
    QByteArray header;
    int cardVer;
  } cases[] = {
      {"complete", "*|20240101|5|P|U|1|0|1\n", 3},
      {"incomplete", "*|20240101|5|P|U|1|0|0\n", -1},
      {"no flag", "*|20240101|5|P|U|1|0\n", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CardFixture f(kProductTypeFenni, false);
    PackageFile& entry = f.Add(QStringLiteral("Data"), QStringLiteral("a.bin"), 5, 3);
    entry.m_nPcVer = 3;
    WriteSized(f.Root() + QStringLiteral("/Data/a.bin"), 5);
    WriteBytes(f.Root() + QStringLiteral("/P.ver"), c.header + "Data|a.bin|3|0\n");
    std::uint64_t total = 0;
    ASSERT_EQ(CUtilManager::ReadCardVerFile(total, &f.product, &f.drive), 1);
    EXPECT_EQ(f.product.m_listFile.front().m_nCardVer, c.cardVer);
    EXPECT_EQ(f.product.m_listFile.front().m_bNeedCopy, c.cardVer == 3 ? 0 : 1);
  }
  // Nor does it let the camera files alone decide.
  CardFixture f(kProductTypeFenni, false);
  f.product.m_nUpdateMode = kUpdateMinimal;
  PackageFile& dp3 = f.Add(QStringLiteral("Data"), QStringLiteral("Korea.dp3"), 10, 4);
  dp3.m_bMinimalSet = 1;
  WriteSized(f.Root() + QStringLiteral("/Data/Korea.dp3"), 10);
  WriteBytes(f.Root() + QStringLiteral("/P.ver"), "*|20240101|5|P|U|1|0|0\nData|Korea.dp3|3|0\n");
  // An incomplete file also makes the camera-only check return 0, even though Korea.dp3 is present
  // at its size.
  EXPECT_EQ(CUtilManager::CheckCardCameraFiles(&f.product, &f.drive), 0);
}

TEST(CardVersionFileTest, CameraFilesAloneOutOfDate) {
  struct Case {
    const char* label;
    int mode;
    bool dp2Stale, dp3Stale, otherStale;
    int expected;
  };
  // The check returns 1 when at least one file is stale and every stale file is a .dp2 or .dp3
  // one. A stale file of any other name gives 0, and the case labelled safety data mode gives 0
  // even with only .dp3 stale.
  const Case cases[] = {
      {"all current", 1, false, false, false, 0},  {"only dp3", 1, false, true, false, 1},
      {"dp2 and dp3", 4, true, true, false, 1},    {"dp3 and another", 1, false, true, true, 0},
      {"grade mode", 2, true, false, false, 1},    {"own selection", 100, false, true, false, 1},
      {"safety data mode counts nothing", 200, false, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CardFixture f(kProductTypeFenni, false);
    f.product.m_nUpdateMode = c.mode;
    QByteArray ver = "*|20240101|5|P|U|1|0|1\n";
    const struct {
      const char* name;
      bool stale;
    } files[] = {{"Korea.dp2", c.dp2Stale}, {"Korea.dp3", c.dp3Stale}, {"map.dat", c.otherStale}};
    for (const auto& file : files) {
      PackageFile& entry = f.Add(QStringLiteral("Data"), QString::fromLatin1(file.name), 10, 4);
      entry.m_bMinimalSet = 1;
      entry.m_bFullSet = 1;
      entry.m_nGrade = 1;
      entry.SetState(kStateToDownload);
      WriteSized(f.Root() + QStringLiteral("/Data/") + QString::fromLatin1(file.name), 10);
      // An entry is current when listed at 4, its server version; listed 3 is stale.
      ver += QByteArray("Data|") + file.name + (file.stale ? "|3|0\n" : "|4|0\n");
    }
    WriteBytes(f.Root() + QStringLiteral("/P.ver"), ver);
    EXPECT_EQ(CUtilManager::CheckCardCameraFiles(&f.product, &f.drive), c.expected);
  }
}

// The camera-only check looks for each counted file under its own name on
// the card: a memory-size variant that the unit keeps under its one name
// (NQ.dv, Korea.dp1) is not current there, so the question does not come.
TEST(CardVersionFileTest, CameraCheckLooksForTheFilesOwnName) {
  struct Case {
    const char* entryName;
    const char* cardName;
    int expected;
  };
  const Case cases[] = {
      {"NQ_2GB.DV", "NQ.dv", 0},
      {"KOREA_1GB.DP1", "Korea.dp1", 0},
      {"NQ_2GB.DV", "NQ_2GB.DV", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entryName + std::string(" on the card as ") + c.cardName);
    CardFixture f(kProductTypeFenni, false);
    f.product.m_nUpdateMode = 1;
    QByteArray ver = "*|20240101|5|P|U|1|0|1\n";
    for (const char* name : {c.entryName, "Korea.dp3"}) {
      PackageFile& entry = f.Add(QStringLiteral("Data"), QString::fromLatin1(name), 10, 4);
      entry.m_bMinimalSet = 1;
      // The size-variant entry is listed at its current version 4 and Korea.dp3 at a stale 3, so
      // the answer depends on whether the variant is found current on the card.
      ver += QByteArray("Data|") + name + (name == c.entryName ? "|4|0\n" : "|3|0\n");
    }
    WriteSized(f.Root() + QStringLiteral("/Data/") + QString::fromLatin1(c.cardName), 10);
    WriteSized(f.Root() + QStringLiteral("/Data/Korea.dp3"), 10);
    WriteBytes(f.Root() + QStringLiteral("/P.ver"), ver);
    // Found only under the unit's shorter name, the variant counts as stale, so a non-camera file
    // is stale and the result is 0; under its own name it is current and the result is 1.
    EXPECT_EQ(CUtilManager::CheckCardCameraFiles(&f.product, &f.drive), c.expected);
  }
}

TEST(PackagePathsTest, PcAndCardPaths) {
  struct Case {
    const char* code;
    int type;
    const char* folder;
    const char* name;
    const char* pc;    // relative to the download folder; "" = no path
    const char* card;  // relative to the card root; "" = no path
  };
  // Backslashes become slashes, and leading, doubled and trailing separators disappear. A ".."
  // folder, a "../" name or a drive letter gives no path at all. The Korean card-data prefix is
  // kept on the PC but dropped on the card, or replaced by Program Files for the unit code,
  // matched here in lower case. A type-1 file with no folder goes under a type folder only on the
  // PC.
  const Case cases[] = {
      {"P", 2, "Data\\Map\\", "a.bin", "Data/Map/a.bin", "Data/Map/a.bin"},
      {"P", 2, "/Data//Map", "a.bin", "Data/Map/a.bin", "Data/Map/a.bin"},
      {"P", 1, "", "a.bin", "Vantor_Rolo/a.bin", "a.bin"},
      {"P", 2, "", "a.bin", "a.bin", "a.bin"},
      {"P", 8, "\\", "a.bin", "a.bin", "a.bin"},
      {"P", 2, "..\\up", "a.bin", "", ""},
      {"P", 2, "Data", "../a.bin", "", ""},
      {"P", 2, "C:\\Data", "a.bin", "", ""},
      {"P", 2, "메모리카드데이터\\Map", "a.bin", "메모리카드데이터/Map/a.bin", "Map/a.bin"},
      {"vantor_fenni_tessar_brivel", 2, "메모리카드데이터\\Map", "a.bin", "메모리카드데이터/Map/a.bin",
       "Program Files/Map/a.bin"},
  };
  const QString folder = QStringLiteral("/data/P");
  StorageDrive drive = MakeDrive(QStringLiteral("/media/card"), false);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.name);
    ProductRecord product = MakeProduct(QString::fromLatin1(c.code), c.type);
    const PackageFile entry = MakeFile(QString::fromUtf8(c.folder), QString::fromUtf8(c.name), 1, 1);
    const QString pc = QString::fromUtf8(c.pc);
    const QString card = QString::fromUtf8(c.card);
    EXPECT_EQ(CUtilManager::GetPcFilePath(&product, folder, entry), pc.isEmpty() ? QString() : folder + u'/' + pc);
    EXPECT_EQ(CUtilManager::GetCardFilePath(&product, &drive, entry),
              card.isEmpty() ? QString() : QStringLiteral("/media/card/") + card);
  }
  PackageFile parts = MakeFile({}, QStringLiteral("x"), 1, 1);
  parts.m_strZipName = QStringLiteral("Map.v2.zip");
  parts.m_nNumSpan = 3;
  // For a split archive, the part number is inserted as three digits before the last ".zip":
  // Map.v2.zip part 2 becomes Map.v2002.zip. A single-part archive keeps its name.
  EXPECT_EQ(CUtilManager::GetArchivePartName(parts, 2), QStringLiteral("Map.v2002.zip"));
  parts.m_nNumSpan = 1;
  EXPECT_EQ(CUtilManager::GetArchivePartName(parts, 1), QStringLiteral("Map.v2.zip"));
}

// ---- Download folder ----

TEST(DownloadFolderScanTest, TouchesOnlyThePackagesOwnFiles) {
  QTemporaryDir dir;
  const QString root = dir.path();
  ProductRecord product = MakeProduct(QStringLiteral("P"), kProductTypeFenni);
  PackageFile& stale = product.m_listFile.emplace_back(MakeFile(QStringLiteral("Data"), QStringLiteral("a.bin"), 5, 3));
  stale.m_nPcVer = 2;
  PackageFile& current = product.m_listFile.emplace_back(MakeFile(QStringLiteral("Data"), QStringLiteral("c.bin"), 4, 3));
  current.m_nPcVer = 3;
  PackageFile& inFlight = product.m_listFile.emplace_back(MakeFile(QStringLiteral("Data"), QStringLiteral("f.bin"), 6, 3));
  inFlight.SetState(kStateDownloaded);
  PackageFile& archived = product.m_listFile.emplace_back(MakeFile(QStringLiteral("Map"), QStringLiteral("map.dat"), 9, 3));
  archived.m_strZipName = QStringLiteral("Map.zip");
  archived.m_nNumSpan = 2;
  PackageFile& backup = product.m_listFile.emplace_back(MakeFile(QStringLiteral("Backup\\Data"), QStringLiteral("b.bin"), 5, 3));
  backup.m_nPcVer = 2;
  PackageFile& parts = product.m_listFile.emplace_back(MakeFile(QStringLiteral("Img"), QStringLiteral("img.dat"), 9, 3));
  parts.m_strZipName = QStringLiteral("Img.zip");
  parts.m_nNumSpan = 2;
  parts.m_nPcVer = 3;
  parts.m_bNeedDownload = 0;  // cleared by an earlier plan: only the archive is on the PC

  // Kept: files of current or in-flight entries, files the package does not list, anything under
  // backup-style or unrelated folders, a root file with the same name, and the current archive's
  // part. Removed: the stale a.bin and both parts of an archive with no PC version.
  const QStringList keep = {
      QStringLiteral("Data/c.bin"),          QStringLiteral("Data/f.bin"),
      QStringLiteral("Data/other.bin"),      QStringLiteral("Backup/Data/a.bin"),
      QStringLiteral("Backup_200101120000/Data/a.bin"), QStringLiteral("TELV/a.bin"),
      QStringLiteral("Img/Img001.zip"),      QStringLiteral("a.bin"),
      QStringLiteral("Backup/Data/b.bin"),
  };
  const QStringList removed = {QStringLiteral("Data/a.bin"), QStringLiteral("Map/Map001.zip"),
                               QStringLiteral("Map/Map002.zip")};
  for (const QString& file : keep + removed) {
    WriteSized(root + u'/' + file, file.endsWith(u"c.bin") ? 4 : file.endsWith(u"f.bin") ? 6 : 5);
  }

  // Returns 1 when the folder has files to scan; 0 for an empty folder or an empty path.
  ASSERT_EQ(CUtilManager::ScanDownloadFolder(&product, root, 2), 1);
  for (const QString& file : keep) EXPECT_TRUE(QFileInfo::exists(root + u'/' + file)) << file.toStdString();
  for (const QString& file : removed) EXPECT_FALSE(QFileInfo::exists(root + u'/' + file)) << file.toStdString();
  // The stale entry is still recorded as having been on the PC, even though its file is removed.
  EXPECT_EQ(stale.m_bOnPc, 1);
  EXPECT_EQ(current.m_bOnPc, 1);
  EXPECT_EQ(current.m_bNeedDownload, 0);
  EXPECT_EQ(parts.m_bZipOnPc, 1);
  // The current Img archive part marks the archive as on the PC but resets m_bNeedDownload to 1,
  // because the archive still has to be extracted.
  EXPECT_EQ(parts.m_bNeedDownload, 1) << "an archive still to extract is not the installed file";
  EXPECT_EQ(archived.m_bZipOnPc, 0);

  QTemporaryDir emptyDir;
  EXPECT_EQ(CUtilManager::ScanDownloadFolder(&product, emptyDir.path(), 2), 0);
  EXPECT_EQ(CUtilManager::ScanDownloadFolder(&product, QString(), 2), 0);
}

// The parts of a split archive are found among the files present: only
// names the archive's parts carry, only up to its part count. A stale
// version's parts go; a current one's mark the archive as on the PC.
TEST(DownloadFolderScanTest, PartsOfSplitArchives) {
  struct Case {
    const char* what;
    const char* zip;
    int parts;
    QStringList present;  // in the entry's folder; a name ending in "/" is a folder
    bool current;         // the PC holds the server version
    int zipOnPc;
    QStringList deleted;
  } cases[] = {
      {"parts within the count", "Map.zip", 3, {"Map001.zip", "Map003.zip"}, true, 1, {}},
      {"parts past the count", "Map.zip", 2, {"Map003.zip", "Map999.zip"}, true, 0, {}},
      {"look-alike names", "Map.zip", 999,
       {"Map01.zip", "Map0001.zip", "map001.zip", "Map001.ZIP", "Map001.zip.part", "MapA01.zip", "Map001.zip/",
        "Map000.zip"},
       true, 0, {}},
      {"a stem ending in a digit", "m2.zip", 12, {"m2001.zip", "m2012.zip", "m2013.zip", "m001.zip"}, true, 1, {}},
      {"a single part is the archive", "Map.zip", 1, {"Map.zip"}, true, 1, {}},
      {"a single part has no number", "Map.zip", 1, {"Map001.zip"}, true, 0, {}},
      {"stale parts go, others stay", "m2.zip", 12, {"m2001.zip", "m2012.zip", "m2013.zip", "m001.zip"}, false, 0,
       {"m2001.zip", "m2012.zip"}},
      {"a stale single part goes", "Map.zip", 1, {"Map.zip", "Map001.zip"}, false, 0, {"Map.zip"}},
  };
  // A part counts only as the exact stem plus three digits plus ".zip", numbered from 001 up to
  // the part count. Wrong width, wrong case, extra suffixes, 000 and folders do not count. For
  // m2.zip, m2013.zip lies past the 12 parts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    const QString root = dir.path();
    ProductRecord product = MakeProduct(QStringLiteral("P"), kProductTypeFenni);
    PackageFile& entry = product.m_listFile.emplace_back(MakeFile(QStringLiteral("Map"), QStringLiteral("map.dat"), 9, 3));
    entry.m_strZipName = QString::fromUtf8(c.zip);
    entry.m_nNumSpan = c.parts;
    // Version 3 is taken here as the server version, so 2 makes the archive stale.
    entry.m_nPcVer = c.current ? 3 : 2;
    for (const QString& name : c.present) {
      if (name.endsWith(u'/')) {
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Map/") + name));
      } else {
        WriteSized(root + QStringLiteral("/Map/") + name, 5);
      }
    }
    // A stale archive's matching parts are deleted; look-alike files are kept either way.
    ASSERT_EQ(CUtilManager::ScanDownloadFolder(&product, root, 2), 1);
    EXPECT_EQ(entry.m_bZipOnPc, c.zipOnPc);
    for (const QString& name : c.present) {
      EXPECT_EQ(QFileInfo::exists(root + QStringLiteral("/Map/") + name), !c.deleted.contains(name)) << name.toStdString();
    }
  }
}

}  // namespace datamodel_test
