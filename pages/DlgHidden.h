#pragma once
// CDlgHidden: the service menu, made on the heap with a parent page and
// run modally by the frame. The frame reads its unlocked flag, its current
// package number and writes its MB-done text. WM_SERVICE_DOWNLOAD_DONE
// (0, 0) closes it and then the program. GUI thread only.
#include "platform/gui/Dialog.h"

#include <QString>

class CDlgHidden : public CDialog {
  Q_OBJECT

 public:
  explicit CDlgHidden(QWidget* parent);
  ~CDlgHidden() override;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  int m_bUnlocked = 0;     // the service password was accepted
  int m_nCurPackage = 0;   // 1 for the first product of the run, then one more per product
  QString m_strDoneMB;     // drawn by the menu
};
