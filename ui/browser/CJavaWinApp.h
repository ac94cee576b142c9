#pragma once
// The base of both programs' application objects: the QApplication with the
// control-site factory for hosted browsers and the window.external object;
// it makes the toolkit's web panes (the popups' and the windows' hosted
// panes) browser views (InstallBrowserWebPanes), and it has Qt's own texts
// (its standard dialogs, such as the folder chooser, and the edit boxes'
// context menus) speak Korean, the program's language, whatever the
// machine's locale (InstallQtTranslation).
// The derived application adds its window.external functions at start-up
// (the order fixes their ids) and, where its pages are to behave like a
// part of the application, installs the factory with
// EnableControlContainer(&OccManager()). GUI thread only.
#include <QApplication>
#include <QString>

#include <memory>

#include "ui/browser/CJavaIDispatch.h"

class CJavaOccManager;

class CJavaWinApp : public QApplication {
  Q_OBJECT
 public:
  CJavaWinApp(int& argc, char** argv);
  ~CJavaWinApp() override;

  // The running application object, null when it is not a CJavaWinApp.
  static CJavaWinApp* Instance();

  // Installs Qt's own Korean translation (qtbase_ko.qm) from folder, by
  // default Qt's translations folder. False, with one warning in the log,
  // when the file is missing or unreadable: Qt's texts then stay English.
  static bool InstallQtTranslation(const QString& folder = QtTranslationsFolder());
  static QString QtTranslationsFolder();

  CJavaOccManager& OccManager() { return *m_occManager; }
  CJavaIDispatch& Dispatch() { return m_dispatch; }

  // Hosted browsers created afterwards get their sites from manager; null
  // (the default) leaves them with the browser's own behaviour.
  void EnableControlContainer(CJavaOccManager* manager) { m_container = manager; }
  CJavaOccManager* ControlContainer() const { return m_container; }

 private:
  std::unique_ptr<CJavaOccManager> m_occManager;
  CJavaIDispatch m_dispatch;
  CJavaOccManager* m_container = nullptr;
};
