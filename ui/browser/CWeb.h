#pragma once
// A hosted browser: the web page control of the application's windows.
// When the application has installed a control-site manager
// (CJavaWinApp::EnableControlContainer), the browser gets that manager's
// CJavaControlSite at construction and behaves as the site says; otherwise
// it keeps the browser's own behaviour. GUI thread only.
#include <QString>
#include <QWebEngineView>

class CJavaControlSite;

class CWeb : public QWebEngineView {
  Q_OBJECT
 public:
  explicit CWeb(QWidget* parent = nullptr);
  ~CWeb() override;

  // Loads url; an empty url does nothing.
  void Navigate(const QString& url);

  // The site of this browser, null when it keeps the browser's behaviour.
  CJavaControlSite* Site() const { return m_site; }

 signals:
  // A document finished loading; url is the page's address.
  void DocumentComplete(const QString& url);

 private:
  CJavaControlSite* m_site = nullptr;
};
