#pragma once
// The tray program's start: what its command line asks for, and its two
// names (the program's "Saffrel" and its hidden window's "ZELO_TorviTray"),
// held while the tray runs. The application object (programs/saffrel/
// TrayApp.h) takes them at start-up; the tests take them as a copy of the
// program would. GUI thread (Acquire and Release); the close handler runs on
// the window server's thread.
#include <QStringList>

#include <functional>

#include "platform/ipc/LocalWindow.h"
#include "platform/ipc/SingleInstance.h"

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
