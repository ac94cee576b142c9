// The frame's message table and the entry points of its handlers.
#include "app/MainFrameMessages.h"

#include <QCoreApplication>

#include "app/MainFrame.h"

// Each message maps to a name and a handler; the three progress messages of backup, format and
// restore share OnCopyPercent. FindFrameMessage returns the first match, so a message listed twice
// would only ever reach its first entry.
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
};
// Derived from the array's size, so it follows the table as entries are added or removed (21 now).
const int kFrameMessageCount = static_cast<int>(sizeof(kFrameMessages) / sizeof(kFrameMessages[0]));

// A linear scan of the table; a message not listed gives null, which WindowProc sends on to the
// base class.
const FrameMessageEntry* FindFrameMessage(UINT message) {
  for (const FrameMessageEntry& entry : kFrameMessages) {
    if (entry.message == message) return &entry;
  }
  return nullptr;
}

// Listed messages run their handler and then the observer, which is given the table entry, both
// parameters and the handler's result; unlisted messages go to CMessageWindow and the observer
// never sees them.
LRESULT CMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const FrameMessageEntry* entry = FindFrameMessage(message);
  if (entry == nullptr) return CMessageWindow::WindowProc(message, wParam, lParam);
  LRESULT result = 0;
  // Only WM_CLOSE runs outside a BusyScope; every other listed handler is wrapped, so the frame
  // counts as busy for as long as that handler runs, including any popup it opens.
  if (message == WM_CLOSE) {
    result = (this->*entry->method)(wParam, lParam);
  } else {
    // A WM_CLOSE that comes while this handler has a popup open waits for it.
    BusyScope busy(*this);
    result = (this->*entry->method)(wParam, lParam);
  }
  // Runs after the handler has returned, so the result it reports is final; WM_CLOSE reaches the
  // observer too.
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

LRESULT CMainFrame::OnJobError(WPARAM, LPARAM) { return 0; }

// Returns 1, while every other handler in this table returns 0; the observer receives that value.
LRESULT CMainFrame::OnDriveChange(WPARAM, LPARAM) { return 1; }

LRESULT CMainFrame::OnDownloadTick(WPARAM, LPARAM) {
  // The phase is stored as the message's own number, so a reader compares m_nProgressPhase against
  // WM_DOWNLOAD_TICK or WM_COPY_TICK.
  m_nProgressPhase = static_cast<int>(WM_DOWNLOAD_TICK);
  return 0;
}

LRESULT CMainFrame::OnDownloadProgress(WPARAM, LPARAM) { return 0; }

LRESULT CMainFrame::OnCopyPercent(WPARAM, LPARAM) { return 0; }

LRESULT CMainFrame::OnCopyTick(WPARAM, LPARAM) {
  m_nProgressPhase = static_cast<int>(WM_COPY_TICK);
  return 0;
}

LRESULT CMainFrame::OnCopyProgress(WPARAM, LPARAM) { return 0; }

LRESULT CMainFrame::OnTelvBackupProgress(WPARAM, LPARAM) { return 0; }

LRESULT CMainFrame::OnDownloadComplete(WPARAM, LPARAM) { return 0; }

LRESULT CMainFrame::OnEnterBackupStage(WPARAM, LPARAM) { return 0; }

LRESULT CMainFrame::OnEnterRestoreStage(WPARAM, LPARAM) { return 0; }

LRESULT CMainFrame::OnEnterCalculateStage(WPARAM, LPARAM) { return 0; }

LRESULT CMainFrame::OnCopyComplete(WPARAM, LPARAM) { return 0; }

LRESULT CMainFrame::OnMapCopied(WPARAM, LPARAM) { return 0; }

LRESULT CMainFrame::OnDownloadFileStart(WPARAM started, LPARAM) {
  // Only a wParam of 1 takes the file name from the message payload; any other value leaves
  // m_strCurFile as it was.
  if (started == 1) m_strCurFile = MessagePayload().toString();
  return 0;
}

LRESULT CMainFrame::OnOpenServiceMenu(WPARAM, LPARAM) { return 0; }

LRESULT CMainFrame::OnCopyRemainingTime(WPARAM, LPARAM) { return 0; }
