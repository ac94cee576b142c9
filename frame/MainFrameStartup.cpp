// The start-up sequence (OnCreate) and its helpers: the command line, keeping
// the machine awake, the tray program, the self-update, the catalogue, the card match, the sign-in,
// the data folder's move and the consent notice.
//
// The command line: only the first argument counts; it is compared exactly.
//   (none), "-SYSTRAY"   start normally
//   "-TELV_AGREE_n"      n 0-3, a two-bit set: Settings SEND_TELV_DESC1 = bit 0,
//                        SEND_TELV_DESC2 = bit 1; from the installer; n 3 also
//                        TELV_ALREADY_POP = 1 and the vehicle-log consent
//   "-REINSTALL"         from the installer
//   "-TRAINFO_AGREE"     traffic consent 1 (USER TRAFFIC_DEFAULT), Settings
//                        SEND_TELV 1 and TELV_ALREADY_POP 1; from the installer
//   "-TRAINFO_DEGREE"    traffic consent 0, SEND_TELV 0; from the installer
//   anything else        the program ends at once, silently
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "frame/MainFrame.h"
#include "app/ProfileValues.h"
#include "engine/SelfUpdater.h"
#include "engine/UtilManager.h"
#include "pages/DlgLoginNew.h"
#include "pages/DlgUpgrade.h"
#include "platform/CrashReport.h"
#include "platform/PowerInhibitor.h"
#include "platform/Profile.h"
#include "platform/ipc/LocalWindow.h"
#include "ui/DlgPopup.h"
#include "ui/MessageBox.h"
#include "ui/PngButton.h"
#include "wizard/DlgEasy22.h"

namespace {

const QString kTrayProgram = QStringLiteral("Saffrel");
const QString kMainProgram = QStringLiteral("Kovenar");
const QString kTrayWindow = QString::fromLatin1(kTrayWindowTitle);
constexpr int kTrayLookupMs = 1000;
// What the desktop shows beside the program's name while it keeps the
// machine awake.
const QString kAwakeReason = QStringLiteral("Updating the navigation unit's map data");

QString Documents() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

}  // namespace

BOOL CMainFrame::Launch(const QString& file, const QString& parameters, const QString& folder) {
  if (m_launcher) return m_launcher(file, parameters, folder);
  return CUtilManager::RunProgram(file, parameters, folder);
}

void CMainFrame::CloseAtStart() {
  m_bStartupEnded = true;
  PostMessageA(this, WM_CLOSE, 0, 0);
}

BOOL CMainFrame::ParseCommandLine() {
  using namespace profile;
  const QStringList args = m_bCommandLineSet ? m_commandLine : QCoreApplication::arguments().mid(1);
  m_strRestartArgs = args.value(0);
  m_strRestartDir = args.value(1);
  if (args.isEmpty()) return TRUE;
  const QString first = args.at(0);
  if (first == u"-SYSTRAY") return TRUE;
  CProfile store;
  for (int n = 0; n < 4; ++n) {
    if (first != QStringLiteral("-TELV_AGREE_%1").arg(n)) continue;
    m_bFromInstaller = 1;
    m_bSendTelv = n == 3 ? 1 : 0;
    store.WriteInt(kSettings, kSendTelvDesc1, n & 1);
    store.WriteInt(kSettings, kSendTelvDesc2, (n >> 1) & 1);
    if (n == 3) store.WriteInt(kSettings, kTelvAlreadyPop, 1);
    store.Sync();
    return TRUE;
  }
  if (first == u"-REINSTALL") {
    m_bFromInstaller = 1;
    return TRUE;
  }
  if (first == u"-TRAINFO_AGREE" || first == u"-TRAINFO_DEGREE") {
    const int agree = first == u"-TRAINFO_AGREE" ? 1 : 0;
    m_nTraffic = agree;
    m_nTrafficDefault = agree;
    m_bFromInstaller = 1;
    store.WriteInt(kUser, kTrafficDefault, agree);
    m_bSendTelv = agree;
    store.WriteInt(kSettings, kSendTelv, agree);
    if (agree) store.WriteInt(kSettings, kTelvAlreadyPop, 1);
    store.Sync();
    return TRUE;
  }
  return FALSE;
}

void CMainFrame::DeleteReinstallFile() {
  using namespace profile;
  // The self-updater leaves it in the default data folder.
  const QString path = DefaultDataFolder() + QLatin1String(kReinstallerName);
  if (QFileInfo(path).isFile()) QFile::remove(path);
}

int CMainFrame::SplitPackageInfo() {
  if (m_listPackageAll.empty()) return 0;
  for (const PackageEntry& entry : m_listPackageAll) {
    if (entry.m_cKind == '1' || entry.m_cKind == '8')
      m_listPackageMain.push_back(entry);
    else if (entry.m_cKind == '2')
      m_listPackageSub.push_back(entry);
  }
  return 1;
}

void CMainFrame::StartTray() {
  // The tray answers under its window's name; it is started only when absent,
  // and always from this program's own folder (never from a folder the
  // profile names).
  if (FindLocalWindow(kTrayWindow, kTrayLookupMs)) return;
  const QString file = m_strProgramFolder + kTrayProgram;
  if (QFileInfo(file).isFile()) Launch(file, QStringLiteral("-UPDATE"), QString());
}

void CMainFrame::NotifyDataPathChange() {
  using namespace profile;
  CProfile store;
  const QString a = QString(store.GetString(kPath, kData)).replace(u'\\', u'/');
  m_strOldAppDataPath = AppDataFolder() + QStringLiteral("/DRAVIK/ZELO_TorviUpdater+/Data/");
  const QString b = m_strOldAppDataPath;
  const QString c = Documents() + QStringLiteral("/Dravik/ZELO_TorviUpdater+/Data/");
  const QString d = DefaultDataFolder();
  bool noticeShown = false;
  const auto same = [](const QString& x, const QString& y) { return x.compare(y, Qt::CaseInsensitive) == 0; };
  if (!a.isEmpty() && (same(a, b) || same(a, c))) {
    m_strDataPath = d;
    QDir().mkpath(d);
    store.WriteString(kPath, kData, d);
    store.Sync();
    if (same(a, c) && store.GetInt(kSettings, kNotiChangePathToMotor, kNotiChangePathToMotorDefault) != 0) {
      CDlgPopup popup(nullptr, POPUP_DATA_PATH_CHANGED);
      popup.DoModal();
      noticeShown = true;
    }
  }
  if (m_bFromInstaller && !noticeShown) {
    CDlgPopup popup(nullptr, POPUP_CONFIRM_HDD_PATH);
    if (popup.DoModal() == IDOK) {
      QDir().mkpath(m_strDataPath);
    } else {
      QString chosen;
      BrowseForFolder(nullptr, chosen);
    }
    store.WriteString(kPath, kData, m_strDataPath);
    store.Sync();
  }
}

void CMainFrame::ShowTelvConsentPopup() {
  using namespace profile;
  CDlgPopup popup(m_pDlgLoginNew, POPUP_AGREEMENT);
  popup.DoModal();
  CProfile store;
  store.WriteInt(kSettings, kTelvAlreadyPop, 1);
  store.Sync();
}

int CMainFrame::OnCreate() {
  SetAsideUnreadableProfile();
  if (!ParseCommandLine()) {
    CloseAtStart();
    return 0;
  }
  ShowProfileProblem();
  // Neither the machine nor its display sleeps while the program runs;
  // without a desktop bus this is skipped (and traced).
  m_powerInhibitor = std::make_unique<PowerInhibitor>(kMainProgram, kAwakeReason);
  m_powerInhibitor->Acquire();
  RegLoad();
  StartTray();

  int upgradeResult = IDOK;
  int restart = 0;
  {
    CDlgUpgrade upgrade;
    upgradeResult = upgrade.DoModal();
    restart = upgrade.m_bRestart;
  }
  DeleteReinstallFile();
  if (upgradeResult == IDCANCEL) {
    CloseAtStart();
    return 0;
  }
  if (upgradeResult == IDOK && restart) {
    // The tray goes first; the new copy gets the same first argument, and the
    // working folder only when it is one.
    CloseLocalWindow(kTrayWindow, kTrayLookupMs);
    const QString folder = QFileInfo(m_strRestartDir).isDir() ? m_strRestartDir : QString();
    Launch(m_strProgramFolder + kMainProgram, m_strRestartArgs, folder);
    CloseAtStart();
    return 0;
  }

  if (!FetchVersionInfoWaiting()) {
    CloseAtStart();
    return 0;
  }
  if (!LoadPackageInfo(m_listPackageAll, m_listPackageExtra, m_strInstallPath + QStringLiteral("Info/PackageInfo.txt"))) {
    CMessageBoxDlg box(m_pCurPageWnd, QStringLiteral("실행 정보 얻기 실패!"));
    box.DoModal();
    CloseAtStart();
    return 0;
  }
  SplitPackageInfo();
  m_listPackageAll.clear();
  DeleteReinstallFile();
  m_bAutoMatched = 0;

  m_driveMonitor.Start(this, QString::fromLatin1(kMarkerFolderList));
  // The drives present now are analysed before the match; their arrivals
  // only refresh them.
  SeedDriveMap();
  if (!MatchWithLoadingPopup([this](BOOL matched) { ContinueStartup(matched); })) ContinueStartup(FALSE);
  return 0;
}

void CMainFrame::ContinueStartup(BOOL matched) {
  using namespace profile;
  m_bAutoMatched = matched ? 1 : 0;
  if (!matched) {
    // "Not a target" only when every catalogue was read.
    if (m_nCardDataKind != 0 && m_bCardProductListed == 0 && !m_bStartupFailed) {
      CDlgPopup popup(nullptr, POPUP_NOT_TARGET);
      popup.DoModal();
    }
    if (!ShowLoginDialog()) {
      CloseAtStart();
      return;
    }
    m_bLoginShown = 1;
  }
  NotifyDataPathChange();
  if (m_bLoginShown == 1 && CProfile().GetInt(kSettings, kTelvAlreadyPop, 0) == 0) ShowTelvConsentPopup();
  if (m_pCurProduct != nullptr) {
    const int type = m_pCurProduct->m_nType;
    if (type == kProductTypeRolo || type == kProductTypeUnit)
      m_listPackageAll = m_listPackageMain;
    else if (type == kProductTypeFenni)
      m_listPackageAll = m_listPackageSub;
    else
      m_listPackageAll.clear();
  }
  SaveMemberTraffic();
  ShowFirstPage();
  if (m_bAutoMatched == 1 && m_pDlgEasy22 != nullptr) {
    m_pDlgEasy22->m_nSearchUsed1 = 1;
    m_pDlgEasy22->m_nSearchUsed2 = 1;
    if (m_pDlgEasy22->m_btnSearch != nullptr) m_pDlgEasy22->m_btnSearch->update();
    m_pDlgEasy22->OnBnClickedFindByVehicle();
    m_pDlgEasy22->OnBnClickedSelectVehicle();
    m_pDlgEasy22->ShowProductImage();
  }
  m_bStartupEnded = true;
}
