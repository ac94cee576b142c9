#pragma once
// CDlgEasy22: page 22, the guest start page: a top-level window without a
// parent, made with Create. Besides what every start page has (wizard/
// StartPage.h) the frame uses its explanation panel (hidden when a step is
// shown), the two search-button flags and the search button that the
// start-up card match marks as used. GUI thread only.
#include "wizard/StartPage.h"

class CDlgEasy22 : public CStartPage {
  Q_OBJECT

 public:
  CDlgEasy22();
  ~CDlgEasy22() override;

  // Back to the start state: choices and flags cleared, steps destroyed.
  void ResetPage();
  // Flips the dim flag and repaints.
  void ToggleBlink() { ToggleDim(); }
  void OnBnClickedFindByVehicle();
  void OnBnClickedSelectVehicle();
  void ShowProductImage();
  // The drive choice of the page.
  void OnCbnSelchangeDrive();
  int PageId() const override { return 22; }

  QWidget* m_pExplainPanel = nullptr;  // the explanation panel
  QWidget* m_btnSearch = nullptr;      // the search button
  int m_nSearchUsed1 = 0;              // set to 1 by the start-up card match
  int m_nSearchUsed2 = 0;

 protected:
  bool OnInitDialog() override;
};
