// The small forms of the pages, steps and popups: the side effects the
// frame relies on.
#include "AppTestSupport.h"

#include "testing/gui/ModalAnswers.h"

#include <QTimer>
#include "frame/MainFrame.h"
#include "frame/MainFrameMessages.h"
#include "pages/DlgHidden.h"
#include "pages/DlgLoginNew.h"
#include "wizard/DlgSelectCar.h"
#include "pages/DlgUpgrade.h"
#include "platform/Profile.h"
#include "ui/DlgPopup.h"
#include "ui/DlgPopupOverlap.h"
#include "ui/ListWnd.h"
#include "wizard/DlgEasy22.h"
#include "wizard/DlgStep2.h"
#include "wizard/DlgStep3.h"

namespace {

class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::EnsureApplication();
    frame = std::make_unique<CMainFrame>();
    frame->SetCloseAction([this] { ++closes; });
  }
  // The upgrade script and the member check are set through static setters, so they are cleared
  // here to keep them out of the next test.
  void TearDown() override {
    modal_answers::Uninstall();
    CDlgUpgrade::SetScript({});
    CDlgLogin_new::SetMemberCheck({});
    frame.reset();
  }

  std::unique_ptr<CMainFrame> frame;
  int closes = 0;
};

// The popup's constructor alone clears m_bRetryUpgrade, before DoModal is called.
TEST_F(StandInTest, PopupClearsTheRetryFlagAndTheNoticeCarriesItsTitle) {
  frame->m_bRetryUpgrade = 1;
  CDlgPopup notice(nullptr, POPUP_ALREADY_RUNNING);
  EXPECT_EQ(frame->m_bRetryUpgrade, 0);
  modal_answers::Install(QStringLiteral("popup:9=1"));
  EXPECT_EQ(notice.DoModal(), IDOK);
  EXPECT_EQ(notice.windowTitle(), QStringLiteral("QRD_ALREADY_RUNNING"));
  EXPECT_EQ(notice.Lines(), (QStringList{QStringLiteral("토르비 업데이터 플러스가"), QStringLiteral("이미 실행 중입니다.")}));
}

// Every star is dropped from the names: "A*" and "*B" become "A" and "B", and "C**" becomes "C".
// The last name, "B*", is the one the move line names. The two-model form shows only the first two
// names.
TEST_F(StandInTest, OverlapNoticeDropsTheStarsOfItsNames) {
  CDlgPopupOverlap two(QStringLiteral("OV"), CDlgPopupOverlap::kTwoModels, QStringLiteral("A*"),
                       QStringLiteral("*B"), QString(), QStringLiteral("B*"));
  EXPECT_EQ(two.Lines(), (QStringList{QStringLiteral("A 차종과"), QStringLiteral("B 차종은"),
                                      QStringLiteral("동일한 내비게이션 업데이트를 사용하고 있습니다."),
                                      QStringLiteral("B 업데이트 다운로드로 이동합니다.")}));
  CDlgPopupOverlap three(QStringLiteral("TV"), CDlgPopupOverlap::kThreeModels, QStringLiteral("A"),
                         QStringLiteral("B"), QStringLiteral("C**"), QStringLiteral("A"));
  EXPECT_EQ(three.Lines().mid(0, 3),
            (QStringList{QStringLiteral("A 차종과"), QStringLiteral("B 차종과"), QStringLiteral("C 차종은")}));
}

// The guest page with its settings step and a running job's progress step.
struct Wizard {
  // Leaves the settings step as a running job would: a progress step attached to it, the started
  // flag set and the storage list disabled. The cancel paths must undo each of these.
  Wizard() {
    page.Create();
    page.ShowSettingsPage();
    settings = page.m_pDlgStep2;
    progress = new CDlgStep3(settings);
    progress->Create();
    settings->m_pDlgStep3 = progress;
    settings->m_bJobStarted = 1;
    settings->m_pListStorage->setEnabled(false);
  }
  CDlgEasy22 page;
  CDlgStep2* settings = nullptr;
  CDlgStep3* progress = nullptr;
};

// The frame's quiet close of the progress step: with and without the
// storage rebuild a second later.
TEST_F(StandInTest, QuietCancelClosesTheProgressStepWithoutAsking) {
  for (const int noRebuild : {0, 1}) {
    SCOPED_TRACE(noRebuild);
    Wizard wizard;
    frame->m_bJobRunning = 1;
    frame->m_downloadManager.m_bPauseUnzip = 1;
    wizard.progress->m_bCloseQuiet = 1;
    wizard.progress->m_bNoRebuild = noRebuild;
    // "*=2" would answer any popup, so an empty record proves that the quiet cancel asked nothing.
    modal_answers::Install(QStringLiteral("*=2"));

    // A quiet cancel resets the frame's job and unzip-pause flags and its own two flags, detaches
    // itself from the settings step and enables the storage list again.
    wizard.progress->OnBnClickedCancel();
    EXPECT_TRUE(modal_answers::Records().isEmpty()) << "no question";
    EXPECT_EQ(frame->m_bJobRunning, 0);
    EXPECT_EQ(frame->m_downloadManager.m_bPauseUnzip, 0);
    EXPECT_EQ(wizard.progress->m_bCloseQuiet, 0);
    EXPECT_EQ(wizard.progress->m_bNoRebuild, 0);
    EXPECT_EQ(wizard.settings->m_pDlgStep3, nullptr);
    EXPECT_EQ(wizard.settings->m_bJobStarted, 0);
    EXPECT_TRUE(wizard.settings->m_pListStorage->isEnabled());

    // Without m_bNoRebuild the timer 13579 rebuilds the rows a second later.
    const int expected = noRebuild ? 0 : 1;
    // With an expected count of 0 this holds at once; the extra 1500 ms of pumping that follows
    // lets a late rebuild show up as a wrong count.
    EXPECT_TRUE(apptest::PumpUntil([&] { return wizard.settings->m_nStorageRebuilds >= expected; }, 30000));
    apptest::PumpUntil([] { return false; }, 1500);
    EXPECT_EQ(wizard.settings->m_nStorageRebuilds, expected);
  }
}

// The user's cancel asks twice (stop? / stopped) and closes only after
// two OKs; the page is undimmed whatever the answers.
TEST_F(StandInTest, UserCancelAsksBeforeItCloses) {
  struct Case {
    const char* rules;
    QStringList asked;
    bool closed;
  };
  // The first answer of 2 stops at the first question. An OK followed by 2 gets past the first
  // question but still does not close. Only two OKs close the progress step.
  const Case cases[] = {
      {"popup:1=2", {QStringLiteral("popup:1 2")}, false},
      {"popup:1=1;popup:24=2", {QStringLiteral("popup:1 1"), QStringLiteral("popup:24 2")}, false},
      {"popup:1=1;popup:24=1", {QStringLiteral("popup:1 1"), QStringLiteral("popup:24 1")}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    Wizard wizard;
    frame->m_bJobRunning = 1;
    modal_answers::Install(QString::fromLatin1(c.rules));
    wizard.progress->OnBnClickedCancel();
    EXPECT_EQ(modal_answers::Records(), c.asked);
    // The page is undimmed in every case, including the ones that leave the step open.
    EXPECT_EQ(wizard.page.m_bDim, 0);
    EXPECT_EQ(frame->m_bJobRunning, c.closed ? 0 : 1);
    EXPECT_EQ(wizard.settings->m_pDlgStep3 == nullptr, c.closed);
  }
}

TEST_F(StandInTest, StartPageDimsAroundItsWaitWindowAndHostsTheSteps) {
  CDlgSelectCar page;
  page.Create();
  page.ShowLoadingPopup();
  EXPECT_EQ(page.m_bDim, 1);
  ASSERT_NE(page.m_pLoading, nullptr);
  page.CloseLoadingPopup();
  EXPECT_EQ(page.m_bDim, 0);
  EXPECT_EQ(page.m_pLoading, nullptr);

  page.ShowSettingsPage();
  ASSERT_NE(page.m_pDlgStep2, nullptr);
  // The settings step sits in the page at (0, 40), 900 by 490, and WM_STORAGE_CHANGED returns 0
  // after one rebuild of its storage rows.
  EXPECT_EQ(page.m_pDlgStep2->geometry(), QRect(0, 40, 900, 490));
  EXPECT_EQ(page.m_pDlgStep2->parentWidget(), &page);
  EXPECT_EQ(page.m_pDlgStep2->SendMessage(WM_STORAGE_CHANGED, 0, 0), 0);
  EXPECT_EQ(page.m_pDlgStep2->m_nStorageRebuilds, 1);

  modal_answers::Install(QStringLiteral("*=1"));
  page.ShowFinishPage();
  ASSERT_NE(page.m_pDlgStep2, nullptr) << "the settings step stays behind the finish step";
  EXPECT_TRUE(page.m_pDlgStep2->isHidden());
  EXPECT_NE(page.m_pDlgStep4, nullptr);
  // Popup 17, answered 1, is the only question asked when no product is chosen.
  EXPECT_EQ(modal_answers::Records(), QStringList{QStringLiteral("popup:17 1")}) << "no product: no guide";

  // A refresh shows the vehicle list again: the steps go.
  page.RefreshPage();
  EXPECT_EQ(page.m_pDlgStep2, nullptr);
  EXPECT_EQ(page.m_pDlgStep4, nullptr);
}

// The menu's done message ends its modal with IDCANCEL and sets the frame's flag; the program's
// close comes afterwards through the event loop, so it is pumped for.
TEST_F(StandInTest, ServiceMenuDoneClosesItAndThenTheProgram) {
  CDlgHidden menu(nullptr);
  menu.Create();
  menu.SendMessage(WM_SERVICE_DOWNLOAD_DONE, 0, 0);
  EXPECT_EQ(menu.ModalResult(), IDCANCEL);
  EXPECT_EQ(frame->m_bServiceRunComplete, 1);
  EXPECT_TRUE(apptest::PumpUntil([&] { return closes == 1; }));
}

TEST_F(StandInTest, ScriptedSignInAndSelfUpdate) {
  // A guest sign-in on the non-member tab; the welcome popup is answered
  // with its second button, so the sign-in goes on. The popup's date goes
  // to a private profile.
  QTemporaryDir config;
  // isNull tells a variable that was unset from one set to empty, so the restore below can put
  // back exactly what was there.
  const QByteArray savedConfig = qgetenv("KV_CONFIG_DIR");
  qputenv("KV_CONFIG_DIR", QFile::encodeName(config.path()));
  // Every popup is answered with IDCANCEL. Other dialogs, the sign-in among them, get
  // std::nullopt, so their own DoModal runs.
  CDialog::SetModalHook([](CDialog& d) -> std::optional<int> {
    if (qobject_cast<CDlgPopup*>(&d) != nullptr) return IDCANCEL;
    return std::nullopt;
  });
  // The member check answers success with result 200, so no request goes out.
  CDlgLogin_new::SetMemberCheck([](const SignInRequest&, std::atomic<int>&) {
    SignInAnswer answer;
    answer.ok = true;
    answer.result = 200;
    answer.memberName = QStringLiteral("비회원");
    return answer;
  });
  CDlgLogin_new login(nullptr, FALSE);
  // A zero-delay shot runs once DoModal's loop is running and presses the tab and the brand button
  // inside it.
  QTimer::singleShot(0, &login, [&login] {
    login.OnBnClickedTab(QString());
    login.OnBnClickedNonMemberBrand(QStringLiteral("OV"));
  });
  EXPECT_EQ(login.DoModal(), IDOK);
  EXPECT_EQ(frame->m_bLoginDone, 1);
  CDialog::SetModalHook({});
  if (savedConfig.isNull())
    qunsetenv("KV_CONFIG_DIR");
  else
    qputenv("KV_CONFIG_DIR", savedConfig);

  struct Case {
    int result;
    int restart;
  };
  // Four combinations of result and restart; the script's pair becomes both DoModal's result and
  // m_bRestart.
  for (const Case c : {Case{IDOK, 0}, Case{IDOK, 1}, Case{IDCANCEL, 1}, Case{IDCANCEL, 0}}) {
    CDlgUpgrade::SetScript([c](CDlgUpgrade&) { return std::make_pair(c.result, c.restart); });
    CDlgUpgrade upgrade;
    EXPECT_EQ(upgrade.DoModal(), c.result);
    EXPECT_EQ(upgrade.m_bRestart, c.restart);
  }
  // Without a script the dialog asks the engine: a program folder without
  // a list of installed files has nothing to update.
  CDlgUpgrade::SetScript({});
  QTemporaryDir programFolder;
  QTemporaryDir updateConfig;
  qputenv("KV_CONFIG_DIR", QFile::encodeName(updateConfig.path()));
  // Sets IS_REINSTALLED to "2" in a private profile before the dialog reads the settings.
  CProfile().WriteString(QStringLiteral("Settings"), QStringLiteral("IS_REINSTALLED"), QStringLiteral("2"));
  modal_answers::Install(QStringLiteral("*=2"));
  CDlgUpgrade nothingToDo;
  // An empty temporary folder, so the engine finds no list of installed files: the dialog returns
  // IDOK, does not restart and opens no popup.
  nothingToDo.SetProgramFolder(programFolder.path() + u'/');
  EXPECT_EQ(nothingToDo.DoModal(), IDOK);
  EXPECT_EQ(nothingToDo.m_bRestart, 0);
  EXPECT_TRUE(modal_answers::Records().isEmpty()) << "no popup";
  if (savedConfig.isNull())
    qunsetenv("KV_CONFIG_DIR");
  else
    qputenv("KV_CONFIG_DIR", savedConfig);
}

}  // namespace
