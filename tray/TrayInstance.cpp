#include "tray/TrayInstance.h"

#include <QElapsedTimer>
#include <QThread>

#include "tray/TrayDefs.h"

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
