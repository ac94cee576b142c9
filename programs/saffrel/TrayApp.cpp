#include "programs/saffrel/TrayApp.h"

#include <type_traits>

#include "platform/QuitSignals.h"
#include "tray/NoticeView.h"
#include "tray/TrayAutomation.h"
#include "tray/TrayDefs.h"
#include "tray/TrayDlg.h"

namespace {

// "__WindowSize"(width, height): the leading whole-number arguments, first
// script argument first; the handler does nothing with fewer than two.
int WindowSizeCall(const QVariant* args, int count) {
  INoticeView* view = CallingNoticeView();
  if (!view || !view->external.windowSize) return 1;
  QList<int> values;
  int value = 0;
  for (int i = 0; i < count && CJavaIDispatch::ScriptInt(args, count, i, &value); ++i) values.append(value);
  return view->external.windowSize(values);
}

int WindowCloseCall(const QVariant*, int) {
  INoticeView* view = CallingNoticeView();
  return view && view->external.windowClose ? view->external.windowClose() : 1;
}

int WindowExecCall(const QVariant*, int) {
  INoticeView* view = CallingNoticeView();
  return view && view->external.windowExec ? view->external.windowExec() : 1;
}

}  // namespace

void EnableNoticeHosting(CJavaWinApp& app) {
  const CJavaIDispatch::Handler handlers[] = {WindowSizeCall, WindowCloseCall, WindowExecCall};
  static_assert(std::extent_v<decltype(handlers)> == std::size(kNoticeExternalNames));
  for (size_t i = 0; i < std::size(handlers); ++i) {
    app.Dispatch().AddFunction(QString::fromLatin1(kNoticeExternalNames[i]), handlers[i]);
  }
  app.EnableControlContainer(&app.OccManager());
}

// The application's outside world: the defaults, with the names released
// through the application's instance.
class ZELO_CTorviTrayApp::Host : public CTrayHost {
 public:
  explicit Host(CTrayInstance& instance) : m_instance(instance) {}
  void ReleaseInstance() override { m_instance.Release(); }

 private:
  CTrayInstance& m_instance;
};

ZELO_CTorviTrayApp::ZELO_CTorviTrayApp(int& argc, char** argv)
    : CJavaWinApp(argc, argv), m_host(std::make_unique<Host>(m_instance)) {
  setApplicationName(QStringLiteral("Saffrel"));
  // The tray window ends the program; a notice window closing never does.
  setQuitOnLastWindowClosed(false);
}

ZELO_CTorviTrayApp::~ZELO_CTorviTrayApp() {
  m_automation.reset();
  m_pDialog.reset();
  m_instance.Release();
}

BOOL ZELO_CTorviTrayApp::InitInstance() {
  const QStringList args = arguments().mid(1);
  // Nothing is registered on this system: the switches only end the program.
  if (ParseTrayCommand(args) != TrayCommand::Run) return FALSE;
  // The end signals are caught before the names are taken: another program
  // that finds the tray's window may signal it at once.
  m_quitSignals = std::make_unique<QuitSignals>([this](int) {
    if (m_pDialog) {
      PostMessageA(m_pDialog.get(), WM_CLOSE, 0, 0);
    } else {
      m_bQuitPending = true;
    }
  });
  if (!m_instance.Acquire(IsSuccessorStart(args), kSuccessorWaitMs)) return FALSE;
  EnableNoticeHosting(*this);

  m_automation = std::make_unique<CTrayAutomation>([this] { return m_pDialog.get(); });
  m_automation->Listen();

  ZELO_CTorviTrayDlg::Options options;
  options.host = m_host.get();
  options.programFolder = applicationDirPath();
  m_pDialog = std::make_unique<ZELO_CTorviTrayDlg>(options);
  m_pDialog->SetEndHandler([this] {
    m_instance.ReleaseWindow();
    QCoreApplication::quit();
  });
  CMessageWindow* window = m_pDialog.get();
  m_instance.SetCloseHandler([window] { PostMessageA(window, WM_CLOSE, 0, 0); });
  if (m_bQuitPending) PostMessageA(window, WM_CLOSE, 0, 0);
  return m_pDialog->OnInitDialog();
}

int ZELO_CTorviTrayApp::Run() {
  if (InitInstance()) exec();
  // The window goes first (its watcher stops), then the names.
  m_instance.SetCloseHandler({});
  // From here a signal has its default action: the tray is ending anyway.
  m_quitSignals.reset();
  m_automation.reset();
  m_pDialog.reset();
  m_instance.Release();
  return ExitInstance();
}

int SaffrelMain(int argc, char** argv) {
  ZELO_CTorviTrayApp app(argc, argv);
  return app.Run();
}
