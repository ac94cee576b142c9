#include "ui/WaitWindow.h"

#include "ui/DlgPopupLoading.h"

WaitWindow::WaitWindow(QWidget* owner) {
  m_wait = new CDlgPopupLoading(owner);
  m_wait->Create();
  m_wait->show();
  m_wait->CenterWindow();
  m_wait->repaint();
}

WaitWindow::~WaitWindow() {
  if (m_wait == nullptr) return;
  m_wait->SendMessage(WM_CLOSE, 0, 0);
  delete m_wait;
}
