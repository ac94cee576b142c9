#include "ui/browser/CJavaWinApp.h"

#include "ui/browser/BrowserWebPane.h"
#include "ui/browser/CJavaOccManager.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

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
  InstallQtTranslation();
}

CJavaWinApp::~CJavaWinApp() {
  m_container = nullptr;
}

CJavaWinApp* CJavaWinApp::Instance() { return qobject_cast<CJavaWinApp*>(QCoreApplication::instance()); }

QString CJavaWinApp::QtTranslationsFolder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

bool CJavaWinApp::InstallQtTranslation(const QString& folder) {
  // The exact file: QTranslator's own search would fall back to another
  // language's file or to none at all without saying so.
  const QString file = QDir(folder).filePath(QStringLiteral("qtbase_ko.qm"));
  auto translator = std::make_unique<QTranslator>();
  if (!QFileInfo(file).isFile() || !translator->load(file) || !QCoreApplication::installTranslator(translator.get())) {
    qWarning().noquote() << "Qt's Korean translation" << QDir::toNativeSeparators(file)
                         << "could not be loaded; Qt's own dialogs and menus stay English";
    return false;
  }
  // The application owns it from here: installed translators must outlive
  // every text they translate.
  translator.release()->setParent(QCoreApplication::instance());
  return true;
}
