/*
 * Hands out the popup's web panes from two replaceable factories held in function-local statics.
 * CreatePopupWebPane asks the installed factory first, then the browser's, and otherwise builds a
 * blank white pane whose Navigate only stores the address returned by Url.
 */
#include "PopupWebPane.h"

namespace {

PopupWebPaneFactory& Factory() {
  static PopupWebPaneFactory factory;
  return factory;
}

PopupWebPaneFactory& BrowserFactory() {
  static PopupWebPaneFactory factory;
  return factory;
}

}  // namespace

PopupWebPane::PopupWebPane(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
}

void PopupWebPane::Navigate(const QUrl& url) { m_url = url; }

PopupWebPane* CreatePopupWebPane(QWidget* parent) {
  if (const PopupWebPaneFactory& factory = Factory()) return factory(parent);
  if (const PopupWebPaneFactory& factory = BrowserFactory()) return factory(parent);
  return new PopupWebPane(parent);
}

void SetPopupWebPaneFactory(PopupWebPaneFactory factory) { Factory() = std::move(factory); }

void SetBrowserWebPaneFactory(PopupWebPaneFactory factory) { BrowserFactory() = std::move(factory); }
