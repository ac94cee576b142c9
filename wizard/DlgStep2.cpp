#include "wizard/DlgStep2.h"

#include <QCheckBox>
#include <QListWidget>

#include "app/MainFrame.h"
#include "app/MainFrameMessages.h"
#include "wizard/DlgStep3.h"

CDlgStep2::CDlgStep2(QWidget* parent) : CDialog(parent, Qt::Widget) {}

CDlgStep2::~CDlgStep2() { delete m_pDlgStep3; }

bool CDlgStep2::OnInitDialog() {
  m_btnBackup = new QCheckBox(this);
  m_listUpdateType = new QListWidget(this);
  m_listStorage = new QListWidget(this);
  return true;
}

LRESULT CDlgStep2::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_STORAGE_CHANGED:
    case WM_LIST_REFRESH:
      OnListRefresh();
      return 0;
    case WM_TIMER:
      if (wParam == kTimerRebuildStorage) {
        KillTimer(kTimerRebuildStorage);
        OnListRefresh();
        return 0;
      }
      break;
    default:
      break;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

void CDlgStep2::OnBnClickedStart() {
  if (g_pMain != nullptr && g_pMain->m_pCurProduct != nullptr)
    g_pMain->m_pCurProduct->m_bSendTelv = g_pMain->m_bSendTelv;
}

void CDlgStep2::ReselectStorage() { update(); }

void CDlgStep2::OnListRefresh() {
  ++m_nStorageRebuilds;
  update();
}

void CDlgStep2::ResetButtonsAfterCancel() {
  if (m_listStorage != nullptr) m_listStorage->setEnabled(true);
  if (m_listUpdateType != nullptr) m_listUpdateType->setEnabled(true);
}
