#pragma once
// Names, numbers and texts of the tray program Saffrel that other parts
// (its tests, the main program's self-update) rely on.
// Names, numbers and texts only: no thread rule of their own. The card
// check's worker posts WM_TRAY_CARD_RUN and WM_TRAY_CARD_CHECKED; the icon's
// notification, the menu commands and the timers arrive on the GUI thread.
#include <QString>
#include <QStringList>

#include "platform/WinTypes.h"

// The tray icon's notification to the tray window:
//   wParam = the icon id (kTrayIconId), lParam = the mouse message.
constexpr UINT WM_TRAY_NOTIFY = WM_USER + 10;
// The card check's worker: the card holds a software version (start the
// main program now), and the check's answer is ready.
constexpr UINT WM_TRAY_CARD_RUN = WM_USER + 11;
constexpr UINT WM_TRAY_CARD_CHECKED = WM_USER + 12;
constexpr UINT kTrayIconId = 133;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONUP = 0x0205;

// Menu commands (WM_COMMAND, wParam = id).
constexpr UINT ID_TRAY_EXIT = 32774;
constexpr UINT ID_TRAY_RUN = 32776;
constexpr UINT ID_TRAY_VERSION = 32778;
constexpr UINT ID_TRAY_LICENSE = 32780;

// Timers of the tray window, with their periods.
enum TrayTimerId : UINT {
  TRAY_TIMER_MAIN_START = 100,
  TRAY_TIMER_MAIN_END = 200,
  TRAY_TIMER_HOURLY = 300,
  TRAY_TIMER_DAILY_CHECK = 400,
};
constexpr UINT kMainStartPeriodMs = 10000;
constexpr UINT kMainEndPeriodMs = 1000;
constexpr UINT kHourlyPeriodMs = 3600000;
// The daily check runs at a random moment within this many ms.
constexpr int kDailyCheckRangeMs = 14400000;
// A card inserted this soon after the main program ended is not checked.
constexpr qint64 kResumeGraceMs = 5000;

// RunMainProgram modes.
constexpr int kRunByUser = 100;
constexpr int kRunByTray = 0;

// Single instance: the program's name; the hidden window's title, through
// which find and close requests reach it; the automation endpoint.
inline const QString kTrayInstanceName = QStringLiteral("Saffrel");
inline const QString kTrayWindowName = QStringLiteral("ZELO_TorviTray");
inline const QString kTrayAutomationName = QStringLiteral("ZELO_TorviTray.Application");
// How long a start with kTrayUpdateArg waits for a closing predecessor.
constexpr int kSuccessorWaitMs = 10000;

// Programs, in the program folder.
inline const QString kMainProgramFile = QStringLiteral("Kovenar");
inline const QString kTrayProgramFile = QStringLiteral("Saffrel");
inline const QString kMainStartArg = QStringLiteral("-SYSTRAY");
inline const QString kTrayUpdateArg = QStringLiteral("-UPDATE");
// The main program's window, found under either name.
inline const QStringList kMainWindowNames = {QStringLiteral("Kovenar"), QStringLiteral("Torvi Updater Plus")};

inline const QString kTrayTip = QStringLiteral("Torvi Updater Plus");
inline const QString kTrayMenuRun = QStringLiteral("Torvi Updater Plus 실행 (&S)");
inline const QString kTrayMenuVersion = QStringLiteral("버전 정보");
inline const QString kTrayMenuVersionItem = QStringLiteral("Version 2.10.5");
inline const QString kTrayMenuLicense = QStringLiteral("라이선스 정보");
inline const QString kTrayMenuExit = QStringLiteral("종료 (&X)");
inline const QString kTrayAboutItem = QStringLiteral("Saffrel 정보(&A)...");

// The licence text, below the user's application-data folder; installed
// with the programs as kLicenseFile in their folder, from where the tray
// copies it when the application-data folder has none.
inline const QString kLicenseRelPath = QStringLiteral("/Dravik/ZELO_TorviUpdater+/Data/QRD_License.txt");
inline const QString kLicenseFile = QStringLiteral("QRD_License.txt");
// What the licence command says when there is no licence text, or when the
// desktop cannot open it.
inline const QString kLicenseMissing = QStringLiteral("라이선스 정보 파일을 찾을 수 없습니다.\n%1");
inline const QString kLicenseNotOpened = QStringLiteral("라이선스 정보 파일을 열 수 없습니다.\n%1");

// Server paths.
inline const QString kCardVersionCheckPath = QStringLiteral("/QRD/QRDChkVersion.mms");
constexpr int kCardVersionCheckPort = 444;
inline const QString kCardVersionCheckBrand = QStringLiteral("OV");
inline const QString kEventWord = QStringLiteral("TorviUpdate");
// "Shpash" is how the update host spells the folder.
inline QString EventCodePath(const QString& word) {
  return QStringLiteral("/avn/") + word + QStringLiteral("/splash/WebShpashEvent_Code.txt");
}
inline const QString kNoticePagePath = QStringLiteral("/avn/TorviUpdate/splash/index_plus.html");
inline const QString kNoticeTitle = QStringLiteral("오르반 타보 Torvi Updater+ 알림");

// The tray's own profile values.
inline const QString kVerInfoSection = QStringLiteral("VerInfo");
inline const QString kEventCodeKey = QStringLiteral("ZELOVer");
