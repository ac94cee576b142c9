#include "ui/WaitWindow.h"

#include <QEventLoop>

#include "ui/DlgPopupLoading.h"

WaitWindowLoop::WaitWindowLoop(QWidget* owner) {
  m_wait = new CDlgPopupLoading(owner);
  m_wait->Create();
  m_wait->show();
  m_wait->CenterWindow();
  m_wait->repaint();
}

WaitWindowLoop::~WaitWindowLoop() {
  CMessageWindow::DestroyWindow();
  if (m_wait != nullptr) {
    m_wait->SendMessage(WM_CLOSE, 0, 0);
    delete m_wait;
  }
}

void WaitWindowLoop::Run() {
  if (m_done) return;
  QEventLoop loop;
  m_loop = &loop;
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  m_loop = nullptr;
}

LRESULT WaitWindowLoop::WindowProc(UINT message, WPARAM, LPARAM) {
  if (message == kDoneMessage) {
    m_done = true;
    if (m_loop != nullptr) m_loop->quit();
  }
  return 0;
}
