#pragma once
// CDlgAlert: the modal notice window before an update. The caller sets
// m_strUrl before DoModal; the window shows that page and returns 1 (OK)
// or 2 (Cancel). GUI thread only.
#include "platform/gui/Dialog.h"

#include <QString>

class CDlgAlert : public CDialog {
  Q_OBJECT

 public:
  explicit CDlgAlert(QWidget* parent);
  ~CDlgAlert() override;

  QString m_strUrl;
};
