#pragma once
// A web page shown as a part of one of the program's own windows (the tray's
// event notice): unlike the popups' panes (PopupWebPane.h) it tells each
// finished load, and a page of its bridge origins may call the
// application's window.external while the application hosts its pages (the
// browser hosting's control-site manager). The window asks for its pane
// here, so the toolkit and the windows link no browser: the browser hosting
// (kv_browser, ui/browser/) sets its browser views with
// SetBrowserHostedWebPaneFactory. Without it the pane is blank: it keeps the
// address and reports the load as finished. GUI thread only.
#include <QList>
#include <QUrl>
#include <QWidget>

#include <functional>

class HostedWebPane : public QWidget {
  Q_OBJECT
 public:
  explicit HostedWebPane(QWidget* parent = nullptr);
  // Shows the address; Loaded follows once the load has ended.
  virtual void Navigate(const QUrl& url);
  // The address of the page shown now.
  virtual QUrl Url() const { return m_url; }
  // The origins whose pages may call window.external, from the next
  // Navigate on; empty: none.
  virtual void SetBridgeOrigins(const QList<QUrl>& origins) { m_origins = origins; }
  const QList<QUrl>& BridgeOrigins() const { return m_origins; }

 signals:
  // After each finished load, failed ones included, with the page's address.
  void Loaded(const QUrl& url);

 private:
  QUrl m_url;
  QList<QUrl> m_origins;
};

using HostedWebPaneFactory = std::function<HostedWebPane*(QWidget* parent)>;
// A new pane, child of parent, from the browser's factory, else a blank one.
HostedWebPane* CreateHostedWebPane(QWidget* parent);
// The pane whose page is calling window.external now (asked from inside a
// window.external function), null when none or without a browser.
HostedWebPane* CallingHostedWebPane();
// The browser hosting's factory and its answer to CallingHostedWebPane
// (InstallBrowserWebPanes); empty: none.
void SetBrowserHostedWebPaneFactory(HostedWebPaneFactory factory, std::function<HostedWebPane*()> calling);
