// Completing product records from their descriptions on a loopback update
// host: type and grade, catalogue values, size sums, pair merge, failures.
#include "server/ProductInf.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QStringList>

#include <mutex>
#include <vector>

#include "platform/TextCodec.h"
#include "testing/RefServer.h"

namespace {

QString FileSection(const QString& name, qint64 size, const QString& extra = {}) {
  // The header "[FILE_]" has no number. Any extra lines, such as a DEST_PATH, go in before the
  // closing '#'.
  return QStringLiteral("[FILE_]\r\nAG_FILENAME = \"%1\"\r\nAG_FILESIZE = \"%2\"\r\n%3#\r\n").arg(name).arg(size).arg(extra);
}

PackageExtraEntry Line(int type, const QString& pattern, const QString& caption, int minimal, int grade, int full) {
  PackageExtraEntry e;
  e.m_nProductType = type;
  e.m_strPattern = pattern;
  e.m_strCaption = caption;
  // The fixed 7 lets tests tell a file that matched a catalogue line from one left at the default
  // of 255.
  e.m_nCatalogField1 = 7;
  e.m_nCatalogField2 = 0;
  e.m_bAlways = 0;
  e.m_bMinimalSet = minimal;
  e.m_nGrade = grade;
  e.m_bFullSet = full;
  return e;
}

class ReadProductInfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_server.Start()) << m_server.ErrorText().toStdString();
    m_server.Route("GET", QRegularExpression("/inf/(.*)"), [this](const RecordedRequest& r, Reply& reply) {
      // The lock guards m_descriptions, which Describe and the test body also change.
      std::lock_guard lock(m_mutex);
      // mid(5) strips "/inf/", so a request for "/inf/A.inf" looks up "A.inf". Unknown names get
      // 404, which the reader treats as a missing description.
      const QString name = r.PathText().mid(5);
      if (!m_descriptions.contains(name)) {
        reply.status = 404;
        return;
      }
      // Bodies are served in CP949, so the Korean captions and names pass through that encoding.
      reply.SetBody(TextCodec::ToCp949(m_descriptions.value(name)), "text/plain");
    });
    // No update host is set; each record's own m_strInfBaseUrl tells the reader where to fetch.
    m_settings.extraCaFile = m_server.CaFile();
  }

  void Describe(const QString& code, const QString& packageType, const QStringList& sections,
                const QString& productLines = {}) {
    std::lock_guard lock(m_mutex);
    // Each description is a PACKAGE_TYPE line, then the product-wide lines, then the sections,
    // then "# END".
    m_descriptions[code + ".inf"] =
        QStringLiteral("PACKAGE_TYPE = \"%1\"\r\n").arg(packageType) + productLines + sections.join(QString()) + "# END\r\n";
  }

  ProductRecord& Add(const QString& code, const QString& caption = {}) {
    ProductRecord r;
    r.m_strProductCode = code;
    r.m_strCarName = caption;
    r.m_strInfBaseUrl = QStringLiteral("http://127.0.0.1:%1/inf").arg(m_server.HttpPort());
    r.m_nType = kReplyTypeGrade.type;
    r.m_nGrade = kReplyTypeGrade.grade;
    m_list.push_back(r);
    return m_list.back();
  }

  // A fresh ProductInfo is used on every call, so nothing from an earlier call's working state is
  // reused. stopValue is handed to the reader through the atomic.
  BOOL Read(int stopValue = 0) {
    std::atomic<int> stop{stopValue};
    ProductInfo info;
    return ReadProductInf(&info, &stop, &m_list, &m_extras, m_settings);
  }

  static std::vector<const PackageFile*> Files(const ProductRecord& r) {
    std::vector<const PackageFile*> out;
    for (const PackageFile& f : r.m_listFile) out.push_back(&f);
    return out;
  }

  RefServer m_server;
  ServerSettings m_settings;
  std::mutex m_mutex;
  QMap<QString, QString> m_descriptions;
  ProductList m_list;
  std::list<PackageExtraEntry> m_extras;
};

TEST_F(ReadProductInfTest, PackageTypeGivesTypeAndGrade) {
  struct Case {
    const char* packageType;
    int type;
    int grade;
  } cases[] = {
      {"ROLO_v4", 1, 1}, {"rolo_V4", 1, 1},    {"rolo_v5", 8, 1}, {"ROLO_3D", 1, 3},
      {"FENNI_LOW", 2, 1}, {"fenni_high", 2, 2}, {"other", 1, 2},  {"", 1, 2},
  };
  for (const Case& c : cases) {
    // Each case gets its own code, "P_" plus the package type, so even the empty type has a
    // description to fetch.
    Describe(QStringLiteral("P_%1").arg(c.packageType), c.packageType, {FileSection("a.bin", 1)});
    Add(QStringLiteral("P_%1").arg(c.packageType));
  }
  // Package types are matched regardless of case, and unknown or empty types give type 1 with
  // grade 2.
  ASSERT_TRUE(Read());
  auto it = m_list.begin();
  for (const Case& c : cases) {
    EXPECT_EQ(it->m_nType, c.type) << c.packageType;
    EXPECT_EQ(it->m_nGrade, c.grade) << c.packageType;
    EXPECT_EQ(it->m_bDescMissing, 0);
    ++it;
  }
}

TEST_F(ReadProductInfTest, CatalogueLinesGoToFilesInOrder) {
  const QStringList xyz{FileSection("x", 100), FileSection("y", 20), FileSection("z", 3)};
  Describe("LINES", "ROLO_v4", xyz);
  Describe("STAR", "ROLO_v4", xyz);
  Describe("EMPTY", "ROLO_v4",
           {FileSection("Install_Rolo.exe", 1), FileSection("x", 100), FileSection("ROLOSETUP.TXT", 2)});
  ProductRecord& lines = Add("LINES");
  // This first read uses no catalogue.
  ASSERT_TRUE(Read());
  // No catalogue: every file keeps the defaults, the installer files stay.
  // (Read again below with catalogues.)
  EXPECT_EQ(lines.m_listFile.size(), 3u);

  m_list.clear();
  // The type-2 line is ignored for a ROLO_v4 product. z matches no line and gets the default
  // caption, field 255 and the always flag, so it counts in every sum.
  m_extras = {Line(2, "x", "other type", 1, 1, 1), Line(1, "x", "A", 1, 0, 0), Line(1, "y", "B", 0, 1, 1)};
  ProductRecord& first = Add("LINES");
  ASSERT_TRUE(Read());
  auto files = Files(first);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]->m_strFileName, "x");
  EXPECT_EQ(files[0]->m_strCaption, "A");
  EXPECT_EQ(files[0]->m_nCatalogField1, 7);
  EXPECT_EQ(files[1]->m_strFileName, "y");
  EXPECT_EQ(files[1]->m_strCaption, "B");
  EXPECT_EQ(files[2]->m_strFileName, "z");
  EXPECT_EQ(files[2]->m_strCaption, "알수없음");
  EXPECT_EQ(files[2]->m_nCatalogField1, 255);
  EXPECT_EQ(files[2]->m_bAlways, 1);
  // Sums: minimal x + z, full y + z, grade (type 1: any code but 0) y + z.
  EXPECT_EQ(first.m_nMinimalSize, 103u);
  EXPECT_EQ(first.m_nFullSize, 23u);
  EXPECT_EQ(first.m_nGradeSize, 23u);

  m_list.clear();
  // "*" matches every file and the first matching line wins, so y gets "all" rather than "never".
  // The full sum is 100 + 20 + 3 = 123 and the minimal sum is 0.
  m_extras = {Line(1, "*", "all", 0, 0, 1), Line(1, "y", "never", 1, 1, 1)};
  ProductRecord& star = Add("STAR");
  ProductRecord& installers = Add("EMPTY");
  ASSERT_TRUE(Read());
  files = Files(star);
  ASSERT_EQ(files.size(), 3u);
  for (const PackageFile* f : files) EXPECT_EQ(f->m_strCaption, "all");
  EXPECT_EQ(star.m_nFullSize, 123u);
  EXPECT_EQ(star.m_nMinimalSize, 0u);
  // A walk drops the installer files it reaches; "rolosetup.txt" sets theme 2.
  files = Files(installers);
  // The installer names are matched regardless of case, and finding the setup text sets theme 2
  // where star keeps theme 1.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]->m_strFileName, "x");
  EXPECT_EQ(installers.m_nTheme, 2);
  EXPECT_EQ(star.m_nTheme, 1);
}

TEST_F(ReadProductInfTest, EmptyCatalogueKeepsInstallerFiles) {
  Describe("EMPTY", "FENNI_LOW", {FileSection("Install_Rolo.exe", 1), FileSection("rolosetup.txt", 2)});
  ProductRecord& r = Add("EMPTY");
  ASSERT_TRUE(Read());
  auto files = Files(r);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]->m_strCaption, "알수없음");
  // With no catalogue, the installer files stay and count in every sum: 1 + 2 = 3.
  EXPECT_EQ(r.m_nMinimalSize, 3u);
  EXPECT_EQ(r.m_nGradeSize, 3u);
  EXPECT_EQ(r.m_nFullSize, 3u);
}

TEST_F(ReadProductInfTest, GradeSumFollowsTheProductGrade) {
  // Grade codes 1, 2, 3 of 1, 10, 100 bytes.
  const QStringList files{FileSection("a", 1), FileSection("b", 10), FileSection("c", 100)};
  m_extras = {Line(2, "a", "a", 0, 1, 0), Line(2, "b", "b", 0, 2, 0), Line(2, "c", "c", 0, 3, 0),
              Line(8, "a", "a", 0, 1, 0), Line(8, "b", "b", 0, 2, 0), Line(8, "c", "c", 0, 3, 0)};
  Describe("LOW", "FENNI_LOW", files);
  Describe("HIGH", "FENNI_HIGH", files);
  Describe("UNIT", "rolo_v5", files);
  ProductRecord& low = Add("LOW");
  ProductRecord& high = Add("HIGH");
  ProductRecord& unit = Add("UNIT");
  ASSERT_TRUE(Read());
  // FENNI_LOW (grade 1) counts codes 1 and 2, giving 1 + 10 = 11. FENNI_HIGH (grade 2) counts
  // codes 1 and 3, giving 1 + 100 = 101.
  EXPECT_EQ(low.m_nGradeSize, 11u);
  EXPECT_EQ(high.m_nGradeSize, 101u);
  EXPECT_EQ(unit.m_nGradeSize, 11u);  // grade 1: codes 1 and 2, whatever the type
}

TEST_F(ReadProductInfTest, ProductWideKeys) {
  Describe("PDA1", "ROLO_v4", {FileSection("a", 1)},
           "NOTIFY_URL = \"http://n.example:81/x\"\r\nENABLE_AUTOSTART_QRDINSTALLER = \"1\"\r\n"
           "MODEL_CAPTION = \"휴대용 내비\"\r\n");
  Describe("CAR1", "ROLO_v4", {FileSection("a", 1)},
           "ENABLE_AUTOSTART_QRDINSTALLER = \"11\"\r\nMODEL_CAPTION = \"unused\"\r\n");
  ProductRecord& pda = Add("PDA1", "old");
  pda.m_strModel = "PDA";
  ProductRecord& car = Add("CAR1", "쏘렌토");
  ASSERT_TRUE(Read());
  EXPECT_EQ(pda.m_strNotifyUrl, "http://n.example:81/x");
  EXPECT_EQ(pda.m_bAutoStartInstaller, 1);
  // Only the record whose model is "PDA" takes MODEL_CAPTION as its car name. An autostart value
  // of "11" does not turn autostart on.
  EXPECT_EQ(pda.m_strCarName, "휴대용 내비");
  EXPECT_EQ(car.m_bAutoStartInstaller, 0);
  EXPECT_EQ(car.m_strCarName, "쏘렌토");
}

TEST_F(ReadProductInfTest, MissingOrRefusedDescriptionMarksOnlyThatProduct) {
  Describe("GOOD", "FENNI_LOW", {FileSection("a", 5)});
  Describe("HOSTILE", "FENNI_LOW", {FileSection("a", 5), FileSection("b", 5, "DEST_PATH = \"..\\..\\..\\etc\"\r\n")});
  ProductRecord& missing = Add("NOPE");
  ProductRecord& hostile = Add("HOSTILE");
  ProductRecord& good = Add("GOOD");
  ProductRecord& badBase = Add("GOOD");
  badBase.m_strInfBaseUrl = "file:///etc";
  ASSERT_TRUE(Read());
  // A 404, a refused description and a non-http base URL each mark only their own record: type 8,
  // grade 1, no files and zero sizes. The GOOD record with the same code but a normal base URL is
  // unaffected.
  for (ProductRecord* r : {&missing, &hostile, &badBase}) {
    EXPECT_EQ(r->m_bDescMissing, 1);
    EXPECT_EQ(r->m_nType, 8);
    EXPECT_EQ(r->m_nGrade, 1);
    EXPECT_TRUE(r->m_listFile.empty());
    EXPECT_EQ(r->m_nFullSize, 0u);
  }
  EXPECT_EQ(good.m_bDescMissing, 0);
  EXPECT_EQ(good.m_nType, 2);
  EXPECT_EQ(good.m_listFile.size(), 1u);
}

TEST_F(ReadProductInfTest, PairMergeCarriesBothPackages) {
  Describe("A", "rolo_v5", {FileSection("map.bin", 1000)});
  Describe("B", "rolo_v5", {FileSection("sw.bin", 10), FileSection("cfg.ini", 1)});
  ProductRecord& a = Add("A", "Q9");
  a.m_nPairKind = 1;
  a.m_strPairCode = "B";
  a.m_strUnitCode = "first";
  a.m_nMapVersion = 5;
  a.m_nCameraVersion = 9;
  a.m_nCopyCount = 1;
  a.m_nDownloadTotal = 100;
  // A same-code second package of another vehicle is not merged.
  ProductRecord& other = Add("B", "other car");
  other.m_nPairKind = 2;
  ProductRecord& b = Add("B", "Q9");
  b.m_nPairKind = 2;
  b.m_strUnitCode = "second";
  b.m_nMapVersion = 7;
  b.m_nCameraVersion = 3;
  b.m_nCopyCount = 2;
  b.m_nDownloadTotal = 50;
  b.m_nResumeBytes = 4;
  m_extras = {Line(8, "*", "nav", 1, 1, 1)};
  // Describing B again replaces its earlier description, adding the autostart line that the merged
  // record must show.
  Describe("B", "rolo_v5", {FileSection("sw.bin", 10), FileSection("cfg.ini", 1)},
           "ENABLE_AUTOSTART_QRDINSTALLER = \"1\"\r\n");
  ASSERT_TRUE(Read());
  EXPECT_EQ(m_list.size(), 3u);  // the second record stays
  const auto files = Files(a);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]->m_strFileName, "map.bin");
  EXPECT_EQ(files[1]->m_strFileName, "sw.bin");
  EXPECT_EQ(files[2]->m_strFileName, "cfg.ini");
  // Files are appended first package first, giving 1000 + 10 + 1 = 1011 in every sum. Copy counts
  // and download totals add: 1 + 2 = 3 and 100 + 50 = 150.
  EXPECT_EQ(a.m_nFullSize, 1011u);
  EXPECT_EQ(a.m_nMinimalSize, 1011u);
  EXPECT_EQ(a.m_nGradeSize, 1011u);
  EXPECT_EQ(a.m_nMapVersion, 7);
  EXPECT_EQ(a.m_nCameraVersion, 9);
  EXPECT_EQ(a.m_strUnitCode, "second");
  EXPECT_EQ(a.m_nCopyCount, 3);
  EXPECT_EQ(a.m_nDownloadTotal, 150u);
  EXPECT_EQ(a.m_nResumeBytes, 4u);
  EXPECT_EQ(a.m_bAutoStartInstaller, 1);
  EXPECT_EQ(a.m_bDescMissing, 0);
  // The second record stays in the list with only its own two files.
  EXPECT_EQ(b.m_listFile.size(), 2u);

  // A second package whose description is missing marks the pair.
  m_list.clear();
  ProductRecord& a2 = Add("A", "Q9");
  a2.m_nPairKind = 1;
  a2.m_strPairCode = "C";
  ProductRecord& c = Add("C", "Q9");
  c.m_nPairKind = 2;
  ASSERT_TRUE(Read());
  EXPECT_EQ(c.m_bDescMissing, 1);
  // C has no description, so the pair is marked missing while a2 keeps its own single file.
  EXPECT_EQ(a2.m_bDescMissing, 1);
  EXPECT_EQ(a2.m_listFile.size(), 1u);
}

// Reading the same list again gives the same records, also when the first
// package's description is missing the second time: nothing of the earlier
// reading (files, sums) stays behind to be merged twice.
TEST_F(ReadProductInfTest, ReadingAgainGivesTheSameRecords) {
  Describe("A", "rolo_v5", {FileSection("map.bin", 1000)});
  Describe("B", "rolo_v5", {FileSection("sw.bin", 10)});
  ProductRecord& a = Add("A", "Q9");
  a.m_nPairKind = 1;
  a.m_strPairCode = "B";
  ProductRecord& b = Add("B", "Q9");
  b.m_nPairKind = 2;
  ASSERT_TRUE(Read());
  ASSERT_EQ(a.m_listFile.size(), 2u);
  EXPECT_EQ(a.m_nFullSize, 1010u);

  ASSERT_TRUE(Read());
  EXPECT_EQ(a.m_listFile.size(), 2u);
  EXPECT_EQ(a.m_nFullSize, 1010u);
  EXPECT_EQ(b.m_listFile.size(), 1u);

  // The first package's description is gone now: only the second's files.
  {
    std::lock_guard lock(m_mutex);
    // Removing A's description makes its next fetch return 404. Two passes show that its files and
    // sums do not pile up from one read to the next.
    m_descriptions.remove("A.inf");
  }
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_TRUE(Read());
    EXPECT_EQ(a.m_bDescMissing, 1);
    const auto files = Files(a);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]->m_strFileName, "sw.bin");
    EXPECT_EQ(a.m_nFullSize, 10u);
    EXPECT_EQ(a.m_nMinimalSize, 10u);
    EXPECT_EQ(a.m_nGradeSize, 10u);
  }
}

TEST_F(ReadProductInfTest, StopFlagAndEmptyList) {
  // An empty list makes the reader return false.
  EXPECT_FALSE(Read());  // empty list
  Describe("A", "ROLO_v4", {FileSection("a", 1)});
  ProductRecord& r = Add("A");
  // A stop value of 1 returns false before any request reaches the server and leaves the record
  // without files.
  EXPECT_FALSE(Read(1));
  EXPECT_TRUE(r.m_listFile.empty());
  EXPECT_TRUE(m_server.Requests().isEmpty());
  // Only the value 1 stops the reader.
  EXPECT_TRUE(Read(2));
  EXPECT_EQ(r.m_listFile.size(), 1u);
}

}  // namespace
