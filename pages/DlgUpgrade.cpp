#include "pages/DlgUpgrade.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QPainter>

#include "frame/MainFrame.h"
#include "common/WebPost.h"
#include "platform/Elevation.h"
#include "platform/ipc/LocalWindow.h"
#include "ui/DlgPopup.h"
#include "ui/GdiPlusUtil.h"
#include "ui/PngButton.h"
#include "ui/PngProgress.h"
#include "ui/UiFont.h"

Q_LOGGING_CATEGORY(lcUpgrade, "kv.upgrade", QtInfoMsg)

namespace {

constexpr UINT kBackgroundPng = 654;  // title strip and the bar's track, 300 x 65
constexpr UINT kIcon = 128;
constexpr int kProgressId = 1158;
const QRect kProgressRect(16, 38, 271, 12);
// While a confirmed stop waits for the worker, the stop flags are raised
// again on every tick (no step of the engine lowers them; this only makes
// sure of it).
constexpr UINT_PTR kTimerStop = 1;
constexpr UINT kStopRepeatMs = 100;
// The bar moves while the update host is asked.
constexpr UINT_PTR kTimerCheckBar = 2;
constexpr UINT kCheckBarMs = 50;
// The strip's way out: "취소" at the right of its title, a link that goes
// where Escape goes (IDCANCEL: the stop question).
const QRect kStopLinkRect(246, 0, 44, 28);

// The link's four faces (normal, pressed, hover, disabled), white on the
// title's colour, which shows through.
QImage StopLinkFaces() {
  const QSize face = kStopLinkRect.size();
  QImage strip(face.width(), face.height() * 4, QImage::Format_ARGB32_Premultiplied);
  strip.fill(Qt::transparent);
  QPainter p(&strip);
  p.setRenderHint(QPainter::TextAntialiasing);
  for (int i = 0; i < 4; ++i) {
    QFont font = UiFont(12, true);
    font.setUnderline(i == 1 || i == 2);
    p.setFont(font);
    p.setPen(i == 3 ? QColor(255, 255, 255, 128) : QColor(Qt::white));
    p.drawText(QRect(0, i * face.height(), face.width(), face.height()), Qt::AlignCenter, QStringLiteral("취소"));
  }
  return strip;
}

CDlgUpgrade::Script& TheScript() {
  static CDlgUpgrade::Script script;
  return script;
}

struct RightsSeams {
  CDlgUpgrade::RightsCheck check;
  CDlgUpgrade::ElevatedRestart restart;
};
RightsSeams& TheRights() {
  static RightsSeams seams;
  return seams;
}

QString DefaultProgramFolder() {
  // The folder this program runs from, never a folder the profile names.
  if (g_pMain != nullptr && !g_pMain->m_strProgramFolder.isEmpty()) return g_pMain->m_strProgramFolder;
  if (QCoreApplication::instance() == nullptr) return {};
  return QDir::fromNativeSeparators(QCoreApplication::applicationDirPath()) + u'/';
}

// The popup of a check result that did not reach the update host.
int NetworkPopupMode(int result) {
  switch (result) {
    case -8: return POPUP_PATCH_SERVER_ERROR;
    case -6: return POPUP_PATCH_FIREWALL;
    case -1: return POPUP_PATCH_NETWORK;
    default: return POPUP_PATCH_FAILED;
  }
}

}  // namespace

void CDlgUpgrade::SetScript(Script script) { TheScript() = std::move(script); }

void CDlgUpgrade::SetRightsSeams(RightsCheck check, ElevatedRestart restart) {
  TheRights() = RightsSeams{std::move(check), std::move(restart)};
}

CDlgUpgrade::CDlgUpgrade() : CDialog(nullptr, Qt::FramelessWindowHint) {
  // Escape and the posted IDCANCEL go through OnCancel; Enter does nothing.
  SetKeyPolicy(EscapeKey::Cancels, EnterKey::Ignored);
  EnableDragAnywhere(true);
  // After an update the tray program is asked to close before the new one
  // starts.
  m_updater.SetTrayCloser(CloseLocalWindowAndWait);
}

CDlgUpgrade::~CDlgUpgrade() {
  if (m_check != nullptr) {
    CMessageWindow::DestroyWindow();
    SetStopFlags();
    m_check.reset();
  }
  if (m_worker.joinable()) {
    // A worker inside a sent message to this window is released first, so
    // the join below cannot wait on it.
    CMessageWindow::DestroyWindow();
    SetStopFlags();
    m_worker.join();
  }
}

void CDlgUpgrade::SetStopFlags() {
  // The engine's cancel flag and its web client's stop flag.
  m_updater.Cancel();
}

void CDlgUpgrade::JoinWorker() {
  // Called once the worker has posted its end, its last step.
  if (m_worker.joinable()) m_worker.join();
}

int CDlgUpgrade::ProgressPosition(std::uint32_t kb, std::uint32_t totalKb, int& marquee) {
  if (totalKb != 0) return static_cast<int>(static_cast<std::uint32_t>(kb * 100u) / totalKb);
  marquee += 2;
  if (marquee > 100) marquee = 0;
  return marquee;
}

bool CDlgUpgrade::OnInitDialog() {
  m_pImgBackground = CGdiPlusUtil::LoadPngFromResource(kBackgroundPng);
  setFixedSize(m_pImgBackground.isNull() ? QSize(300, 65) : m_pImgBackground.size());

  m_pProgress = new CPngProgress(0, this);
  SetDlgCtrlID(m_pProgress, kProgressId);
  m_pProgress->m_nBackMode = 1;
  m_pProgress->m_nMax = 100;
  m_pProgress->LoadUpgradeImages();
  m_pProgress->SetPos(0);
  m_pProgress->setGeometry(kProgressRect);

  auto* stop = new CPngButton(this, IDCANCEL);
  stop->SetImage(StopLinkFaces());
  stop->MoveTo(kStopLinkRect.x(), kStopLinkRect.y());
  stop->setCursor(Qt::PointingHandCursor);
  stop->setToolTip(QStringLiteral("업데이트를 취소합니다. (Esc)"));

  if (const Script script = TheScript()) {
    const std::pair<int, int> outcome = script(*this);
    m_bRestart = outcome.second;
    Finish(outcome.first);
    return true;
  }

  if (m_strProgramFolder.isEmpty()) m_strProgramFolder = DefaultProgramFolder();
  m_updater.SetServerUrl(GetSafeHwnd(), m_strProgramFolder);
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  setWindowTitle(QStringLiteral("Torvi Updater Plus"));
  setWindowIcon(LoadIconResource(kIcon));
  StartCheck();
  return true;
}

// The update host is asked on a worker; the strip shows its moving bar
// until the answer comes (WM_UPGRADE_CHECK_END).
void CDlgUpgrade::StartCheck() {
  m_check = std::make_unique<WindowTask<CheckAnswer>>(
      [this](std::atomic<int>&) {
        CheckAnswer answer;
        answer.result = m_updater.CheckForUpdate(&answer.show);
        return answer;
      },
      GetSafeHwnd(), WM_UPGRADE_CHECK_END);
  SetTimer(kTimerCheckBar, kCheckBarMs);
}

void CDlgUpgrade::OnCheckEnd() {
  if (m_check == nullptr || !m_check->Done()) return;
  const std::optional<CheckAnswer> answer = m_check->Take();
  m_check.reset();
  KillTimer(kTimerCheckBar);
  if (m_bFinished || !answer) return;
  if (m_bStopping.load()) {
    Finish(IDCANCEL);
    return;
  }
  m_nCheckResult = answer->result;
  m_bShowWindow = answer->show != FALSE ? 1 : 0;
  qCInfo(lcUpgrade) << "CDlgUpgrade - check result" << m_nCheckResult << "show" << m_bShowWindow;
  if (m_pProgress != nullptr) m_pProgress->SetPos(0);
  m_nMarquee = 0;
  // The update host may ask for a silent update; the strip leaves the
  // screen (the dialog's loop goes on).
  if (m_bShowWindow == 0 && m_nCheckResult != 0) setAttribute(Qt::WA_DontShowOnScreen, true);

  switch (m_nCheckResult) {
    case 0:
      Finish(IDOK);
      return;
    case 1:
      CheckRightsAndUpdate();
      break;
    case 2: {
      CDlgPopup notice(nullptr, POPUP_REINSTALL_NOTICE);
      notice.DoModal();
      m_bReinstall = 1;
      StartReinstallWorker();
      break;
    }
    default: {
      CDlgPopup popup(nullptr, NetworkPopupMode(m_nCheckResult));
      if (popup.Mode() == POPUP_PATCH_FAILED)
        popup.m_strLine[1] = QStringLiteral("네트워크 관련 오류입니다. [오류코드:%1]").arg(m_nCheckResult);
      popup.DoModal();
      NetworkEnd();
      return;
    }
  }
}

// The program may change its own folder, or it restarts with the rights to.
void CDlgUpgrade::CheckRightsAndUpdate() {
  const RightsCheck check = TheRights().check;
  const bool mayWrite = check ? check(m_strProgramFolder) : CanWriteFolder(m_strProgramFolder);
  if (mayWrite) {
    StartUpdateWorker();
    return;
  }
  CDlgPopup request(nullptr, POPUP_ELEVATION_REQUEST);
  request.DoModal();
  const QStringList args = QCoreApplication::instance() != nullptr ? QCoreApplication::arguments().mid(1) : QStringList();
  const ElevatedRestart restart = TheRights().restart;
  const bool started = restart ? restart(args) : RestartThroughPkexec(args);
  if (!started)
    qCWarning(lcUpgrade).noquote() << "CDlgUpgrade - the program folder is not writable and no elevated restart"
                                   << "could be started:" << m_strProgramFolder;
  m_bElevating = 1;
  Finish(IDCANCEL);
}

void CDlgUpgrade::StartUpdateWorker() {
  JoinWorker();
  m_worker = std::thread([this] {
    const int result = m_updater.DoUpdate();
    PostMessage(WM_UPGRADE_UPDATE_END, static_cast<WPARAM>(result), 0);
  });
}

void CDlgUpgrade::StartReinstallWorker() {
  JoinWorker();
  m_worker = std::thread([this] {
    const BOOL started = m_updater.DownloadReinstaller();
    PostMessage(WM_UPGRADE_REINSTALL_END, started != FALSE ? 1 : 0, 0);
  });
}

void CDlgUpgrade::Finish(int result) {
  if (m_bFinished) return;
  m_bFinished = true;
  KillTimer(kTimerStop);
  KillTimer(kTimerCheckBar);
  EndDialog(result);
}

void CDlgUpgrade::NetworkEnd() {
  if (g_pMain != nullptr) g_pMain->PostMessage(WM_CLOSE, 0, 0);
  SetStopFlags();
  Finish(IDCANCEL);
}

void CDlgUpgrade::OnUpdateEnd(int result) {
  JoinWorker();
  if (m_bFinished) return;
  if (m_bStopping.load()) {
    Finish(IDCANCEL);
    return;
  }
  if (result == 1) {
    m_bRestart = 1;
    Finish(IDOK);
    return;
  }
  if (result == 2) {
    CDlgPopup retry(this, POPUP_UPGRADE_RETRY);
    const int answer = retry.DoModal();
    if (m_bFinished) return;
    if (answer == IDOK && !m_bStopping.load()) {
      StartUpdateWorker();
      return;
    }
    NetworkEnd();
    return;
  }
  Finish(IDCANCEL);  // stopped
}

void CDlgUpgrade::OnDownloadProgress(WPARAM kb, LPARAM totalKb) {
  const int pos = ProgressPosition(static_cast<std::uint32_t>(kb), static_cast<std::uint32_t>(totalKb), m_nMarquee);
  if (m_pProgress != nullptr) m_pProgress->SetPos(pos);
}

LRESULT CDlgUpgrade::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DOWNLOAD_PROGRESS:
      OnDownloadProgress(wParam, lParam);
      return 0;
    case WM_UPGRADE_UPDATE_END:
      OnUpdateEnd(static_cast<int>(wParam));
      return 0;
    case WM_UPGRADE_CHECK_END:
      OnCheckEnd();
      return 0;
    case WM_TIMER:
      if (wParam == kTimerCheckBar) {
        if (m_pProgress != nullptr) m_pProgress->SetPos(ProgressPosition(0, 0, m_nMarquee));
      } else if (wParam == kTimerStop) {
        if (m_bFinished || (!m_worker.joinable() && m_check == nullptr))
          KillTimer(kTimerStop);
        else
          SetStopFlags();
      }
      return 0;
    case WM_UPGRADE_REINSTALL_END:
      JoinWorker();
      if (wParam == 1) m_bRestart = 1;
      Finish(IDCANCEL);
      return 0;
    default:
      return CDialog::WindowProc(message, wParam, lParam);
  }
}

void CDlgUpgrade::OnOK() { Finish(IDOK); }

void CDlgUpgrade::OnCancel() {
  if (m_bFinished) return;
  if (m_bReinstall != 0 || m_bElevating != 0) {
    SetStopFlags();
    if (m_worker.joinable()) {
      m_bStopping = true;  // the worker's end ends the dialog
      SetTimer(kTimerStop, kStopRepeatMs);
    } else {
      Finish(IDCANCEL);
    }
    return;
  }
  if (m_bStopping.load()) return;  // asked and confirmed already
  CDlgPopup confirm(this, POPUP_CONFIRM_STOP_UPGRADE);
  if (confirm.DoModal() != IDOK || m_bFinished) return;
  m_bStopping = true;
  SetStopFlags();
  if (m_worker.joinable() || m_check != nullptr)
    SetTimer(kTimerStop, kStopRepeatMs);
  else
    Finish(IDCANCEL);
}

void CDlgUpgrade::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!m_pImgBackground.isNull()) p.drawImage(0, 0, m_pImgBackground);
}
