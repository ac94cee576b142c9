// The registration check, descriptions and version file against the
// reference servers' sample catalogue: members with several products, guest
// brand catalogues, and packages that download and extract as described.
#include "testing/SampleCatalog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <map>

#include "common/WebPost.h"
#include "model/PackageCatalog.h"
#include "engine/zip/ZipReader.h"
#include "server/MemberRegist.h"
#include "server/VersionInfo.h"
#include "testing/RefServer.h"
#include "testing/fixtures/ZipFixtures.h"

namespace {

// Builds a path under the compile-time KV_TEST_SOURCE_DIR, so the package description is read from
// the checked-in sources whatever the working directory is.
QString SourceFile(const QString& relative) {
  return QStringLiteral(KV_TEST_SOURCE_DIR) + u'/' + relative;
}

// One reference server and one installed catalogue are shared by every test of the suite. Each
// test gets its own local temporary folder, settings and empty output containers, so results from
// one test cannot leak into the next.
class SampleCatalogTest : public ::testing::Test {
 protected:
  // Install publishes into the running server, so Start must come first. A failed ASSERT returns
  // early, but all three objects already exist, so TearDownTestSuite can still delete them.
  static void SetUpTestSuite() {
    s_server = new RefServer;
    s_dir = new QTemporaryDir;
    s_catalog = new SampleCatalog;
    ASSERT_TRUE(s_server->Start()) << s_server->ErrorText().toStdString();
    ASSERT_TRUE(s_catalog->Install(*s_server, s_dir->filePath("served"))) << s_catalog->ErrorText().toStdString();
  }
  // The temporary directory holding the served files is removed last, after the server that serves
  // them is gone.
  static void TearDownTestSuite() {
    delete s_catalog;
    delete s_server;
    delete s_dir;
  }

  // Loads the description entries and extras from the source tree. It then points the member,
  // update and version hosts at the one reference server and adds the server's CA file for its
  // certificate.
  void SetUp() override {
    ASSERT_TRUE(m_local.isValid());
    ASSERT_TRUE(LoadPackageInfo(m_entries, m_extras, SourceFile("res/Info/PackageInfo.txt")));
    m_settings.memberServer = s_server->HostSetting();
    m_settings.updateHost = s_server->HostSetting();
    m_settings.versionHost = s_server->HostSetting();
    m_settings.extraCaFile = s_server->CaFile();
  }

  // Writes the member info, product list and server reply into the fixture members. Products are
  // stored under the per-test local folder; the trailing slash is part of the folder argument.
  BOOL Check(const QString& id, const QString& brand, const QString& password) {
    return CheckMemberRegist(&m_info, nullptr, &m_list, &m_extras, id, brand, password,
                             m_local.filePath("Product") + "/", &m_serverReply, m_settings);
  }

  // The pointers point into m_list and stay valid only until m_list is changed. On a duplicate
  // code, emplace keeps the first record, so the map's size counts distinct codes.
  std::map<QString, const ProductRecord*> ByCode() const {
    std::map<QString, const ProductRecord*> out;
    for (const ProductRecord& r : m_list) out.emplace(r.m_strProductCode, &r);
    return out;
  }

  // The record's files equal what the catalogue built, in description order.
  static void ExpectFilesAsBuilt(const ProductRecord& record, const SampleProduct& product) {
    std::vector<const PackageFile*> files;
    for (const PackageFile& f : record.m_listFile) files.push_back(&f);
    std::vector<const PackageBuilder::BuiltPackage*> built;
    for (const auto& b : product.files) {
      // rolosetup.txt is built into the package but never reaches a record's file list, so it is
      // dropped before the comparison by index.
      if (b.fileName.compare("rolosetup.txt", Qt::CaseInsensitive) != 0) built.push_back(&b);
    }
    // The sizes must match before indexing, or built[i] could run past the end.
    ASSERT_EQ(files.size(), built.size()) << product.code.toStdString();
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(built[i]->fileName.toStdString());
      EXPECT_EQ(files[i]->m_strFileName, built[i]->fileName);
      EXPECT_EQ(files[i]->m_nFileSize, built[i]->fileSize);
      // The record keeps its CRC in an atomic; it is loaded and cast to the built package's
      // unsigned 32-bit type before comparing.
      EXPECT_EQ(quint32(files[i]->m_nCrc.load()), built[i]->crc);
      EXPECT_EQ(files[i]->m_nZipSize, built[i]->zipSize);
      EXPECT_EQ(files[i]->m_nNumSpan, built[i]->numSpan);
      EXPECT_EQ(files[i]->m_strZipName, built[i]->zipName);
      EXPECT_EQ(files[i]->m_strFolder, built[i]->destPath);
      EXPECT_EQ(files[i]->m_nServerVer, built[i]->version);
      EXPECT_FALSE(files[i]->m_strCaption.isEmpty());
    }
  }

  // Created once in SetUpTestSuite, so tests only read the catalogue and never change what is
  // served.
  static RefServer* s_server;
  static QTemporaryDir* s_dir;
  static SampleCatalog* s_catalog;

  // Fresh per test and removed with the fixture, so downloads of one test never satisfy another.
  QTemporaryDir m_local;
  ServerSettings m_settings;
  std::list<PackageEntry> m_entries;
  std::list<PackageExtraEntry> m_extras;
  MemberInfo m_info;
  ProductList m_list;
  QStringList m_serverReply;
};

RefServer* SampleCatalogTest::s_server = nullptr;
QTemporaryDir* SampleCatalogTest::s_dir = nullptr;
SampleCatalog* SampleCatalogTest::s_catalog = nullptr;

TEST_F(SampleCatalogTest, MemberWithSeveralProducts) {
  // The sample member holds two products of brand OV, and the check is made under that brand.
  const SampleMember* member = s_catalog->Member("orvane01");
  ASSERT_NE(member, nullptr);
  ASSERT_TRUE(Check(member->id, "OV", member->password)) << m_info.GetResultMessage().toStdString();
  EXPECT_EQ(m_info.m_nResult, 200);
  EXPECT_EQ(m_info.GetMemberName(), "김서연");
  EXPECT_TRUE(m_info.m_strUserKey.startsWith('O'));
  auto records = ByCode();
  ASSERT_EQ(records.size(), 2u);

  const ProductRecord& rolo = *records.at("OV_K7_ROLO");
  EXPECT_EQ(rolo.m_nType, 1);
  EXPECT_EQ(rolo.m_nGrade, 1);
  EXPECT_EQ(rolo.m_nTheme, 1);
  EXPECT_EQ(rolo.m_bDescMissing, 0);
  EXPECT_EQ(rolo.m_strCarName, "K7 프리미어");
  EXPECT_EQ(rolo.m_strCarCode, "042");
  EXPECT_EQ(rolo.m_strMedium, "SD카드");
  EXPECT_EQ(rolo.m_strUnitCode, "RL.KOR.1042");
  // The notice address is derived from the catalogue's update base plus the product code.
  EXPECT_EQ(rolo.m_strNotifyUrl, s_catalog->UpdateBaseUrl() + "/Notice/OV_K7_ROLO.html");
  ExpectFilesAsBuilt(rolo, *s_catalog->Product("OV_K7_ROLO"));
  // The catalogue's lines of type 1 in order, then "부가 데이터" for the rest.
  EXPECT_EQ(rolo.m_listFile.front().m_strCaption, "전국 지도");
  EXPECT_EQ(rolo.m_listFile.back().m_strFileName, "공지사항.txt");
  EXPECT_EQ(rolo.m_listFile.back().m_strCaption, "부가 데이터");
  EXPECT_GT(rolo.m_nFullSize, 0u);
  EXPECT_TRUE(QFileInfo(rolo.m_strPicture).isFile());
  EXPECT_TRUE(QFileInfo(rolo.m_strNaviPicture).isFile());
  EXPECT_TRUE(rolo.m_strNaviPicture.contains("/navi/"));
  // The shown picture must be a real image file: its first eight bytes are compared with the PNG
  // signature.
  EXPECT_EQ(ZipFixtures::ReadFile(rolo.m_strPicture).left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));

  const ProductRecord& fenni = *records.at("OV_S3_FENNI");
  EXPECT_EQ(fenni.m_nType, 2);
  EXPECT_EQ(fenni.m_nGrade, 2);
  ExpectFilesAsBuilt(fenni, *s_catalog->Product("OV_S3_FENNI"));
  // The server reply lists the unit codes of both products, in the same order as the products.
  EXPECT_EQ(m_serverReply, (QStringList{"RL.KOR.1042", "FN.KOR.2007"}));

  // A wrong password.
  m_list.clear();
  EXPECT_FALSE(Check(member->id, "OV", "wrong"));
  EXPECT_EQ(m_info.m_nResult, 400);
  EXPECT_EQ(m_info.GetResultMessage(), "아이디 또는 비밀번호가 일치하지 않습니다.");
  // An unknown member.
  EXPECT_FALSE(Check("nobody", "OV", "x"));
  // An unknown member gets its own message constant, different from the wrong-password text above.
  EXPECT_EQ(m_info.GetResultMessage(), kMsgNoMember);
}

TEST_F(SampleCatalogTest, MemberAskedForAnotherBrandIsAskedAgain) {
  const SampleMember* member = s_catalog->Member("tavo02");
  ASSERT_NE(member, nullptr);
  // Checked under brand OV, yet the records that arrive are the member's TV products.
  ASSERT_TRUE(Check(member->id, "OV", member->password));
  auto records = ByCode();
  EXPECT_EQ(records.size(), 3u);  // TV_M5_UNIT, TV_Q9_MAP and its second package
  const ProductRecord& q9 = *records.at("TV_Q9_MAP");
  // The map and software records are paired: kind 1 marks the map and kind 2 the software. The
  // map's file list also takes the software file, which gives it two entries.
  EXPECT_EQ(q9.m_nPairKind, 1);
  EXPECT_EQ(q9.m_nType, 8);
  ASSERT_EQ(q9.m_listFile.size(), 2u);  // the map and, merged, the software
  EXPECT_EQ(q9.m_listFile.back().m_strFileName, "NaviApp.bin");
  EXPECT_EQ(records.at("TV_Q9_SW")->m_nPairKind, 2);
  EXPECT_EQ(records.at("TV_Q9_MAP")->m_strCarCode, "234");
}

TEST_F(SampleCatalogTest, GuestBrandCatalogues) {
  // An empty id and password make a guest check: the brand's catalogue comes back with no member
  // name.
  ASSERT_TRUE(Check("", "TV", ""));
  EXPECT_EQ(m_info.GetMemberName(), "");
  EXPECT_EQ(m_list.size(), 3u);

  m_list.clear();
  ASSERT_TRUE(Check("", "CV", ""));  // kind R: the line check answers
  ASSERT_EQ(m_list.size(), 1u);
  const ProductRecord& c9 = m_list.front();
  EXPECT_EQ(c9.m_nType, 1);
  EXPECT_EQ(c9.m_nGrade, 3);
  EXPECT_EQ(c9.m_nTheme, 2);  // rolosetup.txt, which does not reach the file list
  EXPECT_EQ(c9.m_strModelCode, "007_C9");
  EXPECT_EQ(c9.m_strCarCode, "999");
  ExpectFilesAsBuilt(c9, *s_catalog->Product("CV_C9_3D"));
  for (const PackageFile& f : c9.m_listFile) EXPECT_NE(f.m_strFileName, "rolosetup.txt");

  m_list.clear();
  // An unknown brand fails with result 400.
  EXPECT_FALSE(Check("", "XX", ""));
  EXPECT_EQ(m_info.m_nResult, 400);
}

// Every archive of the catalogue downloads under its part names and
// extracts to the described file.
TEST_F(SampleCatalogTest, PackagesDownloadAndExtractAsDescribed) {
  for (const SampleProduct& product : s_catalog->Products()) {
    for (const PackageBuilder::BuiltPackage& file : product.files) {
      SCOPED_TRACE((product.code + "/" + file.fileName).toStdString());
      // Each product downloads into its own folder under the test's local directory.
      const QString folder = m_local.filePath(product.code);
      const QString url = s_catalog->UpdateBaseUrl() + "/Package/" + product.code + "/";
      CWebPOST client;
      client.SetExtraCaFile(s_server->CaFile());
      // a is passed to every DownloadToFile call for this file and is compared with the archive
      // size afterwards, so it sums the bytes over all parts. It starts at zero for each file.
      std::uint64_t a = 0;
      std::uint64_t b = 0;
      // An unspanned file is served as is. Its downloaded CRC is compared directly, with no
      // extraction.
      if (file.numSpan == 0) {
        ASSERT_TRUE(client.DownloadToFile(a, b, url + file.fileName, folder + "/" + file.fileName));
        EXPECT_EQ(PackageBuilder::Crc32(ZipFixtures::ReadFile(folder + "/" + file.fileName)), file.crc);
        continue;
      }
      // The download names, renamed as the download leaves them.
      const QString base = file.zipName.left(file.zipName.lastIndexOf('.'));
      for (int i = 1; i <= file.numSpan; ++i) {
        const QString target = i == file.numSpan ? folder + "/" + file.zipName
                                                 : folder + "/" + base + QStringLiteral(".%1").arg(i - 1, 3, 10, QChar('0'));
        ASSERT_TRUE(client.DownloadToFile(a, b, url + PackageBuilder::PartName(file.zipName, i, file.numSpan), target));
      }
      EXPECT_EQ(qint64(a), file.zipSize);
      ZipReader reader;
      // The reader is opened on the last part, the one named like the archive.
      ASSERT_EQ(reader.Open(folder + "/" + file.zipName), ZipResult::Ok) << reader.ErrorText().toStdString();
      // Never raised, so extraction runs to the end.
      std::atomic<bool> stop{false};
      ASSERT_EQ(reader.ExtractAll(folder + "/out", stop), ZipResult::Ok);
      const QByteArray extracted = ZipFixtures::ReadFile(folder + "/out/" + file.fileName);
      EXPECT_EQ(extracted.size(), file.fileSize);
      EXPECT_EQ(PackageBuilder::Crc32(extracted), file.crc);
    }
  }
}

TEST_F(SampleCatalogTest, VersionFile) {
  ServerVersionInfo info;
  // The version sources are built from the settings, which all point at the reference server.
  ASSERT_TRUE(FetchVersionInfo(&info, DefaultVersionSources(m_settings), m_settings.extraCaFile));
  EXPECT_EQ(info.m_nMapVersion, s_catalog->MapVersion());
  EXPECT_EQ(info.m_nCameraVersion, s_catalog->CameraVersion());
  EXPECT_EQ(info.m_strVer, "2.4.1");
}

TEST_F(SampleCatalogTest, DownloadReportsAreAnswered) {
  CWebPOST client;
  client.SetExtraCaFile(s_server->CaFile());
  DownloadReportFields fields;
  fields.d4 = "OV_K7_ROLO";
  // fields.d4 is expected to arrive as the D4 query parameter of the report request.
  client.GetWithD10(fields, s_server->HostSetting(), "QRD/roloQRDChkDown.mms");
  // Returns the first recorded request whose path matches, or nothing if none arrives within the
  // wait.
  const auto report = s_server->WaitForRequest(
      [](const RecordedRequest& r) { return r.PathText() == "/QRD/roloQRDChkDown.mms"; }, 10000);
  ASSERT_TRUE(report);
  // The report must have gone over TLS.
  EXPECT_TRUE(report->tls);
  EXPECT_EQ(report->Param("D4"), "OV_K7_ROLO");
}

}  // namespace
