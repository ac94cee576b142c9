// The frame's message table and the entry points of its handlers.
#include "frame/MainFrameMessages.h"

#include <QCoreApplication>
#include <QPointer>

#include "frame/MainFrame.h"
#include "pages/DlgHidden.h"
#include "wizard/DlgSelectCar.h"
#include "wizard/DlgEasy22.h"

const FrameMessageEntry kFrameMessages[] = {
    {WM_CLOSE, "OnClose", &CMainFrame::OnCloseMessage},
    {WM_TIMER, "OnTimer", &CMainFrame::OnTimerMessage},
    {WM_DRIVE_CHANGED, "OnDriveChange", &CMainFrame::OnDriveChange},
    {WM_OPEN_SERVICE_MENU, "OnOpenServiceMenu", &CMainFrame::OnOpenServiceMenu},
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

// ---- The start pages' request ----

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

