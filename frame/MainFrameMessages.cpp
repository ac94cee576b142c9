// The frame's message table and the entry points of its handlers.
#include "frame/MainFrameMessages.h"

#include <QCoreApplication>
#include <QPointer>

#include "frame/MainFrame.h"
#include "pages/DlgHidden.h"
#include "pages/DlgSelectCar.h"
#include "wizard/DlgEasy22.h"

const FrameMessageEntry kFrameMessages[] = {
    {WM_CLOSE, "OnClose", &CMainFrame::OnCloseMessage},
    {WM_TIMER, "OnTimer", &CMainFrame::OnTimerMessage},
    {WM_JOB_ERROR, "OnJobError", &CMainFrame::OnJobError},
    {WM_DRIVE_CHANGED, "OnDriveChange", &CMainFrame::OnDriveChange},
    {WM_DOWNLOAD_TICK, "OnDownloadTick", &CMainFrame::OnDownloadTick},
    {WM_DOWNLOAD_PROGRESS, "OnDownloadProgress", &CMainFrame::OnDownloadProgress},
    {WM_BACKUP_PROGRESS, "OnCopyPercent", &CMainFrame::OnCopyPercent},
    {WM_FORMAT_PROGRESS, "OnCopyPercent", &CMainFrame::OnCopyPercent},
    {WM_RESTORE_PROGRESS, "OnCopyPercent", &CMainFrame::OnCopyPercent},
    {WM_COPY_TICK, "OnCopyTick", &CMainFrame::OnCopyTick},
    {WM_COPY_PROGRESS, "OnCopyProgress", &CMainFrame::OnCopyProgress},
    {WM_TELV_BACKUP_PROGRESS, "OnTelvBackupProgress", &CMainFrame::OnTelvBackupProgress},
    {WM_DOWNLOAD_COMPLETE, "OnDownloadComplete", &CMainFrame::OnDownloadComplete},
    {WM_BACKUP_DONE, "OnEnterBackupStage", &CMainFrame::OnEnterBackupStage},
    {WM_FORMAT_DONE, "OnEnterRestoreStage", &CMainFrame::OnEnterRestoreStage},
    {WM_RESTORE_DONE, "OnEnterCalculateStage", &CMainFrame::OnEnterCalculateStage},
    {WM_COPY_COMPLETE, "OnCopyComplete", &CMainFrame::OnCopyComplete},
    {WM_MAP_COPIED, "OnMapCopied", &CMainFrame::OnMapCopied},
    {WM_DOWNLOAD_FILE_START, "OnDownloadFileStart", &CMainFrame::OnDownloadFileStart},
    {WM_OPEN_SERVICE_MENU, "OnOpenServiceMenu", &CMainFrame::OnOpenServiceMenu},
    {WM_COPY_REMAINING_TIME, "OnCopyRemainingTime", &CMainFrame::OnCopyRemainingTime},
    {WM_MEMBER_FETCHED, "OnMemberFetched", &CMainFrame::OnMemberFetched},
};
const int kFrameMessageCount = static_cast<int>(sizeof(kFrameMessages) / sizeof(kFrameMessages[0]));

const FrameMessageEntry* FindFrameMessage(UINT message) {
  for (const FrameMessageEntry& entry : kFrameMessages) {
    if (entry.message == message) return &entry;
  }
  return nullptr;
}

LRESULT CMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const FrameMessageEntry* entry = FindFrameMessage(message);
  if (entry == nullptr) return CMessageWindow::WindowProc(message, wParam, lParam);
  LRESULT result = 0;
  if (message == WM_CLOSE) {
    result = (this->*entry->method)(wParam, lParam);
  } else {
    // A WM_CLOSE that comes while this handler has a popup open waits for it.
    BusyScope busy(*this);
    result = (this->*entry->method)(wParam, lParam);
  }
  if (m_observer) m_observer(*entry, wParam, lParam, result);
  return result;
}

LRESULT CMainFrame::OnCloseMessage(WPARAM, LPARAM) {
  OnClose();
  return 0;
}

LRESULT CMainFrame::OnTimerMessage(WPARAM id, LPARAM) {
  OnTimer(id);
  return 0;
}

// ---- Worker reports ----

LRESULT CMainFrame::OnJobError(WPARAM w, LPARAM l) { return ForwardReport(WM_JOB_ERROR, w, l); }


LRESULT CMainFrame::OnDownloadTick(WPARAM, LPARAM) {
  m_jobControl.SetProgressPhase(WM_DOWNLOAD_TICK);
  return 0;
}

LRESULT CMainFrame::OnDownloadProgress(WPARAM w, LPARAM l) { return ForwardReport(WM_DOWNLOAD_PROGRESS, w, l); }

LRESULT CMainFrame::OnCopyPercent(WPARAM w, LPARAM l) {
  // One handler for the three stage reports; the value is the same for each.
  return ForwardReport(WM_BACKUP_PROGRESS, w, l);
}

LRESULT CMainFrame::OnCopyTick(WPARAM, LPARAM) {
  m_jobControl.SetProgressPhase(WM_COPY_TICK);
  return 0;
}

LRESULT CMainFrame::OnCopyProgress(WPARAM w, LPARAM l) { return ForwardReport(WM_COPY_PROGRESS, w, l); }

LRESULT CMainFrame::OnTelvBackupProgress(WPARAM w, LPARAM l) { return ForwardReport(WM_TELV_BACKUP_PROGRESS, w, l); }

LRESULT CMainFrame::OnDownloadComplete(WPARAM w, LPARAM l) { return ForwardReport(WM_DOWNLOAD_COMPLETE, w, l); }

LRESULT CMainFrame::OnEnterBackupStage(WPARAM w, LPARAM l) { return ForwardReport(WM_BACKUP_DONE, w, l); }

LRESULT CMainFrame::OnEnterRestoreStage(WPARAM w, LPARAM l) { return ForwardReport(WM_FORMAT_DONE, w, l); }

LRESULT CMainFrame::OnEnterCalculateStage(WPARAM w, LPARAM l) { return ForwardReport(WM_RESTORE_DONE, w, l); }

LRESULT CMainFrame::OnCopyComplete(WPARAM w, LPARAM l) { return ForwardReport(WM_COPY_COMPLETE, w, l); }

LRESULT CMainFrame::OnMapCopied(WPARAM w, LPARAM l) { return ForwardReport(WM_MAP_COPIED, w, l); }

LRESULT CMainFrame::OnDownloadFileStart(WPARAM w, LPARAM l) { return ForwardReport(WM_DOWNLOAD_FILE_START, w, l); }

LRESULT CMainFrame::OnOpenServiceMenu(WPARAM, LPARAM) {
  // Nothing to serve, or the menu is open already.
  if (m_listProduct.empty() || m_pDlgHidden != nullptr) return 0;
  CStartPage* page = m_pDlgSelectCar != nullptr ? static_cast<CStartPage*>(m_pDlgSelectCar)
                                                : static_cast<CStartPage*>(m_pDlgEasy22);
  if (page == nullptr) return 0;
  const QPointer<CStartPage> alive(page);
  m_pDlgHidden = new CDlgHidden(page);
  page->ToggleDim();
  m_pDlgHidden->DoModal();
  delete m_pDlgHidden;
  m_pDlgHidden = nullptr;
  if (alive != nullptr) alive->ToggleDim();  // the page may have gone meanwhile
  return 0;
}

LRESULT CMainFrame::OnCopyRemainingTime(WPARAM w, LPARAM l) { return ForwardReport(WM_COPY_REMAINING_TIME, w, l); }
