/*
 * The tray window: OnInitDialog installs the licence text and starts the drive watch, four timers
 * and the icon, and WindowProc routes drive, card-check, icon, timer, menu and close messages to
 * the handlers here and in the card and daily checks. The timers follow the main program's window
 * through m_bMainRunning, which RunMainProgram and the two drive-watch helpers share with
 * StartCardCheck, together with m_nStartTick and m_bFirstStartDone. End stops the timers, the icon
 * and the notice once, then calls the end handler later from the event loop.
 */
#include "tray/TrayDlg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

#include "model/StorageDrive.h"
#include "platform/CrashReport.h"
#include "common/PathText.h"
#include "platform/Profile.h"

ZELO_CTorviTrayDlg::ZELO_CTorviTrayDlg(Options options)
    : m_options(std::move(options)), m_host(*m_options.host), m_driveMonitor(m_options.volumes) {
  m_strProgramFolder = m_options.programFolder;
  m_strProgramFolder = PathText::WithSlash(m_strProgramFolder);
}

ZELO_CTorviTrayDlg::~ZELO_CTorviTrayDlg() {
  // Expiring m_alive first makes a notice callback that arrives during teardown do nothing.
  m_alive.reset();
  DestroyWindow();  // no timer or message reaches a half-destroyed window
  if (m_icon) m_icon->Delete();
  m_driveMonitor.Stop();
  // A notice already destroyed leaves the guarded pointer null, and deleting null does nothing.
  delete m_pNotice.data();
}

CProfile& ZELO_CTorviTrayDlg::MainProfile() {
  if (m_options.mainProfile != nullptr) return *m_options.mainProfile;
  // Without a given profile, one is made on first use and kept.
  if (!m_ownedMainProfile) m_ownedMainProfile = std::make_unique<CProfile>();
  return *m_ownedMainProfile;
}

CProfile& ZELO_CTorviTrayDlg::OwnProfile() {
  if (m_options.ownProfile != nullptr) return *m_options.ownProfile;
  if (!m_ownedOwnProfile)
    m_ownedOwnProfile = std::make_unique<CProfile>(ConfigFolder() + u'/' + kTrayProgramFile + QStringLiteral(".ini"));
  return *m_ownedOwnProfile;
}

BOOL ZELO_CTorviTrayDlg::OnInitDialog() {
  m_strLicensePath =
      m_options.licensePath.isEmpty() ? AppDataFolder() + kLicenseRelPath : m_options.licensePath;
  InstallLicense();
  m_nStartTick = m_host.NowMs();
  m_driveMonitor.SetMarkerList(QLatin1String(kMarkerFolderList));
  if (m_options.startDriveWatch) m_driveMonitor.Start(this, QLatin1String(kMarkerFolderList));
  m_bMainRunning = 0;
  m_bFirstStartDone = 0;
  m_host.SetTimer(this, TRAY_TIMER_MAIN_START, kMainStartPeriodMs);
  m_host.SetTimer(this, TRAY_TIMER_MAIN_END, kMainEndPeriodMs);
  m_host.SetTimer(this, TRAY_TIMER_HOURLY, kHourlyPeriodMs);
  // The first daily check comes after a random delay from the host.
  m_host.SetTimer(this, TRAY_TIMER_DAILY_CHECK, UINT(m_host.RandomCheckDelay()));
  m_icon = m_host.MakeIcon();
  if (!m_icon || !m_icon->Create(this)) {
    // Card and daily checks go on without the icon.
    std::fputs("Saffrel: the desktop has no notification area; running without the tray icon\n", stderr);
  }
  return TRUE;
}

LRESULT ZELO_CTorviTrayDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DRIVE_CHANGED:
      return OnDriveChanged(wParam, lParam);
    case WM_TRAY_CARD_RUN:
      RunMainProgram(kRunByTray);
      return 0;
    case WM_TRAY_CARD_CHECKED:
      OnCardChecked();
      return 0;
    case WM_TRAY_NOTIFY:
      if (wParam == kTrayIconId && UINT(lParam) == WM_LBUTTONDBLCLK) RunMainProgram(kRunByUser);
      return 0;
    case WM_TIMER:
      OnTimer(UINT(wParam));
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case ID_TRAY_RUN:
          OnTrayRun();
          break;
        case ID_TRAY_LICENSE:
          OnLicenseInfo();
          break;
        case ID_TRAY_EXIT:
          OnTrayExit();
          break;
        default:
          break;
      }
      return 0;
    case WM_CLOSE:
      // Another program (a self-update) closes the tray.
      End();
      return 0;
    default:
      return CMessageWindow::WindowProc(message, wParam, lParam);
  }
}

void ZELO_CTorviTrayDlg::OnTimer(UINT id) {
  switch (id) {
    case TRAY_TIMER_MAIN_START:
      // Within 10 s, this catches a main program started outside the tray and pauses scanning.
      if (m_bMainRunning == 0 && m_host.MainWindowExists()) PauseDriveWatch();
      break;
    case TRAY_TIMER_MAIN_END:
      // Once the main window is gone, scanning resumes within 1 s and the card grace period
      // starts.
      if (m_bMainRunning == 1 && !m_host.MainWindowExists()) ResumeDriveWatch();
      break;
    case TRAY_TIMER_HOURLY:
      ++m_nHourCounter;
      // Every 24th hourly tick re-arms the daily check with a new random delay; the check kills
      // its timer when it fires, so it runs once per arming.
      if (m_nHourCounter % 24 == 0) {
        m_nHourCounter = 0;
        m_host.SetTimer(this, TRAY_TIMER_DAILY_CHECK, UINT(m_host.RandomCheckDelay()));
      }
      break;
    case TRAY_TIMER_DAILY_CHECK:
      m_host.KillTimer(this, TRAY_TIMER_DAILY_CHECK);
      CheckEventNotice();
      CheckSelfUpdate();
      if (m_nSelfUpdateResult == 1) End();  // the updated tray has been started
      break;
    default:
      break;
  }
}

void ZELO_CTorviTrayDlg::RunMainProgram(int mode) {
  // A user's double-click always starts the program without -SYSTRAY, and the pause sets
  // m_bMainRunning, so the second block is skipped. A tray start adds -SYSTRAY only when no main
  // window is found and none is flagged running.
  const bool found = m_host.MainWindowExists();
  const QString program = m_strProgramFolder + kMainProgramFile;
  if (mode == kRunByUser) {
    m_host.StartProgram(program, {});
    PauseDriveWatch();
  }
  if (!found && m_bMainRunning == 0) {
    m_host.StartProgram(program, {kMainStartArg});
    PauseDriveWatch();
  }
}

void ZELO_CTorviTrayDlg::PauseDriveWatch() {
  m_bMainRunning = 1;
  if (m_driveMonitor.IsRunning()) m_driveMonitor.EnableScan(0);
  // Setting this turns on the grace period in StartCardCheck after the main program ends.
  m_bFirstStartDone = 1;
}

void ZELO_CTorviTrayDlg::ResumeDriveWatch() {
  m_bMainRunning = 0;
  if (m_driveMonitor.IsRunning()) m_driveMonitor.EnableScan(1);
  m_nStartTick = m_host.NowMs();
}

void ZELO_CTorviTrayDlg::InstallLicense() {
  // Copies the shipped text only when the target is missing and the shipped file exists; copy
  // failures are silent.
  if (QFileInfo::exists(m_strLicensePath) || m_strProgramFolder.isEmpty()) return;
  const QString shipped = m_strProgramFolder + kLicenseFile;
  if (!QFileInfo(shipped).isFile()) return;
  QDir().mkpath(QFileInfo(m_strLicensePath).absolutePath());
  QFile::copy(shipped, m_strLicensePath);
}

void ZELO_CTorviTrayDlg::OnLicenseInfo() {
  // A licence text removed since the start comes back from the programs' folder.
  InstallLicense();
  const QString shown = QDir::toNativeSeparators(m_strLicensePath);
  if (!QFileInfo(m_strLicensePath).isFile()) {
    m_host.ShowMessage(kLicenseMissing.arg(shown));
  } else if (!m_host.OpenDocument(m_strLicensePath)) {
    m_host.ShowMessage(kLicenseNotOpened.arg(shown));
  }
}

void ZELO_CTorviTrayDlg::OnTrayExit() {
  if (m_nAutomationClients > 0) return;  // a client keeps the tray; the window stays hidden
  End();
}

void ZELO_CTorviTrayDlg::End() {
  // A second call, such as a WM_CLOSE after the exit command, does nothing.
  if (m_bEnding) return;
  m_bEnding = true;
  m_host.KillTimer(this, TRAY_TIMER_MAIN_START);
  m_host.KillTimer(this, TRAY_TIMER_MAIN_END);
  m_host.KillTimer(this, TRAY_TIMER_HOURLY);
  m_host.KillTimer(this, TRAY_TIMER_DAILY_CHECK);
  if (m_icon) m_icon->Delete();
  if (m_pNotice) {
    m_pNotice->DestroyWindowLater();
    m_pNotice = nullptr;
  }
  // The end handler runs from the event loop, never inside the handler
  // that asked for the end.
  QTimer::singleShot(0, QCoreApplication::instance(), [end = m_onEnd] {
    if (end) end();
  });
}
