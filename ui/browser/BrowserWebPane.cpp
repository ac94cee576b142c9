#include "ui/browser/BrowserWebPane.h"

#include <QVBoxLayout>
#include <QWebEngineView>

#include "ui/PopupWebPane.h"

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

}  // namespace

void InstallBrowserWebPanes() {
  SetBrowserWebPaneFactory([](QWidget* parent) -> PopupWebPane* { return new BrowserWebPane(parent); });
}
