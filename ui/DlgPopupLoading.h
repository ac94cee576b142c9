#pragma once
// CDlgPopupLoading: the modeless wait window ("잠시만 기다려주세요.").
// Made with Create and shown; it closes when sent WM_CLOSE (0, 0), after
// which its creator deletes it. No buttons, no result. GUI thread only.
#include "platform/gui/Dialog.h"

class CDlgPopupLoading : public CDialog {
  Q_OBJECT

 public:
  explicit CDlgPopupLoading(QWidget* parent = nullptr);

 protected:
  bool OnInitDialog() override;
};
