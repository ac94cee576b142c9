/*
 * Default behaviour of the tray host's outside-world calls, each backed by Qt or a platform
 * helper: the Qt tray icon, a process-wide elapsed-time clock, detached program starts, shell
 * opening of files, the message popup, the look-up of the main program's window and the random
 * daily-check delay. Tests derive from the host and override only what they need.
 */
#include "tray/TrayHost.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QUrl>

#include "platform/Process.h"
#include "ui/DlgPopup.h"
#include "ui/PopupFrame.h"
#include "platform/ipc/LocalWindow.h"
#include "tray/NoticeView.h"
#include "tray/TrayDefs.h"
#include "tray/TrayIcon.h"

namespace {
// The wait, in milliseconds, handed to each window-name look-up, so one MainWindowExists call can
// take up to this long per name when no main window is found.
constexpr int kFindTimeoutMs = 500;
}

std::unique_ptr<ITrayIcon> CTrayHost::MakeIcon() { return std::make_unique<CTrayIcon>(); }

qint64 CTrayHost::NowMs() {
  // A function-local clock started on the first call, so the first reading is close to 0 and later
  // readings count from it; only differences between readings carry meaning.
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  return clock.elapsed();
}

bool CTrayHost::StartProgram(const QString& program, const QStringList& args) {
  return StartDetachedProcess(program, args);
}

bool CTrayHost::OpenDocument(const QString& path) { return ShellOpen(QUrl::fromLocalFile(path)); }

void CTrayHost::ShowMessage(const QString& text) {
  // Example: "Disk full\nD:/data" gives the large line "Disk full" and the small line "D:/data";
  // without a newline indexOf returns -1, left(-1) returns the whole text, and no cause line is
  // set.
  const qsizetype firstBreak = text.indexOf(u'\n');
  CDlgPopup popup(nullptr, POPUP_DRIVE_SPACE_SHORT);
  popup.m_strLine[0] = text.left(firstBreak);
  if (firstBreak >= 0) popup.SetCauseLine(text.mid(firstBreak + 1));
  popup.DoModal();
}

bool CTrayHost::MainWindowExists() {
  // Returns on the first name that is found, so later names are not looked up.
  for (const QString& name : kMainWindowNames)
    if (FindLocalWindow(name, kFindTimeoutMs)) return true;
  return false;
}

int CTrayHost::RandomCheckDelay() { return int(QRandomGenerator::global()->bounded(kDailyCheckRangeMs)); }

std::unique_ptr<INoticeView> CTrayHost::MakeNoticeView(QWidget* parent) { return MakeDefaultNoticeView(parent); }
