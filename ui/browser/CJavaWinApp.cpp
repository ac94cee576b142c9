#include "ui/browser/CJavaWinApp.h"

#include "ui/browser/BrowserWebPane.h"
#include "ui/browser/CJavaOccManager.h"

namespace {

// Hosted browsers share their GL contexts with the windows; this must be
// set before the application object exists.
int& BeforeApplication(int& argc) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  return argc;
}

}  // namespace

CJavaWinApp::CJavaWinApp(int& argc, char** argv)
    : QApplication(BeforeApplication(argc), argv), m_occManager(std::make_unique<CJavaOccManager>(&m_dispatch)) {
  InstallBrowserWebPanes();
}

CJavaWinApp::~CJavaWinApp() {
  m_container = nullptr;
}

CJavaWinApp* CJavaWinApp::Instance() { return qobject_cast<CJavaWinApp*>(QCoreApplication::instance()); }
