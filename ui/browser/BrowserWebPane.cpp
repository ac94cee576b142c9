#include "ui/browser/BrowserWebPane.h"

#include <QVBoxLayout>
#include <QWebEngineView>

#include <algorithm>
#include <vector>

#include "ui/HostedWebPane.h"
#include "ui/PopupWebPane.h"
#include "ui/browser/CJavaControlSite.h"
#include "ui/browser/CWeb.h"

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

// A hosted pane in the hosted browser (CWeb) filling it, without the
// browser's context menu (the pane's own policy decides). Where the
// application installed its control-site manager, the browser's site gets
// the pane's bridge origins before each navigation, so only those origins'
// pages call window.external.
class BrowserHostedWebPane : public HostedWebPane {
 public:
  explicit BrowserHostedWebPane(QWidget* parent) : HostedWebPane(parent), m_web(new CWeb(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_web);
    m_web->setContextMenuPolicy(Qt::NoContextMenu);
    Panes().push_back(this);
    // Every finished load, failed ones included.
    connect(m_web, &QWebEngineView::loadFinished, this, [this](bool) { emit Loaded(m_web->url()); });
  }
  ~BrowserHostedWebPane() override { std::erase(Panes(), this); }
  BrowserHostedWebPane(const BrowserHostedWebPane&) = delete;
  BrowserHostedWebPane& operator=(const BrowserHostedWebPane&) = delete;

  void Navigate(const QUrl& url) override {
    if (CJavaControlSite* site = m_web->Site()) site->SetBridgeOrigins(BridgeOrigins());
    m_web->load(url);
  }
  QUrl Url() const override { return m_web->url(); }

  // The pane whose browser's site is calling window.external now.
  static HostedWebPane* Calling() {
    const CJavaControlSite* site = CJavaControlSite::Caller();
    if (!site) return nullptr;
    for (BrowserHostedWebPane* pane : Panes()) {
      if (pane->m_web->Site() == site) return pane;
    }
    return nullptr;
  }

 private:
  static std::vector<BrowserHostedWebPane*>& Panes() {
    static std::vector<BrowserHostedWebPane*> panes;
    return panes;
  }

  CWeb* m_web;  // a child of the pane
};

}  // namespace

void InstallBrowserWebPanes() {
  SetBrowserWebPaneFactory([](QWidget* parent) -> PopupWebPane* { return new BrowserWebPane(parent); });
  SetBrowserHostedWebPaneFactory([](QWidget* parent) -> HostedWebPane* { return new BrowserHostedWebPane(parent); },
                                 &BrowserHostedWebPane::Calling);
}
