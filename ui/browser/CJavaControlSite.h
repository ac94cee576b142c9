#pragma once
// The host of one hosted browser (CWeb) in an application that installs
// CJavaOccManager (the tray): the page behaves like a part of the
// application rather than like a browser.
//  - no context menu; F5 and Ctrl+O, Ctrl+P, Ctrl+N do nothing (other keys
//    reach the page);
//  - script alerts and confirmations in the application's message box with
//    the page's caption; the yes/no question of a script closing its window
//    is answered Cancel without being shown; help requests show nothing;
//  - window.external is the application's CJavaIDispatch, for top-level
//    pages of the bridge origins only (the configured update host): other
//    pages and sub-frames get none. The page's own links and script
//    navigations that leave those origins, and new windows, open in the
//    default browser (http and https only) instead.
// Created by CJavaOccManager::CreateSite as a child of its control; GUI
// thread only.
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QWebEnginePage>

#include <functional>

#include "platform/WinTypes.h"

class CJavaIDispatch;
class CWeb;
class QKeyEvent;
class QWebChannel;
class QWidget;

class CJavaControlSite : public QObject {
  Q_OBJECT
 public:
  // Shows a message box and returns its answer (IDOK, IDCANCEL, IDYES,
  // IDNO). Tests replace it so that nothing modal ever opens.
  using MessageBoxHook = std::function<int(QWidget* owner, const QString& text, const QString& caption, UINT type)>;
  // Opens an address in the default browser.
  using UrlOpener = std::function<void(const QUrl& url)>;

  // bridgeOrigins: the origins (scheme, host, port) whose top-level pages
  // get window.external; dispatch may be null (no window.external at all).
  CJavaControlSite(CWeb* control, CJavaIDispatch* dispatch, QList<QUrl> bridgeOrigins);
  ~CJavaControlSite() override;

  CWeb* Control() const { return m_control; }
  bool HasBridge() const { return m_channel != nullptr; }

  // Replaces the origins whose top-level pages get window.external; pages
  // loaded afterwards follow the new list (an empty list: none).
  void SetBridgeOrigins(QList<QUrl> origins);
  const QList<QUrl>& BridgeOrigins() const { return m_bridgeOrigins; }

  // The site whose page's window.external call is being handled now (set
  // around the handler's run), null outside such a call. Handlers that act
  // on the calling window find it through this.
  static CJavaControlSite* Caller();

  // True when the key press is swallowed: F5, or Ctrl with O, P or N.
  static bool TranslateAccelerator(const QKeyEvent& event);

  // A script's message box. Type MB_YESNO | MB_ICONQUESTION is answered
  // IDCANCEL without a box; other texts are cut to what a 1024-byte
  // windows-949 buffer holds and shown with the caption.
  int ShowMessage(const QString& text, const QString& caption, UINT type);
  // Help requests show nothing.
  void ShowHelp() {}

  // Whether a top-level page at url gets window.external.
  bool BridgeAllowedFor(const QUrl& url) const;
  // "scheme://host[:port]" as a page's location.origin spells it; empty for
  // anything but http and https.
  static QString OriginOf(const QUrl& url);

  // Calls from the hosted page (CWeb's page forwards them here).
  bool AcceptNavigationRequest(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame);
  QWebEnginePage* CreateWindow();
  void JavaScriptAlert(const QString& text);
  bool JavaScriptConfirm(const QString& text);

  // From CJavaExternal: a checked call of the page, arguments in script
  // order. Runs later from the event loop, in call order; dropped when the
  // page has left the bridge origins or the name is unknown.
  void QueueExternalCall(const QString& name, const QVariantList& scriptArgs);

  // Default message box / opener when the hook is empty.
  static void SetMessageBoxHook(MessageBoxHook hook);
  static void SetUrlOpener(UrlOpener opener);
  // Opens url with the opener when it is http or https; false otherwise.
  // Without an opener the default browser opens it, and when none could,
  // the program's popup over owner says so (ui/OpenOrTell.h).
  static bool OpenExternally(const QUrl& url, QWidget* owner = nullptr);

  // A size a page asks for, kept within the screen that shows widget
  // (negative sides become 0). Handlers that resize a window use it.
  static QSize ClampToScreen(const QSize& size, const QWidget* widget);

  // Text cut so that its windows-949 form fits a 1024-byte buffer with its
  // terminator.
  static QString CutToMessageBuffer(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void InstallBridge();
  void WatchKeys(QObject* object);
  QString Caption() const;

  CWeb* m_control;
  CJavaIDispatch* m_dispatch;
  QList<QUrl> m_bridgeOrigins;
  QWebChannel* m_channel = nullptr;
};
