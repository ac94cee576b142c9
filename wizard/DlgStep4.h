#pragma once
// CDlgStep4: the wizard's finish step, a child window of a start page. The
// frame destroys it (with the settings step) before their page. While it
// asks for the SD card it sets the frame's m_bWaitSdCard. GUI thread only.
#include "platform/gui/Dialog.h"

class CDlgStep4 : public CDialog {
  Q_OBJECT

 public:
  explicit CDlgStep4(QWidget* parent);
  ~CDlgStep4() override;
};
