#include "tray/NoticeView.h"

#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <type_traits>
#include <vector>

#include "ui/browser/CJavaControlSite.h"
#include "ui/browser/CJavaIDispatch.h"
#include "ui/browser/CJavaWinApp.h"
#include "ui/browser/CWeb.h"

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

// The notice page in the toolkit's browser. Its site (when the application
// installed the manager) gets the view's trusted origin as its only bridge
// origin before each navigation, so only that origin's pages call the view.
class CWebNoticeView : public INoticeView {
 public:
  explicit CWebNoticeView(QWidget* parent) : m_web(new CWeb(parent)) {
    Views().push_back(this);
    // Every finished load, failed ones included, as the window expects.
    QObject::connect(m_web, &QWebEngineView::loadFinished, m_web, [this](bool) {
      if (onLoaded) onLoaded(m_web->url());
    });
  }
  ~CWebNoticeView() override { std::erase(Views(), this); }
  CWebNoticeView(const CWebNoticeView&) = delete;
  CWebNoticeView& operator=(const CWebNoticeView&) = delete;

  QWidget* Widget() override { return m_web; }
  void Navigate(const QUrl& url) override {
    if (CJavaControlSite* site = m_web->Site()) {
      site->SetBridgeOrigins(trustedOrigin.isValid() ? QList<QUrl>{trustedOrigin} : QList<QUrl>{});
    }
    m_web->load(url);
  }
  QUrl CurrentUrl() const override { return m_web->url(); }

  // The view whose page is calling window.external now, null when none.
  static CWebNoticeView* Calling() {
    const CJavaControlSite* site = CJavaControlSite::Caller();
    if (!site) return nullptr;
    for (CWebNoticeView* view : Views()) {
      if (view->m_web->Site() == site) return view;
    }
    return nullptr;
  }

 private:
  static std::vector<CWebNoticeView*>& Views() {
    static std::vector<CWebNoticeView*> views;
    return views;
  }

  CWeb* m_web;  // owned by its parent widget
};

// "__WindowSize"(width, height): the leading whole-number arguments, first
// script argument first; the handler does nothing with fewer than two.
int WindowSizeCall(const QVariant* args, int count) {
  CWebNoticeView* view = CWebNoticeView::Calling();
  if (!view || !view->external.windowSize) return 1;
  QList<int> values;
  int value = 0;
  for (int i = 0; i < count && CJavaIDispatch::ScriptInt(args, count, i, &value); ++i) values.append(value);
  return view->external.windowSize(values);
}

int WindowCloseCall(const QVariant*, int) {
  CWebNoticeView* view = CWebNoticeView::Calling();
  return view && view->external.windowClose ? view->external.windowClose() : 1;
}

int WindowExecCall(const QVariant*, int) {
  CWebNoticeView* view = CWebNoticeView::Calling();
  return view && view->external.windowExec ? view->external.windowExec() : 1;
}

}  // namespace

std::unique_ptr<INoticeView> MakePlainNoticeView(QWidget* parent) { return std::make_unique<CPlainNoticeView>(parent); }

std::unique_ptr<INoticeView> MakeDefaultNoticeView(QWidget* parent) { return std::make_unique<CWebNoticeView>(parent); }

void EnableNoticeHosting(CJavaWinApp& app) {
  const CJavaIDispatch::Handler handlers[] = {WindowSizeCall, WindowCloseCall, WindowExecCall};
  static_assert(std::extent_v<decltype(handlers)> == std::size(kNoticeExternalNames));
  for (size_t i = 0; i < std::size(handlers); ++i) {
    app.Dispatch().AddFunction(QString::fromLatin1(kNoticeExternalNames[i]), handlers[i]);
  }
  app.EnableControlContainer(&app.OccManager());
}
