// The service menu: the password, the room check, and a run over the
// products of the list against the reference servers, with a failing
// product reported as such.
#include "PagesTestSupport.h"

#include <QLineEdit>

#include "pages/DlgHidden.h"
#include "platform/Profile.h"
#include "tests/e2e/JobTestSupport.h"
#include "ui/EditCtrl.h"
#include "ui/PngButton.h"
#include "ui/PngProgress.h"
#include "ui/UiMessages.h"

namespace {

class DlgHiddenTest : public pagestest::PagesBench {
 protected:
  // The frame's pointer is cleared before the menu is destroyed, so the frame never holds a
  // deleted menu. Resetting the static free-space query to an empty function matters because the
  // room test installs a lambda that captures a local of the test body by reference. Left in
  // place, that lambda would outlive the local.
  void TearDown() override {
    if (frame) frame->m_pDlgHidden = nullptr;
    menu.reset();
    CDlgHidden::SetFreeSpaceQuery({});
    PagesBench::TearDown();
  }

  // A modeless menu over the frame, as the frame holds it while it runs.
  CDlgHidden& OpenMenu() {
    // Assigning a new menu destroys any earlier one through the unique_ptr. The frame pointer is
    // then set to the new menu, so repeated calls inside a case loop leave exactly one live menu
    // known to the frame.
    menu = std::make_unique<CDlgHidden>(nullptr);
    menu->Create();
    menu->show();
    frame->m_pDlgHidden = menu.get();
    return *menu;
  }

  // Both submit paths are exercised: with enter set, the edit's submit message is sent directly to
  // the menu; otherwise the check button is clicked. The cases table mixes the two.
  void Type(const QString& text, bool enter) {
    menu->m_pEditPassword->m_edit->setText(text);
    if (enter)
      menu->SendMessage(WM_EDIT_SUBMIT, 0, 0);
    else
      menu->m_btnCheck->click();
  }

  // Owned by the fixture; the frame only borrows it through m_pDlgHidden, which TearDown clears
  // first.
  std::unique_ptr<CDlgHidden> menu;
};

TEST_F(DlgHiddenTest, PasswordInAnyLetterCaseUnlocks) {
  struct Case {
    const char* typed;
    bool enter;
    bool unlocks;
  };
  // A trailing space or a full-width letter fails, so matching neither trims nor folds width. Only
  // ASCII letter case is ignored.
  const Case cases[] = {
      {"vobrik", false, true},   {"VOBRIK", true, true},    {"VoBrIk", false, true},
      {"vobri", false, false},   {"vobrik ", true, false},  {"", false, false},
      {"ｖobrik", false, false},  // a full-width letter is no ASCII letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Preset to the opposite of the expected outcome: 0 before an unlocking case and 1 before a
    // failing one. This shows the check writes the flag in both directions rather than leaving it
    // unchanged.
    frame->m_bServiceDownloadDone = c.unlocks ? 0 : 1;
    CDlgHidden& m = OpenMenu();
    // Locked, the menu is 300 by 150 with the start button hidden. Unlocking grows it to 500 by
    // 400 and shows the start button and progress bar, as checked below.
    EXPECT_EQ(m.size(), QSize(300, 150));
    EXPECT_TRUE(m.m_btnStart->isHidden());
    Type(QString::fromUtf8(c.typed), c.enter);
    EXPECT_EQ(m.m_bUnlocked, c.unlocks ? 1 : 0);
    EXPECT_EQ(frame->m_bServiceDownloadDone, c.unlocks ? 1 : 0);
    // The password field is emptied after every attempt, whether it unlocked or not.
    EXPECT_TRUE(m.m_pEditPassword->m_edit->text().isEmpty()) << "emptied";
    EXPECT_EQ(m.m_btnStart->isVisible(), c.unlocks);
    EXPECT_EQ(m.m_pProgress->isVisible(), c.unlocks);
    EXPECT_EQ(m.size(), c.unlocks ? QSize(500, 400) : QSize(300, 150));
    if (c.unlocks) {
      EXPECT_EQ(m.m_pProgress->geometry(), QRect(30, 240, 390, 30));
      EXPECT_FALSE(m.m_pEditPassword->isVisible());
      EXPECT_FALSE(m.m_btnCheck->isVisible());
    }
  }
  // Case folding covers letters only; digits and the hyphen must match as they are. Two empty
  // strings compare equal as text but are still refused.
  EXPECT_TRUE(CDlgHidden::PasswordMatches(QStringLiteral("A1-z"), QStringLiteral("a1-Z")));
  EXPECT_FALSE(CDlgHidden::PasswordMatches(QString(), QString())) << "an empty password never unlocks";
}

// The password is a setting; the built-in one holds only while it is unset.
TEST_F(DlgHiddenTest, PasswordSettingReplacesTheDefault) {
  // The setting is written before the menu opens. Once it is set, the built-in word no longer
  // unlocks, while the stored one still matches in any letter case.
  CProfile().WriteString(QStringLiteral("Settings"), QStringLiteral("ServicePassword"), QStringLiteral("Kv-Service9"));
  OpenMenu();
  Type(QStringLiteral("vobrik"), false);
  EXPECT_EQ(menu->m_bUnlocked, 0);
  Type(QStringLiteral("kv-SERVICE9"), true);
  EXPECT_EQ(menu->m_bUnlocked, 1);
}

// Room: the packages plus 2,048,000 bytes must be below the free bytes.
// At the bound nothing starts and the popup names what is missing; one
// byte more and the run starts. Products that cannot start are reported.
TEST_F(DlgHiddenTest, RoomCheckAndProductsThatCannotStart) {
  // Two made-up products, each with one package of 600 MiB (629,145,600 bytes), so the total is
  // 1,258,291,200 bytes. They are not on any server, so once started they can only fail.
  for (const char* code : {"P_ONE", "P_TWO"}) {
    ProductRecord record;
    record.m_strProductCode = QString::fromLatin1(code);
    record.m_strCarName = QStringLiteral("차량 ") + QString::fromLatin1(code);
    record.m_bDescMissing = 1;
    PackageFile file;
    file.m_strFileName = QStringLiteral("map.zip");
    file.m_nZipSize = 600 * 1024 * 1024;
    record.m_listFile.push_back(file);
    frame->m_listProduct.push_back(record);
  }
  // The free space is set to exactly the total plus 2,048,000. Because the check needs strictly
  // more than that, this is the bound at which nothing starts.
  const std::uint64_t total = 2ull * 600 * 1024 * 1024;
  std::uint64_t free = total + 2048000;
  // The query reads free by reference, so raising free later changes what the next start sees
  // without installing a new query.
  CDlgHidden::SetFreeSpaceQuery([&free](const QString&, std::uint64_t* bytes) {
    *bytes = free;
    return true;
  });
  OpenMenu();
  // The byte total and product count are worked out when the menu opens, before it is unlocked.
  EXPECT_EQ(menu->m_dTotalBytes, double(total));
  EXPECT_EQ(menu->m_strTotalCount, QStringLiteral("2"));
  Type(QStringLiteral("vobrik"), false);
  menu->m_btnStart->click();
  ASSERT_EQ(AskedModes(), std::vector<int>{POPUP_HDD_SPACE_SHORT});
  // At the bound the shortfall is zero bytes, so the popup shows 0.00 GBytes rather than a
  // positive amount.
  EXPECT_TRUE(asked.front().lines.contains(QStringLiteral("0.00 GBytes")));
  EXPECT_FALSE(menu->IsRunning());
  EXPECT_TRUE(menu->m_btnStart->isVisible());

  asked.clear();
  // One byte above the bound passes the room check, and the run over both products starts.
  free = total + 2048001;
  menu->m_btnStart->click();
  EXPECT_TRUE(pagestest::PumpUntil([this] { return !menu->IsRunning(); }));
  // Neither product can start, yet only one popup is asked, at the end of the run, instead of one
  // per product.
  ASSERT_EQ(AskedModes(), std::vector<int>{POPUP_DRIVE_SPACE_SHORT}) << "one popup naming the failed products";
  const QStringList lines = asked.front().lines;
  // The popup has a fixed heading line and one line that holds both car names.
  ASSERT_EQ(lines.size(), 2) << lines.join(u'|').toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("다음 차량의 다운로드에 실패하였습니다."));
  EXPECT_TRUE(lines[1].contains(QStringLiteral("차량 P_ONE"))) << lines[1].toStdString();
  EXPECT_TRUE(lines[1].contains(QStringLiteral("차량 P_TWO"))) << lines[1].toStdString();
  EXPECT_EQ(frame->m_listServiceFailed.size(), 2);
  EXPECT_EQ(frame->m_bServiceRunComplete, 0);
  EXPECT_EQ(closes, 0) << "the program stays open";
  // The difference of 3 GiB and 1 GiB is 2 units of 1,073,741,824 bytes, written with two decimals
  // and the GBytes suffix.
  EXPECT_EQ(CDlgHidden::ShortfallText(3.0 * 1073741824.0, 1073741824.0), QStringLiteral("2.00 GBytes"));
}

// Downloads through the engine against the sample catalogue.
class DlgHiddenRunTest : public DlgHiddenTest {
 protected:
  // Starts the reference server and installs the sample catalogue under base/served. A guest
  // sign-in per brand then collects the products that have packages and a description. Both
  // free-space queries report 2^42 bytes (4,398,046,511,104), so room never stops these runs.
  void SetUp() override {
    DlgHiddenTest::SetUp();
    base = QFileInfo(Dir(QStringLiteral("world/"))).canonicalFilePath();
    ASSERT_TRUE(server.Start()) << server.ErrorText().toStdString();
    ASSERT_TRUE(catalog.Install(server, base + QStringLiteral("/served"))) << catalog.ErrorText().toStdString();
    JobDriverConfig config;
    config.servers.memberServer = server.HostSetting();
    config.servers.updateHost = server.HostSetting();
    config.servers.versionHost = server.HostSetting();
    config.servers.extraCaFile = server.CaFile();
    config.dataPath = Dir(QStringLiteral("driver/"));
    config.packageInfoPath = QStringLiteral(KV_TEST_SOURCE_DIR "/res/Info/PackageInfo.txt");
    driver = std::make_unique<JobDriver>(config);
    // The guest catalogues of two brands.
    for (const char* brand : {"OV", "TV"}) {
      // Empty id and password make this a guest sign-in for the given brand.
      ASSERT_TRUE(driver->SignIn(QString(), QString::fromLatin1(brand), QString())) << driver->MemberMessage().toStdString();
      for (const ProductRecord& record : driver->Products())
        if (!record.m_listFile.empty() && record.m_bDescMissing == 0) products.push_back(record);
    }
    // Fast download timings keep a three-product run inside the 180-second pump limit used below.
    frame->m_downloadManager.SetTimings(e2e::FastDownload());
    frame->m_downloadManager.SetFreeSpaceQuery([](const QString&, std::uint64_t* bytes) {
      *bytes = std::uint64_t{1} << 42;
      return true;
    });
    CDlgHidden::SetFreeSpaceQuery([](const QString&, std::uint64_t* bytes) {
      *bytes = std::uint64_t{1} << 42;
      return true;
    });
  }
  // The menu and frame are torn down before the driver and server are stopped.
  void TearDown() override {
    DlgHiddenTest::TearDown();
    driver.reset();
    server.Stop();
  }

  // The first count products of the guest catalogue that have packages.
  void TakeProducts(int count) {
    for (const ProductRecord& record : products) {
      if (static_cast<int>(frame->m_listProduct.size()) == count) break;
      frame->m_listProduct.push_back(record);
    }
    ASSERT_EQ(static_cast<int>(frame->m_listProduct.size()), count);
  }
  // The per-product folder below Hidden/ in the frame's data path, ending with a slash so file
  // names can be appended.
  QString HiddenFolder(const ProductRecord& record) const {
    return frame->m_strDataPath + QStringLiteral("Hidden/") + record.m_strProductCode + u'/';
  }

  QString base;
  RefServer server;
  SampleCatalog catalog;
  std::unique_ptr<JobDriver> driver;
  std::list<ProductRecord> products;  // with packages
};

// The second product is the broken one: its package directory is removed from what the server
// serves.
TEST_F(DlgHiddenRunTest, RunOverThreeProductsReportsTheOneThatFailed) {
  TakeProducts(3);
  const ProductRecord& broken = *std::next(frame->m_listProduct.begin());
  // Its package is no longer served.
  ASSERT_TRUE(QDir(base + QStringLiteral("/served/Package/") + broken.m_strProductCode).removeRecursively());
  // Remembered so the test can show the run leaves the frame's current product as it found it.
  ProductRecord* before = frame->m_pCurProduct;

  OpenMenu();
  Type(QStringLiteral("vobrik"), false);
  menu->m_btnStart->click();
  EXPECT_TRUE(menu->IsRunning());
  EXPECT_TRUE(pagestest::PumpUntil([this] { return !menu->IsRunning(); }, 180000));

  // Exactly one product failed, and its entry starts with that product's car name.
  ASSERT_EQ(frame->m_listServiceFailed.size(), 1) << frame->m_listServiceFailed.join(u'|').toStdString();
  EXPECT_TRUE(frame->m_listServiceFailed.front().startsWith(broken.m_strCarName))
      << frame->m_listServiceFailed.front().toStdString();
  ASSERT_EQ(AskedModes(), std::vector<int>{POPUP_DRIVE_SPACE_SHORT}) << "no popup per product, one at the end";
  EXPECT_TRUE(asked.front().lines.join(u'\n').contains(broken.m_strCarName));
  EXPECT_EQ(frame->m_bServiceRunComplete, 0);
  EXPECT_EQ(frame->m_bServiceDownloadDone, 1);
  EXPECT_EQ(closes, 0) << "the program stays open";
  // After the run the current product and the job control's data path are back to the frame's own.
  EXPECT_EQ(frame->m_pCurProduct, before);
  EXPECT_EQ(frame->m_jobControl.DataPath(), frame->m_strDataPath);
  // n counts products from 1, so n == 2 skips the broken one whose package was removed.
  int n = 0;
  for (const ProductRecord& record : frame->m_listProduct) {
    ++n;
    if (n == 2) continue;
    SCOPED_TRACE(record.m_strProductCode.toStdString());
    // The package is complete in the product's folder below "Hidden/".
    EXPECT_TRUE(QFileInfo::exists(HiddenFolder(record) + record.m_strProductCode + QStringLiteral(".ver")));
    EXPECT_FALSE(QFileInfo::exists(frame->m_strDataPath + record.m_strProductCode)) << "nothing outside Hidden/";
  }
  // Once unlocked, the version files are read from "Hidden/".
  const auto current = [this] {
    const ProductRecord& first = frame->m_listProduct.front();
    const auto lock = first.Lock();
    int n = 0;
    for (const PackageFile& file : first.m_listFile) n += file.m_bNeedDownload == 0 ? 1 : 0;
    return n;
  };
  // With m_bServiceDownloadDone at 1, reloading reads the version files from Hidden/ and finds
  // current packages. Set back to 0, it reads the normal data path, where the run wrote nothing,
  // so the count drops to zero.
  frame->ReloadVersionFiles();
  EXPECT_GT(current(), 0);
  frame->m_bServiceDownloadDone = 0;
  frame->ReloadVersionFiles();
  EXPECT_EQ(current(), 0);
}

// A run with no failures ends the menu with IDCANCEL and asks no popup; any recorded popup fails
// the test. The frame's job flag follows the end of the job, and the frame then closes the program
// once.
TEST_F(DlgHiddenRunTest, CompleteRunClosesTheProgram) {
  TakeProducts(1);
  OpenMenu();
  Type(QStringLiteral("vobrik"), false);
  menu->m_btnStart->click();
  EXPECT_TRUE(pagestest::PumpUntil([this] { return !menu->IsRunning(); }, 180000));
  EXPECT_TRUE(frame->m_listServiceFailed.isEmpty()) << frame->m_listServiceFailed.join(u'|').toStdString();
  EXPECT_EQ(frame->m_bServiceRunComplete, 1);
  EXPECT_EQ(menu->ModalResult(), IDCANCEL);
  for (const pagestest::AskedPopup& a : asked) ADD_FAILURE() << a.mode << " " << a.lines.join(u'|').toStdString();
  EXPECT_FALSE(frame->m_bJobRunning) << "the frame follows the end of the job";
  EXPECT_TRUE(pagestest::PumpUntil([this] { return closes == 1; })) << "the program closes";
}

// Closing the menu during a download stops it; the run counts as not done.
TEST_F(DlgHiddenRunTest, ClosingDuringTheRunStopsTheDownload) {
  TakeProducts(2);
  OpenMenu();
  Type(QStringLiteral("vobrik"), false);
  menu->m_btnStart->click();
  ASSERT_TRUE(menu->IsRunning());
  // Posted, not sent, so the close is handled from the event loop while the download runs, the
  // same way a user's close arrives.
  menu->PostMessage(WM_CLOSE, 0, 0);
  EXPECT_TRUE(pagestest::PumpUntil([this] { return !menu->IsRunning(); }));
  EXPECT_FALSE(frame->m_jobControl.IsRunning());
  EXPECT_EQ(frame->m_bServiceRunComplete, 0);
  EXPECT_EQ(closes, 0);
  // Pumping a further 200 ms gives a queued start of the next product time to appear if the close
  // had not stopped the run.
  pagestest::PumpUntil([] { return false; }, 200);
  EXPECT_FALSE(frame->m_jobControl.IsRunning()) << "no next product after the close";
}

TEST_F(DlgHiddenTest, Pictures) {
  ProductRecord record;
  record.m_strProductCode = QStringLiteral("P_ONE");
  frame->m_listProduct.push_back(record);
  OpenMenu();
  pagestest::SaveShot(*menu, QStringLiteral("service-locked.png"));
  Type(QStringLiteral("vobrik"), false);
  // Set by hand before the shot so the unlocked picture shows a done amount.
  menu->m_strDoneMB = QStringLiteral("12");
  pagestest::SaveShot(*menu, QStringLiteral("service-unlocked.png"));
}

}  // namespace
