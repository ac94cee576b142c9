#include "ui/browser/CJavaControlSite.h"

#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWidget>

#include "platform/TextCodec.h"
#include "ui/browser/CJavaExternal.h"
#include "ui/browser/CJavaIDispatch.h"
#include "ui/browser/CWeb.h"
#include "ui/MessageBox.h"
#include "ui/OpenOrTell.h"

namespace {

CJavaControlSite::MessageBoxHook& BoxHook() {
  static CJavaControlSite::MessageBoxHook hook;
  return hook;
}

CJavaControlSite::UrlOpener& Opener() {
  static CJavaControlSite::UrlOpener opener;
  return opener;
}

CJavaControlSite*& CallerSlot() {
  static CJavaControlSite* caller = nullptr;
  return caller;
}

const char kChannelScriptName[] = "kv-external-channel";
const char kPageScriptName[] = "kv-external-page";

// The application's message box for a type: OK alone, or two buttons for
// OK/Cancel and yes/no questions.
int DefaultMessageBox(QWidget* owner, const QString& text, const QString& caption, UINT type) {
  const UINT buttons = type & 0x0Fu;
  const bool two = buttons == MB_OKCANCEL || buttons == MB_YESNO;
  CMessageBoxDlg box(owner, text, caption, two ? CMessageBoxDlg::Buttons::YesNo : CMessageBoxDlg::Buttons::Ok);
  const bool first = box.DoModal() == IDOK;
  if (buttons == MB_YESNO) return first ? IDYES : IDNO;
  return first ? IDOK : IDCANCEL;
}

// window.external is made of two scripts that run in a top-level page of
// the bridge origins before any script of the page.
//
// The channel script runs in the application's own script world, which the
// page's scripts cannot see: it alone holds the channel's transport. It
// takes calls as "kv-external-call" events on the document (JSON text of
// {name, args}), queues them until the channel has connected and passes them
// on in order. Frames other than the top one, and pages of other origins,
// get neither script, so they have nothing to call.
const char kChannelScript[] = R"JS(
(function () {
  'use strict';
  var origins = %1;
  if (window.top !== window || origins.indexOf(window.location.origin) < 0) return;
  if (!window.qt || !window.qt.webChannelTransport) return;
%2
  var bridge = null;
  var queue = [];
  var forward = function (call) {
    if (bridge) bridge.call(call.name, call.args);
    else queue.push(call);
  };
  document.addEventListener('kv-external-call', function (event) {
    if (typeof event.detail !== 'string') return;
    var call = null;
    try { call = JSON.parse(event.detail); } catch (e) { return; }
    if (!call || typeof call.name !== 'string' || !Array.isArray(call.args)) return;
    forward(call);
  });
  document.addEventListener('kv-external-hello', function () {
    document.dispatchEvent(new CustomEvent('kv-external-ready'));
  });
  new QWebChannel(window.qt.webChannelTransport, function (channel) {
    bridge = channel.objects.external;
    while (queue.length > 0) {
      var call = queue.shift();
      bridge.call(call.name, call.args);
    }
  });
  document.dispatchEvent(new CustomEvent('kv-external-ready'));
})();
)JS";

// The page script defines window.external in the page's own world. A
// registered name read as a property is a function that equals true;
// calling it returns true (the application's answer is not passed back);
// any other name throws. Calls made before the channel script has answered
// are queued in order.
const char kPageScript[] = R"JS(
(function () {
  'use strict';
  var origins = %1;
  var names = %2;
  if (window.top !== window || origins.indexOf(window.location.origin) < 0) return;
  var doc = document;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var Event = CustomEvent;
  var stringify = JSON.stringify;
  var ready = false;
  var queue = [];
  var post = function (text) { dispatch.call(doc, new Event('kv-external-call', { detail: text })); };
  listen.call(doc, 'kv-external-ready', function () {
    if (ready) return;
    ready = true;
    while (queue.length > 0) post(queue.shift());
  });
  var send = function (name, args) {
    var text = stringify({ name: name, args: args });
    if (ready) post(text);
    else queue.push(text);
  };
  var functions = Object.create(null);
  names.forEach(function (name) {
    var f = function () {
      send(name, Array.prototype.slice.call(arguments));
      return true;
    };
    f.valueOf = function () { return true; };
    f.toString = function () { return 'true'; };
    functions[name] = f;
  });
  var unknown = function (name) {
    throw new TypeError("Object doesn't support property or method '" + String(name) + "'");
  };
  var external = new Proxy(Object.create(null), {
    get: function (target, key) {
      if (typeof key === 'symbol') return undefined;
      if (key in functions) return functions[key];
      unknown(key);
    },
    has: function (target, key) { return typeof key === 'string' && key in functions; },
    set: function () { return false; },
    defineProperty: function () { return false; },
    deleteProperty: function () { return false; },
    ownKeys: function () { return Object.keys(functions); },
    getOwnPropertyDescriptor: function (target, key) {
      if (typeof key === 'string' && key in functions)
        return { value: functions[key], writable: false, enumerable: true, configurable: true };
      return undefined;
    }
  });
  Object.defineProperty(window, 'external', { value: external, writable: false, enumerable: true, configurable: false });
  dispatch.call(doc, new Event('kv-external-hello'));
})();
)JS";

QString ChannelLibrary() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

QString JsArray(const QStringList& items) {
  return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(items)).toJson(QJsonDocument::Compact));
}

bool IsAboutBlank(const QUrl& url) { return url.scheme() == QLatin1String("about") && url.path() == QLatin1String("blank"); }

// A page that only catches the address a new window would have loaded and
// hands it to the default browser; a failure is told over owner.
class NewWindowCatcher : public QWebEnginePage {
 public:
  NewWindowCatcher(QObject* parent, QWidget* owner) : QWebEnginePage(parent), m_owner(owner) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    if (isMainFrame && !m_done) {
      m_done = true;
      CJavaControlSite::OpenExternally(url, m_owner);
      deleteLater();
    }
    return false;
  }

 private:
  QPointer<QWidget> m_owner;
  bool m_done = false;
};

}  // namespace

CJavaControlSite::CJavaControlSite(CWeb* control, CJavaIDispatch* dispatch, QList<QUrl> bridgeOrigins)
    : QObject(control), m_control(control), m_dispatch(dispatch), m_bridgeOrigins(std::move(bridgeOrigins)) {
  m_control->setContextMenuPolicy(Qt::NoContextMenu);
  WatchKeys(m_control);
  if (QWidget* proxy = m_control->focusProxy()) WatchKeys(proxy);
  QWebEnginePage* page = m_control->page();
  // The question a closing script would ask (yes/no) is answered Cancel:
  // the window stays.
  connect(page, &QWebEnginePage::windowCloseRequested, this, [this] {
    ShowMessage(tr("The page is trying to close this window. Close it?"), Caption(), MB_YESNO | MB_ICONQUESTION);
  });
  // Downloads are never accepted: the request is left unanswered and the
  // profile drops it.
  InstallBridge();
}

CJavaControlSite::~CJavaControlSite() = default;

void CJavaControlSite::SetBridgeOrigins(QList<QUrl> origins) {
  m_bridgeOrigins = std::move(origins);
  InstallBridge();
}

void CJavaControlSite::InstallBridge() {
  QWebEnginePage* page = m_control->page();
  // The scripts carry the origins: those of an earlier list go first.
  for (const char* name : {kChannelScriptName, kPageScriptName}) {
    for (const QWebEngineScript& script : page->scripts().find(QString::fromLatin1(name))) {
      page->scripts().remove(script);
    }
  }
  if (!m_dispatch || m_bridgeOrigins.isEmpty()) return;
  const QString library = ChannelLibrary();
  if (library.isEmpty()) {
    qWarning("window.external: the web channel's script is missing; pages get no window.external");
    return;
  }
  QStringList origins;
  for (const QUrl& origin : m_bridgeOrigins) {
    const QString text = OriginOf(origin);
    if (!text.isEmpty()) origins.append(text);
  }
  if (!m_channel) {
    m_channel = new QWebChannel(this);
    m_channel->registerObject(QStringLiteral("external"), new CJavaExternal(this));
    page->setWebChannel(m_channel, QWebEngineScript::ApplicationWorld);
  }

  // The channel script first, so that it listens before the page script
  // starts sending.
  QWebEngineScript channelScript;
  channelScript.setName(QString::fromLatin1(kChannelScriptName));
  channelScript.setInjectionPoint(QWebEngineScript::DocumentCreation);
  channelScript.setWorldId(QWebEngineScript::ApplicationWorld);
  channelScript.setRunsOnSubFrames(false);
  channelScript.setSourceCode(QString::fromUtf8(kChannelScript).arg(JsArray(origins), library));
  page->scripts().insert(channelScript);

  QWebEngineScript pageScript;
  pageScript.setName(QString::fromLatin1(kPageScriptName));
  pageScript.setInjectionPoint(QWebEngineScript::DocumentCreation);
  pageScript.setWorldId(QWebEngineScript::MainWorld);
  pageScript.setRunsOnSubFrames(false);
  pageScript.setSourceCode(QString::fromUtf8(kPageScript).arg(JsArray(origins), JsArray(m_dispatch->Names())));
  page->scripts().insert(pageScript);
}

void CJavaControlSite::WatchKeys(QObject* object) {
  object->removeEventFilter(this);
  object->installEventFilter(this);
}

bool CJavaControlSite::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded:
    case QEvent::ChildPolished:
      // The browser's input widget appears once the page has a renderer.
      if (watched == m_control) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child && child->isWidgetType()) WatchKeys(child);
      }
      break;
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
      if (TranslateAccelerator(*static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
      }
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

bool CJavaControlSite::TranslateAccelerator(const QKeyEvent& event) {
  if (event.key() == Qt::Key_F5) return true;
  if (event.modifiers() & Qt::ControlModifier) {
    switch (event.key()) {
      case Qt::Key_O:
      case Qt::Key_P:
      case Qt::Key_N:
        return true;
      default:
        break;
    }
  }
  return false;
}

QString CJavaControlSite::CutToMessageBuffer(const QString& text) {
  constexpr qsizetype kBufferBytes = 1024;
  if (text.size() * 2 < kBufferBytes) return text;  // at most 2 bytes a character
  qsizetype bytes = 0;
  qsizetype end = 0;
  while (end < text.size()) {
    const qsizetype next = (text.at(end).isHighSurrogate() && end + 1 < text.size()) ? end + 2 : end + 1;
    const qsizetype size = TextCodec::ToCp949(text.mid(end, next - end)).size();
    if (bytes + size > kBufferBytes - 1) break;
    bytes += size;
    end = next;
  }
  return text.left(end);
}

int CJavaControlSite::ShowMessage(const QString& text, const QString& caption, UINT type) {
  if (type == (MB_YESNO | MB_ICONQUESTION)) return IDCANCEL;
  const QString shownText = CutToMessageBuffer(text);
  const QString shownCaption = CutToMessageBuffer(caption);
  QWidget* owner = m_control->window();
  if (BoxHook()) return BoxHook()(owner, shownText, shownCaption, type);
  return DefaultMessageBox(owner, shownText, shownCaption, type);
}

QString CJavaControlSite::Caption() const {
  // A page without a title of its own has its address as the title.
  const QString title = m_control->page()->title();
  if (!title.isEmpty() && !m_control->page()->url().toString().endsWith(title)) return title;
  return m_control->window()->windowTitle();
}

void CJavaControlSite::JavaScriptAlert(const QString& text) {
  ShowMessage(text, Caption(), MB_OK | MB_ICONEXCLAMATION);
}

bool CJavaControlSite::JavaScriptConfirm(const QString& text) {
  return ShowMessage(text, Caption(), MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
}

QString CJavaControlSite::OriginOf(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return QString();
  if (url.host().isEmpty()) return QString();
  const int defaultPort = scheme == QLatin1String("http") ? 80 : 443;
  QUrl origin;
  origin.setScheme(scheme);
  origin.setHost(url.host().toLower());
  const int port = url.port(defaultPort);
  if (port != defaultPort) origin.setPort(port);
  return origin.toString();
}

bool CJavaControlSite::BridgeAllowedFor(const QUrl& url) const {
  const QString origin = OriginOf(url);
  if (origin.isEmpty()) return false;
  for (const QUrl& allowed : m_bridgeOrigins) {
    if (OriginOf(allowed) == origin) return true;
  }
  return false;
}

bool CJavaControlSite::AcceptNavigationRequest(const QUrl& url, QWebEnginePage::NavigationType type,
                                               bool isMainFrame) {
  if (!isMainFrame) return true;
  switch (type) {
    case QWebEnginePage::NavigationTypeTyped:  // the application's own Navigate
    case QWebEnginePage::NavigationTypeReload:
    case QWebEnginePage::NavigationTypeBackForward:
    case QWebEnginePage::NavigationTypeRedirect:
      return true;
    default:
      break;
  }
  if (BridgeAllowedFor(url) || IsAboutBlank(url)) return true;
  if (type == QWebEnginePage::NavigationTypeLinkClicked || type == QWebEnginePage::NavigationTypeOther) {
    OpenExternally(url, m_control->window());
  }
  return false;
}

QWebEnginePage* CJavaControlSite::CreateWindow() { return new NewWindowCatcher(this, m_control->window()); }

bool CJavaControlSite::OpenExternally(const QUrl& url, QWidget* owner) {
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    return false;
  }
  // The popup that tells of a failure waits until the page's request has
  // been answered.
  if (Opener()) {
    Opener()(url);
  } else {
    OpenUrlOrTellLater(owner, url);
  }
  return true;
}

void CJavaControlSite::QueueExternalCall(const QString& name, const QVariantList& scriptArgs) {
  if (!m_dispatch) return;
  if (!BridgeAllowedFor(m_control->page()->url())) {
    qWarning("window.external: call from a page outside the update host refused");
    return;
  }
  const DISPID id = m_dispatch->DispIdOf(name);
  if (id == DISPID_UNKNOWN) {
    qWarning() << "window.external: unknown function" << name.left(CJavaExternal::kMaxNameLength);
    return;
  }
  // Dispatch order: the last script argument first.
  QVariantList args(scriptArgs.crbegin(), scriptArgs.crend());
  // Later, from the event loop: a handler may close the window and so
  // delete this site, its channel and the page that called.
  QPointer<CJavaControlSite> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, id, args] {
        if (!self || !self->m_dispatch) return;
        QVariant result;
        CJavaControlSite* const outer = CallerSlot();
        CallerSlot() = self.data();
        self->m_dispatch->Invoke(id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args.constData(),
                                 static_cast<int>(args.size()), &result);
        CallerSlot() = outer;
      },
      Qt::QueuedConnection);
}

QSize CJavaControlSite::ClampToScreen(const QSize& size, const QWidget* widget) {
  const QScreen* screen = widget ? widget->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QSize limit = screen ? screen->size() : QSize(0, 0);
  return QSize(qBound(0, size.width(), limit.width()), qBound(0, size.height(), limit.height()));
}

CJavaControlSite* CJavaControlSite::Caller() { return CallerSlot(); }

void CJavaControlSite::SetMessageBoxHook(MessageBoxHook hook) { BoxHook() = std::move(hook); }

void CJavaControlSite::SetUrlOpener(UrlOpener opener) { Opener() = std::move(opener); }
