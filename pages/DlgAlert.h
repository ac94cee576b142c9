#pragma once
// CDlgAlert: the modal notice window that the frame shows before an update
// job when the product carries a notice address. The caller sets m_strUrl
// before DoModal; the window shows that page in a browser of 296 x 296
// pixels at its top left, with OK ("확인") and Cancel ("취소") below it.
// DoModal returns IDOK (OK or Enter) or IDCANCEL (Cancel, Escape or the
// close box); m_nResult holds the same value afterwards, and the job goes
// on only with IDOK. GUI thread only.
#include "platform/gui/Dialog.h"

#include <QString>


class QPushButton;

class CDlgAlert : public CDialog {
  Q_OBJECT

 public:
  explicit CDlgAlert(QWidget* parent);
  ~CDlgAlert() override;

  int DoModal();

  // The page is the toolkit's web pane (ui/PopupWebPane.h): a browser view
  // in the programs, blank where no browser is installed; tests install
  // panes of their own with SetPopupWebPaneFactory.
  QWidget* Browser() const { return m_web; }
  QPushButton* OkButton() const { return m_btnOk; }
  QPushButton* CancelButton() const { return m_btnCancel; }

  QString m_strUrl;   // the notice page; set by the caller before DoModal
  int m_nResult = 0;  // the DoModal result once it has returned

  static constexpr int kPageSize = 296;

 protected:
  bool OnInitDialog() override;

 private:
  QWidget* m_web = nullptr;
  QPushButton* m_btnOk = nullptr;
  QPushButton* m_btnCancel = nullptr;
};
