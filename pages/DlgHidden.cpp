#include "pages/DlgHidden.h"

#include "app/MainFrame.h"
#include "app/MainFrameMessages.h"

CDlgHidden::CDlgHidden(QWidget* parent) : CDialog(parent) {}

CDlgHidden::~CDlgHidden() = default;

LRESULT CDlgHidden::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SERVICE_DOWNLOAD_DONE) {
    EndDialog(IDOK);
    if (g_pMain != nullptr) g_pMain->PostMessage(WM_CLOSE, 0, 0);
    return 0;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}
