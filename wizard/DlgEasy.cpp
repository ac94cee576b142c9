/*
 * Posts WM_CLOSE to the main frame from a page's close button, when the frame exists.
 */
#include "wizard/DlgEasy.h"

#include "frame/MainFrame.h"

void CDlgEasyPage::OnBnClickedClose() {
  if (g_pMain != nullptr) g_pMain->PostMessage(WM_CLOSE, 0, 0);
}
