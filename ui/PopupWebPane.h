#pragma once
// The web pages inside the message popup (the two agreement pages, the help
// page): a pane that shows one address. The popup asks for its panes here,
// so one switch decides what hosts them: the browser hosting (kv_browser,
// ui/browser/) sets its browser views with SetBrowserWebPaneFactory; tests
// install a factory of blank panes that only keep the address. Without
// either the pane is blank: the toolkit links no browser. GUI thread only.
#include <QUrl>
#include <QWidget>

#include <functional>

class PopupWebPane : public QWidget {
  Q_OBJECT
 public:
  explicit PopupWebPane(QWidget* parent = nullptr);
  // Shows the address (the last one asked for).
  virtual void Navigate(const QUrl& url);
  const QUrl& Url() const { return m_url; }

 private:
  QUrl m_url;
};

using PopupWebPaneFactory = std::function<PopupWebPane*(QWidget* parent)>;
// A new pane, child of parent, from the installed factory, else from the
// browser's, else a blank one.
PopupWebPane* CreatePopupWebPane(QWidget* parent);
// Installs a factory that answers before the browser's; an empty one
// restores the browser.
void SetPopupWebPaneFactory(PopupWebPaneFactory factory);
// The browser hosting's factory (InstallBrowserWebPanes); empty: none.
void SetBrowserWebPaneFactory(PopupWebPaneFactory factory);
