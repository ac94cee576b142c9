// The notice page in a browser view, with the tray's window.external.
//
// The page's window.external is a small script object injected into every
// page of the view; it forwards the three calls over a web channel to
// CNoticeBridge, which hands them to the tray only while the view shows a
// page of the origin the tray navigated to. Other main-frame navigations
// are not followed (http and https links open in the desktop's browser);
// pop-up windows are refused. The page has no context menu, and F5,
// Ctrl+O, Ctrl+P and Ctrl+N do nothing.
#include <QDesktopServices>
#include <QFile>
#include <QKeyEvent>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "tray/NoticeBrowserView.h"

namespace {

const char kShim[] = R"JS(
(function () {
  var bridge = null, queue = [];
  function send(name, args) {
    if (bridge) bridge.call(name, args); else queue.push([name, args]);
    return 1;
  }
  var ext = {
    __WindowSize: function () { return send('__WindowSize', Array.prototype.slice.call(arguments)); },
    __WindowClose: function () { return send('__WindowClose', []); },
    __WindowExec: function () { return send('__WindowExec', []); }
  };
  try { Object.defineProperty(window, 'external', { value: ext, configurable: true, writable: true }); }
  catch (e) { try { window.external = ext; } catch (e2) {} }
  if (typeof qt !== 'undefined' && qt.webChannelTransport) {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.tray;
      queue.forEach(function (c) { bridge.call(c[0], c[1]); });
      queue = [];
    });
  }
})();
)JS";

bool SameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         a.port(a.scheme() == QLatin1String("https") ? 443 : 80) == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

class CNoticePage : public QWebEnginePage {
 public:
  CNoticePage(INoticeView& owner, QObject* parent) : QWebEnginePage(parent), m_owner(owner) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    if (!isMainFrame || url.toString() == QLatin1String("about:blank") || SameOrigin(url, m_owner.trustedOrigin))
      return true;
    if (type == NavigationTypeLinkClicked && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
      QDesktopServices::openUrl(url);
    return false;
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

 private:
  INoticeView& m_owner;
};

class CBrowserNoticeView : public INoticeView, public QObject {
 public:
  explicit CBrowserNoticeView(QWidget* parent) : m_view(new QWebEngineView(parent)) {
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    auto* page = new CNoticePage(*this, m_view);
    m_view->setPage(page);
    m_bridge = new CNoticeBridge(m_view);
    m_bridge->onCall = [this](const QString& name, const QVariantList& args) { Dispatch(name, args); };
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("tray"), m_bridge);
    page->setWebChannel(channel);
    QWebEngineScript script;
    script.setName(QStringLiteral("tray-external"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    QFile channelJs(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    const QByteArray channelSource = channelJs.open(QIODevice::ReadOnly) ? channelJs.readAll() : QByteArray();
    script.setSourceCode(QString::fromUtf8(channelSource) + QLatin1String(kShim));
    page->scripts().insert(script);
    QObject::connect(m_view, &QWebEngineView::loadFinished, m_view, [this](bool) {
      GuardKeys();
      if (onLoaded) onLoaded(m_view->url());
    });
    m_view->installEventFilter(this);
  }
  QWidget* Widget() override { return m_view; }
  void Navigate(const QUrl& url) override { m_view->load(url); }
  QUrl CurrentUrl() const override { return m_view->url(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      const bool ctrl = key->modifiers() & Qt::ControlModifier;
      if (key->key() == Qt::Key_F5 ||
          (ctrl && (key->key() == Qt::Key_O || key->key() == Qt::Key_P || key->key() == Qt::Key_N))) {
        event->accept();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void GuardKeys() {
    if (QWidget* proxy = m_view->focusProxy()) proxy->installEventFilter(this);
  }
  void Dispatch(const QString& name, const QVariantList& args) {
    // Only the tray's own page may act on the tray.
    if (!SameOrigin(m_view->url(), trustedOrigin)) return;
    if (name == QLatin1String("__WindowSize")) {
      QList<int> values;
      for (const QVariant& v : args) values.push_back(v.toInt());
      if (external.windowSize) external.windowSize(values);
    } else if (name == QLatin1String("__WindowClose")) {
      if (external.windowClose) external.windowClose();
    } else if (name == QLatin1String("__WindowExec")) {
      if (external.windowExec) external.windowExec();
    }
  }

  QWebEngineView* m_view;  // owned by its parent widget
  CNoticeBridge* m_bridge;
};

}  // namespace

void CNoticeBridge::call(const QString& name, const QVariantList& args) {
  if (onCall) onCall(name, args);
}

std::unique_ptr<INoticeView> MakeBrowserNoticeView(QWidget* parent) {
  return std::make_unique<CBrowserNoticeView>(parent);
}
