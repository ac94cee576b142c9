// Hosted pages in a real browser, served by the reference server: window.external
// for the update host's top-level pages only, the tray's keys, boxes and links.
// One browser process serves every case; each case makes and drops one view.
#include <QSignalSpy>
#include <QTest>

#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QWebEnginePage>
#include <QWindow>

#include <memory>
#include <mutex>

#include "common/HostSetting.h"
#include "tests/ui/PopupTestSupport.h"
#include "testing/RefServer.h"
#include "ui/browser/CJavaControlSite.h"
#include "ui/browser/CJavaIDispatch.h"
#include "ui/browser/CJavaOccManager.h"
#include "ui/browser/CJavaWinApp.h"
#include "ui/browser/CWeb.h"

namespace {

// Load waits this long for DocumentComplete; Load warns and returns nullptr when it runs out, so
// each case fails at its QVERIFY(web) instead of hanging.
constexpr int kLoadTimeoutMs = 120000;  // a loaded machine starts the browser slowly
// Bounds each wait on a script answer, a recorded call or an opened URL. A timeout here fails the
// step rather than stalling the run.
constexpr int kCallTimeoutMs = 60000;

// One entry per handler invocation, appended before the handler does anything else, so even a call
// that the handler then refuses is counted.
struct Call {
  QString name;
  QVariantList args;  // dispatch order, as the handler got them
  // The argument count the handler was given. It always matches args.size() because args is built
  // from the same pointer and count.
  int count;
  CJavaControlSite* caller;  // CJavaControlSite::Caller() inside the handler
};

// One message box request, as caught by the hook that initTestCase installs.
struct Box {
  QString text;
  QString caption;
  // The MB_ flag combination the site asked for, for example MB_OK | MB_ICONEXCLAMATION for
  // alert().
  UINT type;
};

// What the test application's window.external handlers saw.
struct Seen {
  QList<Call> calls;
  QList<QPair<int, int>> sizes;  // (width, height) the size handler accepted
  QList<Box> boxes;
  // URLs passed to the URL opener hook, in the order the site handed them over.
  QList<QUrl> opened;
  // The window that the __WindowClose handler deletes. As a QPointer it reads null once that
  // widget is gone, and deleting a null pointer does nothing.
  QPointer<CWeb> closeTarget;

  QStringList Names() const {
    QStringList names;
    for (const Call& c : calls) names.append(c.name);
    return names;
  }
};
// Global because the registered handlers are captureless lambdas set up once in main; init resets
// it before each case so no case sees another's calls.
Seen g_seen;

// The three functions the test registers, as an application does at start-up.
void RegisterFunctions(CJavaIDispatch& dispatch) {
  dispatch.AddFunction(QStringLiteral("__WindowSize"), [](const QVariant* args, int count) {
    // Each handler records its name, the arguments, the count and the site that
    // CJavaControlSite::Caller() reports at that moment.
    g_seen.calls.append({QStringLiteral("__WindowSize"), QVariantList(args, args + count), count, CJavaControlSite::Caller()});
    int width = 0;
    int height = 0;
    // A size is kept only when both arguments convert. For the page call (400, 300) the args
    // arrive as {300, 400}, yet index 0 gives width 400 and index 1 gives height 300. In (0,
    // 300.5) the height fails, so nothing is kept.
    if (CJavaIDispatch::ScriptInt(args, count, 0, &width) && CJavaIDispatch::ScriptInt(args, count, 1, &height)) {
      g_seen.sizes.append({width, height});
    }
    // The returned 1 reaches the page as true, which is why __Record('end') pushes true in the
    // read test.
    return 1;
  });
  dispatch.AddFunction(QStringLiteral("__WindowClose"), [](const QVariant* args, int count) {
    g_seen.calls.append({QStringLiteral("__WindowClose"), QVariantList(args, args + count), count, CJavaControlSite::Caller()});
    // Deletes the page's own window from inside its own call; the close test checks that calls
    // queued behind this one never arrive.
    delete g_seen.closeTarget.data();  // the page's own window goes away
    return 1;
  });
  dispatch.AddFunction(QStringLiteral("__Record"), [](const QVariant* args, int count) {
    g_seen.calls.append({QStringLiteral("__Record"), QVariantList(args, args + count), count, CJavaControlSite::Caller()});
    return 1;
  });
}

class CJavaControlSiteTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();

  void callsReachTheirHandlersInDispatchOrder();
  void registeredNamesReadAsTrueAndUnknownNamesThrow();
  void noEntriesMeansEveryNameThrows();
  void otherHostGetsNoBridge();
  void aSiteCanBeGivenOtherOriginsForItsNextPage();
  void subFrameGetsNoBridge();
  void hostileArgumentsAreRefused();
  void closingTheWindowFromItsOwnPageIsSafe();
  void alertsShowInOurBoxAndTheCloseQuestionIsCancelled();
  void refreshOpenPrintNewKeysAreInertOtherKeysWork();
  void linksLeavingTheHostOpenInTheDefaultBrowser();
  void linksLeavingTheHostSayWhenNoBrowserOpensThem();
  void withoutTheManagerPagesKeepTheBrowsersBehaviour();

 private:
  QString Url(const QString& path, const QString& host = QStringLiteral("127.0.0.1")) const;
  void Serve(const QString& path, const QByteArray& html);
  std::unique_ptr<CWeb> Load(const QString& url);
  QVariant Js(CWeb* web, const QString& script);
  void WaitForRecord(const QString& marker);

  RefServer m_server;
  // Serve and the route handler both take this mutex around m_pages, so pages can be added while
  // the server is running.
  std::mutex m_pagesMutex;
  QMap<QString, QByteArray> m_pages;
  // A manager with no registered functions but the update host's origins, so a page can be given a
  // bridge that has nothing in it.
  std::unique_ptr<CJavaOccManager> m_emptyManager;
  CJavaIDispatch m_emptyDispatch;
};

QString CJavaControlSiteTest::Url(const QString& path, const QString& host) const {
  return QStringLiteral("http://%1:%2%3").arg(host).arg(m_server.HttpPort()).arg(path);
}

void CJavaControlSiteTest::Serve(const QString& path, const QByteArray& html) {
  std::lock_guard<std::mutex> lock(m_pagesMutex);
  m_pages.insert(path, html);
}

void CJavaControlSiteTest::initTestCase() {
  QVERIFY2(m_server.Start(), qPrintable(m_server.ErrorText()));
  // A single catch-all route. It looks up the exact request path and answers 404 with a plain-text
  // body for any path that was never served.
  m_server.Route("GET", QRegularExpression(QStringLiteral("/.*")), [this](const RecordedRequest& request, Reply& reply) {
    std::lock_guard<std::mutex> lock(m_pagesMutex);
    const auto it = m_pages.constFind(request.PathText());
    if (it == m_pages.constEnd()) {
      reply.status = 404;
      reply.SetBody("missing", "text/plain");
      return;
    }
    reply.SetBody(*it, "text/html; charset=utf-8");
  });
  CJavaWinApp* app = CJavaWinApp::Instance();
  QVERIFY(app);
  // The tray's set-up: the update host's origins get window.external.
  const auto host = HostSetting::Parse(QStringLiteral("127.0.0.1;80=%1").arg(m_server.HttpPort()));
  QVERIFY(host);
  app->OccManager().SetBridgeOrigins(CJavaOccManager::OriginsOfHost(*host));
  // Puts the app's own manager in charge of hosted pages; init repeats this because some cases
  // switch managers.
  app->EnableControlContainer(&app->OccManager());
  m_emptyManager = std::make_unique<CJavaOccManager>(&m_emptyDispatch);
  // Copies the main manager's origins so that only the missing functions tell the two managers
  // apart.
  m_emptyManager->SetBridgeOrigins(app->OccManager().BridgeOrigins());

  // Records each box and answers IDOK without showing anything, so alert returns and confirm reads
  // true.
  CJavaControlSite::SetMessageBoxHook([](QWidget*, const QString& text, const QString& caption, UINT type) {
    g_seen.boxes.append({text, caption, type});
    return IDOK;
  });
  // Collects the URLs the site would hand to the default browser, so no browser opens during the
  // run.
  CJavaControlSite::SetUrlOpener([](const QUrl& url) { g_seen.opened.append(url); });
}

void CJavaControlSiteTest::cleanupTestCase() {
  // Clears both hooks so nothing recorded into g_seen outlives the test object.
  CJavaControlSite::SetMessageBoxHook({});
  CJavaControlSite::SetUrlOpener({});
  m_server.Stop();
}

void CJavaControlSiteTest::init() {
  // Clears everything that the previous case's handlers recorded.
  g_seen = Seen();
  // Restores the main manager after a case that switched to the empty one or to none.
  CJavaWinApp::Instance()->EnableControlContainer(&CJavaWinApp::Instance()->OccManager());
}

void CJavaControlSiteTest::cleanup() {
  // Queued deletions of the views and their pages.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::unique_ptr<CWeb> CJavaControlSiteTest::Load(const QString& url) {
  // The view is titled, sized and shown before navigating; a case that needs focus or a screen
  // relies on it being visible.
  auto web = std::make_unique<CWeb>();
  web->setWindowTitle(QStringLiteral("Notice window"));
  web->resize(400, 300);
  web->show();
  // The spy is attached before Navigate so that a completion arriving quickly is not missed.
  QSignalSpy complete(web.get(), &CWeb::DocumentComplete);
  web->Navigate(url);
  if (!complete.wait(kLoadTimeoutMs)) {
    qWarning("page did not load: %s", qPrintable(url));
    return nullptr;
  }
  return web;
}

QVariant CJavaControlSiteTest::Js(CWeb* web, const QString& script) {
  bool done = false;
  QVariant value;
  // runJavaScript answers through a callback, so the result is copied out and a flag is set for
  // the wait below.
  web->page()->runJavaScript(script, [&](const QVariant& result) {
    value = result;
    done = true;
  });
  // On timeout this only warns and returns an invalid QVariant, which then fails the caller's
  // comparison.
  if (!QTest::qWaitFor([&] { return done; }, kCallTimeoutMs)) qWarning("script did not answer: %s", qPrintable(script));
  return value;
}

// Every page call of window.external is asynchronous; a page's last call
// records a marker, and calls arrive in order, so once the marker is there
// everything before it has arrived too.
void CJavaControlSiteTest::WaitForRecord(const QString& marker) {
  // The lambda is invoked again on every retry, so calls that arrive while the wait runs are seen.
  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        for (const Call& c : g_seen.calls) {
          if (c.name == QLatin1String("__Record") && c.args.value(0).toString() == marker) return true;
        }
        return false;
      }(),
      kCallTimeoutMs);
}

void CJavaControlSiteTest::callsReachTheirHandlersInDispatchOrder() {
  // The calls run while the page is still being parsed, before the channel
  // can have connected: they are queued and delivered in order.
  Serve("/avn/TorviUpdate/splash/index_plus.html",
        "<html><head><title>Notice</title><script>"
        "window.external.__WindowSize(400, 300);"
        "window.external.__Record('a');"
        "window.external.__Record('b', 2, true, null);"
        "window.external.__WindowSize(0, 300.5);"
        "window.external.__Record('end');"
        "</script></head><body>notice</body></html>");
  // The page's script runs during parsing, before the channel exists; the order check below shows
  // those early calls were held and then delivered.
  auto web = Load(Url("/avn/TorviUpdate/splash/index_plus.html"));
  QVERIFY(web);
  QVERIFY(web->Site() && web->Site()->HasBridge());
  WaitForRecord("end");
  QCOMPARE(g_seen.Names(),
           (QStringList{"__WindowSize", "__Record", "__Record", "__WindowSize", "__Record"}));
  // The page called (400, 300); the handler got the arguments reversed, as {300, 400}.
  QCOMPARE(g_seen.calls[0].args, (QVariantList{300, 400}));
  QCOMPARE(g_seen.calls[0].count, 2);
  QCOMPARE(g_seen.calls[1].args, QVariantList{"a"});
  // ('b', 2, true, null) arrives as {null, true, 2, 'b'}, with count 4.
  QCOMPARE(g_seen.calls[2].args, (QVariantList{QVariant::fromValue(nullptr), true, 2, "b"}));
  QCOMPARE(g_seen.calls[2].count, 4);
  // Each handler saw the calling page's site; outside a call there is none.
  for (const Call& c : g_seen.calls) QCOMPARE(c.caller, web->Site());
  // Outside any handler Caller() reports no site.
  QCOMPARE(CJavaControlSite::Caller(), nullptr);
  // The size handler took (400, 300) as width and height, and refused a
  // fractional height.
  QCOMPARE(g_seen.sizes, (QList<QPair<int, int>>{{400, 300}}));
  // Sizes a page asks for stay within the screen.
  const QSize screen = web->screen()->size();
  // A size that fits is returned unchanged.
  QCOMPARE(CJavaControlSite::ClampToScreen(QSize(400, 300), web.get()), QSize(400, 300));
  // A width of 2^30 is capped at the screen width, and a negative height is raised to 0.
  QCOMPARE(CJavaControlSite::ClampToScreen(QSize(1 << 30, -5), web.get()), QSize(screen.width(), 0));
  // The page's script cannot reach the channel's transport itself.
  QCOMPARE(Js(web.get(), "typeof window.qt").toString(), QStringLiteral("undefined"));
}

void CJavaControlSiteTest::registeredNamesReadAsTrueAndUnknownNamesThrow() {
  // Reading the names, testing them with "in", calling an unknown name, calling a name in the
  // wrong case and reassigning window.external each push one result.
  Serve("/avn/TorviUpdate/splash/read.html",
        "<html><body><script>"
        "var r = [];"
        "var e = window.external;"
        "r.push(e.__WindowSize == true, !!e.__WindowClose, '__Record' in e, 'nope' in e);"
        "try { e.__WindowClose; r.push('read'); } catch (x) { r.push('threw'); }"
        "try { e.nope(); r.push('called'); } catch (x) { r.push(x instanceof TypeError ? 'TypeError' : 'other'); }"
        "try { e.__windowsize(1, 2); r.push('called'); } catch (x) { r.push('threw'); }"
        "r.push(e.__Record('end'));"
        "try { window.external = {}; } catch (x) {}"
        "r.push(window.external === e);"
        "window.results = r;"
        "</script></body></html>");
  auto web = Load(Url("/avn/TorviUpdate/splash/read.html"));
  QVERIFY(web);
  WaitForRecord("end");
  // Registered names read as true, 'nope' is absent, a read of __WindowClose does not throw,
  // e.nope() throws a TypeError, __windowsize throws because names are case-sensitive, __Record
  // returns true, and window.external keeps its object.
  QCOMPARE(Js(web.get(), "JSON.stringify(window.results)").toString(),
           QStringLiteral("[true,true,true,false,\"read\",\"TypeError\",\"threw\",true,true]"));
  // Reading names called nothing.
  QCOMPARE(g_seen.Names(), QStringList{"__Record"});
}

void CJavaControlSiteTest::noEntriesMeansEveryNameThrows() {
  // Switches to the empty manager for this case only; init switches back.
  CJavaWinApp::Instance()->EnableControlContainer(m_emptyManager.get());
  Serve("/avn/TorviUpdate/splash/empty.html",
        "<html><body><script>"
        "var r = [];"
        "try { window.external.__WindowSize(400, 300); r.push('called'); } catch (x) { r.push('threw'); }"
        "try { window.external.anything; r.push('read'); } catch (x) { r.push('threw'); }"
        "window.results = r;"
        "</script></body></html>");
  auto web = Load(Url("/avn/TorviUpdate/splash/empty.html"));
  QVERIFY(web);
  // The page still gets a window.external, since its origin is allowed, but both a call and a
  // plain read throw.
  QCOMPARE(Js(web.get(), "JSON.stringify(window.results)").toString(), QStringLiteral("[\"threw\",\"threw\"]"));
  QVERIFY(g_seen.calls.isEmpty());
}

void CJavaControlSiteTest::otherHostGetsNoBridge() {
  // "localhost" is the same server under another name: another origin.
  Serve("/avn/TorviUpdate/splash/other.html",
        "<html><body><script>"
        "var r = [typeof window.qt];"
        "try { window.external.__Record('other'); r.push('called'); } catch (x) { r.push('threw'); }"
        "window.results = r;"
        "</script></body></html>");
  auto other = Load(Url("/avn/TorviUpdate/splash/other.html", QStringLiteral("localhost")));
  QVERIFY(other);
  QVERIFY(!other->Site()->BridgeAllowedFor(other->url()));
  QCOMPARE(Js(other.get(), "JSON.stringify(window.results)").toString(), QStringLiteral("[\"undefined\",\"threw\"]"));

  // The same page from the update host does get it; nothing came from the other.
  auto own = Load(Url("/avn/TorviUpdate/splash/other.html"));
  QVERIFY(own);
  WaitForRecord("other");
  // Exactly one call arrived, the one from the update host's load; the localhost load sent
  // nothing.
  QCOMPARE(g_seen.calls.size(), 1);
  QCOMPARE(Js(own.get(), "JSON.stringify(window.results)").toString(), QStringLiteral("[\"undefined\",\"called\"]"));
}

void CJavaControlSiteTest::aSiteCanBeGivenOtherOriginsForItsNextPage() {
  Serve("/avn/TorviUpdate/splash/moved.html",
        "<html><body><script>"
        "var r = [];"
        "try { window.external.__Record('moved'); r.push('called'); } catch (x) { r.push('threw'); }"
        "window.results = r;"
        "</script></body></html>");
  const QString ownUrl = Url("/avn/TorviUpdate/splash/moved.html");
  const QString otherUrl = Url("/avn/TorviUpdate/splash/moved.html", QStringLiteral("localhost"));
  struct Case {
    const char* name;
    QList<QUrl> origins;
    QString url;
    bool bridged;
  };
  // The first two cases share one origin list, localhost only, and differ only in the page loaded;
  // the third case empties the list.
  const Case cases[] = {
      {"narrowed to another host: the update host's page gets nothing", {QUrl(otherUrl).adjusted(QUrl::RemovePath)}, ownUrl, false},
      {"widened to the other host: its page gets the bridge", {QUrl(otherUrl).adjusted(QUrl::RemovePath)}, otherUrl, true},
      {"emptied: no page gets it", {}, ownUrl, false},
  };
  for (const Case& c : cases) {
    g_seen = Seen();
    auto web = std::make_unique<CWeb>();
    QVERIFY(web->Site());
    // Origins set on the site before Navigate replace the app's origins for the page it loads
    // next.
    web->Site()->SetBridgeOrigins(c.origins);
    QSignalSpy complete(web.get(), &CWeb::DocumentComplete);
    web->Navigate(c.url);
    QVERIFY2(complete.wait(kLoadTimeoutMs), c.name);
    QCOMPARE(web->Site()->BridgeAllowedFor(web->url()), c.bridged);
    // Only a bridged page makes a call to wait for. An unbridged page's throw happens while
    // loading, so its results are already set.
    if (c.bridged) WaitForRecord("moved");
    QCOMPARE(Js(web.get(), "JSON.stringify(window.results)").toString(),
             c.bridged ? QStringLiteral("[\"called\"]") : QStringLiteral("[\"threw\"]"));
    // No call may leak from a page that has no bridge.
    QCOMPARE(g_seen.calls.size(), c.bridged ? 1 : 0);
  }
}

void CJavaControlSiteTest::subFrameGetsNoBridge() {
  // The frame page tries its own window.external, then its parent's, and posts its results up.
  Serve("/frame.html",
        "<html><body><script>"
        "var r = [typeof window.qt];"
        "try { window.external.__Record('frame'); r.push('called'); } catch (x) { r.push('threw'); }"
        "try { window.parent.external.__Record('frame-parent'); r.push('called'); } catch (x) { r.push('threw'); }"
        "window.parent.postMessage(JSON.stringify(r), '*');"
        "</script></body></html>");
  // The parent loads the frame twice, once from localhost and once from the update host; each
  // message makes the parent record 'end'.
  Serve("/avn/TorviUpdate/splash/framed.html",
        QStringLiteral("<html><body><script>"
                       "window.addEventListener('message', function (m) {"
                       "  window.results = m.data; window.external.__Record('end'); });"
                       "</script><iframe src='%1'></iframe><iframe src='%2'></iframe></body></html>")
            .arg(Url("/frame.html", QStringLiteral("localhost")), Url("/frame.html"))
            .toUtf8());
  auto web = Load(Url("/avn/TorviUpdate/splash/framed.html"));
  QVERIFY(web);
  WaitForRecord("end");
  // Three records are expected: one 'end' for each frame's message and one 'frame-parent' from the
  // same-origin frame.
  QTRY_COMPARE_WITH_TIMEOUT(g_seen.Names().count("__Record"), 3, kCallTimeoutMs);  // "end" once per frame
  // Neither frame has window.external of its own; only the same-origin frame
  // can reach its parent's, as any script of the update host can.
  for (const Call& c : g_seen.calls) {
    QVERIFY2(c.args.value(0).toString() != QLatin1String("frame"), "a sub-frame got window.external");
  }
  QCOMPARE(g_seen.Names(), (QStringList{"__Record", "__Record", "__Record"}));
  QStringList markers;
  for (const Call& c : g_seen.calls) markers.append(c.args.value(0).toString());
  markers.sort();
  // Markers are sorted before comparing because the two frames can answer in either order.
  QCOMPARE(markers, (QStringList{"end", "end", "frame-parent"}));
}

void CJavaControlSiteTest::hostileArgumentsAreRefused() {
  // Objects, arrays, a 5000-character string and 17 arguments go to __Record. Number strings, a
  // single argument and 1e12 go to __WindowSize.
  Serve("/avn/TorviUpdate/splash/hostile.html",
        "<html><body><script>"
        "var e = window.external;"
        "e.__Record({toString: 1});"
        "e.__Record([1, 2]);"
        "e.__Record('x'.repeat(5000));"
        "e.__Record(0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16);"
        "e.__WindowSize('400', '300');"
        "e.__WindowSize(400);"
        "e.__WindowSize(1e12, 300);"
        "e.__Record('end');"
        "</script></body></html>");
  auto web = Load(Url("/avn/TorviUpdate/splash/hostile.html"));
  QVERIFY(web);
  WaitForRecord("end");
  // Scalar arguments pass the bridge and the size handler refuses them; the
  // rest never reach a handler.
  QCOMPARE(g_seen.Names(), (QStringList{"__WindowSize", "__WindowSize", "__WindowSize", "__Record"}));
  QVERIFY(g_seen.sizes.isEmpty());

  // The channel's transport is out of the page's reach.
  QCOMPARE(Js(web.get(), "typeof window.qt").toString(), QStringLiteral("undefined"));
}

void CJavaControlSiteTest::closingTheWindowFromItsOwnPageIsSafe() {
  Serve("/avn/TorviUpdate/splash/close.html",
        "<html><body><script>"
        "function closeMe() { window.external.__WindowClose(); window.external.__Record('after'); }"
        "</script></body></html>");
  auto web = Load(Url("/avn/TorviUpdate/splash/close.html"));
  QVERIFY(web);
  // Watches for the deletion, since after release() nothing else owns the view.
  QPointer<CWeb> watched(web.get());
  // Ownership passes to the handler; a unique_ptr still holding the view would delete it a second
  // time.
  g_seen.closeTarget = web.release();  // the handler deletes it
  Js(g_seen.closeTarget, "closeMe(); 0");
  QTRY_VERIFY_WITH_TIMEOUT(watched.isNull(), kCallTimeoutMs);
  // The call queued behind the close went with the window.
  QTest::qWait(200);
  QCOMPARE(g_seen.Names(), QStringList{"__WindowClose"});
}

void CJavaControlSiteTest::alertsShowInOurBoxAndTheCloseQuestionIsCancelled() {
  Serve("/avn/TorviUpdate/splash/boxes.html",
        "<html><head><title>Event notice</title></head><body><script>"
        "var r = [];"
        "alert('x');"
        "r.push(confirm('go on?'));"
        "window.results = r;"
        "window.external.__Record('end');"
        "</script></body></html>");
  auto web = Load(Url("/avn/TorviUpdate/splash/boxes.html"));
  QVERIFY(web);
  WaitForRecord("end");
  QCOMPARE(g_seen.boxes.size(), 2);
  QCOMPARE(g_seen.boxes[0].text, QStringLiteral("x"));
  QCOMPARE(g_seen.boxes[0].caption, QStringLiteral("Event notice"));
  // alert maps to OK with the exclamation icon, and the page title becomes the box caption.
  QCOMPARE(g_seen.boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
  QCOMPARE(g_seen.boxes[1].text, QStringLiteral("go on?"));
  // confirm maps to OK/Cancel with the question icon; the hook's IDOK makes it return true.
  QCOMPARE(g_seen.boxes[1].type, MB_OKCANCEL | MB_ICONQUESTION);
  QCOMPARE(Js(web.get(), "JSON.stringify(window.results)").toString(), QStringLiteral("[true]"));
  // window.close() asks the yes/no question, which is answered Cancel
  // unseen: the window and its page stay.
  QSignalSpy closeRequested(web->page(), &QWebEnginePage::windowCloseRequested);
  Js(web.get(), "window.close(); 0");
  QVERIFY(closeRequested.wait(kCallTimeoutMs));
  // The close question went through neither the hook nor g_seen.boxes.
  QCOMPARE(g_seen.boxes.size(), 2);
  QVERIFY(web->isVisible());
  Js(web.get(), "window.external.__Record('still there'); 0");
  WaitForRecord("still there");
  // The box answers for the site directly as well.
  QCOMPARE(web->Site()->ShowMessage("q", "c", MB_YESNO | MB_ICONQUESTION), IDCANCEL);
  QCOMPARE(g_seen.boxes.size(), 2);
}

void CJavaControlSiteTest::refreshOpenPrintNewKeysAreInertOtherKeysWork() {
  Serve("/avn/TorviUpdate/splash/keys.html",
        "<html><body><input id='i' autofocus><script>"
        "window.keys = [];"
        "document.addEventListener('keydown', function (k) {"
        "  if (k.key !== 'Control') window.keys.push((k.ctrlKey ? 'C-' : '') + k.key); }, true);"
        "</script></body></html>");
  auto web = Load(Url("/avn/TorviUpdate/splash/keys.html"));
  QVERIFY(web);
  // With a manager in place the view has no context menu; the last case shows the default policy
  // without one.
  QCOMPARE(web->contextMenuPolicy(), Qt::NoContextMenu);
  web->activateWindow();
  web->setFocus();
  QVERIFY(QTest::qWaitForWindowActive(web.get()));
  QVERIFY(web->focusProxy());
  // Keys are sent to the native window, not the widget, so they take the same route as typing.
  QWindow* window = web->windowHandle();  // typed keys go the way a user's do
  Js(web.get(), "document.getElementById('i').focus()");
  // Keys sent before the browser has taken the focus are lost: type until
  // the page sees one, then start from an empty field.
  QTRY_VERIFY_WITH_TIMEOUT((QTest::keyClick(window, Qt::Key_Z), Js(web.get(), "window.keys.length").toInt() > 0),
                           kCallTimeoutMs);
  // Clears the warm-up Z keys from both the log and the field.
  Js(web.get(), "window.keys = []; document.getElementById('i').value = ''; 0");
  QTest::keyClick(window, Qt::Key_F5);
  QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
  QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier);
  QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
  // F5, Ctrl+O, Ctrl+P and Ctrl+N must not reach the page, while a, Tab and b do. Tab moves focus
  // off the only field, so its value ends up as just 'a'.
  QTest::keyClick(window, Qt::Key_A);
  QTest::keyClick(window, Qt::Key_Tab);
  QTest::keyClick(window, Qt::Key_B);
  QTRY_COMPARE_WITH_TIMEOUT(Js(web.get(), "JSON.stringify(window.keys)").toString(),
                            QStringLiteral("[\"a\",\"Tab\",\"b\"]"), kCallTimeoutMs);
  QCOMPARE(Js(web.get(), "document.getElementById('i').value").toString(), QStringLiteral("a"));
}

void CJavaControlSiteTest::linksLeavingTheHostOpenInTheDefaultBrowser() {
  Serve("/avn/TorviUpdate/splash/links.html",
        "<html><body><a id='own' href='/avn/TorviUpdate/splash/links2.html'>own</a></body></html>");
  Serve("/avn/TorviUpdate/splash/links2.html",
        "<html><body><script>window.external.__Record('second');</script></body></html>");
  auto web = Load(Url("/avn/TorviUpdate/splash/links.html"));
  QVERIFY(web);
  const QString elsewhere = Url("/elsewhere.html", QStringLiteral("localhost"));
  // A new window for another origin goes to the URL opener instead of opening in a view.
  Js(web.get(), QStringLiteral("window.open('%1'); 0").arg(elsewhere));
  QTRY_COMPARE_WITH_TIMEOUT(g_seen.opened.size(), 1, kCallTimeoutMs);
  QCOMPARE(g_seen.opened[0], QUrl(elsewhere));
  // Navigating to a file URL adds nothing to the opened list; the next entry in the list is the
  // localhost address.
  Js(web.get(), "location.href = 'file:///etc/passwd'; 0");
  Js(web.get(), QStringLiteral("location.href = '%1'; 0").arg(elsewhere));
  QTRY_COMPARE_WITH_TIMEOUT(g_seen.opened.size(), 2, kCallTimeoutMs);
  QCOMPARE(g_seen.opened[1], QUrl(elsewhere));
  // The page stayed; a link within the update host still loads in place.
  QCOMPARE(web->url(), QUrl(Url("/avn/TorviUpdate/splash/links.html")));
  QSignalSpy complete(web.get(), &CWeb::DocumentComplete);
  Js(web.get(), "document.getElementById('own').click(); 0");
  // A same-host link still navigates inside the view and gets the bridge again.
  QVERIFY(complete.wait(kLoadTimeoutMs));
  WaitForRecord("second");
  QCOMPARE(g_seen.opened.size(), 2);
}

// A desktop without a browser: a new window's address and a page's own
// navigation away from the host each say so in the program's popup over the
// page's window, naming the address.
void CJavaControlSiteTest::linksLeavingTheHostSayWhenNoBrowserOpensThem() {
  QTemporaryDir dir;
  // A popup frame whose shell fails to open URLs. The URL opener is cleared so the site falls back
  // to that shell.
  popuptest::FakePopupFrame shell(dir.filePath(QStringLiteral("profile.ini")));
  shell.shellFails = true;
  SetPopupFrame(&shell);
  CJavaControlSite::SetUrlOpener({});
  // The destructor restores the hooks and the frame even when a check returns from this function
  // early.
  struct Restore {
    ~Restore() {
      CDialog::SetModalHook({});
      CJavaControlSite::SetUrlOpener([](const QUrl& url) { g_seen.opened.append(url); });
      SetPopupFrame(nullptr);
    }
  } restore;
  struct Told {
    QStringList lines;
    QWidget* over;
  };
  QList<Told> told;
  // Records only server-message popups, with their lines and parent window, and answers IDOK so no
  // dialog blocks.
  CDialog::SetModalHook([&](CDialog& d) -> std::optional<int> {
    if (auto* popup = qobject_cast<CDlgPopup*>(&d); popup && popup->Mode() == POPUP_SERVER_MESSAGE)
      told.append({popup->Lines(), popup->parentWidget()});
    return IDOK;
  });
  Serve("/avn/TorviUpdate/splash/away.html", "<html><body>away</body></html>");
  auto web = Load(Url("/avn/TorviUpdate/splash/away.html"));
  QVERIFY(web);
  const QString elsewhere = Url("/elsewhere.html", QStringLiteral("localhost"));
  Js(web.get(), QStringLiteral("window.open('%1'); 0").arg(elsewhere));
  QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, kCallTimeoutMs);
  Js(web.get(), QStringLiteral("location.href = '%1'; 0").arg(elsewhere));
  QTRY_COMPARE_WITH_TIMEOUT(told.size(), 2, kCallTimeoutMs);
  // The shell was asked to open the address both times, and failed both times.
  QCOMPARE(shell.openedUrls, (QList<QUrl>{QUrl(elsewhere), QUrl(elsewhere)}));
  for (const Told& t : told) {
    // Each popup opens with this fixed line and names the address somewhere in its text.
    QCOMPARE(t.lines.value(0), QStringLiteral("웹 브라우저를 열 수 없습니다."));
    QVERIFY2(t.lines.join(QString()).contains(elsewhere), qPrintable(t.lines.join(u'|')));
    QCOMPARE(t.over, static_cast<QWidget*>(web.get()));
  }
  // Neither attempt moved the page away.
  QCOMPARE(web->url(), QUrl(Url("/avn/TorviUpdate/splash/away.html")));
}

void CJavaControlSiteTest::withoutTheManagerPagesKeepTheBrowsersBehaviour() {
  // With no manager, the view gets no site, the default context menu and a window.external without
  // these functions.
  CJavaWinApp::Instance()->EnableControlContainer(nullptr);
  Serve("/avn/TorviUpdate/splash/plain.html",
        "<html><body><script>"
        "window.results = [typeof window.qt, typeof window.external.__Record];"
        "</script></body></html>");
  auto web = Load(Url("/avn/TorviUpdate/splash/plain.html"));
  QVERIFY(web);
  QVERIFY(!web->Site());
  QCOMPARE(web->contextMenuPolicy(), Qt::DefaultContextMenu);
  QCOMPARE(Js(web.get(), "JSON.stringify(window.results)").toString(), QStringLiteral("[\"undefined\",\"undefined\"]"));
}

}  // namespace

int main(int argc, char** argv) {
  // Each default is set only when the variable is unset, so a value from the caller wins.
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // No GPU in a headless run; the software path draws the same pages.
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  // The flag is appended with a leading space, then trimmed, so an empty variable does not start
  // with a space.
  flags += " --disable-gpu";
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
  // The app has to exist before its dispatch gets the handlers; they are registered once for the
  // whole run.
  CJavaWinApp app(argc, argv);
  RegisterFunctions(app.Dispatch());
  CJavaControlSiteTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "CJavaControlSiteTest.moc"
