#pragma once
// CTorviApp: the application object of the main program Kovenar, and the
// program's entry (KovenarMain). GUI thread only. Built into the program
// (and its test copy, kovenar_test), not into the window library kv_frame:
// it is the one piece of Kovenar that links the browser hosting.
//
// InitInstance runs the start-up steps in order: the single-instance guard
// (taken first, atomically: platform/ipc/SingleInstance.h), the installer
// repair (nothing to repair on Linux: no uninstall registry, no installer
// script), the profile's identity, the crash handler (with the notice of a
// crash report an earlier run left), the empty document and view, the
// screen-size check and the frame, whose OnCreate runs the start-up
// sequence. FALSE ends the program.
//
// The frame is never shown. It lives until it ends the program (WM_CLOSE,
// or a close request from another program through the guard's name); then
// it is destroyed, which stops every engine, and only then the name is let
// go, so a successor never overlaps with the engines of its predecessor.
//
// SIGTERM, SIGINT and SIGHUP close the program as the close question's yes
// does, without the question (CMainFrame::CloseWithoutQuestion); the
// program then ends with 0 like any close. A signal that comes while the
// start-up still runs ends its open dialogs (the sign-in dialog and its
// popups, the folder chooser) as their close boxes would, and every later
// one unshown, so the start-up ends the way a cancel ends it; the close is
// carried out once the frame is up. A second signal ends the program at
// once (platform/QuitSignals.h).
#include <QApplication>
#include <QSize>

#include <memory>

#include "platform/WinTypes.h"
#include "frame/TorviNames.h"
#include "platform/ipc/SingleInstance.h"
#include "ui/browser/CJavaWinApp.h"

class CMainFrame;
class QuitSignals;

// The base of the application object. The program installs no control-site
// manager and registers no window.external functions: its hosted pages keep
// the browser's own behaviour.
using CTorviAppBase = CJavaWinApp;

// The document and the view of the program: they carry nothing; every
// window the user sees is a page of the frame.
class CTorviDoc {};
class CTorviView {};

class CTorviApp : public CTorviAppBase {
  Q_OBJECT

 public:
  CTorviApp(int& argc, char** argv);
  ~CTorviApp() override;

  BOOL InitInstance();
  int ExitInstance();
  // InitInstance, the event loop while the frame lives, the frame's end,
  // ExitInstance. The process's exit code.
  int Run();

  // Repairs the installer's uninstall information on Windows; on Linux
  // there is none, so it does nothing.
  void RepairInstallerInfo() {}

  // The program needs a screen of at least 800 x 600.
  static bool ScreenLargeEnough(const QSize& size) { return size.width() >= 800 && size.height() >= 600; }
  // Whether the frame's start-up sequence (CMainFrame::OnCreate) runs; on by
  // default. The program's process tests of the single-instance guard turn
  // it off, so that their copies wait hidden until closed.
  static void SetStartupSequence(bool run);
  static bool StartupSequence();

  CMainFrame* MainFrame() const { return m_pMainFrame.get(); }

 private:
  // Another program's close request that came while the start-up still ran
  // (its dialogs keep the loop going) waits in the guard until the frame is
  // up and sets the handler.
  CSingleInstance m_instance;
  // The end signals, from the guard on; a request waits here until the
  // frame is up.
  void OnQuitSignal();
  std::unique_ptr<QuitSignals> m_quitSignals;
  bool m_bFrameUp = false;
  bool m_bQuitPending = false;
  std::unique_ptr<CTorviDoc> m_pDoc;
  std::unique_ptr<CTorviView> m_pView;
  std::unique_ptr<CMainFrame> m_pMainFrame;
};

// The program: builds the application object and runs it.
int KovenarMain(int argc, char** argv);
