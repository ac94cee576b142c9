#include "wizard/DlgStep3.h"

#include "app/MainFrame.h"
#include "app/MainFrameMessages.h"
#include "ui/DlgPopup.h"
#include "wizard/DlgStep2.h"
#include "wizard/StartPage.h"

namespace {
constexpr int kRefreshMs = 100;
constexpr int kAnimateMs = 75;
constexpr int kMeasureMs = 3000;
constexpr int kRebuildStorageMs = 1000;
constexpr int kPopupConfirmStop = 1;       // "업데이트를 중단하시겠습니까?"
constexpr int kPopupUpdateStopped = 0x18;  // "업데이트가 중단되었습니다."

void ClearPauseRequests() {
  if (g_pMain == nullptr) return;
  g_pMain->m_downloadManager.m_bPauseUnzip = 0;
  g_pMain->m_downloadManager.m_bPauseCopy = 0;
}
}  // namespace

CDlgStep3::CDlgStep3(CDlgStep2* settings) : CDialog(settings, Qt::Widget), m_pSettings(settings) {}

CDlgStep3::~CDlgStep3() { ClearPauseRequests(); }

bool CDlgStep3::OnInitDialog() {
  SetTimer(kTimerRefresh, kRefreshMs);
  SetTimer(kTimerAnimate, kAnimateMs);
  SetTimer(kTimerMeasure, kMeasureMs);
  m_bResumed = 0;
  m_nCopyBase = 0;
  m_nCopyScaled = 0;
  return true;
}

void CDlgStep3::KillTimers() {
  KillTimer(kTimerRefresh);
  KillTimer(kTimerAnimate);
  KillTimer(kTimerMeasure);
}

void CDlgStep3::CloseStep() {
  if (m_pSettings != nullptr && m_pSettings->m_pDlgStep3 == this) m_pSettings->m_pDlgStep3 = nullptr;
  OnCancel();
  DestroyWindowLater();
}

void CDlgStep3::OnBnClickedCancel() {
  ClearPauseRequests();
  if (m_bCloseQuiet) {
    if (m_pSettings != nullptr) {
      m_pSettings->m_bJobStarted = 0;
      if (m_pSettings->m_listStorage != nullptr) m_pSettings->m_listStorage->setEnabled(true);
    }
    if (g_pMain != nullptr) g_pMain->m_bJobRunning = 0;
    m_nFrame = -1;
    KillTimers();
    if (m_pSettings != nullptr) {
      m_pSettings->PostMessage(WM_LIST_REFRESH, 0, 0);
      m_pSettings->update();
    }
    if (g_pMain != nullptr) g_pMain->m_driveMonitor.EnableScan(1);
    m_bCloseQuiet = 0;
    m_bResumed = 0;
    m_nCopyBase = 0;
    m_nCopyScaled = 0;
    if (m_bNoRebuild == 0) {
      if (m_pSettings != nullptr) m_pSettings->SetTimer(CDlgStep2::kTimerRebuildStorage, kRebuildStorageMs);
    } else {
      m_bNoRebuild = 0;
    }
    CloseStep();
    return;
  }

  auto* host = m_pSettings != nullptr ? qobject_cast<CStartPage*>(m_pSettings->parentWidget()) : nullptr;
  if (host != nullptr) host->ToggleDim();
  bool stopped = false;
  {
    CDlgPopup confirm(this, kPopupConfirmStop);
    if (confirm.DoModal() == IDOK) {
      CDlgPopup done(this, kPopupUpdateStopped);
      stopped = done.DoModal() == IDOK;
    }
  }
  if (stopped) {
    if (g_pMain != nullptr) g_pMain->m_driveMonitor.EnableScan(1);
    m_bResumed = 0;
    m_nCopyBase = 0;
    m_nCopyScaled = 0;
    if (m_pSettings != nullptr) {
      m_pSettings->m_bJobStarted = 0;
      m_pSettings->ResetButtonsAfterCancel();
    }
    if (g_pMain != nullptr) g_pMain->m_bJobRunning = 0;
    if (m_pSettings != nullptr) {
      if (m_pSettings->m_listStorage != nullptr) m_pSettings->m_listStorage->setEnabled(true);
      m_pSettings->PostMessage(WM_LIST_REFRESH, 0, 0);
      m_pSettings->update();
    }
    m_nFrame = -1;
    KillTimers();
  }
  if (host != nullptr) host->ToggleDim();
  if (stopped) CloseStep();
}
