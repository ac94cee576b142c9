#include "PopupWebPane.h"

#include <QVBoxLayout>
#include <QWebEngineView>

namespace {

// A pane whose page is shown by a browser view filling it, without scroll
// bars. Pages are local files or the help host's pages; nothing else is
// bridged into them.
class BrowserWebPane : public PopupWebPane {
 public:
  explicit BrowserWebPane(QWidget* parent) : PopupWebPane(parent), m_view(new QWebEngineView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
  }
  void Navigate(const QUrl& url) override {
    PopupWebPane::Navigate(url);
    m_view->load(url);
  }

 private:
  QWebEngineView* m_view;
};

PopupWebPaneFactory& Factory() {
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
  return new BrowserWebPane(parent);
}

void SetPopupWebPaneFactory(PopupWebPaneFactory factory) { Factory() = std::move(factory); }
