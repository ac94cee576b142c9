#pragma once
// The easy pages 1 to 4. The program shows none of them; the frame keeps
// a pointer to each and deletes what exists when it goes. Their close
// buttons post WM_CLOSE to the frame. GUI thread only.
#include "platform/gui/Dialog.h"

class CDlgEasyPage : public CDialog {
  Q_OBJECT

 public:
  explicit CDlgEasyPage(int page) : m_nPage(page) {}
  int Page() const { return m_nPage; }
  // The page's close button.
  void OnBnClickedClose();

 private:
  int m_nPage;
};

class CDlgEasy1 : public CDlgEasyPage {
 public:
  CDlgEasy1() : CDlgEasyPage(1) {}
};
class CDlgEasy2 : public CDlgEasyPage {
 public:
  CDlgEasy2() : CDlgEasyPage(2) {}
};
class CDlgEasy3 : public CDlgEasyPage {
 public:
  CDlgEasy3() : CDlgEasyPage(3) {}
};
class CDlgEasy4 : public CDlgEasyPage {
 public:
  CDlgEasy4() : CDlgEasyPage(4) {}
};
