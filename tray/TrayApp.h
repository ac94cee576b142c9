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
#include <QStringList>

#include <memory>

#include "platform/ipc/LocalWindow.h"
#include "platform/ipc/SingleInstance.h"
#include "tray/TrayHost.h"
#include "ui/browser/CJavaWinApp.h"

class ZELO_CTorviTrayDlg;
class CTrayAutomation;

// What the command line asks for.
enum class TrayCommand {
  Run,         // an ordinary start (also "-UPDATE", /Embedding, /Automation)
  Register,    // /Regserver, /Register: nothing to register; end
  Unregister,  // /Unregserver, /Unregister: nothing to remove; end
};
// Switches start with "/" or "-", in any case.
TrayCommand ParseTrayCommand(const QStringList& args);
bool IsSuccessorStart(const QStringList& args);

// The program's two names, held while the tray runs.
class CTrayInstance {
 public:
  CTrayInstance() = default;
  ~CTrayInstance() { Release(); }
  CTrayInstance(const CTrayInstance&) = delete;
  CTrayInstance& operator=(const CTrayInstance&) = delete;

  // Takes both names. successor: wait up to waitMs for a predecessor that is
  // closing; otherwise a running copy means false at once.
  bool Acquire(bool successor, int waitMs = 10000);
  // Who handles close requests to the hidden window (run on the server's
  // thread; must not block). Requests before a handler are kept for it.
  void SetCloseHandler(std::function<void()> handler) { m_window.SetCloseHandler(std::move(handler)); }
  // Lets go of the window's name only: the program is closing, and a
  // successor may wait for the program's name now.
  void ReleaseWindow() { m_window.Release(); }
  // Lets go of the window's name, then the program's name.
  void Release();
  bool Holds() const { return m_program.IsListening(); }

 private:
  CLocalWindowServer m_program;
  CSingleInstance m_window;
};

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
};

int SaffrelMain(int argc, char** argv);
