// The storage rows, the chosen row and the newest-map checks.
#include "WizardTestSupport.h"

#include "wizard/StorageChoice.h"

#include <QFontMetrics>

#include "ui/UiFont.h"

namespace storage_choice {

namespace {

using wiztest::WizardTest;

// Sizes up to 1024 MB stay in MBytes; 1025 MB switches to GBytes. 15200 / 1024 = 14.84 is shown as
// 14.8, and up to 1024 GB stays in GBytes before TBytes. Each number is padded to four characters,
// as in " 1.0".
TEST(StorageRows, SizeTextsAtTheUnitBoundaries) {
  struct Case {
    std::uint32_t mb;
    const char* text;
  };
  const Case cases[] = {
      {1024, "E: 드라이브 (1024.0 MBytes)"},
      {1025, "E: 드라이브 ( 1.0 GBytes)"},
      {15200, "E: 드라이브 (14.8 GBytes)"},
      {1048576, "E: 드라이브 (1024.0 GBytes)"},
      {1048577, "E: 드라이브 ( 1.0 TBytes)"},
      {3, "E: 드라이브 ( 3.0 MBytes)"},
  };
  for (const Case& c : cases) {
    StorageDrive d;
    d.m_strRoot = QStringLiteral("E:\\");
    // The drive holds its size in KB, so each case's MB figure is shifted left by 10.
    d.m_nTotalKB = c.mb << 10;
    EXPECT_EQ(RowText(d), QString::fromUtf8(c.text)) << c.mb;
  }
}

// What the owner knows the device by follows the size text: the label in
// brackets and the mount point, each when known; the letter still leads.
TEST(StorageRows, LabelAndMountPointFollowTheSize) {
  struct Case {
    const char* label;
    const char* rootPath;
    const char* text;
  };
  const Case cases[] = {
      {"MAPCARD", "/media/me/MAPCARD/", "E: 드라이브 (14.8 GBytes) [MAPCARD] /media/me/MAPCARD"},
      {"", "/media/me/3A1F-0C2B/", "E: 드라이브 (14.8 GBytes) /media/me/3A1F-0C2B"},
      {"지도 카드", "/run/media/me/지도 카드/", "E: 드라이브 (14.8 GBytes) [지도 카드] /run/media/me/지도 카드"},
      {"NOMOUNT", "", "E: 드라이브 (14.8 GBytes) [NOMOUNT]"},
      {"", "/", "E: 드라이브 (14.8 GBytes) /"},
      {"", "", "E: 드라이브 (14.8 GBytes)"},
  };
  for (const Case& c : cases) {
    StorageDrive d;
    d.m_strRoot = QStringLiteral("E:\\");
    d.m_nTotalKB = 15200u << 10;
    d.m_strVolumeLabel = QString::fromUtf8(c.label);
    d.m_strRootPath = QString::fromUtf8(c.rootPath);
    // The mount point loses its trailing slash unless it is the root "/" alone. An empty label
    // adds no brackets, and an empty mount point adds nothing.
    const QString row = RowText(d);
    EXPECT_EQ(row, QString::fromUtf8(c.text));
    DriveMap drives{{u'E', d}};
    // The row with label and mount point added must still lead back to drive E, so a lookup by row
    // cannot depend on the bare size text.
    EXPECT_EQ(DriveOfRow(drives, row), &drives[u'E']) << "the row still names its drive";
  }
}

TEST(StorageRows, HardDiskFirstThenTheDrivesUnlessHardDiskOnly) {
  DriveMap drives;
  for (const char letter : {'F', 'E'}) {
    StorageDrive d;
    d.m_strRoot = QString(QChar(letter)) + QStringLiteral(":\\");
    d.m_nTotalKB = 2048u << 10;
    d.m_strProductName = letter == 'F' ? QStringLiteral("NAVI_A") : QStringLiteral("OTHER");
    drives[char16_t(letter)] = d;
  }
  // F is inserted before E, but the rows come out E then F, following the map's key order, and
  // always after the hard-disk row.
  EXPECT_EQ(BuildRows(drives, false), (QStringList{kHardDiskRow, QStringLiteral("E: 드라이브 ( 2.0 GBytes)"),
                                                   QStringLiteral("F: 드라이브 ( 2.0 GBytes)")}));
  // With the hard-disk-only flag set, and likewise with no drives, the list holds just the
  // hard-disk row.
  EXPECT_EQ(BuildRows(drives, true), QStringList{kHardDiskRow});
  EXPECT_EQ(BuildRows({}, false), QStringList{kHardDiskRow});

  // The first drive, a later one with the product's code, the current drive.
  EXPECT_EQ(ChooseRow(drives, nullptr, QStringLiteral("NOPE")), QStringLiteral("E: 드라이브 ( 2.0 GBytes)"));
  // When no drive is current, a drive whose product name matches is chosen over the first drive.
  // If none matches, as with "NOPE", the first drive E is chosen.
  EXPECT_EQ(ChooseRow(drives, nullptr, QStringLiteral("NAVI_A")), QStringLiteral("F: 드라이브 ( 2.0 GBytes)"));
  // A current drive wins over a drive that matches the product name.
  EXPECT_EQ(ChooseRow(drives, &drives[u'E'], QStringLiteral("NAVI_A")), QStringLiteral("E: 드라이브 ( 2.0 GBytes)"));
  EXPECT_EQ(ChooseRow({}, nullptr, QString()), kHardDiskRow);

  EXPECT_EQ(DriveOfRow(drives, QStringLiteral("F: 드라이브 ( 2.0 GBytes)")), &drives[u'F']);
  // Only drive rows map back to a drive: the hard-disk row and a row naming an unknown letter G
  // both give null.
  EXPECT_EQ(DriveOfRow(drives, kHardDiskRow), nullptr);
  EXPECT_EQ(DriveOfRow(drives, QStringLiteral("G: 드라이브")), nullptr);
  EXPECT_EQ(DriveAt(drives, 0), &drives[u'E']);
  EXPECT_EQ(DriveAt(drives, 1), &drives[u'F']);
  // DriveAt counts in key order, so index 0 is E and index 1 is F; a negative or too-large index
  // gives null.
  EXPECT_EQ(DriveAt(drives, -1), nullptr);
  EXPECT_EQ(DriveAt(drives, 2), nullptr);
}

// A row too long for the list keeps its letter and size and shortens its
// mount point in the middle, so that the mount point's end shows; rows that
// fit stay whole, and a row without a mount point is cut at its end.
TEST_F(WizardTest, LongRowsShortenTheMountPointInTheMiddle) {
  // Every room and expected width is measured with this same font, so the cases hold whatever size
  // the font has on the machine.
  const QFontMetrics metrics(UiCellFont(16));
  const QString ellipsis(QChar(0x2026));
  const QString size = QStringLiteral("E: 드라이브 ( 2.0 GBytes) ");
  const int sizeWidth = metrics.horizontalAdvance(size);
  struct Case {
    const char* what;
    QString row;
    int room;
    QString start;  // what the shown text starts with
    QString end;    // and ends with
    bool shortened;
  };
  const QString demo = size + QStringLiteral("/tmp/kv-run.Ab12Cd/card");
  const QString labelled = size + QStringLiteral("[MAPCARD] /run/media/someone/MAPCARD");
  // A room exactly as wide as the row leaves the row whole. The narrower rooms are sized to fit
  // exactly the expected short form after the size text.
  const Case cases[] = {
      {"fits", demo, metrics.horizontalAdvance(demo), demo, demo, false},
      {"the last folder whole after the start", demo, sizeWidth + metrics.horizontalAdvance(QStringLiteral("/tmp/…/card")),
       size + QStringLiteral("/tmp"), ellipsis + QStringLiteral("/card"), true},
      {"only the last folder", demo, sizeWidth + metrics.horizontalAdvance(QStringLiteral("/…/card")),
       size + u'/', ellipsis + QStringLiteral("/card"), true},
      {"the end of the last folder", labelled,
       metrics.horizontalAdvance(size + QStringLiteral("[MAPCARD] ") + ellipsis + QStringLiteral("CARD")),
       size + QStringLiteral("[MAPCARD] ") + ellipsis, QStringLiteral("ARD"), true},
      {"no mount point: cut at the end", size + QStringLiteral("[A VERY LONG LABEL OF A CARD]"), sizeWidth + 30, size,
       ellipsis, true},
      {"no room after the size: cut at the end", demo, sizeWidth - 20, QStringLiteral("E: "), ellipsis, true},
  };
  // In every case the shown text must fit the room, and it holds exactly one ellipsis if and only
  // if it was shortened.
  for (const Case& c : cases) {
    const QString shown = ShortRowText(c.row, metrics, c.room);
    EXPECT_LE(metrics.horizontalAdvance(shown), c.room) << c.what;
    EXPECT_TRUE(shown.startsWith(c.start)) << c.what << ": " << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(c.end)) << c.what << ": " << shown.toStdString();
    EXPECT_EQ(shown != c.row, c.shortened) << c.what;
    EXPECT_EQ(shown.count(ellipsis), c.shortened ? 1 : 0) << c.what;
  }
}

// The version-file check: sizes, the four tolerated names, "*" lines, names
// that would leave the folder.
TEST_F(WizardTest, VersionFileCheckCases) {
  // Each case's files are laid out under "place", and the ".ver" file is written into that same
  // folder.
  const QString base = tmp.filePath(QStringLiteral("place"));
  const QString ver = base + QStringLiteral("/NAVI_A.ver");
  struct Case {
    const char* name;
    QByteArray lines;
    std::function<void()> arrange;
    FilesCheck expected;
  };
  // The written file holds size bytes of 'x', so its size alone decides whether it matches.
  const auto write = [&](const char* rel, int size) {
    wiztest::WriteFile(base + QLatin1Char('/') + QString::fromUtf8(rel), QByteArray(size, 'x'));
  };
  const Case cases[] = {
      {"all present", "Map|MAP.exe|1|0\r\nData|poi.dat|1|0\r\n", [&] { write("Map/MAP.exe", 40); write("Data/poi.dat", 30); },
       FilesCheck::Complete},
      {"wrong size", "Map|MAP.exe|1|0\r\nData|poi.dat|1|0\r\n", [&] { write("Map/MAP.exe", 40); write("Data/poi.dat", 29); },
       FilesCheck::Wrong},
      {"MAP.exe missing is tolerated", "Map|MAP.exe|1|0\r\nData|poi.dat|1|0\r\n", [&] { write("Data/poi.dat", 30); },
       FilesCheck::Complete},
      {"another file missing", "Map|MAP.exe|1|0\r\nData|poi.dat|1|0\r\n", [&] { write("Map/MAP.exe", 40); },
       FilesCheck::Wrong},
      {"case of the card's names", "map|map.EXE|1|0\r\ndata|POI.dat|1|0\r\n",
       [&] { write("MAP/Map.exe", 40); write("DATA/poi.DAT", 30); }, FilesCheck::Complete},
      {"folder * skipped, blank lines", "*|poi.dat|1|0\r\n\r\n\n", [] {}, FilesCheck::Complete},
      // A folder of the place that is a link out of it: its files count as
      // wrong even with their sizes, tolerated names included.
      {"folder linked out of the place", "Map|MAP.exe|1|0\r\nData|poi.dat|1|0\r\n",
       [&] {
         // Data is made a link to a folder outside the place, and that folder holds a poi.dat of
         // the right size, which still counts as Wrong.
         write("Map/MAP.exe", 40);
         wiztest::WriteFile(tmp.filePath(QStringLiteral("elsewhere/poi.dat")), QByteArray(30, 'x'));
         QFile::link(tmp.filePath(QStringLiteral("elsewhere")), base + QStringLiteral("/Data"));
       },
       FilesCheck::Wrong},
      {"tolerated name behind a link out of the place", "Map|MAP.exe|1|0\r\n",
       [&] {
         QDir().mkpath(base);
         QDir().mkpath(tmp.filePath(QStringLiteral("elsewhere")));
         // MAP.exe may be missing only in a real folder of the place: behind a link out of the
         // place, its absence counts as Wrong.
         QFile::link(tmp.filePath(QStringLiteral("elsewhere")), base + QStringLiteral("/Map"));
       },
       FilesCheck::Wrong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The place is emptied before each case, links included, so files or links from one case
    // cannot carry over into the next.
    QDir(base).removeRecursively();
    c.arrange();
    // The version file is written after the case has laid out its files. Its header line always
    // comes first, ahead of the case's own lines.
    wiztest::WriteFile(ver, QByteArray("*|2310|5|NAVI_A|U1|1|0|1\r\n") + c.lines);
    EXPECT_EQ(CheckFiles(ver, *product, base), c.expected);
  }
  // A listed package file whose folder would leave the place counts as wrong,
  // even when a file of that size lies there.
  {
    PackageFile f;
    f.m_strFolder = QStringLiteral("../outside");
    f.m_strFileName = QStringLiteral("x.bin");
    f.m_nFileSize = 4;
    product->m_listFile.push_back(f);
  }
  // x.bin has exactly the 4 bytes the package file lists, so only its folder, which leaves the
  // place, makes the result Wrong.
  wiztest::WriteFile(tmp.filePath(QStringLiteral("outside/x.bin")), "abcd");
  wiztest::WriteFile(ver, QByteArray("*|2310|5|NAVI_A|U1|1|0|1\r\n../outside|x.bin|1|0\r\n"));
  EXPECT_EQ(CheckFiles(ver, *product, base), FilesCheck::Wrong);
  // A version file that does not exist is reported as NoVerFile, not as Wrong.
  EXPECT_EQ(CheckFiles(base + QStringLiteral("/none.ver"), *product, base), FilesCheck::NoVerFile);
}

TEST_F(WizardTest, NewestMapOnTheCardAndOnTheHardDisk) {
  // The card's size is given in KB, so 4 << 20 KB is 4 GiB.
  StorageDrive& card = AddDrive(QChar('E'), 4u << 20);
  card.m_strProductName = QStringLiteral("NAVI_A");
  card.m_nMapVersion = 2310;
  card.m_nCameraVersion = 5;
  card.m_nComplete = 1;
  WriteVerFileWithFiles(card.m_strCardFolder, 1);
  // On the card, the newest map needs the matching product name and map version, the complete flag
  // at 1, and no active job. Each of those is then broken in turn, and put back before the next
  // check.
  EXPECT_TRUE(NewestMapPresent(*product, &card, frame->m_strDataPath));
  card.m_nComplete = 0;
  EXPECT_FALSE(NewestMapPresent(*product, &card, frame->m_strDataPath)) << "the last copy did not end";
  card.m_nComplete = 1;
  card.m_nMapVersion = 2300;
  EXPECT_FALSE(NewestMapPresent(*product, &card, frame->m_strDataPath)) << "an older map";
  card.m_nMapVersion = 2310;
  product->m_bJobActive = 1;
  EXPECT_FALSE(NewestMapPresent(*product, &card, frame->m_strDataPath)) << "a job of the product has begun";
  product->m_bJobActive = 0;

  // On the hard disk, the package lies in a folder named for the product under the data path.
  const QString pc = frame->m_strDataPath + QStringLiteral("NAVI_A");
  EXPECT_FALSE(NewestMapPresent(*product, nullptr, frame->m_strDataPath)) << "no version file";
  EXPECT_FALSE(PackageReady(*product, frame->m_strDataPath));
  // The second argument is the header flag. With 0, the newest-map check fails while the package
  // check still passes, because the package check reads only the file lines.
  WriteVerFileWithFiles(pc, 0);
  EXPECT_FALSE(NewestMapPresent(*product, nullptr, frame->m_strDataPath)) << "header flag 0";
  EXPECT_TRUE(PackageReady(*product, frame->m_strDataPath)) << "the package check reads no header";
  WriteVerFileWithFiles(pc, 1);
  EXPECT_TRUE(NewestMapPresent(*product, nullptr, frame->m_strDataPath));
  // With one listed file gone, both checks fail again.
  QFile::remove(pc + QStringLiteral("/Data/poi.dat"));
  EXPECT_FALSE(NewestMapPresent(*product, nullptr, frame->m_strDataPath));
  EXPECT_FALSE(PackageReady(*product, frame->m_strDataPath));
}

}  // namespace

}  // namespace storage_choice
