/*
 * Gives each hosted browser a page that forwards script alerts, confirmations, navigation requests
 * and new-window requests to the browser's site. Without a site, the page falls back to
 * QWebEnginePage's own handling. The site is looked up once, in the constructor, and
 * DocumentComplete is emitted only for loads that succeed.
 */
#include "ui/browser/CWeb.h"

#include <QWebEnginePage>
#include <QWebEngineProfile>

#include "ui/browser/CJavaControlSite.h"
#include "ui/browser/CJavaOccManager.h"
#include "ui/browser/CJavaWinApp.h"

namespace {

// The page of a CWeb: asks the browser's site, when it has one.
class CWebPage : public QWebEnginePage {
 public:
  // The view is the page's QObject parent, so destroying the view also deletes its page.
  explicit CWebPage(CWeb* view) : QWebEnginePage(view), m_view(view) {}

 protected:
  void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override {
    if (CJavaControlSite* site = m_view->Site()) {
      site->JavaScriptAlert(msg);
      return;
    }
    QWebEnginePage::javaScriptAlert(securityOrigin, msg);
  }

  bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override {
    if (CJavaControlSite* site = m_view->Site()) return site->JavaScriptConfirm(msg);
    return QWebEnginePage::javaScriptConfirm(securityOrigin, msg);
  }

  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    if (CJavaControlSite* site = m_view->Site()) return site->AcceptNavigationRequest(url, type, isMainFrame);
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
  }

  QWebEnginePage* createWindow(WebWindowType type) override {
    if (CJavaControlSite* site = m_view->Site()) return site->CreateWindow();
    return QWebEnginePage::createWindow(type);
  }

 private:
  CWeb* m_view;
};

}  // namespace

CWeb::CWeb(QWidget* parent) : QWebEngineView(parent) {
  setPage(new CWebPage(this));
  // A failed load emits nothing, so DocumentComplete listeners see only finished documents.
  connect(this, &QWebEngineView::loadFinished, this, [this](bool ok) {
    if (ok) emit DocumentComplete(url().toString());
  });
  // m_site is set only here. A manager installed after this browser exists does not change it, and
  // an application object that is not a CJavaWinApp leaves the browser with default behaviour.
  if (CJavaWinApp* app = CJavaWinApp::Instance()) {
    if (CJavaOccManager* manager = app->ControlContainer()) m_site = manager->CreateSite(this);
  }
}

CWeb::~CWeb() = default;

void CWeb::Navigate(const QString& url) {
  // An empty string is ignored rather than loaded as an empty QUrl.
  if (url.isEmpty()) return;
  load(QUrl(url));
}
