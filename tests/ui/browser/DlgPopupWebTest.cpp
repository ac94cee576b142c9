// The popup's web pages in a real browser view: the help page from the
// reference help host, the agreement pages from the program folder.
#include "tests/ui/PopupTestSupport.h"

#include "testing/HelpPages.h"
#include "testing/RefServer.h"
#include "ui/browser/BrowserWebPane.h"

#include <QApplication>
#include <QWebEngineView>

namespace popuptest {

class DlgPopupWebTest : public QObject {
  Q_OBJECT

 private slots:
  void helpPageComesFromTheHelpHost() {
    RefServer server;
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    ServeHelpPages(server);
    PopupWorld world;
    SetPopupWebPaneFactory({});  // the real browser
    world.ui.current = QStringLiteral("TV");
    world.frame->profile.WriteString(QStringLiteral("Settings"), QStringLiteral("HelpHost"), server.HostSetting());
    auto popup = Open(103);
    auto* view = popup->findChild<QWebEngineView*>();
    QVERIFY(view);
    // The page's own title shows once it has loaded.
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), HelpPageTitle(QStringLiteral("/Cproduct/popup/qrd/install_guide.mms")),
                              120000);
    QCOMPARE(view->title(), QStringLiteral("설치 가이드 (샘플)"));
    QCOMPARE(view->url().fragment(), QStringLiteral("nav2"));
    const auto request = server.WaitForRequest(
        [](const RecordedRequest& r) { return r.PathText() == QLatin1String("/Cproduct/popup/qrd/install_guide.mms"); },
        1000);
    QVERIFY(request.has_value());
    QVERIFY(!request->tls);
  }

  void agreementPagesShow() {
    PopupWorld world;
    SetPopupWebPaneFactory({});
    world.ui.install = QStringLiteral(KV_PROGRAM_DIR "/");
    auto popup = Open(0x1b);
    const QList<QWebEngineView*> views = popup->findChildren<QWebEngineView*>();
    QCOMPARE(views.size(), 2);
    for (QWebEngineView* view : views) QTRY_VERIFY_WITH_TIMEOUT(view->title().contains(QStringLiteral("(샘플)")), 120000);
    QCOMPARE(views[0]->title(), QStringLiteral("개인정보 수집 및 이용 약관 (샘플)"));
    QCOMPARE(views[1]->title(), QStringLiteral("개인정보 처리위탁 약관 (샘플)"));
  }
};

}  // namespace popuptest

int main(int argc, char** argv) {
  // The browser shares the widgets' GL contexts; set before the application.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  InstallBrowserWebPanes();
  popuptest::DlgPopupWebTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "DlgPopupWebTest.moc"
