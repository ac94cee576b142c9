#pragma once
// CDlgStep2: the wizard's update-settings step, a child window of a start
// page at (0, 40), 900 x 490. It lists the storage choices (the hard disk
// and the drives), the update type and the backup option, and starts the
// job. The frame sends it WM_STORAGE_CHANGED (0, 0) when the drives change;
// WM_LIST_REFRESH rebuilds the storage list; timer 13579 (one-shot) does
// the same a second after a cancelled job. GUI thread only.
#include "platform/gui/Dialog.h"

class CDlgStep3;
class QAbstractButton;

class CDlgStep2 : public CDialog {
  Q_OBJECT

 public:
  static constexpr UINT_PTR kTimerRebuildStorage = 13579;

  explicit CDlgStep2(QWidget* parent);
  ~CDlgStep2() override;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // START: the member's vehicle-log consent goes into the current product.
  void OnBnClickedStart();
  // Re-reads the storage choice into the frame's current drive.
  void ReselectStorage();
  // Rebuilds the storage list.
  void OnListRefresh();
  // The buttons as before the job, after a cancel.
  void ResetButtonsAfterCancel();

  CDlgStep3* m_pDlgStep3 = nullptr;    // the progress step while a job is shown
  int m_bBackup = 0;                   // the backup option
  int m_bJobStarted = 0;
  QAbstractButton* m_btnBackup = nullptr;  // backup check button
  QWidget* m_listUpdateType = nullptr;     // update-type list
  QWidget* m_listStorage = nullptr;        // storage list
  int m_nStorageRebuilds = 0;          // how often the storage list was rebuilt

 protected:
  bool OnInitDialog() override;
};
