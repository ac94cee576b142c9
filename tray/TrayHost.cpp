#include "tray/TrayHost.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QUrl>

#include "platform/Process.h"
#include "platform/ipc/LocalWindow.h"
#include "tray/NoticeView.h"
#include "tray/TrayDefs.h"
#include "tray/TrayIcon.h"

namespace {
constexpr int kFindTimeoutMs = 500;
}

std::unique_ptr<ITrayIcon> CTrayHost::MakeIcon() { return std::make_unique<CTrayIcon>(); }

qint64 CTrayHost::NowMs() {
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  return clock.elapsed();
}

bool CTrayHost::StartProgram(const QString& program, const QStringList& args) {
  return StartDetachedProcess(program, args);
}

bool CTrayHost::OpenDocument(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

void CTrayHost::ShowMessage(const QString& text) {
  QMessageBox::information(nullptr, kTrayProgramFile, text);
}

bool CTrayHost::MainWindowExists() {
  for (const QString& name : kMainWindowNames)
    if (FindLocalWindow(name, kFindTimeoutMs)) return true;
  return false;
}

int CTrayHost::RandomCheckDelay() { return int(QRandomGenerator::global()->bounded(kDailyCheckRangeMs)); }

std::unique_ptr<INoticeView> CTrayHost::MakeNoticeView(QWidget* parent) { return MakeDefaultNoticeView(parent); }
