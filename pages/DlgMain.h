#pragma once
// CDlgMain: the classic main window, and CDlgInstall with its file list
// CListClass: the program shows none of them. The frame keeps a pointer to
// CDlgMain and deletes it when it goes; what they offer is what callers
// may still reach. GUI thread only.
#include "platform/gui/Dialog.h"

#include <QString>

class ProductRecord;

class CDlgMain : public CDialog {
  Q_OBJECT

 public:
  CDlgMain();
  ~CDlgMain() override;

  // Shows url in the window's banner browser. The window is never shown,
  // so it only keeps the address.
  void NavigateBanner(const QString& url) {
    m_strBannerUrl = url;
    ++m_nNavigations;
  }
  QString m_strBannerUrl;  // the banner shown
  int m_nNavigations = 0;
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
