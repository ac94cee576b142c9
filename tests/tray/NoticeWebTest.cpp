// The notice window with its real browser view: the page comes from the
// reference update host and calls the tray through window.external.
#include <QWebEngineView>

#include "TrayTestSupport.h"
#include "programs/saffrel/TrayApp.h"
#include "testing/RefServer.h"
#include "ui/browser/CJavaOccManager.h"
#include "ui/browser/CJavaWinApp.h"

namespace traytest {

namespace {

const QByteArray kPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>notice</title></head>
<body style="margin:0;background:#ffe9b0;font:20px sans-serif">이벤트 알림
<script>
window.addEventListener('load', function () {
  window.external.__WindowSize(400, 300);
  window.external.__WindowExec();
  document.title = 'called';
});
</script></body></html>)HTML";

// The default page view (the browser), the rest recorded.
class BrowserHost : public FakeHost {
 public:
  std::unique_ptr<INoticeView> MakeNoticeView(QWidget* parent) override { return MakeDefaultNoticeView(parent); }
};

}  // namespace

// The tray's start-up share (run by main below, as Saffrel runs it): the
// three functions in their order, and the application's own manager.
TEST(NoticeWeb, HostingIsTheApplicationsManagerWithTheThreeFunctions) {
  CJavaWinApp* app = CJavaWinApp::Instance();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->ControlContainer(), &app->OccManager());
  EXPECT_EQ(app->Dispatch().Names(), (QStringList{"__WindowSize", "__WindowClose", "__WindowExec"}));
}

TEST(NoticeWeb, PageFromTheUpdateHostResizesStartsAndCloses) {
  TrayEnvironment env;
  RefServer server;
  ASSERT_TRUE(server.Start()) << server.ErrorText().toStdString();
  server.Route("GET", QStringLiteral("/avn/TorviUpdate/splash/WebShpashEvent_Code.txt"),
               [](const RecordedRequest&, ::Reply& reply) { reply.SetBody("x#!#6", "text/plain"); });
  server.Route("GET", QStringLiteral("/avn/TorviUpdate/splash/index_plus.html"),
               [](const RecordedRequest&, ::Reply& reply) { reply.SetBody(kPage, "text/html; charset=utf-8"); });
  env.mainProfile->WriteString("Settings", "UpdateHost", server.HostSetting());
  env.mainProfile->Sync();
  env.ownProfile->WriteInt("VerInfo", "ZELOVer", 5);

  BrowserHost host;
  auto dlg = env.MakeDialog(host);
  ASSERT_TRUE(dlg->OnInitDialog());
  dlg->CheckEventNotice();
  QPointer<CAniWindow> notice = dlg->NoticeWindow();
  ASSERT_FALSE(notice.isNull());
  auto* view = notice->findChild<QWebEngineView*>();
  ASSERT_NE(view, nullptr);

  // The page calls from its load handler; the window shows once the load
  // has finished.
  ASSERT_TRUE(PumpUntil(
      [&] { return view->title() == QLatin1String("called") && !host.starts.empty() && notice->isVisible(); }, 120000))
      << view->title().toStdString();
  EXPECT_EQ(host.starts, (std::vector<Start>{{"Kovenar", {"-SYSTRAY"}}}));
  ASSERT_TRUE(PumpUntil([&] { return notice->size() == QSize(400, 300); }, 30000));
  EXPECT_EQ(view->geometry(), QRect(0, 0, 400, 300));
  EXPECT_EQ(env.ownProfile->GetInt("VerInfo", "ZELOVer"), 6);

  // The page closes its own window from inside its call.
  view->page()->runJavaScript(QStringLiteral("window.external.__WindowClose(); window.external.__WindowClose();"));
  ASSERT_TRUE(PumpUntil([&] { return notice.isNull(); }, 60000));
  EXPECT_EQ(dlg->NoticeWindow(), nullptr);

  // A view whose trusted origin is another host: the same page's calls
  // reach nothing.
  QWidget holder;
  std::unique_ptr<INoticeView> other = MakeDefaultNoticeView(&holder);
  int calls = 0;
  other->external.windowSize = [&](const QList<int>&) { return ++calls; };
  other->external.windowExec = [&] { return ++calls; };
  other->trustedOrigin = QUrl(QStringLiteral("http://127.0.0.2:%1").arg(server.HttpPort()));
  auto* otherView = other->Widget()->findChild<QWebEngineView*>();
  ASSERT_NE(otherView, nullptr);
  bool loaded = false;
  other->onLoaded = [&](const QUrl&) { loaded = true; };
  other->Navigate(QUrl(QStringLiteral("http://127.0.0.1:%1/avn/TorviUpdate/splash/index_plus.html").arg(server.HttpPort())));
  // The navigation to a foreign origin is not followed at all.
  ASSERT_TRUE(PumpUntil([&] { return loaded; }, 120000));
  EXPECT_NE(otherView->title(), QStringLiteral("called"));
  EXPECT_EQ(calls, 0);
  server.Stop();
}

}  // namespace traytest

int main(int argc, char** argv) {
  // The tray's application base, with the tray's hosting installed.
  CJavaWinApp app(argc, argv);
  EnableNoticeHosting(app);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
