#include "programs/kovenar/TorviApp.h"

#include <QScreen>

#include <utility>

#include "frame/MainFrame.h"
#include "platform/CrashReport.h"
#include "platform/Profile.h"
#include "platform/QuitSignals.h"
#include "platform/WindowTask.h"
#include "platform/gui/Dialog.h"
#include "ui/DlgPopup.h"
#include "ui/MessageBox.h"

namespace {
// How long the program's end waits for requests left to end on their own.
constexpr int kAbandonedTaskWaitMs = 3000;
}  // namespace

CTorviApp::CTorviApp(int& argc, char** argv) : CTorviAppBase(argc, argv) {
  // The program's identity: its name is the caption of its message boxes.
  setOrganizationName(QStringLiteral("DRAVIK"));
  setApplicationName(QStringLiteral("ZELO_TorviUpdater+"));
  // The frame ends the program; closing a page or a popup never does.
  setQuitOnLastWindowClosed(false);
}

CTorviApp::~CTorviApp() {
  m_bFrameUp = false;
  m_pMainFrame.reset();
  m_instance.Release();
}

BOOL CTorviApp::InitInstance() {
  // Before the name is taken: from then on other programs find this one and
  // may signal it, and a signal must end it cleanly, never by default.
  m_quitSignals = std::make_unique<QuitSignals>([this](int) { OnQuitSignal(); });
  switch (m_instance.Acquire(kMainWindowClass, kAlreadyRunningTitle)) {
    case InstanceStart::kFirst:
      break;
    case InstanceStart::kShowNotice: {
      CDlgPopup notice(nullptr, POPUP_ALREADY_RUNNING);
      notice.DoModal();
      m_instance.ReleaseNotice();
      return FALSE;
    }
    case InstanceStart::kEndSilently:
      return FALSE;
  }

  RepairInstallerInfo();

  InstallCrashHandler(CrashReportPath());
  const QString crashNotice = TakeCrashNotice(CrashReportPath());
  if (!crashNotice.isEmpty()) AfxMessageBox(crashNotice);
  // An end signal before the frame: nothing more is started.
  if (m_bQuitPending) return FALSE;

  m_pDoc = std::make_unique<CTorviDoc>();
  m_pView = std::make_unique<CTorviView>();

  const QScreen* screen = primaryScreen();
  if (screen == nullptr || !ScreenLargeEnough(screen->size())) {
    AfxMessageBox(QStringLiteral("800*600이상의 해상도에서만 실행가능합니다."));
    return FALSE;
  }

  m_pMainFrame = std::make_unique<CMainFrame>();
  m_pMainFrame->SetAsideUnreadableProfile();
  // The tray program finds the program's folder here; the program itself
  // never starts anything from this value.
  CProfile profile;
  profile.WriteString(QStringLiteral("PATH"), QStringLiteral("INSTALL"), m_pMainFrame->m_strInstallPath);
  profile.Sync();
  if (StartupSequence() && m_pMainFrame->OnCreate() == -1) return FALSE;
  // Another program's close request (the tray, a self-update) closes the
  // frame as WM_CLOSE would. One that came while the start-up still ran
  // (its dialogs keep the loop going) was kept by the guard, under the same
  // lock as the handler, and is carried out now.
  CMessageWindow* frame = m_pMainFrame.get();
  m_instance.SetCloseHandler([frame] { PostMessageA(frame, WM_CLOSE, 0, 0); });
  m_bFrameUp = true;
  if (std::exchange(m_bQuitPending, false)) m_pMainFrame->CloseWithoutQuestion();
  return TRUE;
}

void CTorviApp::OnQuitSignal() {
  if (m_bFrameUp && m_pMainFrame != nullptr) {
    m_pMainFrame->CloseWithoutQuestion();
    return;
  }
  // The start-up still runs, inside its dialogs' loops: they end now as
  // their close boxes end them (the sign-in dialog and what it shows
  // included, so nothing waits for the owner and no sign-in goes out), and
  // every later one ends unshown. The start-up then takes its cancelled
  // way to the end, and the close follows once the frame is up.
  m_bQuitPending = true;
  CDialog::SetCancelAllModal(true);
}

int CTorviApp::ExitInstance() {
  // A request left to end on its own (a sign-in closed while its server was
  // silent) has been told to stop: it gets a short while to end before the
  // program's objects go.
  WaitForAbandonedTasks(kAbandonedTaskWaitMs);
  return 0;
}

namespace {
bool& StartupSequenceFlag() {
  static bool run = true;
  return run;
}
}  // namespace

void CTorviApp::SetStartupSequence(bool run) { StartupSequenceFlag() = run; }
bool CTorviApp::StartupSequence() { return StartupSequenceFlag(); }

int CTorviApp::Run() {
  if (InitInstance()) exec();
  // The frame goes first (its engines stop), then the program's name.
  m_instance.SetCloseHandler({});
  m_bFrameUp = false;
  m_pMainFrame.reset();
  m_instance.Release();
  return ExitInstance();
}

int KovenarMain(int argc, char** argv) {
  CTorviApp app(argc, argv);
  return app.Run();
}
