// The tray window: starting the main program, pausing the watcher while it
// runs, the timers, the menu and the end.
#include <QMenu>
#include <QRandomGenerator>
#include <QTextEdit>

#include "TrayTestSupport.h"
#include "testing/TestFiles.h"
#include "tray/AniWindow.h"
#include "tray/TrayDefs.h"
#include "tray/TrayHost.h"
#include "tray/TrayIcon.h"
#include "ui/DlgPopup.h"
#include "ui/HostedWebPane.h"

namespace traytest {

namespace {

class TrayDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dlg = env.MakeDialog(host);
    dlg->SetEndHandler([this] { ++ends; });
    ASSERT_TRUE(dlg->OnInitDialog());
  }
  TrayEnvironment env;
  FakeHost host;
  std::unique_ptr<ZELO_CTorviTrayDlg> dlg;
  int ends = 0;
};

TEST_F(TrayDlgTest, StartsItsTimersAndIcon) {
  EXPECT_EQ(host.timers, (std::map<UINT, UINT>{{100, 10000}, {200, 1000}, {300, 3600000}, {400, 1234}}));
  EXPECT_TRUE(dlg->IconAdded());
  EXPECT_EQ(host.lastIcon->owner_, dlg.get());
  EXPECT_EQ(dlg->LicensePath(), env.Path("appdata") + "/Dravik/ZELO_TorviUpdater+/Data/QRD_License.txt");
}

// Who starts the main program, with which arguments, and the pause.
TEST_F(TrayDlgTest, RunMainProgramModes) {
  struct Case {
    const char* name;
    int mode;
    bool mainRunning;
    std::vector<Start> starts;
  };
  const Case cases[] = {
      {"user, none running: once, without -SYSTRAY", 100, false, {{"Kovenar", {}}}},
      {"user, already running: started again without arguments", 100, true, {{"Kovenar", {}}}},
      {"tray, none running: -SYSTRAY", 0, false, {{"Kovenar", {"-SYSTRAY"}}}},
      {"tray, already running: nothing", 0, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost h;
    auto d = env.MakeDialog(h);
    d->OnInitDialog();
    h.mainRunning = c.mainRunning;
    d->RunMainProgram(c.mode);
    EXPECT_EQ(h.starts, c.starts);
    EXPECT_EQ(d->MainRunning(), c.starts.empty() ? 0 : 1);
    for (const QString& path : h.startedPaths) EXPECT_EQ(path, env.Path("program") + "/Kovenar");
    // A second request by the tray while it believes the program runs.
    h.starts.clear();
    d->RunMainProgram(0);
    EXPECT_TRUE(h.starts.empty());
  }
}

TEST_F(TrayDlgTest, DoubleClickAndMenuCommands) {
  dlg->WindowProc(WM_TRAY_NOTIFY, kTrayIconId, WM_LBUTTONDBLCLK);
  EXPECT_EQ(host.starts, (std::vector<Start>{{"Kovenar", {}}}));
  dlg->WindowProc(WM_TRAY_NOTIFY, 77, WM_LBUTTONDBLCLK);  // another icon's id
  dlg->WindowProc(WM_TRAY_NOTIFY, kTrayIconId, WM_RBUTTONUP);
  EXPECT_EQ(host.starts.size(), 1u);

  // The menu as the icon shows it; its commands reach the window.
  QMenu menu;
  BuildTrayMenu(menu, dlg.get());
  const QList<QAction*> actions = menu.actions();
  ASSERT_EQ(actions.size(), 5);
  EXPECT_EQ(actions[0]->text(), "Torvi Updater Plus 실행 (&S)");
  EXPECT_EQ(menu.defaultAction(), actions[0]);
  ASSERT_NE(actions[1]->menu(), nullptr);
  EXPECT_EQ(actions[1]->text(), "버전 정보");
  EXPECT_EQ(actions[1]->menu()->actions().at(0)->text(), "Version 2.10.5");
  EXPECT_EQ(actions[2]->text(), "라이선스 정보");
  EXPECT_TRUE(actions[3]->isSeparator());
  EXPECT_EQ(actions[4]->text(), "종료 (&X)");

  actions[1]->menu()->actions().at(0)->trigger();  // the version only shows
  actions[2]->trigger();  // no licence text anywhere: a message (see LicenceText)
  QCoreApplication::processEvents();
  EXPECT_TRUE(host.documents.isEmpty());
  EXPECT_EQ(host.messages.size(), 1);
  EXPECT_EQ(host.starts.size(), 1u);
  actions[0]->trigger();
  QCoreApplication::processEvents();
  EXPECT_EQ(host.starts.size(), 2u);
  EXPECT_EQ(ends, 0);
  actions[4]->trigger();
  ASSERT_TRUE(PumpUntil([&] { return ends == 1; }));
}

// The licence text: copied from the programs' folder to the licence path at
// the start when that has none (an own text there stays), opened from there;
// without any, or when the desktop cannot open it, a message names the path.
TEST(TrayLicence, LicenceText) {
  struct Case {
    const char* name;
    const char* shipped;  // in the programs' folder; null: none
    const char* present;  // at the licence path before the start; null: none
    bool opens;           // the desktop opens documents
    const char* expected; // at the licence path afterwards; null: none
    bool opened;
    const char* message;  // start of the message shown; null: none
  };
  const Case cases[] = {
      {"shipped only: copied and opened", "shipped", nullptr, true, "shipped", true, nullptr},
      {"own text kept", "shipped", "own", true, "own", true, nullptr},
      {"kept without a shipped one", nullptr, "own", true, "own", true, nullptr},
      {"none at all: said so", nullptr, nullptr, true, nullptr, false, "라이선스 정보 파일을 찾을 수 없습니다."},
      {"the desktop cannot open it", "shipped", nullptr, false, "shipped", true, "라이선스 정보 파일을 열 수 없습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrayEnvironment env;
    FakeHost host;
    host.opens = c.opens;
    const QString licence = env.Path("appdata") + QStringLiteral("/Dravik/ZELO_TorviUpdater+/Data/QRD_License.txt");
    if (c.shipped) {
      ASSERT_TRUE(testing_support::WriteAll(env.Path("program") + "/QRD_License.txt", c.shipped));
    }
    if (c.present) {
      ASSERT_TRUE(testing_support::WriteAll(licence, c.present));
    }
    auto dlg = env.MakeDialog(host);
    ASSERT_TRUE(dlg->OnInitDialog());
    ASSERT_EQ(dlg->LicensePath(), licence);
    if (c.expected) {
      EXPECT_EQ(testing_support::ReadAll(licence), QByteArray(c.expected)) << "at the start";
    } else {
      EXPECT_FALSE(QFileInfo::exists(licence));
    }
    dlg->OnLicenseInfo();
    EXPECT_EQ(host.documents, c.opened ? QStringList{licence} : QStringList());
    if (c.message) {
      ASSERT_EQ(host.messages.size(), 1);
      EXPECT_TRUE(host.messages[0].startsWith(QString::fromUtf8(c.message))) << host.messages[0].toStdString();
      EXPECT_TRUE(host.messages[0].endsWith(licence)) << host.messages[0].toStdString();
    } else {
      EXPECT_TRUE(host.messages.isEmpty());
    }
  }
}

// The tray's messages are the program's own popup (no system box): the
// first line in large print, the file under it in small print, as text the
// owner selects with the mouse and copies (a press there does not drag the
// popup). The test hook answers it.
TEST(TrayLicence, MessagesAreTheProgramsOwnPopup) {
  EnsureApplication();
  const QString path = QStringLiteral("/home/kim/.local/share/Dravik/ZELO_TorviUpdater+/Data/QRD_License.txt");
  QList<PopupDrawnLine> lines;
  int mode = -1;
  Qt::TextInteractionFlags pathFlags;
  QRect pathBox;
  CDialog::SetModalHook([&](CDialog& d) -> std::optional<int> {
    if (auto* popup = qobject_cast<CDlgPopup*>(&d)) {
      mode = popup->Mode();
      lines = popup->DrawnLines();
      for (QTextEdit* box : popup->findChildren<QTextEdit*>()) {
        if (box->isVisibleTo(popup) && box->toPlainText() == path) {
          pathFlags = box->textInteractionFlags();
          pathBox = box->geometry();
        }
      }
    }
    return IDOK;
  });
  CTrayHost().ShowMessage(kLicenseNotOpened.arg(path));
  CDialog::SetModalHook({});
  EXPECT_EQ(mode, POPUP_DRIVE_SPACE_SHORT);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0].text, QStringLiteral("라이선스 정보 파일을 열 수 없습니다."));
  EXPECT_EQ(lines[1].text, path);
  EXPECT_LT(lines[1].px, lines[0].px);
  EXPECT_TRUE(lines[1].boxed) << "the path is drawn as a picture of text";
  EXPECT_TRUE(pathFlags.testFlag(Qt::TextSelectableByMouse));
  EXPECT_EQ(pathBox, lines[1].rect);
}

TEST_F(TrayDlgTest, TimersPauseAndResumeTheWatcher) {
  host.mainRunning = true;
  dlg->WindowProc(WM_TIMER, TRAY_TIMER_MAIN_END, 0);  // not tracked yet: nothing
  EXPECT_EQ(dlg->MainRunning(), 0);
  dlg->WindowProc(WM_TIMER, TRAY_TIMER_MAIN_START, 0);
  EXPECT_EQ(dlg->MainRunning(), 1);
  EXPECT_EQ(dlg->FirstStartDone(), 1);
  host.mainRunning = false;
  host.now += 60000;
  dlg->WindowProc(WM_TIMER, TRAY_TIMER_MAIN_END, 0);
  EXPECT_EQ(dlg->MainRunning(), 0);
  EXPECT_TRUE(host.starts.empty());
}

TEST_F(TrayDlgTest, HourlyTimerRearmsTheDailyCheckEveryDay) {
  host.timers.erase(TRAY_TIMER_DAILY_CHECK);
  host.nextDelay = 4321;
  for (int hour = 1; hour < 24; ++hour) dlg->WindowProc(WM_TIMER, TRAY_TIMER_HOURLY, 0);
  EXPECT_EQ(host.timers.count(TRAY_TIMER_DAILY_CHECK), 0u);
  EXPECT_EQ(dlg->HourCounter(), 23);
  dlg->WindowProc(WM_TIMER, TRAY_TIMER_HOURLY, 0);
  EXPECT_EQ(host.timers.at(TRAY_TIMER_DAILY_CHECK), 4321u);
  EXPECT_EQ(dlg->HourCounter(), 0);
}

TEST(TrayDelay, RandomDelayStaysInItsRange) {
  CTrayHost host;
  int lowest = kDailyCheckRangeMs, highest = -1;
  for (int i = 0; i < 2000; ++i) {
    const int d = host.RandomCheckDelay();
    ASSERT_GE(d, 0);
    ASSERT_LT(d, kDailyCheckRangeMs);
    lowest = std::min(lowest, d);
    highest = std::max(highest, d);
  }
  // Spread over the range, not stuck in a corner of it.
  EXPECT_LT(lowest, kDailyCheckRangeMs / 10);
  EXPECT_GT(highest, kDailyCheckRangeMs / 10 * 9);
}

TEST_F(TrayDlgTest, ExitWithAnAutomationClientOnlyHides) {
  dlg->AttachAutomation();
  dlg->OnTrayExit();
  QCoreApplication::processEvents();
  EXPECT_FALSE(dlg->HasEnded());
  dlg->DetachAutomation();
  dlg->OnTrayExit();
  dlg->OnTrayExit();  // once only
  ASSERT_TRUE(PumpUntil([&] { return ends >= 1; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(dlg->IconAdded());
}

TEST_F(TrayDlgTest, CloseRequestEndsEvenWithAClient) {
  dlg->AttachAutomation();
  PostMessageA(dlg.get(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return ends == 1; }));
}

TEST(TrayIconMissing, RunsWithoutIcon) {
  TrayEnvironment env;
  FakeHost host;
  host.iconAvailable = false;
  auto dlg = env.MakeDialog(host);
  EXPECT_TRUE(dlg->OnInitDialog());
  EXPECT_FALSE(dlg->IconAdded());
  EXPECT_EQ(host.timers.size(), 4u);  // the checks go on
  dlg->RunMainProgram(100);
  EXPECT_EQ(host.starts.size(), 1u);
}

// The program's page view without the application object (no browser
// installed): the toolkit's blank pane, whose load ends at once, so the
// notice window still opens, showing nothing, and no page calls the tray.
TEST(NoticeViewWithoutBrowser, ShowsNothingAndTheWindowStillOpens) {
  EnsureApplication();
  auto view = MakeDefaultNoticeView(nullptr);
  INoticeView* page = view.get();
  ASSERT_NE(qobject_cast<HostedWebPane*>(page->Widget()), nullptr);
  CAniWindow notice(std::move(view));
  std::vector<QUrl> loads;
  const auto show = page->onLoaded;
  page->onLoaded = [&](const QUrl& url) {
    loads.push_back(url);
    if (show) show(url);
  };
  const QString url = QStringLiteral("http://127.0.0.1:1/avn/TorviUpdate/splash/index_plus.html");
  notice.Navigate(url);
  EXPECT_TRUE(loads.empty()) << "the load ends after the caller's own steps";
  ASSERT_TRUE(PumpUntil([&] { return notice.isVisible(); }));
  EXPECT_EQ(loads, std::vector<QUrl>{QUrl(url)});
  EXPECT_EQ(page->CurrentUrl(), QUrl(url));
  EXPECT_TRUE(page->Widget()->findChildren<QWidget*>().isEmpty()) << "blank: no browser of its own";
  EXPECT_EQ(CallingNoticeView(), nullptr);
}

}  // namespace

}  // namespace traytest
