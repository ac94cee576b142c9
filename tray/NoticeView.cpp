#include "tray/NoticeView.h"

#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "ui/HostedWebPane.h"

namespace {

// Stand-in page view: no browser yet. It names the page and reports the
// load, so the window appears as it would with the page.
class CPlainNoticeView : public INoticeView {
 public:
  explicit CPlainNoticeView(QWidget* parent) : m_label(new QLabel(parent)) {
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
  }
  QWidget* Widget() override { return m_label; }
  void Navigate(const QUrl& url) override {
    m_url = url;
    m_label->setText(url.toString());
    QTimer::singleShot(0, m_label, [this] {
      if (onLoaded) onLoaded(m_url);
    });
  }
  QUrl CurrentUrl() const override { return m_url; }

 private:
  QLabel* m_label;  // owned by the parent
  QUrl m_url;
};

// The notice page in the toolkit's hosted pane (a browser in the programs).
// The pane gets the view's trusted origin as its only bridge origin before
// each navigation, so only that origin's pages call the view.
class CHostedNoticeView : public INoticeView {
 public:
  explicit CHostedNoticeView(QWidget* parent) : m_pane(CreateHostedWebPane(parent)) {
    Views().push_back(this);
    QObject::connect(m_pane, &HostedWebPane::Loaded, m_pane, [this](const QUrl& url) {
      if (onLoaded) onLoaded(url);
    });
  }
  ~CHostedNoticeView() override { std::erase(Views(), this); }
  CHostedNoticeView(const CHostedNoticeView&) = delete;
  CHostedNoticeView& operator=(const CHostedNoticeView&) = delete;

  QWidget* Widget() override { return m_pane; }
  void Navigate(const QUrl& url) override {
    m_pane->SetBridgeOrigins(trustedOrigin.isValid() ? QList<QUrl>{trustedOrigin} : QList<QUrl>{});
    m_pane->Navigate(url);
  }
  QUrl CurrentUrl() const override { return m_pane->Url(); }

  // The view whose page is calling window.external now, null when none.
  static CHostedNoticeView* Calling() {
    const HostedWebPane* pane = CallingHostedWebPane();
    if (!pane) return nullptr;
    for (CHostedNoticeView* view : Views()) {
      if (view->m_pane == pane) return view;
    }
    return nullptr;
  }

 private:
  static std::vector<CHostedNoticeView*>& Views() {
    static std::vector<CHostedNoticeView*> views;
    return views;
  }

  HostedWebPane* m_pane;  // owned by its parent widget
};

}  // namespace

std::unique_ptr<INoticeView> MakePlainNoticeView(QWidget* parent) { return std::make_unique<CPlainNoticeView>(parent); }

std::unique_ptr<INoticeView> MakeDefaultNoticeView(QWidget* parent) { return std::make_unique<CHostedNoticeView>(parent); }

INoticeView* CallingNoticeView() { return CHostedNoticeView::Calling(); }
