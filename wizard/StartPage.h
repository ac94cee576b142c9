#pragma once
// CStartPage: what the two start pages (the member's vehicle page and the
// guest start page) share as hosts of the update wizard: the settings and
// finish steps they show inside themselves, the dim flag that lays the
// translucent overlay over the page while a modal window is open, the
// hard-disk-only flag of the settings step, the wait window of a card match
// and the two buttons that a cancelled start shows again.
//
// Pages are top-level windows without a parent, made with Create. GUI
// thread only.
#include "platform/gui/Dialog.h"

#include <cstdint>

class CDlgPopupLoading;
class CDlgStep2;
class CDlgStep4;

class CStartPage : public CDialog {
  Q_OBJECT

 public:
  explicit CStartPage(QWidget* parent = nullptr);
  ~CStartPage() override;

  // Shows a fresh settings step inside the page (an earlier one goes).
  void ShowSettingsPage();
  // Shows the finish step inside the page and lets the drive watcher scan
  // again.
  void ShowFinishPage();
  // Dims the page and shows the wait window over it / closes the wait
  // window, deletes it and undims.
  void ShowLoadingPopup();
  void CloseLoadingPopup();
  // Flips the dim flag and repaints.
  void ToggleDim();
  // Selects the frame's current product and goes on to the settings step.
  void SelectCurrentAndNext();
  // Destroys the steps shown inside the page.
  void DestroySteps();

  CDlgStep2* m_pDlgStep2 = nullptr;   // the settings step, or null
  CDlgStep4* m_pDlgStep4 = nullptr;   // the finish step, or null
  std::uint8_t m_bDim = 0;            // the overlay lies over the page
  int m_bHddOnly = 0;                 // the settings step lists only the hard disk
  QWidget* m_btnSetting = nullptr;    // settings button (control 3)
  QWidget* m_btnChangeMember = nullptr;  // change-member button (control 1078)
  CDlgPopupLoading* m_pLoading = nullptr;

 protected:
  bool OnInitDialog() override;
};
