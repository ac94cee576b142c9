// The road of one update through the program's own windows, in-process
// against the reference servers and a folder-backed card E holding the
// owner's files: a member signs in through the sign-in dialog, takes the
// first vehicle of the vehicle page, chooses the card in the settings step
// and presses START; a guest's card is matched at start-up and updated from
// the guest page; a card inserted after the sign-in opens the settings step
// of its vehicle. After the finish step every package file the job took on
// is on the card at the served size and CRC, the card's version file is
// complete, the owner's files are back byte for byte and the download is
// reported under the member. A damaged package ends the job with its error
// told and the owner's files still on the card; a card pulled during the
// copy ends it with the copy error and the owner's backup kept on the PC.
//
// Pictures of every step go to $KV_SHOTS_DIR/flow-<case> when it is set.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <atomic>
#include <optional>

#include "frame/MainFrame.h"
#include "engine/CopyManager.h"
#include "platform/TextCodec.h"
#include "wizard/DlgSelectCar.h"
#include "tests/GuiTestSupport.h"
#include "testing/CardBuilder.h"
#include "testing/CardCheck.h"
#include "testing/RefServer.h"
#include "testing/SampleCatalog.h"
#include "testing/TestFiles.h"
#include "testing/fixtures/ZipFixtures.h"
#include "testing/gui/FlowDriver.h"
#include "testing/gui/FlowWorld.h"
#include "ui/PopupMode.h"
#include "wizard/DlgEasy22.h"
#include "wizard/DlgStep4.h"
#include "FlowTest.h"

namespace {

using testing_support::ReadAll;
using testing_support::WriteAll;

class UpdateFlowTest : public wholetest::FlowTest {
 protected:
  // A card of product that the program wrote before, with an old map.
  bool WriteOldCard(const QString& product) {
    CardSpec spec;
    spec.productName = product;
    spec.mapVersion = 2019010100;
    spec.cameraVersion = 1;
    return CardBuilder::Write(m_world->CardRoot(), spec);
  }

  flow::FlowDriver& Driver(const QString& name, const QString& extraRules = {}) { return NewDriver(name, extraRules); }

  // The card after the finish step: the product's files, its version file
  // and the owner's files.
  void CheckCard(const QMap<QString, QByteArray>& owner) {
    CMainFrame& frame = *m_world->Frame();
    ASSERT_NE(frame.m_pCurProduct, nullptr);
    const ProductRecord& product = *frame.m_pCurProduct;
    const SampleProduct* served = m_world->Catalog().Product(product.m_strProductCode);
    ASSERT_NE(served, nullptr) << product.m_strProductCode.toStdString();
    ASSERT_TRUE(frame.m_mapDrive.count(u'E') == 1);
    const StorageDrive& drive = frame.m_mapDrive[u'E'];
    const card_check::Result files =
        card_check::PackageFiles(*served, product, drive, m_tmp.filePath(QStringLiteral("scratch")));
    EXPECT_TRUE(files.problems.isEmpty()) << files.problems.join(u'\n').toStdString();
    EXPECT_GE(files.checked, 2);
    const QStringList ver = card_check::VersionFile(product, drive);
    EXPECT_TRUE(ver.isEmpty()) << ver.join(u'\n').toStdString();
    ExpectOwnerFilesOnTheCard(owner);
  }

  // No request without TLS carried the password, in any form.
  void ExpectPasswordOnlyOverTls(const QString& password) const {
    const QByteArray bytes = TextCodec::ToCp949(password);
    const QByteArray escaped = bytes.toPercentEncoding().toLower();
    for (const RecordedRequest& r : m_world->Server().Requests()) {
      if (r.tls) continue;
      const std::string where = r.target.toStdString();
      EXPECT_FALSE(r.target.contains(bytes) || r.target.toLower().contains(escaped)) << where;
      EXPECT_FALSE(r.body.contains(bytes) || r.body.toLower().contains(escaped)) << where;
      for (const QByteArray& name : {QByteArray("D2"), QByteArray("D3")}) EXPECT_NE(r.Param(name), bytes) << where;
    }
  }

  // The download report of the product that reached the server.
  std::optional<RecordedRequest> DownloadReport(const QString& code) const {
    return m_world->Server().WaitForRequest(
        [&code](const RecordedRequest& r) {
          return r.path.endsWith("QRDChkDown.mms") && r.Param("D4") == code.toLatin1();
        },
        30000);
  }

};

// One member of each brand: two vehicles (OV), a vehicle whose update comes
// in two packages (TV), a single vehicle that goes straight on (CV).
class MemberFlowTest : public UpdateFlowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MemberFlowTest, SignsInPicksTheFirstVehicleAndTheCardIsUpdated) {
  // A card the start-up cannot match: only the card folder and the owner's files.
  ASSERT_TRUE(CardBuilder::Write(m_world->CardRoot(), CardSpec{}));
  const QMap<QString, QByteArray> owner = WriteOwnerFiles();
  const SampleMember* member = m_world->Catalog().Member(QString::fromLatin1(GetParam()));
  ASSERT_NE(member, nullptr);

  flow::FlowDriver& driver = Driver(member->id);
  driver.SignInAs(member->brand, member->id, member->password);
  ASSERT_TRUE(driver.StartUp()) << driver.Error().toStdString();
  CMainFrame& frame = *m_world->Frame();
  EXPECT_TRUE(driver.Answered().contains(QStringLiteral("CDlgLogin_new signin:%1:%2").arg(member->brand, member->id)))
      << driver.Answered().join(u',').toStdString();
  EXPECT_EQ(frame.m_bAutoMatched, 0);
  EXPECT_EQ(frame.m_bLoginShown, 1);
  EXPECT_EQ(frame.m_strUserId, member->id);
  EXPECT_EQ(frame.m_strCustomerName, member->name);

  // The vehicle page lists the member's vehicles.
  ASSERT_NE(frame.m_pDlgSelectCar, nullptr);
  ASSERT_NE(frame.m_pDlgSelectCar->m_pListRows, nullptr);
  EXPECT_EQ(frame.m_pDlgSelectCar->m_pListRows->size(), member->units.size());
  ASSERT_TRUE(driver.PickFirstVehicle()) << driver.Error().toStdString();
  ASSERT_NE(frame.m_pCurProduct, nullptr);
  const QString code = frame.m_pCurProduct->m_strProductCode;
  EXPECT_TRUE(std::any_of(member->units.begin(), member->units.end(),
                          [&](const SampleUnit& u) { return u.names.split(u'@').contains(code + QStringLiteral(".inf")); }))
      << code.toStdString();

  ASSERT_TRUE(driver.PickDrive(u'E')) << driver.Error().toStdString();
  ASSERT_TRUE(driver.StartAndWaitFinish()) << driver.Error().toStdString();
  EXPECT_EQ(frame.m_bJobRunning, 0);
  EXPECT_EQ(frame.m_pDlgSelectCar->m_pDlgStep4->m_bCardCopyNeeded, 0);
  CheckCard(owner);
  // The download is reported under the member who signed in.
  const std::optional<RecordedRequest> report = DownloadReport(code);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->Param("D1"), member->id.toLatin1());
  ExpectPasswordOnlyOverTls(member->password);
}

TEST_F(UpdateFlowTest, CardInsertedAfterTheSignInOpensTheSettingsStepOfItsVehicle) {
  // The member's second vehicle wrote this card before.
  const SampleMember* member = m_world->Catalog().Member(QStringLiteral("orvane01"));
  ASSERT_NE(member, nullptr);
  ASSERT_TRUE(WriteOldCard(QStringLiteral("OV_S3_FENNI")));
  const QMap<QString, QByteArray> owner = WriteOwnerFiles();
  m_world->RemoveCard();

  flow::FlowDriver& driver = Driver(QStringLiteral("card-arrives"));
  driver.SignInAs(member->brand, member->id, member->password);
  ASSERT_TRUE(driver.StartUp()) << driver.Error().toStdString();
  CMainFrame& frame = *m_world->Frame();
  ASSERT_NE(frame.m_pDlgSelectCar, nullptr);
  EXPECT_EQ(frame.m_pDlgSelectCar->m_pDlgStep2, nullptr) << "no card, no settings step yet";

  m_world->InsertCard();
  ASSERT_TRUE(driver.WaitSettings(QStringLiteral("OV_S3_FENNI"))) << driver.Error().toStdString();
  EXPECT_EQ(frame.m_bAutoMatched, 1);
  ASSERT_TRUE(driver.PickDrive(u'E')) << driver.Error().toStdString();
  ASSERT_TRUE(driver.StartAndWaitFinish()) << driver.Error().toStdString();
  CheckCard(owner);
  const std::optional<RecordedRequest> report = DownloadReport(QStringLiteral("OV_S3_FENNI"));
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->Param("D1"), member->id.toLatin1());
}

TEST_F(UpdateFlowTest, DamagedPackageEndsWithoutTheFinishStepAndLosesNothingOfTheOwner) {
  ASSERT_TRUE(CardBuilder::Write(m_world->CardRoot(), CardSpec{}));
  const QMap<QString, QByteArray> owner = WriteOwnerFiles();
  const SampleMember* member = m_world->Catalog().Member(QStringLiteral("orvane01"));
  ASSERT_NE(member, nullptr);
  // Every archive of the member's first vehicle arrives damaged (right
  // size, wrong bytes).
  const SampleProduct* served = m_world->Catalog().Product(QStringLiteral("OV_K7_ROLO"));
  ASSERT_NE(served, nullptr);
  for (const PackageBuilder::BuiltPackage& built : served->files) {
    if (built.zipName.isEmpty()) continue;
    const QString part = built.partPaths.value(built.partPaths.size() - 1);
    QByteArray bytes = ReadAll(part);
    ASSERT_GT(bytes.size(), 100);
    for (qsizetype i = bytes.size() / 3; i < bytes.size() / 3 + 64; ++i) bytes[i] = char(bytes[i] ^ 0x5A);
    ASSERT_TRUE(WriteAll(part, bytes));
  }

  flow::FlowDriver& driver = Driver(QStringLiteral("damaged"));
  driver.SignInAs(member->brand, member->id, member->password);
  ASSERT_TRUE(driver.StartUp()) << driver.Error().toStdString();
  ASSERT_TRUE(driver.PickFirstVehicle()) << driver.Error().toStdString();
  CMainFrame& frame = *m_world->Frame();
  ASSERT_EQ(frame.m_pCurProduct->m_strProductCode, QStringLiteral("OV_K7_ROLO"));
  ASSERT_TRUE(driver.PickDrive(u'E')) << driver.Error().toStdString();
  // The job ends (it does not hang) with the download error told, and no
  // finish step.
  EXPECT_FALSE(driver.StartAndWaitFinish());
  EXPECT_TRUE(driver.Error().startsWith(QStringLiteral("the job ended without the finish step")))
      << driver.Error().toStdString();
  EXPECT_TRUE(driver.Answered().contains(QStringLiteral("popup:%1 1").arg(POPUP_DOWNLOAD_ERROR)))
      << driver.Answered().join(u',').toStdString();
  EXPECT_EQ(frame.m_bJobRunning, 0);
  EXPECT_FALSE(frame.m_jobControl.IsRunning());
  // The card is not presented as up to date, and the owner's files are there.
  ASSERT_TRUE(frame.m_mapDrive.count(u'E') == 1);
  EXPECT_FALSE(card_check::VersionFile(*frame.m_pCurProduct, frame.m_mapDrive[u'E']).isEmpty());
  for (auto it = owner.cbegin(); it != owner.cend(); ++it) {
    const QString path = m_world->CardRoot() + u'/' + it.key();
    EXPECT_EQ(ReadAll(path), it.value()) << it.key().toStdString();
  }
}

TEST_F(UpdateFlowTest, CardPulledDuringTheCopyEndsTheJobAndTheOwnersBackupStaysOnThePc) {
  ASSERT_TRUE(CardBuilder::Write(m_world->CardRoot(), CardSpec{}));
  const QMap<QString, QByteArray> owner = WriteOwnerFiles();
  const SampleMember* member = m_world->Catalog().Member(QStringLiteral("orvane01"));
  ASSERT_NE(member, nullptr);

  // The copy error's second button ends the job.
  flow::FlowDriver& driver = Driver(QStringLiteral("card-pulled"), QStringLiteral("popup:%1=2").arg(POPUP_COPY_TO_MEDIA_ERROR));
  driver.SignInAs(member->brand, member->id, member->password);
  ASSERT_TRUE(driver.StartUp()) << driver.Error().toStdString();
  ASSERT_TRUE(driver.PickFirstVehicle()) << driver.Error().toStdString();
  ASSERT_TRUE(driver.PickDrive(u'E')) << driver.Error().toStdString();
  CMainFrame& frame = *m_world->Frame();
  const QString productFolder = m_world->DataPath() + frame.m_pCurProduct->m_strProductCode;
  const QString pulled = m_tmp.filePath(QStringLiteral("pulled"));
  // The second package file's copy pulls the card (the backup's and the
  // restore's copies do not count).
  std::atomic<int> packageCopies{0};
  CopyTestHooks hooks;
  hooks.beforeCopy = [&](const QString& source, const QString&) {
    if (source.startsWith(productFolder) && !source.contains(QStringLiteral("/Backup_")) &&
        packageCopies.fetch_add(1) == 1)
      QDir().rename(m_world->CardRoot(), pulled);
    return 0;
  };
  frame.m_copyManager.SetTestHooks(hooks);

  EXPECT_FALSE(driver.StartAndWaitFinish());
  frame.m_copyManager.SetTestHooks({});
  EXPECT_TRUE(driver.Error().startsWith(QStringLiteral("the job ended without the finish step")))
      << driver.Error().toStdString();
  EXPECT_TRUE(driver.Answered().contains(QStringLiteral("popup:%1 2").arg(POPUP_COPY_TO_MEDIA_ERROR)))
      << driver.Answered().join(u',').toStdString();
  EXPECT_EQ(frame.m_bJobRunning, 0);
  EXPECT_FALSE(frame.m_jobControl.IsRunning());
  EXPECT_FALSE(QFileInfo::exists(m_world->CardRoot())) << "the copy wrote to a card that was no longer there";
  // A complete backup on the PC holds every owner file.
  const QDir product(productFolder);
  bool kept = false;
  for (const QString& name : product.entryList({QStringLiteral("Backup_*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (name.contains(u'.')) continue;  // unfinished
    bool all = true;
    for (auto it = owner.cbegin(); it != owner.cend(); ++it)
      all = all && ReadAll(product.filePath(name) + u'/' + it.key()) == it.value();
    kept = kept || all;
  }
  EXPECT_TRUE(kept) << "no complete backup on the PC holds every owner file";
}

INSTANTIATE_TEST_SUITE_P(Members, MemberFlowTest, ::testing::Values("orvane01", "tavo02", "corvale03"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(UpdateFlowTest, GuestCardMatchedAtStartUpIsUpdatedFromTheGuestPage) {
  // The card of a unit the program wrote before, with an old map.
  ASSERT_TRUE(WriteOldCard(QStringLiteral("TV_M5_UNIT")));
  const QMap<QString, QByteArray> owner = WriteOwnerFiles();

  flow::FlowDriver& driver = Driver(QStringLiteral("guest"));
  ASSERT_TRUE(driver.StartUp()) << driver.Error().toStdString();
  CMainFrame& frame = *m_world->Frame();
  const QStringList answered = driver.Answered();
  EXPECT_FALSE(std::any_of(answered.begin(), answered.end(),
                           [](const QString& r) { return r.startsWith(QStringLiteral("CDlgLogin_new")); }))
      << answered.join(u',').toStdString();
  EXPECT_EQ(frame.m_bAutoMatched, 1);
  EXPECT_EQ(frame.m_strCustomerName, QStringLiteral("비회원"));
  ASSERT_NE(frame.m_pCurProduct, nullptr);
  EXPECT_EQ(frame.m_pCurProduct->m_strProductCode, QStringLiteral("TV_M5_UNIT"));

  ASSERT_TRUE(driver.OpenGuestSettings()) << driver.Error().toStdString();
  ASSERT_TRUE(driver.PickDrive(u'E')) << driver.Error().toStdString();
  ASSERT_TRUE(driver.StartAndWaitFinish()) << driver.Error().toStdString();
  ASSERT_NE(frame.m_pDlgEasy22, nullptr);
  EXPECT_EQ(frame.m_pDlgEasy22->m_pDlgStep4->m_bCardCopyNeeded, 0);
  EXPECT_EQ(frame.m_bJobRunning, 0);
  CheckCard(owner);
  EXPECT_TRUE(DownloadReport(QStringLiteral("TV_M5_UNIT")).has_value());
}

}  // namespace
