// The road of one update, from the member's sign-in to a verified card:
// every file of the product on the card with the server's CRC (folder
// packages equal to their archives' entries), both version files complete,
// the owner's data back on the card and the download report at the server.
#include <gtest/gtest.h>

#include "JobTestSupport.h"
#include "testing/CardCheck.h"

namespace e2e {

namespace {

using card_check::FolderPackageFolders;
using card_check::ServedFile;

enum class Card { kNone, kLineFolder, kUnit, kPlain };

struct RoadCase {
  const char* member;
  const char* product;
  Card card;
  const char* reportPath;
  bool exfat = false;  // the card is a mounted exFAT image, not a folder on the disk
};

void PrintTo(const RoadCase& c, std::ostream* os) {
  *os << c.member << " / " << c.product << (c.exfat ? " on exFAT" : "");
}

class UpdateJob : public JobTest, public ::testing::WithParamInterface<RoadCase> {
 protected:
  // The owner's data on the card (card path -> bytes) and the old package.
  QMap<QString, QByteArray> FillCard(Card card, const QString& code) {
    QMap<QString, QByteArray> owner;
    owner.insert(QStringLiteral("notes.txt"), "the owner's notes");
    owner.insert(QStringLiteral("Photos/내 사진.jpg"), ZipFixtures::RandomBytes(300 * 1024 + 7, 91));
    owner.insert(QStringLiteral("Photos/empty.bin"), QByteArray());
    switch (card) {
      case Card::kLineFolder:
        QDir().mkpath(CardPath(QStringLiteral("ZELO_Ver_Info")));
        owner.insert(QStringLiteral("Vantor_Rolo/BackUp/user.db"), ZipFixtures::RandomBytes(5000, 92));
        // Voice and traffic data of the card folder also go to their places
        // in the line folder.
        owner.insert(QStringLiteral("ZELO_Ver_Info/Data/Wav/Voice1/v1.wav"), ZipFixtures::RandomBytes(7000, 95));
        owner.insert(QStringLiteral("ZELO_Ver_Info/Data/TraInfo/t1.dat"), ZipFixtures::RandomBytes(900, 96));
        m_lineCopies.insert(QStringLiteral("Vantor_Rolo/UserData/MyVoice/Voice1/v1.wav"),
                            owner.value(QStringLiteral("ZELO_Ver_Info/Data/Wav/Voice1/v1.wav")));
        m_lineCopies.insert(QStringLiteral("Vantor_Rolo/Data/TraInfo/t1.dat"),
                            owner.value(QStringLiteral("ZELO_Ver_Info/Data/TraInfo/t1.dat")));
        WriteAll(CardPath(QStringLiteral("Vantor_Rolo/Map/NQ_2GB.DV")), "the old map");
        WriteAll(CardPath(QStringLiteral("ZELO_Ver_Info/") + code + QStringLiteral(".ver")),
                 ("*|2019010100|0|" + code + "|RL.KOR.1042|1|0|1\r\nVantor_Rolo\\Map|NQ_2GB.DV|1|0\r\n").toLatin1());
        break;
      case Card::kUnit:
        owner.insert(QStringLiteral("Data/Wav/Voice1/v1.wav"), ZipFixtures::RandomBytes(70000, 93));
        owner.insert(QStringLiteral("Data/TraInfo/t1.dat"), ZipFixtures::RandomBytes(1000, 94));
        WriteAll(CardPath(QStringLiteral("Navi/Config.ini")), "[old]\r\n");
        break;
      case Card::kPlain:
      case Card::kNone: break;
    }
    for (auto it = owner.cbegin(); it != owner.cend(); ++it) EXPECT_TRUE(WriteAll(CardPath(it.key()), it.value()));
    return owner;
  }

  // What the mounted card must show before the job runs on it: names that
  // differ only in case are one file, and modes do not stick.
  void ExpectCardFileSystem() {
    const QString probe = CardPath(QStringLiteral("Probe.TXT"));
    ASSERT_TRUE(WriteAll(probe, "first"));
    ASSERT_TRUE(WriteAll(CardPath(QStringLiteral("probe.txt")), "second"));
    EXPECT_EQ(ReadAll(probe), "second");
    EXPECT_EQ(QDir(m_cardRoot).entryList(QDir::Files), QStringList{QStringLiteral("Probe.TXT")});
    QFile::setPermissions(probe, QFile::ReadOwner);  // may succeed or fail; it does not stick
    EXPECT_TRUE(QFileInfo(probe).permissions() & QFile::WriteOwner) << "a mode was kept: not a card file system";
    ASSERT_TRUE(QFile::remove(probe));
  }

  QMap<QString, QByteArray> m_lineCopies;  // where the restore also puts voice and traffic data
};

TEST_P(UpdateJob, MemberProductEndsVerified) {
  const RoadCase& c = GetParam();
  const QString code = QString::fromLatin1(c.product);
  const bool withCard = c.card != Card::kNone;
  if (c.exfat) {
    const std::string skip = MountExfatCard(256);
    if (!skip.empty()) GTEST_SKIP() << skip;
    ASSERT_TRUE(OnExfatCard());
    ExpectCardFileSystem();
  }
  const QMap<QString, QByteArray> owner = withCard ? FillCard(c.card, code) : QMap<QString, QByteArray>();
  if (c.exfat) {
    // The unit wrote the old map's path in capitals, the package's folders
    // are mixed case: on the card they are one file.
    const QString oldMap = QStringLiteral("Vantor_Rolo/Map/NQ_2GB.DV");
    EXPECT_TRUE(WriteAll(CardPath(oldMap.toUpper()), "the old map in capitals"));
    EXPECT_EQ(ReadAll(CardPath(oldMap)), "the old map in capitals");
  }

  JobDriver& driver = Prepare(QString::fromLatin1(c.member), code, withCard);
  ASSERT_NE(driver.CurrentProduct(), nullptr);
  ProductRecord& product = *driver.CurrentProduct();
  std::vector<UINT> seen;
  driver.Job().SetReportObserver([&seen](UINT msg, WPARAM, LPARAM) { seen.push_back(msg); });

  ASSERT_EQ(driver.Start(0), 1);
  // The files the plan took on (the other theme variant stays out).
  QStringList planned;
  for (const PackageFile& f : product.m_listFile) {
    if (f.State() != kStateNotPlanned) planned << f.m_strFolder + u'|' + f.m_strFileName;
  }
  EXPECT_GE(planned.size(), 2);
  const JobOutcome outcome = driver.Wait(120000);
  ASSERT_EQ(outcome.result, JobResult::kCompleted)
      << JobResultName(outcome.result) << " code " << outcome.errorCode << "/" << outcome.errorDetail << " "
      << outcome.errorText.toStdString();
  EXPECT_EQ(outcome.errorCode, 0);
  EXPECT_EQ(product.m_nJobStage, kStageIdle);
  EXPECT_FALSE(driver.Job().IsRunning());
  const auto saw = [&seen](UINT msg) { return std::find(seen.begin(), seen.end(), msg) != seen.end(); };
  EXPECT_TRUE(saw(WM_DOWNLOAD_COMPLETE));
  EXPECT_EQ(saw(WM_COPY_COMPLETE), withCard);
  if (withCard) {
    // The card was backed up, formatted and restored before the copy.
    EXPECT_TRUE(saw(WM_BACKUP_DONE));
    EXPECT_TRUE(saw(WM_FORMAT_DONE));
    EXPECT_TRUE(saw(WM_RESTORE_DONE));
  }

  const SampleProduct* served = m_catalog.Product(code);
  ASSERT_NE(served, nullptr);
  const StorageDrive* drive = driver.CurrentDrive();
  const QString scratch = m_base + QStringLiteral("/scratch");
  int checked = 0;
  for (const PackageBuilder::BuiltPackage& built : served->files) {
    if (built.fileName.compare(QStringLiteral("rolosetup.txt"), Qt::CaseInsensitive) == 0) continue;
    SCOPED_TRACE(built.fileName.toStdString());
    const auto it = std::find_if(product.m_listFile.begin(), product.m_listFile.end(), [&](const PackageFile& f) {
      return f.m_strFileName == built.fileName && f.m_strFolder == built.destPath;
    });
    ASSERT_NE(it, product.m_listFile.end());
    if (!planned.contains(built.destPath + u'|' + built.fileName)) continue;
    const QString pcPath = CUtilManager::GetPcFilePath(&product, driver.ProductFolder(), *it);
    if (!withCard) {
      // Without a card the job ends on the PC: every file extracted there.
      const QStringList folders = FolderPackageFolders(built.fileName);
      if (folders.isEmpty()) {
        EXPECT_EQ(Crc(ReadAll(pcPath)), built.crc);
        ++checked;
      }
      continue;
    }
    EXPECT_EQ(it->State(), kStateDone);
    const QString cardPath = CUtilManager::GetCardFilePath(&product, drive, *it);
    const QStringList folders = FolderPackageFolders(built.fileName);
    if (folders.isEmpty()) {
      EXPECT_EQ(QFileInfo(cardPath).size(), built.fileSize);
      EXPECT_EQ(Crc(ReadAll(cardPath)), built.crc);
      ++checked;
      continue;
    }
    // A folder package: its extracted folders, entry for entry.
    const QByteArray exe = ServedFile(built, scratch);
    ASSERT_EQ(Crc(exe), built.crc);
    const QMap<QString, QByteArray> entries = ArchiveEntries(exe, scratch);
    ASSERT_FALSE(entries.isEmpty());
    const QString cardFolder = QFileInfo(cardPath).path() + u'/' + QFileInfo(built.fileName).completeBaseName();
    for (auto e = entries.cbegin(); e != entries.cend(); ++e) {
      const bool copied = std::any_of(folders.begin(), folders.end(), [&](const QString& f) {
        return f.isEmpty() || e.key().startsWith(f + u'/');
      });
      if (!copied) continue;
      EXPECT_EQ(ReadAll(cardFolder + u'/' + e.key()), e.value()) << e.key().toStdString();
      ++checked;
    }
  }
  EXPECT_GT(checked, 1);

  // The PC's version file is complete and names every file.
  const std::optional<VerFile> pcVer =
      ReadVer(driver.ProductFolder() + code + QStringLiteral(".ver"));
  ASSERT_TRUE(pcVer.has_value());
  EXPECT_EQ(pcVer->m_header.value(7), QStringLiteral("1"));
  EXPECT_EQ(pcVer->m_header.value(3), code);
  EXPECT_EQ(pcVer->m_lines.size(), product.m_listFile.size());

  if (withCard) {
    const std::optional<VerFile> cardVer = ReadVer(CUtilManager::FindCardVerFile(drive, &product));
    ASSERT_TRUE(cardVer.has_value());
    EXPECT_EQ(cardVer->m_header.value(7), QStringLiteral("1"));
    EXPECT_EQ(cardVer->m_header.value(3), code);
    for (const PackageFile& f : product.m_listFile) {
      const bool listed = std::any_of(cardVer->m_lines.begin(), cardVer->m_lines.end(), [&](const VerFileLine& l) {
        return l.m_strName == f.m_strFileName && l.m_nVersion == f.m_nServerVer;
      });
      EXPECT_TRUE(listed) << f.m_strFileName.toStdString();
    }
    // The owner's data is back, byte for byte; the old map is replaced.
    for (auto it = owner.cbegin(); it != owner.cend(); ++it) {
      EXPECT_TRUE(QFileInfo::exists(CardPath(it.key()))) << "lost: " << it.key().toStdString();
      EXPECT_EQ(ReadAll(CardPath(it.key())), it.value()) << it.key().toStdString();
    }
    for (auto it = m_lineCopies.cbegin(); it != m_lineCopies.cend(); ++it) {
      EXPECT_EQ(ReadAll(CardPath(it.key())), it.value()) << it.key().toStdString();
    }
  }
  if (c.exfat) {
    // One folder and one map file, whatever case each name was written in.
    EXPECT_EQ(QDir(m_cardRoot).entryList({QStringLiteral("vantor_rolo")}, QDir::Dirs).size(), 1);
    EXPECT_EQ(QDir(CardPath(QStringLiteral("Vantor_Rolo/Map"))).entryList({QStringLiteral("nq_2gb.dv")}).size(), 1);
    EXPECT_EQ(testing_support::ExfatCard::MountedType(m_cardRoot), QStringLiteral("fuseblk")) << "still mounted";
  }

  // The download report reached the server, with the member and the product.
  const QByteArray reportPath(c.reportPath);
  const std::optional<RecordedRequest> report = m_server.WaitForRequest(
      [&reportPath](const RecordedRequest& r) { return r.path == reportPath; }, 10000);
  ASSERT_TRUE(report.has_value()) << c.reportPath;
  EXPECT_TRUE(report->tls);
  EXPECT_EQ(report->Param("D1"), QByteArray(c.member));
  EXPECT_EQ(report->Param("D4"), code.toLatin1());
}

INSTANTIATE_TEST_SUITE_P(
    Road, UpdateJob,
    ::testing::Values(RoadCase{"orvane01", "OV_K7_ROLO", Card::kLineFolder, "/QRD/roloQRDChkDown.mms"},
                      RoadCase{"orvane01", "OV_S3_FENNI", Card::kPlain, "/QRD/fenniQRDChkDown.mms"},
                      RoadCase{"tavo02", "TV_M5_UNIT", Card::kUnit, "/QRD/QRDChkDown.mms"},
                      RoadCase{"corvale03", "CV_C9_3D", Card::kNone, "/QRD/roloQRDChkDown.mms"},
                      RoadCase{"orvane01", "OV_K7_ROLO", Card::kLineFolder, "/QRD/roloQRDChkDown.mms", true}),
    [](const ::testing::TestParamInfo<RoadCase>& info) {
      return std::string(info.param.product) + (info.param.exfat ? "_OnExfatImage" : "");
    });

}  // namespace

}  // namespace e2e
