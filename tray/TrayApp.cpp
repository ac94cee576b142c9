#include "tray/TrayApp.h"

#include <QElapsedTimer>
#include <QThread>

#include "tray/NoticeView.h"
#include "tray/TrayAutomation.h"
#include "tray/TrayDefs.h"
#include "tray/TrayDlg.h"

namespace {
constexpr int kRetryMs = 100;
constexpr int kFindMs = 500;

QString SwitchName(const QString& arg) {
  if (arg.size() < 2 || (arg[0] != u'/' && arg[0] != u'-')) return {};
  return arg.mid(1).toLower();
}
}  // namespace

TrayCommand ParseTrayCommand(const QStringList& args) {
  for (const QString& arg : args) {
    const QString name = SwitchName(arg);
    if (name == QLatin1String("unregserver") || name == QLatin1String("unregister")) return TrayCommand::Unregister;
    if (name == QLatin1String("regserver") || name == QLatin1String("register")) return TrayCommand::Register;
  }
  return TrayCommand::Run;
}

bool IsSuccessorStart(const QStringList& args) {
  for (const QString& arg : args)
    if (arg.compare(kTrayUpdateArg, Qt::CaseInsensitive) == 0) return true;
  return false;
}

bool CTrayInstance::Acquire(bool successor, int waitMs) {
  QElapsedTimer waited;
  waited.start();
  while (!m_program.Listen(kTrayInstanceName, {}, 0)) {
    // A running predecessor answers through its window; one that is closing
    // has let its window go and will let the name go shortly.
    if (!successor || waited.elapsed() >= waitMs || FindLocalWindow(kTrayWindowName, kFindMs)) return false;
    QThread::msleep(kRetryMs);
  }
  // The predecessor lets go of its window before its name, so the window's
  // name is free by now; a short wait covers a slow release.
  if (m_window.Acquire(kTrayWindowName, QString(), 20, kRetryMs) != InstanceStart::kFirst) {
    m_program.Close();
    return false;
  }
  return true;
}

void CTrayInstance::Release() {
  m_window.Release();
  m_program.Close();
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
  return m_pDialog->OnInitDialog();
}

int ZELO_CTorviTrayApp::Run() {
  if (InitInstance()) exec();
  // The window goes first (its watcher stops), then the names.
  m_instance.SetCloseHandler({});
  m_automation.reset();
  m_pDialog.reset();
  m_instance.Release();
  return ExitInstance();
}

int SaffrelMain(int argc, char** argv) {
  ZELO_CTorviTrayApp app(argc, argv);
  return app.Run();
}
