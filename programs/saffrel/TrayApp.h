#pragma once
// ZELO_CTorviTrayApp: the application object of the tray program Saffrel,
// and the program's entry (SaffrelMain). GUI thread only.
//
// Start-up: the registration switches end the program at once (there is no
// registry of automation servers here); then the program's name "Saffrel"
// is taken (a second copy ends at once and silently; a start with "-UPDATE"
// waits up to 10 s for a predecessor that is closing, which it sees by its
// hidden window being gone while the name is still held); then the hidden
// window's name "ZELO_TorviTray", through which find and close requests of
// other programs arrive; the automation endpoint; then the tray window,
// which lives until it ends the program. When the tray begins to end, the
// window's name goes at once (the predecessor is seen closing); the
// program's name goes last, once the window and its watcher are gone.
// Before the tray window exists, the notice page's window.external functions
// are added and the application's control-site manager is installed (see
// EnableNoticeHosting), so the notice page behaves like a part of the tray.
// From before the names are taken (a program that finds the tray's window
// may signal it at once), SIGTERM, SIGINT and SIGHUP end the tray as another
// program's close request does (one that comes before the tray window
// exists waits for it; platform/QuitSignals.h).
#include <memory>

#include "tray/TrayHost.h"
#include "tray/TrayInstance.h"
#include "ui/browser/CJavaWinApp.h"

class ZELO_CTorviTrayDlg;
class CTrayAutomation;
class QuitSignals;

// The tray's start-up share of the hosted pages: adds the functions of
// kNoticeExternalNames (tray/NoticeView.h), in that order, to the
// application's window.external (each hands the call to the calling notice
// view's handlers, CallingNoticeView), then installs the application's
// control-site manager. Once, at start-up.
void EnableNoticeHosting(CJavaWinApp& app);

class ZELO_CTorviTrayApp : public CJavaWinApp {
  Q_OBJECT

 public:
  ZELO_CTorviTrayApp(int& argc, char** argv);
  ~ZELO_CTorviTrayApp() override;

  // FALSE when the program ends without running the tray.
  BOOL InitInstance();
  int ExitInstance() { return 0; }
  // InitInstance, the tray until it ends, ExitInstance: the exit code.
  int Run();

  ZELO_CTorviTrayDlg* Dialog() const { return m_pDialog.get(); }

 private:
  class Host;
  std::unique_ptr<Host> m_host;
  CTrayInstance m_instance;
  std::unique_ptr<CTrayAutomation> m_automation;
  std::unique_ptr<ZELO_CTorviTrayDlg> m_pDialog;
  std::unique_ptr<QuitSignals> m_quitSignals;
  bool m_bQuitPending = false;
};

int SaffrelMain(int argc, char** argv);
