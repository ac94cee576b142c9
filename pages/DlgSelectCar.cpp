/*
 * RefreshPage sends WM_LIST_REFRESH to the page itself, and WindowProc handles it by counting the
 * refresh and scheduling a repaint. Every other message goes on to CStartPage.
 */
#include "pages/DlgSelectCar.h"

#include "app/MainFrameMessages.h"

CDlgSelectCar::CDlgSelectCar() : CStartPage(nullptr) {}

CDlgSelectCar::~CDlgSelectCar() = default;

void CDlgSelectCar::RefreshPage() { SendMessage(WM_LIST_REFRESH, 0, 0); }

LRESULT CDlgSelectCar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_LIST_REFRESH) {
    ++m_nRefreshes;
    update();
    return 0;
  }
  return CStartPage::WindowProc(message, wParam, lParam);
}
