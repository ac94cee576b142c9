#pragma once
// CStartPage: what the two start pages (the member's vehicle page and the
// guest start page) share as hosts of the update wizard: the settings and
// finish steps they show inside themselves, the dim flag that lays the
// translucent overlay over the page while a modal window is open, the
// hard-disk-only flag of the settings step, the wait window of a card match
// and the two buttons that a cancelled start shows again.
//
// The wizard steps find their host as their parent (CDlgStep2, CDlgStep4)
// or their parent's parent (CDlgStep3); a host page overrides the virtual
// functions below where it has more to do than the defaults.
//
// Pages are top-level windows without a parent, made with Create: normal,
// frameless windows (not dialogs), so the desktop's taskbar and window list
// show them and bring a minimised page back. GUI thread only.
#include <QPointer>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>

#include "platform/gui/Dialog.h"
#include "wizard/StartPageButtons.h"

class CDlgPopupLoading;
class CPopupOpaqueWnd;
class CDlgStep2;
class CDlgStep4;

class CPngButton;
class QImage;
class QPainter;

class CStartPage : public CDialog {
  Q_OBJECT

 public:
  // The ids of the buttons both pages have.
  enum : int {
    kIdClose = 2,
    kIdSettings = 3,
    kIdMinimize = 4,
    kIdStartGuide = 1058,
    kIdRelogin = 1078,
  };

  explicit CStartPage(QWidget* parent = nullptr);
  ~CStartPage() override;

  // Shows a fresh settings step inside the page (an earlier one goes).
  void ShowSettingsPage();
  // Shows the finish step over the settings step (which stays, hidden), lets
  // the drive watcher scan again, shows the system-update guide that the
  // unit needs (if any) and then the download-done notice.
  void ShowFinishPage();
  // Dims the page and shows the wait window over it / closes the wait
  // window, deletes it and undims (each flips the dim flag once).
  virtual void ShowLoadingPopup();
  virtual void CloseLoadingPopup();
  // The settings button: the page dims, the drive watcher pauses while the
  // settings dialog is up, then both come back (unless the page is gone).
  void OnBnClickedSettings();
  // ---- The host side of the wizard steps ----
  // Flips the dim flag: while it is set a translucent overlay covers the
  // page (every modal window over the page is bracketed by two flips).
  virtual void ToggleDim();
  // The chosen vehicle's map goes to the hard disk only: the settings step
  // lists no drive.
  virtual bool HardDiskOnly() const { return m_bHddOnly != 0; }
  // Shows or hides the page's settings and change-member buttons (controls
  // 3 and 1078), which a running job hides.
  virtual void ShowJobButtons(bool show);
  // Called before the settings step paints (the page's picture window).
  virtual void BeforeSettingsPaint() {}
  // The settings step's Back: the page returns to its start state. The step
  // goes right after; Relogin(FALSE) follows from the event loop.
  virtual void OnSettingsBack() {}
  // Reloads the page's member data and lists.
  virtual void Relogin(BOOL /*reloadMember*/) {}
  // The change of member: the page dims, the drive watcher pauses and the
  // sign-in dialog runs over the page. Cancelled, the watcher and the dim
  // come back. Signed in, showMember lets the page show the new member,
  // then the watcher and the dim come back and the frame shows the first
  // page again: this page, or the other start page in its place (this one
  // is then ended later). kGone: the page went while the dialog was up, and
  // nothing more is done. Without a frame nothing is asked (kCancelled).
  enum class SignInOutcome { kGone, kCancelled, kReloaded, kReloadFailed };
  SignInOutcome SignInAgain(const std::function<void()>& showMember);
  // The finish step's Home: list selections and choice flags cleared
  // before the page is built anew.
  virtual void ClearChoices() {}
  // The frame's page id of this page (5 the vehicle page, 22 the guest
  // page): Home builds a new page of it.
  virtual int PageId() const { return 5; }
  // The settings step asks to go: the pointer is cleared and the step
  // deleted once control is back in the event loop.
  void ForgetSettingsStep();
  // Selects the frame's current product and goes on to the settings step.
  virtual void SelectCurrentAndNext();
  // Destroys the steps shown inside the page.
  void DestroySteps();

  CDlgStep2* m_pDlgStep2 = nullptr;   // the settings step, or null
  CDlgStep4* m_pDlgStep4 = nullptr;   // the finish step, or null
  std::uint8_t m_bDim = 0;            // the overlay lies over the page
  int m_bHddOnly = 0;                 // the settings step lists only the hard disk
  QWidget* m_btnSetting = nullptr;    // settings button (control 3)
  QWidget* m_btnChangeMember = nullptr;  // change-member button (control 1078)
  CDlgPopupLoading* m_pLoading = nullptr;
  // The title strip's buttons (MakeTitleButtons), or null.
  CPngButton* m_btnMinimize = nullptr;
  CPngButton* m_btnSettings = nullptr;
  CPngButton* m_btnClose = nullptr;
  CPngButton* m_btnStartGuide = nullptr;
  CPngButton* m_btnRelogin = nullptr;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;      // Enter does nothing on a start page
  void OnCancel() override;  // the program's quit request, which the frame asks about
  // The buttons both pages have (close, minimize, start guide, settings,
  // change member) and the page's timers; the rest goes to the dialog.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // A click on one of the page's own buttons (its id); false when the id is
  // not the page's.
  virtual bool OnPageButton(int /*id*/) { return false; }
  virtual void OnTimer(UINT_PTR /*id*/) {}
  // WM_LIST_REFRESH of one of the page's lists (its tag).
  virtual void OnListRefresh(WPARAM /*tag*/) {}
  virtual void OnBnClickedStartGuide() {}
  void OnBnClickedRelogin() { Relogin(TRUE); }
  // The title strip's buttons (change member, settings, start guide,
  // minimize, close) for the brand; they are what the frame shows again
  // after a cancelled start (settings, change member).
  void MakeTitleButtons(const QString& brand);
  // Each button takes its picture for the brand and its place; a missing
  // button is passed over.
  static void ApplyButtonSkins(std::initializer_list<std::pair<CPngButton*, const start_page::BrandButton*>> buttons,
                               const QString& brand);
  // The page's white ground, its background picture and the header picture
  // under the title strip.
  static void PaintGround(QPainter& p, const QWidget& page, const QImage& background, const QImage& header);
  // The vehicle listed as `listed` becomes the frame's product, unless a
  // card matched one already. False when that product is not offered yet:
  // the user has been told, nothing goes on.
  bool TakeListedProduct(const QString& listed);
  // A skinned button of the page at (x, y), shown; frames: the pictures in
  // its image strip; a checkable one keeps its pressed picture.
  CPngButton* MakeButton(int id, UINT image, int x, int y, int frames = 4, bool checkable = false);
  // The overlay follows m_bDim.
  void SyncDim();

  QPointer<CPopupOpaqueWnd> m_pOverlay;
};
