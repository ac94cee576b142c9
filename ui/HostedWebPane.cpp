/*
 * Keeps the browser hosting's factory and its calling-pane lookup together in one function-local
 * static. CreateHostedWebPane and CallingHostedWebPane use them when they are set, and otherwise
 * give a blank white pane or null.
 */
#include "ui/HostedWebPane.h"

#include <QTimer>

namespace {

struct BrowserHostedPanes {
  HostedWebPaneFactory factory;
  std::function<HostedWebPane*()> calling;
};

BrowserHostedPanes& HostedBrowser() {
  static BrowserHostedPanes browser;
  return browser;
}

}  // namespace

HostedWebPane::HostedWebPane(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
}

void HostedWebPane::Navigate(const QUrl& url) {
  m_url = url;
  // Nothing to load: the load ends at once, after the caller's own steps.
  QTimer::singleShot(0, this, [this, url] { emit Loaded(url); });
}

HostedWebPane* CreateHostedWebPane(QWidget* parent) {
  if (const HostedWebPaneFactory& factory = HostedBrowser().factory) return factory(parent);
  return new HostedWebPane(parent);
}

HostedWebPane* CallingHostedWebPane() {
  const std::function<HostedWebPane*()>& calling = HostedBrowser().calling;
  return calling ? calling() : nullptr;
}

void SetBrowserHostedWebPaneFactory(HostedWebPaneFactory factory, std::function<HostedWebPane*()> calling) {
  // Both are replaced together, so passing empty functions brings back the blank panes. Panes
  // created earlier stay as they are.
  HostedBrowser() = {std::move(factory), std::move(calling)};
}
