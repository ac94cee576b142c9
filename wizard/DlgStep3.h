#pragma once
// CDlgStep3: the wizard's progress step, a child of the settings step at
// (1, 285), 898 x 205. Its timers (1005 every 100 ms, 1006 every 75 ms,
// 1007 every 3000 ms) draw the job's progress from the fields below and
// from the frame's current product.
//
// OnBnClickedCancel with m_bCloseQuiet set (the frame sets it when a job
// error or a refused start ends the job) closes the step without asking:
// the settings step gets its controls back, the frame's job flag is
// cleared, the timers stop, WM_LIST_REFRESH goes to the settings step, the
// drive watcher scans again and, unless m_bNoRebuild is set, the settings
// step's timer 13579 rebuilds the storage list a second later. Without the
// flag it asks the user first (popup 1, then 0x18). GUI thread only.
#include "platform/gui/Dialog.h"

#include <QString>

#include <cstdint>

class CDlgStep2;

class CDlgStep3 : public CDialog {
  Q_OBJECT

 public:
  static constexpr UINT_PTR kTimerRefresh = 1005;
  static constexpr UINT_PTR kTimerAnimate = 1006;
  static constexpr UINT_PTR kTimerMeasure = 1007;

  // settings: the settings step that hosts this one.
  explicit CDlgStep3(CDlgStep2* settings);
  // Clears the download manager's pause requests.
  ~CDlgStep3() override;

  void OnBnClickedCancel();

  int m_bCloseQuiet = 0;            // close without asking (set by the frame)
  int m_bNoRebuild = 0;             // with m_bCloseQuiet: no storage rebuild
  std::int64_t m_nTotalMB = 0;
  QString m_strDoneMB;              // read back as a number by the pause button
  std::int64_t m_nDownloadDoneMB = 0;
  std::int64_t m_nCopyDoneMB = 0;
  std::int64_t m_nCopyTotalMB = 0;
  QString m_strCopyTotalMB;
  int m_nFrame = -1;                // spinner frame, -1 none
  int m_bResumed = 0;
  int m_nCopyBase = 0;
  int m_nCopyScaled = 0;

 protected:
  bool OnInitDialog() override;

 private:
  void KillTimers();
  void CloseStep();

  CDlgStep2* m_pSettings;
};
