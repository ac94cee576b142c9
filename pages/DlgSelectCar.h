#pragma once
// CDlgSelectCar: page 5, the member's vehicle page: a top-level window
// without a parent, made with Create. Besides what every start page has
// (wizard/StartPage.h) it may hold the progress step. GUI thread only.
#include "wizard/StartPage.h"

class CDlgStep3;

class CDlgSelectCar : public CStartPage {
  Q_OBJECT

 public:
  CDlgSelectCar();
  ~CDlgSelectCar() override;

  // Re-reads the signed-in member into the page and sends WM_LIST_REFRESH
  // to itself.
  void RefreshPage();
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  CDlgStep3* m_pDlgStep3 = nullptr;  // the progress step, or null
  int m_nRefreshes = 0;              // how often the vehicle list was refilled
};
