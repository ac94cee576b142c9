#pragma once
// CDlgLogin_new: the sign-in dialog, built with (parent or none, change of
// member) and run modally; DoModal returns IDOK after a completed sign-in,
// another value when the user cancelled. Its sign-in (the member refresh)
// reports success to the dialog with WM_LOGIN_DONE, which sets the frame's
// m_bLoginDone and ends the dialog with IDOK.
//
// How the sign-in runs is a script: a function the dialog calls once it is
// up; true means the member refresh succeeded. Without a script the dialog
// waits for the user. GUI thread only.
#include "platform/gui/Dialog.h"

#include <functional>

class CDlgLogin_new : public CDialog {
  Q_OBJECT

 public:
  CDlgLogin_new(QWidget* parent, BOOL changeMember);
  ~CDlgLogin_new() override;

  using RefreshScript = std::function<bool(CDlgLogin_new& dialog)>;
  static void SetRefreshScript(RefreshScript script);

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL ChangeMember() const { return m_bChangeMember; }

 protected:
  bool OnInitDialog() override;

 private:
  BOOL m_bChangeMember;
};
