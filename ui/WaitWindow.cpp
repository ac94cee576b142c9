/*
 * Shows the loading popup modally while Run's nested event loop waits for the task's done message
 * or for the user to leave. Leave posts kLeaveMessage at most once, and WindowProc turns it into
 * AskToLeave, which hides the popup and asks the callback. m_asking holds back the loop's exit
 * when done arrives during the question.
 */
#include "ui/WaitWindow.h"

#include <QEventLoop>

#include "ui/DlgPopupLoading.h"

WaitWindow::WaitWindow(QWidget* owner, AskLeave askLeave) : m_askLeave(std::move(askLeave)) {
  m_wait = new CDlgPopupLoading(owner);
  // Escape or a close on the popup comes through here.
  m_wait->SetLeaveRequest([this] { Leave(); });
  m_wait->Create();
  m_wait->setWindowModality(Qt::ApplicationModal);
  m_wait->show();
  m_wait->CenterWindow();
  m_wait->activateWindow();
  m_wait->repaint();
}

WaitWindow::~WaitWindow() {
  CMessageWindow::DestroyWindow();
  // m_wait is a QPointer, so it is null if the popup was already deleted.
  if (m_wait == nullptr) return;
  m_wait->SendMessage(WM_CLOSE, 0, 0);
  delete m_wait;
}

void WaitWindow::Leave() {
  if (m_leavePosted || m_asking || m_left) return;
  // If the post fails, m_leavePosted stays false so a later Leave can try again.
  m_leavePosted = PostMessage(kLeaveMessage, 0, 0);
}

void WaitWindow::RunLoop() {
  // Work that finished before the loop started returns at once.
  if (m_done) return;
  QEventLoop loop;
  m_loop = &loop;
  loop.exec();
  m_loop = nullptr;
}

void WaitWindow::AskToLeave() {
  if (m_asking || m_left || !m_askLeave) return;
  m_asking = true;
  if (m_wait != nullptr) m_wait->hide();
  const bool leave = m_askLeave();
  m_asking = false;
  if (leave) {
    m_left = true;
  } else if (!m_done && m_wait != nullptr) {
    m_wait->show();
    m_wait->activateWindow();
    return;
  }
  if (m_loop != nullptr) m_loop->quit();
}

LRESULT WaitWindow::WindowProc(UINT message, WPARAM, LPARAM) {
  if (message == kDoneMessage) {
    m_done = true;
    // An answer that comes while the question is open waits for its answer.
    if (!m_asking && m_loop != nullptr) m_loop->quit();
  } else if (message == kLeaveMessage) {
    m_leavePosted = false;
    // A leave request that arrives after done is dropped.
    if (!m_done) AskToLeave();
  }
  return 0;
}
