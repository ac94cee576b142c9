// The daily checks: the event code, the notice window with the page's
// window.external calls, and the self-update with the hand-over to the
// updated tray.
#include <QGuiApplication>
#include <QScreen>

#include "TrayTestSupport.h"
#include "testing/RefServer.h"
#include "testing/SelfUpdateFixture.h"
#include "testing/TestFiles.h"
#include "tray/TrayInstance.h"

namespace traytest {

namespace {

const QString kEventPath = QStringLiteral("/avn/TorviUpdate/splash/WebShpashEvent_Code.txt");

class DailyCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Start()) << server.ErrorText().toStdString();
    env.mainProfile->WriteString("Settings", "UpdateHost", server.HostSetting());
    env.mainProfile->Sync();
    server.Route("GET", kEventPath, [this](const RecordedRequest&, ::Reply& reply) {
      if (eventBody.isNull()) {
        reply.status = 404;
        return;
      }
      reply.SetBody(eventBody, "text/plain");
    });
    dlg = env.MakeDialog(host);
    dlg->SetEndHandler([this] { ++ends; });
    ASSERT_TRUE(dlg->OnInitDialog());
  }
  void TearDown() override {
    dlg.reset();
    server.Stop();
  }
  int Stored() { return env.ownProfile->GetInt("VerInfo", "ZELOVer", 0); }
  // One daily check of the event code, as timer 400 runs it.
  void Check(const QByteArray& body) {
    eventBody = body;
    dlg->CheckEventNotice();
    QCoreApplication::processEvents();
  }

  TrayEnvironment env;
  RefServer server;
  QByteArray eventBody;
  FakeHost host;
  std::unique_ptr<ZELO_CTorviTrayDlg> dlg;
  int ends = 0;
};

TEST_F(DailyCheckTest, FirstCodeIsOnlyStoredAndAChangeOpensTheNotice) {
  Check("x#!#5#!#");
  EXPECT_EQ(Stored(), 5);
  EXPECT_EQ(dlg->NoticeWindow(), nullptr);
  Check("x#!#5");
  EXPECT_EQ(dlg->NoticeWindow(), nullptr);
  Check(QByteArray());  // the request fails: nothing changes
  EXPECT_EQ(Stored(), 5);
  EXPECT_EQ(dlg->NoticeWindow(), nullptr);

  Check("x#!#6");
  EXPECT_EQ(Stored(), 6);
  CAniWindow* notice = dlg->NoticeWindow();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->windowTitle(), "오르반 타보 Torvi Updater+ 알림");
  ASSERT_EQ(host.lastView->navigated.size(), 1u);
  EXPECT_EQ(host.lastView->navigated[0].toString(),
            QStringLiteral("http://127.0.0.1:%1/avn/TorviUpdate/splash/index_plus.html").arg(server.HttpPort()));
  EXPECT_FALSE(notice->isVisible());  // shown once the page has loaded
  host.lastView->FinishLoad(QUrl("about:blank"));
  EXPECT_FALSE(notice->isVisible());
  host.lastView->FinishLoad(host.lastView->navigated[0]);
  EXPECT_TRUE(notice->isVisible());

  // A body without the field counts as 0: shown again, 0 stored; the
  // earlier window goes.
  QPointer<CAniWindow> earlier = notice;
  Check("no field");
  EXPECT_EQ(Stored(), 0);
  ASSERT_NE(dlg->NoticeWindow(), nullptr);
  EXPECT_NE(dlg->NoticeWindow(), earlier.data());
  ASSERT_TRUE(PumpUntil([&] { return earlier.isNull(); }));
  EXPECT_EQ(Stored(), 0);
}

TEST_F(DailyCheckTest, PageCallsResizeCloseAndStart) {
  env.ownProfile->WriteInt("VerInfo", "ZELOVer", 3);
  Check("#!#4");
  QPointer<CAniWindow> notice = dlg->NoticeWindow();
  ASSERT_FALSE(notice.isNull());
  FakeNoticeView* view = host.lastView;
  view->FinishLoad(view->navigated.at(0));

  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  const QSize old = notice->size();
  EXPECT_EQ(view->external.windowSize({400, 300}), 1);
  EXPECT_EQ(notice->geometry(), QRect(screen.width() / 2 - old.width(), screen.height() / 2 - old.height(), 400, 300));
  EXPECT_EQ(view->Widget()->geometry(), QRect(0, 0, 400, 300));
  const QRect before = notice->geometry();
  view->external.windowSize({0, 300});
  view->external.windowSize({500});
  EXPECT_EQ(notice->geometry(), before);

  EXPECT_EQ(view->external.windowExec(), 1);
  EXPECT_EQ(host.starts, (std::vector<Start>{{"Kovenar", {"-SYSTRAY"}}}));

  // Closed from inside the page's own call, twice: the window goes after
  // the call, the second call finds none.
  EXPECT_EQ(view->external.windowClose(), 1);
  EXPECT_EQ(view->external.windowClose(), 1);
  EXPECT_EQ(dlg->NoticeWindow(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return notice.isNull(); }));
  host.starts.clear();
  EXPECT_EQ(dlg->WindowExecHandler(), 1);  // no window: nothing starts
  EXPECT_EQ(dlg->WindowSizeHandler({400, 300}), 1);
  EXPECT_TRUE(host.starts.empty());
}

TEST_F(DailyCheckTest, NoticeWindowPicture) {
  env.ownProfile->WriteInt("VerInfo", "ZELOVer", 1);
  Check("#!#2");
  ASSERT_NE(dlg->NoticeWindow(), nullptr);
  host.lastView->FinishLoad(host.lastView->navigated.at(0));
  const QString shots = testing_support::ShotsFolder(QStringLiteral("tray"));
  EXPECT_TRUE(dlg->NoticeWindow()->grab().save(shots + "/notice-window.png"));
}

// The daily timer installs a newer signed Saffrel, lets go of the program's
// names, starts the new tray with -UPDATE and ends.
TEST_F(DailyCheckTest, SelfUpdateHandsOverToTheNewTray) {
  SelfUpdateFixture fixture;
  ASSERT_TRUE(fixture.IsValid()) << fixture.ErrorText().toStdString();
  fixture.Serve(server);
  const QString program = env.Path("program") + u'/';
  ASSERT_TRUE(fixture.InstallKey(program));
  ASSERT_TRUE(WriteFile(program + "Saffrel", "old tray"));
  ASSERT_TRUE(SelfUpdateFixture::WriteLocalList(program, {"1|0|Saffrel"}));
  const QByteArray newTray = "#!/bin/sh\n# the new tray\n";
  ASSERT_TRUE(fixture.SetServerList({SelfUpdateFixture::ProgramLine(2, "Saffrel", newTray)}));
  ASSERT_TRUE(fixture.AddPatchFile("Saffrel", newTray));
  env.mainProfile->WriteString("Settings", "IS_REINSTALLED", "2");
  env.mainProfile->Sync();

  CTrayInstance running;
  ASSERT_TRUE(running.Acquire(false, 0));
  host.onRelease = [&] { running.Release(); };
  eventBody = QByteArray();  // no event today

  dlg->WindowProc(WM_TIMER, TRAY_TIMER_DAILY_CHECK, 0);
  EXPECT_EQ(dlg->SelfUpdateResult(), 1);
  EXPECT_EQ(ReadFile(program + "Saffrel"), newTray);
  EXPECT_EQ(host.releases, 1);
  EXPECT_FALSE(running.Holds());
  EXPECT_EQ(host.starts, (std::vector<Start>{{"Saffrel", {"-UPDATE"}}}));
  EXPECT_EQ(host.startedPaths.value(0), program + "Saffrel");
  EXPECT_EQ(host.timers.count(TRAY_TIMER_DAILY_CHECK), 0u);
  ASSERT_TRUE(PumpUntil([&] { return ends == 1; }));
  // The successor can take the names at once.
  CTrayInstance successor;
  EXPECT_TRUE(successor.Acquire(true, 0));
}

TEST_F(DailyCheckTest, NothingNewKeepsTheTray) {
  eventBody = QByteArray();
  dlg->WindowProc(WM_TIMER, TRAY_TIMER_DAILY_CHECK, 0);  // no program folder list: nothing to do
  EXPECT_NE(dlg->SelfUpdateResult(), 1);
  EXPECT_TRUE(host.starts.empty());
  QCoreApplication::processEvents();
  EXPECT_EQ(ends, 0);
  EXPECT_EQ(host.releases, 0);
}

TEST(DailyCheckParse, EventCode) {
  struct Case {
    const char* body;
    int code;
  };
  const Case cases[] = {{"#!#7", 7}, {"a#!# 12x#!#3", 12}, {"a#!#", 0}, {"12", 0}, {"", 0}, {"#!#-4", -4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(ParseEventCode(QString::fromLatin1(c.body)), c.code);
  }
}

// A page call that arrives after the tray window is gone reaches nothing.
TEST_F(DailyCheckTest, LateCallAfterTheTrayWindowIsGone) {
  env.ownProfile->WriteInt("VerInfo", "ZELOVer", 3);
  Check("#!#4");
  QPointer<CAniWindow> notice = dlg->NoticeWindow();
  ASSERT_FALSE(notice.isNull());
  FakeNoticeView* view = host.lastView;
  EXPECT_EQ(view->external.windowClose(), 1);  // the window goes later
  dlg.reset();
  ASSERT_FALSE(notice.isNull());
  EXPECT_EQ(view->external.windowExec(), 1);
  EXPECT_EQ(view->external.windowSize({400, 300}), 1);
  EXPECT_TRUE(host.starts.empty());
  ASSERT_TRUE(PumpUntil([&] { return notice.isNull(); }));
}

}  // namespace

}  // namespace traytest
