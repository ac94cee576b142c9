// The vehicle page: the chosen vehicle, NEXT into the settings
// step, a single vehicle, a vehicle not yet released, the member refresh
// against the reference member server (success, failures, the 30-second
// throttle), the change of member, the settings dialog, the dim, the my-car
// pages and a screenshot per brand.
#include <gtest/gtest.h>

#include "tests/GuiTestSupport.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "PopupTestSupport.h"
#include "frame/MainFrame.h"
#include "pages/DlgEnv.h"
#include "pages/DlgLoginNew.h"
#include "wizard/DlgSelectCar.h"
#include "pages/VehicleRows.h"
#include "platform/Profile.h"
#include "platform/TextCodec.h"
#include "server/MemberRegist.h"
#include "pages/NoticeBoard.h"
#include "testing/NoticeSites.h"
#include "testing/RefServer.h"
#include "testing/SampleCatalog.h"
#include "ui/DlgPopup.h"
#include "ui/ListWnd.h"
#include "ui/NoFlickerWnd.h"
#include "ui/PngButton.h"
#include "ui/PopupOpaqueWnd.h"
#include "ui/PopupWebPane.h"
#include "wizard/DlgStep2.h"

namespace {

// Local wrapper with a 60-second default timeout; the third argument true is passed straight
// through to kvtest::PumpUntil.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
  return kvtest::PumpUntil(done, timeoutMs, true);
}

// The product code is derived from the car code: "002" gives "P_002". Defaults are update allowed,
// pair kind 0 and the SD card medium.
ProductRecord Vehicle(const QString& model, const QString& carCode, const QString& caption, int allowed = 1,
                      int pairKind = 0, const QString& medium = QStringLiteral("SD카드")) {
  ProductRecord r;
  r.m_strModel = model;
  r.m_strCarCode = carCode;
  r.m_strCarName = caption;
  r.m_strProductCode = QStringLiteral("P_") + carCode;
  r.m_bUpdateAllowed = allowed;
  r.m_nPairKind = pairKind;
  r.m_strMedium = medium;
  return r;
}

// A frame with a private profile, the page created through it, every modal
// window answered by a hook that records it, and the reference member
// server when a test asks for it.
class DlgSelectCarTest : public ::testing::Test {
 protected:
  // Order matters. KV_CONFIG_DIR is redirected before RegLoad reads the profile. The popup frame
  // and web-pane factory are installed before the main frame exists. The modal hook is installed
  // last, so every dialog the page opens is answered and not run.
  void SetUp() override {
    kvtest::EnsureApplication("wizard_vehicle_tests");
    ASSERT_TRUE(m_dir.isValid());
    // Saved so TearDown can restore it, or unset it when it was absent.
    m_savedConfig = qgetenv("KV_CONFIG_DIR");
    qputenv("KV_CONFIG_DIR", QFile::encodeName(m_dir.filePath("config")));
    m_popupFrame = std::make_unique<popuptest::FakePopupFrame>(m_dir.filePath("profile.ini"));
    SetPopupFrame(m_popupFrame.get());
    SetPopupWebPaneFactory([](QWidget* parent) { return new PopupWebPane(parent); });
    frame = std::make_unique<CMainFrame>();
    frame->RegLoad();
    frame->m_strDataPath = m_dir.filePath("data") + "/";
    frame->m_strInstallPath = QStringLiteral(KV_PROGRAM_DIR "/");
    frame->m_strCustomerName = QStringLiteral("홍길동");
    // The notice line's brand sites: a closed local port, so a download the
    // page starts ends at once.
    for (const char* site : {"Brand1Site", "Brand2Site", "Brand3Site"}) {
      // The sites are written to the popup frame's profile and to CProfile alike, so either reader
      // sees the closed local port.
      m_popupFrame->profile.WriteString("Settings", site, "127.0.0.1;80=1");
      CProfile().WriteString("Settings", site, "127.0.0.1;80=1");
    }
    // Each popup is recorded with its mode and lines and answered IDOK. Any other dialog is
    // recorded by class name and cancelled, except the sign-in dialog when signIn is set. The
    // page's dim flag and the drive scan state are captured at that moment.
    CDialog::SetModalHook([this](CDialog& d) -> std::optional<int> {
      Asked a;
      // -1 means no vehicle page existed while the dialog was asked.
      a.dim = frame->m_pDlgSelectCar != nullptr ? frame->m_pDlgSelectCar->m_bDim : -1;
      a.scanning = frame->m_driveMonitor.ScanEnabled();
      if (auto* popup = qobject_cast<CDlgPopup*>(&d)) {
        a.mode = popup->Mode();
        a.lines = popup->Lines();
        asked.push_back(a);
        return IDOK;
      }
      a.name = QString::fromLatin1(d.metaObject()->className());
      asked.push_back(a);
      if (qobject_cast<CDlgLogin_new*>(&d) != nullptr && signIn) return signIn();
      return IDCANCEL;
    });
  }

  // Tear-down reverses set-up. The page is destroyed first, and events are pumped so deferred
  // deletions run while the hooks still exist. The popup frame goes after the main frame that uses
  // it, and the server stops last.
  void TearDown() override {
    if (frame && frame->m_pDlgSelectCar != nullptr) frame->DestroyMainPage();
    // The predicate never becomes true, so this pumps events for the full 50 ms.
    PumpUntil([] { return false; }, 50);
    CDialog::SetModalHook({});
    SetPopupWebPaneFactory({});
    frame.reset();
    SetPopupFrame(nullptr);
    if (m_server) m_server->Stop();
    if (m_savedConfig.isNull())
      qunsetenv("KV_CONFIG_DIR");
    else
      qputenv("KV_CONFIG_DIR", m_savedConfig);
  }

  // Three vehicles of a member: the middle one not yet released.
  void SeedThree() {
    // The first record gets a picture file. The second is not released and stored on DVD. The
    // third has no medium, which the page shows as "-".
    frame->m_strCompanyCur = frame->m_strCompany = QStringLiteral("OV");
    frame->m_listProduct = {Vehicle("Orvane K7", "002", "K7 프리미어"),
                            Vehicle("Orvane K7", "001", "K7 하이브리드", 0, 0, CDlgSelectCar::kDvdStorage),
                            Vehicle("Orvane A1", "005", "A1 스포츠", 1, 0, QString())};
    frame->m_bSingleProduct = 0;
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    const QString file = m_dir.filePath("k7.png");
    ASSERT_TRUE(picture.save(file));
    frame->m_listProduct.front().m_strPicture = file;
  }

  // Shows page 5 and returns the frame's vehicle page, which can be null.
  CDlgSelectCar* OpenPage() {
    frame->ShowPage(5, 0);
    return frame->m_pDlgSelectCar;
  }

  // The reference member server; the frame's member refresh asks it.
  void StartServer() {
    m_server = std::make_unique<RefServer>();
    ASSERT_TRUE(m_server->Start()) << m_server->ErrorText().toStdString();
    ASSERT_TRUE(m_catalog.Install(*m_server, m_dir.filePath("served"))) << m_catalog.ErrorText().toStdString();
    m_server->Route("GET", kMemberCheckPath, [this](const RecordedRequest& r, Reply& reply) {
      QString text;
      {
        std::lock_guard lock(m_mutex);
        // Without a scripted reply, the catalogue builds one from the request's D1 to D3
        // parameters decoded from CP949; once scripted, every later request gets that text
        // instead.
        text = m_scripted.isEmpty() ? m_catalog.RegistReply(TextCodec::FromCp949(r.Param("D1")),
                                                            TextCodec::FromCp949(r.Param("D2")),
                                                            TextCodec::FromCp949(r.Param("D3")))
                                    : m_scripted;
      }
      // The reply goes back CP949-encoded, matching the decoding of the parameters.
      reply.SetBody(TextCodec::ToCp949(text), "text/plain");
    }, m_server->HttpsPort());
    CProfile profile;
    profile.WriteString("Settings", "MemberServer", m_server->HostSetting());
    profile.WriteString("Settings", "UpdateHost", m_server->HostSetting());
    profile.WriteString("Settings", "ExtraCaFile", m_server->CaFile());
    profile.Sync();
  }
  // Wraps the code and message in the server's reply format. Code 900 with a message, as in the
  // failure cases, is expected to show that message in a server-message popup.
  void Script(int code, const QString& message) {
    std::lock_guard lock(m_mutex);
    m_scripted = QStringLiteral("QRDnChkRegist#!#%1|%2|#!#").arg(code).arg(message);
  }
  // Counts only member-check requests, so other traffic on the server does not change the result.
  int MemberRequests() const {
    int n = 0;
    for (const RecordedRequest& r : m_server->Requests()) n += r.PathText() == kMemberCheckPath ? 1 : 0;
    return n;
  }
  // Returns the first catalogue member of the brand, or a default member when none has it; that
  // fallback is one static object shared by all calls.
  const SampleMember& MemberOf(const QString& brand) const {
    for (const SampleMember& m : m_catalog.Members())
      if (m.brand == brand) return m;
    static SampleMember none;
    return none;
  }
  // Signed in as a member of the server, as the sign-in dialog leaves it.
  void SignedInAs(const SampleMember& m) {
    frame->m_strCheckedId = m.id;
    frame->m_strCheckedInfo = m.password;
    frame->m_strCompany = frame->m_strCompanyCur = m.brand;
  }

  // Only popups carry a mode of 0 or more; other dialogs keep -1 and are left out.
  std::vector<int> Modes() const {
    std::vector<int> modes;
    for (const Asked& a : asked)
      if (a.mode >= 0) modes.push_back(a.mode);
    return modes;
  }
  // isVisibleTo the parent checks the widget's own shown state, whether or not the page window
  // itself is on screen.
  static bool Shown(QWidget* w) { return w != nullptr && w->isVisibleTo(w->parentWidget()); }

  struct Asked {
    int mode = -1;     // a popup's mode
    QString name;      // another dialog's class
    QStringList lines;
    int dim = -1;      // the page's dim flag while it was open
    bool scanning = false;
  };
  std::unique_ptr<CMainFrame> frame;
  std::vector<Asked> asked;
  std::function<int()> signIn;  // answers the sign-in dialog
  QTemporaryDir m_dir;
  std::unique_ptr<popuptest::FakePopupFrame> m_popupFrame;
  std::unique_ptr<RefServer> m_server;
  SampleCatalog m_catalog;

 private:
  QByteArray m_savedConfig;
  // Guards m_scripted, which the route handler reads while the test may write it through Script.
  std::mutex m_mutex;
  QString m_scripted;
};

TEST_F(DlgSelectCarTest, ThreeVehiclesTheFirstRowIsChosenAndNextOpensTheSettingsStep) {
  SeedThree();
  CDlgSelectCar* page = OpenPage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->size(), QSize(900, 600));
  // Three rows for three records, in this order and not the seed order, and the first row is
  // chosen and made current.
  EXPECT_EQ(*page->m_pListRows, (QStringList{"A1 스포츠", "K7 하이브리드", "K7 프리미어"}));
  EXPECT_EQ(page->m_pListVehicle->geometry(), QRect(301, 151, 389, 170));
  EXPECT_EQ(page->m_pListVehicle->GetSelectedText(), QStringLiteral("A1 스포츠"));
  ASSERT_NE(frame->m_pCurProduct, nullptr);
  EXPECT_EQ(frame->m_pCurProduct->m_strCarName, QStringLiteral("A1 스포츠"));
  EXPECT_EQ(page->m_bVehicleChosen, 1);
  // The chosen record has an empty medium, which the page shows as "-".
  EXPECT_EQ(page->m_strStorage, QStringLiteral("-"));  // the record has none
  EXPECT_EQ(page->m_bHddOnly, 0);
  EXPECT_EQ(page->m_strMemberText, QStringLiteral("홍길동 회원님"));
  EXPECT_TRUE(Shown(page->m_btnNext));
  // No picture of its own: the brand's logo from the program folder.
  EXPECT_EQ(page->m_strPictureA, QDir::cleanPath(QStringLiteral(KV_PROGRAM_DIR "/Info/ci_orvane.jpg")));
  // Brand 1: no my-car or refresh button.
  EXPECT_FALSE(Shown(page->m_btnMyCar));
  EXPECT_FALSE(Shown(page->m_btnRefresh));

  // A click on the third row (the list reports it to the page).
  const int rowY = 2 * CListWnd::kRowHeight + 5;
  QTest::mouseClick(page->m_pListVehicle, Qt::LeftButton, {}, QPoint(20, rowY));
  EXPECT_EQ(page->m_pListVehicle->GetSelectedText(), QStringLiteral("K7 프리미어"));
  ASSERT_NE(frame->m_pCurProduct, nullptr);
  EXPECT_EQ(frame->m_pCurProduct->m_strCarName, QStringLiteral("K7 프리미어"));
  EXPECT_EQ(page->m_strStorage, QStringLiteral("SD카드"));
  EXPECT_EQ(page->m_strPictureA, m_dir.filePath("k7.png"));

  page->m_btnNext->click();
  // NEXT raised no dialog, since this vehicle is released.
  EXPECT_TRUE(asked.empty());
  ASSERT_NE(page->m_pDlgStep2, nullptr);
  EXPECT_EQ(page->m_pDlgStep2->geometry(), QRect(0, 40, 900, 490));
  EXPECT_TRUE(page->m_pDlgStep2->isVisible());
  EXPECT_EQ(frame->m_pCurProduct->m_strCarName, QStringLiteral("K7 프리미어"));
  EXPECT_EQ(page->m_bVehicleChosen, 0);
  // Under the step, the list controls are both hidden and disabled, so none of them can take
  // input.
  for (QWidget* hidden : {static_cast<QWidget*>(page->m_btnNext), static_cast<QWidget*>(page->m_pListVehicle),
                          static_cast<QWidget*>(page->m_btnMyCar), static_cast<QWidget*>(page->m_btnRefresh)}) {
    EXPECT_FALSE(Shown(hidden));
    EXPECT_FALSE(hidden->isEnabled());
  }
  EXPECT_TRUE(Shown(page->m_btnSettings));
  EXPECT_TRUE(Shown(page->m_btnRelogin));
  // The vehicle's picture shows beside the step, over its left column.
  EXPECT_TRUE(Shown(page->m_wndPicture));
  const QList<QObject*> children = page->children();
  // A later child index puts the picture above the step in stacking order, which is why it shows
  // over the step's left column.
  EXPECT_GT(children.indexOf(page->m_wndPicture), children.indexOf(page->m_pDlgStep2));
}

TEST_F(DlgSelectCarTest, AVehicleNotYetReleasedGetsItsPopupAndNoStep) {
  SeedThree();
  CDlgSelectCar* page = OpenPage();
  page->m_pListVehicle->SelectItemByText(QStringLiteral("K7 하이브리드"));
  page->SendMessage(WM_LIST_REFRESH, 0, 0);
  // 1 because the record's medium is the DVD storage constant.
  EXPECT_EQ(page->m_bHddOnly, 1);  // its storage is the unit's hard disk
  page->OnBnClickedNext();
  EXPECT_EQ(Modes(), std::vector<int>{POPUP_NOT_OFFERED_YET});
  EXPECT_EQ(page->m_pDlgStep2, nullptr);
  EXPECT_TRUE(Shown(page->m_pListVehicle));
  EXPECT_EQ(*page->m_pListRows, (QStringList{"A1 스포츠", "K7 하이브리드", "K7 프리미어"}));

  // A vehicle matched from the card keeps the frame's choice: no test.
  asked.clear();
  // With m_bAutoMatched set, NEXT skips the release check and opens the step for the unreleased
  // current vehicle.
  frame->m_bAutoMatched = 1;
  page->OnBnClickedNext();
  EXPECT_TRUE(asked.empty());
  EXPECT_NE(page->m_pDlgStep2, nullptr);
  EXPECT_EQ(frame->m_pCurProduct->m_strCarName, QStringLiteral("K7 하이브리드"));
}

TEST_F(DlgSelectCarTest, NextWithoutAVehicleStaysOnTheList) {
  // With no products there are no rows, no chosen vehicle and no NEXT button, and calling the
  // handler anyway changes nothing.
  frame->m_listProduct.clear();
  CDlgSelectCar* page = OpenPage();
  EXPECT_TRUE(page->m_pListRows->isEmpty());
  EXPECT_EQ(page->m_bVehicleChosen, 0);
  EXPECT_FALSE(Shown(page->m_btnNext));
  page->OnBnClickedNext();
  EXPECT_EQ(page->m_pDlgStep2, nullptr);
  EXPECT_TRUE(asked.empty());
}

TEST_F(DlgSelectCarTest, ASingleVehicleOpensOnTheSettingsStepUntilBack) {
  // Two records share car code 999 and differ only in pair kind; they make one row, and the first
  // record becomes current.
  frame->m_listProduct = {Vehicle("Rivo C9", "999", "리보 C9"), Vehicle("Rivo C9", "999", "리보 C9", 1, 2)};
  frame->m_bSingleProduct = 1;
  CDlgSelectCar* page = OpenPage();
  ASSERT_NE(page->m_pDlgStep2, nullptr);
  ASSERT_NE(frame->m_pCurProduct, nullptr);
  EXPECT_EQ(frame->m_pCurProduct, &frame->m_listProduct.front());
  EXPECT_FALSE(Shown(page->m_pListVehicle));

  // Shown again while m_bAutoNext holds: straight on again.
  frame->ShowPage(5, 0);
  EXPECT_NE(page->m_pDlgStep2, nullptr);

  // The settings step's Back: the host clears m_bAutoNext, then reloads.
  page->BeforeSettingsPaint();
  EXPECT_EQ(page->m_wndPicture->geometry(), QRect(56, 139, 198, 135));
  page->OnSettingsBack();
  EXPECT_EQ(page->m_bAutoNext, 0);
  page->Relogin(FALSE);
  PumpUntil([&] { return page->m_pDlgStep2 == nullptr; }, 5000);
  EXPECT_EQ(page->m_pDlgStep2, nullptr);
  EXPECT_TRUE(Shown(page->m_pListVehicle));
  EXPECT_EQ(*page->m_pListRows, QStringList{"리보 C9"});
  EXPECT_EQ(page->m_wndPicture->geometry(), QRect(56, 150, 198, 135));
  EXPECT_TRUE(Shown(page->m_wndPicture));
  EXPECT_EQ(page->m_bDim, 0);
  EXPECT_TRUE(frame->m_driveMonitor.ScanEnabled());
}

TEST_F(DlgSelectCarTest, RefreshAsksTheServerOnceIn30SecondsAndRefillsTheList) {
  StartServer();
  const SampleMember& m = MemberOf("TV");
  SignedInAs(m);
  frame->m_listProduct = {Vehicle("Old", "001", "예전 차량")};
  CDlgSelectCar* page = OpenPage();
  EXPECT_TRUE(Shown(page->m_btnMyCar));  // brand 2
  EXPECT_TRUE(Shown(page->m_btnRefresh));
  EXPECT_EQ(page->m_pListVehicle->m_nSkin, 1);

  page->m_btnRefresh->click();
  // A press sets both the busy and dim flags at once; both clear after the reply is handled during
  // the pump.
  EXPECT_EQ(page->m_bRefreshBusy, 1);
  EXPECT_EQ(page->m_bDim, 1);
  ASSERT_TRUE(PumpUntil([&] { return page->m_bRefreshBusy == 0; }));
  EXPECT_EQ(MemberRequests(), 1);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(page->m_bDim, 0);
  // The single seeded record is replaced by the TV member's vehicles from the catalogue, and the
  // first one is chosen.
  EXPECT_EQ(*page->m_pListRows, (QStringList{"M5 하이브리드", "Q9 그랜드"}));
  EXPECT_EQ(page->m_pListVehicle->GetSelectedText(), QStringLiteral("M5 하이브리드"));
  ASSERT_NE(frame->m_pCurProduct, nullptr);
  EXPECT_EQ(frame->m_pCurProduct->m_strCarName, QStringLiteral("M5 하이브리드"));
  EXPECT_EQ(page->m_bVehicleChosen, 1);

  // Again within 30 s: a flash of the dim and no request; presses during
  // the flash change nothing.
  page->m_btnRefresh->click();
  EXPECT_EQ(page->m_bDim, 1);
  page->OnBnClickedRefreshVehicles();
  page->OnBnClickedRefreshVehicles();
  EXPECT_EQ(page->m_bDim, 1);
  ASSERT_TRUE(PumpUntil([&] { return page->m_bDim == 0; }));
  EXPECT_EQ(MemberRequests(), 1);
  // The throttle stays closed until the kTimerRefreshAllowed timer is handled.
  EXPECT_EQ(page->m_bRefreshAllowed, 0);

  // Once timer 3000 has run, the next press asks again.
  page->SendMessage(WM_TIMER, CDlgSelectCar::kTimerRefreshAllowed, 0);
  EXPECT_EQ(page->m_bRefreshAllowed, 1);
  page->m_btnRefresh->click();
  ASSERT_TRUE(PumpUntil([&] { return page->m_bRefreshBusy == 0; }));
  EXPECT_EQ(MemberRequests(), 2);
}

TEST_F(DlgSelectCarTest, AFailedRefreshKeepsTheRowsAndSaysWhy) {
  StartServer();
  SignedInAs(MemberOf("TV"));
  frame->m_listProduct = {Vehicle("Tavo M5", "123", "M5 하이브리드"), Vehicle("Tavo Q9", "234", "Q9 그랜드")};
  CDlgSelectCar* page = OpenPage();
  const QStringList before = *page->m_pListRows;

  struct Case {
    const char* what;
    bool stopServer;
    int code;
    QString message;
    int mode;
    QString line;
  };
  // Each case gives whether to stop the server, the scripted code and message, the expected popup
  // mode and a line it must contain; an empty line skips the text check.
  const Case cases[] = {
      {"the server's refusal", false, 900, "서버 점검 중입니다.", POPUP_SERVER_MESSAGE, "서버 점검 중입니다."},
      {"no reply", true, 0, "", POPUP_NO_LOGIN_REPLY, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    asked.clear();
    // Stopping the server cannot be undone within the test, so the no-reply case has to come last.
    if (c.stopServer)
      m_server->Stop();
    else
      Script(c.code, c.message);
    // Handling the timer reopens the throttle, so each case does send a request.
    page->SendMessage(WM_TIMER, CDlgSelectCar::kTimerRefreshAllowed, 0);
    page->OnBnClickedRefreshVehicles();
    ASSERT_TRUE(PumpUntil([&] { return page->m_bRefreshBusy == 0; }));
    ASSERT_EQ(Modes(), std::vector<int>{c.mode});
    if (!c.line.isEmpty()) {
      EXPECT_TRUE(asked[0].lines.join('\n').contains(c.line));
    }
    EXPECT_EQ(asked[0].dim, 1);  // shown over the dimmed page
    EXPECT_EQ(*page->m_pListRows, before);
    EXPECT_EQ(frame->m_listProduct.size(), 2u);
    EXPECT_EQ(page->m_bDim, 0);
    EXPECT_EQ(page->m_bRefreshAllowed, 0);  // the throttle holds after a failure too
  }
}

TEST_F(DlgSelectCarTest, ChangeOfMemberTakesTheNewBrandOrChangesNothing) {
  SeedThree();
  CDlgSelectCar* page = OpenPage();
  // Cleared so the cancel can be seen to leave it at 0, while the successful sign-in below sets it
  // to 1.
  page->m_bAutoNext = 0;

  // Cancelled: everything as it was.
  signIn = [] { return IDCANCEL; };
  page->m_btnRelogin->click();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].name, QStringLiteral("CDlgLogin_new"));
  EXPECT_EQ(asked[0].dim, 1);
  // Drive scanning was paused while the dialog was up and is resumed afterwards.
  EXPECT_FALSE(asked[0].scanning);
  EXPECT_EQ(page->m_bDim, 0);
  EXPECT_TRUE(frame->m_driveMonitor.ScanEnabled());
  EXPECT_EQ(frame->m_pDlgLoginNew, nullptr);
  EXPECT_EQ(page->m_bAutoNext, 0);
  EXPECT_EQ(page->m_pListRows->size(), 3);

  // Signed in as a brand 2 member with two vehicles.
  asked.clear();
  // Changes the frame's state as a completed sign-in would: a new product list, no current
  // product, brand TV, a new name, all saved with RegSave.
  signIn = [this] {
    EXPECT_NE(frame->m_pDlgLoginNew, nullptr);
    frame->m_listProduct = {Vehicle("Tavo M5", "123", "M5 하이브리드"), Vehicle("Tavo Q9", "234", "Q9 그랜드")};
    frame->m_pCurProduct = nullptr;
    frame->m_strCompany = frame->m_strCompanyCur = QStringLiteral("TV");
    frame->m_strCustomerName = QStringLiteral("박준호");
    frame->RegSave();
    return IDOK;
  };
  // The same page must survive, now with the TV skin, logo, member text and rows.
  page->Relogin(TRUE);
  ASSERT_EQ(frame->m_pDlgSelectCar, page);
  EXPECT_EQ(page->m_bAutoNext, 1);
  EXPECT_EQ(page->m_pListVehicle->m_nSkin, 1);
  EXPECT_EQ(page->m_strBrandLogo, QStringLiteral("Info/ci_tavo.jpg"));
  EXPECT_EQ(page->m_strMemberText, QStringLiteral("박준호 회원님"));
  EXPECT_EQ(*page->m_pListRows, (QStringList{"M5 하이브리드", "Q9 그랜드"}));
  EXPECT_TRUE(Shown(page->m_btnMyCar));
  EXPECT_EQ(page->m_bDim, 0);
  EXPECT_TRUE(frame->m_driveMonitor.ScanEnabled());
  EXPECT_EQ(frame->m_pDlgLoginNew, nullptr);
}

TEST_F(DlgSelectCarTest, SettingsDialogRunsOverTheDimmedPageWithTheWatcherPaused) {
  SeedThree();
  CDlgSelectCar* page = OpenPage();
  page->m_btnSettings->click();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].name, QStringLiteral("CDlgEnv"));
  EXPECT_EQ(asked[0].dim, 1);
  EXPECT_FALSE(asked[0].scanning);
  EXPECT_EQ(page->m_bDim, 0);
  EXPECT_TRUE(frame->m_driveMonitor.ScanEnabled());

  // The start guide.
  asked.clear();
  page->m_btnStartGuide->click();
  EXPECT_EQ(Modes(), std::vector<int>{POPUP_HELP_START_GUIDE});
}

TEST_F(DlgSelectCarTest, DimLaysTheOverlayAndTheWaitWindowDimsOnce) {
  SeedThree();
  CDlgSelectCar* page = OpenPage();
  const auto overlays = [&] { return page->findChildren<CPopupOpaqueWnd*>().size(); };
  // Each flip lays or removes exactly one CPopupOpaqueWnd child; removal finishes in the event
  // loop, hence the pump.
  page->ToggleDim();
  EXPECT_EQ(overlays(), 1);
  page->ToggleDim();
  PumpUntil([&] { return overlays() == 0; }, 5000);
  EXPECT_EQ(overlays(), 0);

  // The frame flips the flag through the start page it knows.
  static_cast<CStartPage*>(page)->ToggleDim();
  EXPECT_EQ(overlays(), 1);
  static_cast<CStartPage*>(page)->ToggleDim();

  // A second show or close call neither adds a wait window nor flips the dim flag again.
  page->ShowLoadingPopup();
  page->ShowLoadingPopup();  // one wait window, one flip
  EXPECT_EQ(page->m_bDim, 1);
  ASSERT_NE(page->m_pLoading, nullptr);
  page->CloseLoadingPopup();
  page->CloseLoadingPopup();
  EXPECT_EQ(page->m_bDim, 0);
  EXPECT_EQ(page->m_pLoading, nullptr);
}

TEST_F(DlgSelectCarTest, CardMatchSelectsTheMatchedVehicleAndGoesOn) {
  SeedThree();
  CDlgSelectCar* page = OpenPage();
  frame->m_pCurProduct = &frame->m_listProduct.front();  // "K7 프리미어"
  frame->m_bAutoMatched = 1;
  // The matched record stays current and its row is selected, with no rows added or removed.
  static_cast<CStartPage*>(page)->SelectCurrentAndNext();
  EXPECT_EQ(page->m_pListVehicle->GetSelectedText(), QStringLiteral("K7 프리미어"));
  EXPECT_EQ(page->m_pListRows->size(), 3);
  ASSERT_NE(page->m_pDlgStep2, nullptr);
  EXPECT_EQ(frame->m_pCurProduct, &frame->m_listProduct.front());
}

TEST_F(DlgSelectCarTest, MyCarPageByBrand) {
  m_popupFrame->profile.WriteString("Settings", "Brand1Site", "www.brand1.example");
  CProfile().WriteString("Settings", "Brand1Site", "www.brand1.example");
  m_popupFrame->profile.WriteString("Settings", "Brand2MyCarPage", "https://cars.brand2.example/my");
  frame->m_strCompanyCur = QStringLiteral("TV");
  CDlgSelectCar* page = OpenPage();
  // TV opens the configured Brand2MyCarPage as given. OV builds an https address from Brand1Site
  // plus a fixed path. The javascript address is not opened, so only two URLs are recorded.
  page->OnBnClickedMyCarPage();
  frame->m_strCompanyCur = QStringLiteral("OV");
  page->OnBnClickedMyCarPage();
  m_popupFrame->profile.WriteString("Settings", "Brand2MyCarPage", "javascript:alert(1)");
  frame->m_strCompanyCur = QStringLiteral("TV");
  page->OnBnClickedMyCarPage();
  ASSERT_EQ(m_popupFrame->openedUrls.size(), 2);
  EXPECT_EQ(m_popupFrame->openedUrls[0].toString(), QStringLiteral("https://cars.brand2.example/my"));
  EXPECT_EQ(m_popupFrame->openedUrls[1].toString(),
            QStringLiteral("https://www.brand1.example/kr/ko/mypage/my-car-information/"
                           "my-car-registration-management/retention-car"));
}

// A desktop without a browser: the my-car link says so, naming the address.
TEST_F(DlgSelectCarTest, MyCarPageTellsWhenNoBrowserOpensIt) {
  m_popupFrame->profile.WriteString("Settings", "Brand2MyCarPage", "https://cars.brand2.example/my");
  // The URL is still recorded as requested, and the failure produces a server-message popup whose
  // text includes the address.
  m_popupFrame->shellFails = true;
  frame->m_strCompanyCur = QStringLiteral("TV");
  CDlgSelectCar* page = OpenPage();
  asked.clear();
  page->OnBnClickedMyCarPage();
  ASSERT_EQ(m_popupFrame->openedUrls.size(), 1);
  ASSERT_EQ(Modes(), std::vector<int>{POPUP_SERVER_MESSAGE});
  EXPECT_EQ(asked[0].lines.value(0), QStringLiteral("웹 브라우저를 열 수 없습니다."));
  EXPECT_TRUE(asked[0].lines.join(QString()).contains(QStringLiteral("https://cars.brand2.example/my")));
}

TEST_F(DlgSelectCarTest, KeysDoNotCloseThePageAndCloseAsksTheFrame) {
  SeedThree();
  CDlgSelectCar* page = OpenPage();
  // Escape and Return are both swallowed, and the page stays open.
  QTest::keyClick(page, Qt::Key_Escape);
  QTest::keyClick(page, Qt::Key_Return);
  EXPECT_TRUE(page->isVisible());
  int closes = 0;
  // Counts close requests instead of ending the test program.
  frame->SetCloseAction([&] { ++closes; });
  page->m_btnClose->click();
  // The frame asks (popup 0, answered OK here) and ends the program.
  ASSERT_TRUE(PumpUntil([&] { return closes == 1; }, 10000));
  EXPECT_EQ(Modes(), std::vector<int>{POPUP_CONFIRM_EXIT});
}

TEST_F(DlgSelectCarTest, ScreenshotPerBrand) {
  // Shots go to KV_SHOTS_DIR when it is set, otherwise to a shots folder under the current
  // directory.
  const QString shots = qEnvironmentVariableIsSet("KV_SHOTS_DIR") ? qEnvironmentVariable("KV_SHOTS_DIR")
                                                                  : QDir::currentPath() + QStringLiteral("/shots");
  QDir().mkpath(shots);
  // The brands' notice lists, so that the notice line shows a notice.
  StartServer();
  // Serves brand notice lists from the reference server. The page's notice line is pointed at them
  // and its timer handled directly, and the grab waits for NOTICE_READ.
  NoticeSitesServer sites(*m_server);
  for (const char* brand : {"OV", "TV", "CV"}) {
    SeedThree();
    frame->m_strCompanyCur = frame->m_strCompany = QString::fromLatin1(brand);
    CDlgSelectCar* page = OpenPage();
    page->m_pNotice->SetSites(sites.Sites());
    page->SendMessage(WM_TIMER, CDlgSelectCar::kTimerNotice, 0);
    ASSERT_TRUE(PumpUntil([&] { return page->m_pNotice->Info().m_nState == NOTICE_READ; }));
    const QImage shot = page->grab().toImage();
    EXPECT_TRUE(shot.save(shots + QStringLiteral("/vehicle-page-%1.png").arg(brand)));
    // The NEXT button carries the brand's colour.
    const QColor next = shot.pixelColor(page->m_btnNext->geometry().center() + QPoint(0, 15));
    EXPECT_GT(next.saturation(), 60) << brand;
    page->OnBnClickedNext();
    EXPECT_TRUE(page->grab().toImage().save(shots + QStringLiteral("/vehicle-page-%1-step.png").arg(brand)));
    // Destroying the page makes the next OpenPage build a fresh one in the next brand's look;
    // SeedThree resets the products each round.
    frame->DestroyMainPage();
    PumpUntil([] { return false; }, 50);
  }
}

}  // namespace
