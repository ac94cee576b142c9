// The popup's web pages in a real browser view: the help page from the
// reference help host, the agreement pages from the program folder.
#include "PopupTestSupport.h"

#include "testing/HelpPages.h"
#include "testing/RefServer.h"

#include <QApplication>
#include <QSignalSpy>
#include <QWebEngineView>

using namespace popuptest;

// Runs the popup with the real browser pane against live pages, and each slot builds its own
// PopupWorld and popup.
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
    // The popup reads the help host from the Settings profile, so pointing it at the local
    // reference server keeps the page load local.
    world.frame->profile.WriteString(QStringLiteral("Settings"), QStringLiteral("HelpHost"), server.HostSetting());
    auto popup = Open(103);
    auto* view = popup->findChild<QWebEngineView*>();
    QVERIFY(view);
    QSignalSpy loaded(view, &QWebEngineView::loadFinished);
    // Waits up to two minutes for loadFinished, and its first argument is the success flag checked
    // next.
    QVERIFY(loaded.wait(120000) || !loaded.isEmpty());
    QCOMPARE(loaded.first().first().toBool(), true);
    QCOMPARE(view->title(), QStringLiteral("install_guide.mms"));
    QCOMPARE(view->url().fragment(), QStringLiteral("nav2"));
    // The server must have recorded a request for the guide page within one second, and it must
    // have arrived without TLS.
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
    for (QWebEngineView* view : views) {
      QSignalSpy loaded(view, &QWebEngineView::loadFinished);
      // A view that already shows a real page title has finished loading, so the test waits only
      // while the title is empty or still the file URL.
      if (view->title().isEmpty() || view->title().startsWith(QLatin1String("file:")))
        QVERIFY(loaded.wait(120000) || !loaded.isEmpty());
      QVERIFY2(view->title().contains(QStringLiteral("(샘플)")), qPrintable(view->title()));
    }
  }
};

// Uses a hand-written main instead of QTEST_MAIN so the attribute is set before the application
// exists.
int main(int argc, char** argv) {
  // The browser shares the widgets' GL contexts; set before the application.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  DlgPopupWebTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "DlgPopupWebTest.moc"
