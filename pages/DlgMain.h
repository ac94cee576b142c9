#pragma once
// CDlgMain: the classic main window, and CDlgInstall with its file list
// CListClass: the program shows none of them. The frame keeps a pointer to
// CDlgMain and deletes it when it goes; what they offer is what callers
// may still reach. GUI thread only.
#include "platform/gui/Dialog.h"

class ProductRecord;

class CDlgMain : public CDialog {
  Q_OBJECT

 public:
  CDlgMain();
  ~CDlgMain() override;
};

class CListClass {
 public:
  void Refresh() {}
  // Sets the states of the shown package files for a product in update
  // mode 100 (own choice) or 200 (safety data only). Nothing is shown, so
  // nothing is set: FALSE.
  BOOL ApplyModeRules(ProductRecord* product) const;
};

class CDlgInstall : public CDialog {
  Q_OBJECT

 public:
  CDlgInstall();
  ~CDlgInstall() override;

  void UpdateControlState() {}
  void FillProductCombo() {}
  void RefreshFileList() { m_list.Refresh(); }

  CListClass m_list;
};
