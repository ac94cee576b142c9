#pragma once
// CDlgLogin_new: the sign-in dialog, built with (parent or none, change of
// member) and run modally. DoModal returns IDOK after a completed sign-in
// (WM_LOGIN_DONE, which also sets the frame's m_bLoginDone) and IDCANCEL
// after Cancel.
//
// Face: three brand tabs ("CV", "TV", "OV") and the non-member tab on the
// left; a brand tab shows the brand's logo, the id and password edits, the
// sign-in button, the save and automatic sign-in boxes, the find links and
// the brand's join link; the non-member tab shows the three non-member
// brand buttons. Each brand keeps its own saved id, password and boxes
// (copies of the frame's values); typed values survive tab switches.
//
// Threads: everything here runs on the user-interface thread except the
// member check, which runs on the frame's member-check worker
// (MemberRefreshWorker, app/MemberRefresh.h) that never touches a widget or
// the frame. The worker posts WM_SIGNIN_CHECKED
// (0, 0) to the dialog when its answer is ready; the dialog then takes the
// answer into the frame and does the list test, the popups, the saved
// values and the profile on its own thread. One sign-in runs at a time: a
// start while one runs (button, Enter, IDOK, timer 4000) does nothing.
//
// Outside world: web pages open through OpenUrlOrTell (ui/OpenOrTell.h;
// http and https only), the profile is PopupFrame().Profile(); tests
// replace the popup frame, the member check (SetMemberCheck) and the clock
// (SetClock).
#include "app/MemberRefresh.h"
#include "platform/gui/Dialog.h"

#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QPointer>

#include <functional>
#include <memory>
#include <utility>

class CEditCtrl;
class CPngButton;
class CPopupOpaqueWnd;
class CWaitSpinner;
class CMainFrame;

// Posted by the sign-in worker to the dialog when the member check is done.
constexpr UINT WM_SIGNIN_CHECKED = WM_USER + 7778;

// The sign-in check is the frame's member refresh run from the dialog: the
// same request, answer and check, so the frame takes the answer as its own.
using SignInRequest = MemberRefreshRequest;
using SignInAnswer = MemberRefreshAnswer;
using MemberCheck = MemberFetcher;
// The real check: the member server of these settings.
inline MemberCheck ServerMemberCheck(ServerSettings settings) { return ServerMemberFetcher(std::move(settings)); }

class CDlgLogin_new : public CDialog {
  Q_OBJECT

 public:
  // Control ids.
  enum : int {
    kIdTabOV = 1066,
    kIdTabTV = 1067,
    kIdTabCV = 1171,
    kIdTabGuest = 1068,
    kIdEditId = 1015,
    kIdEditPw = 1016,
    kIdLogin = 1017,
    kIdSave = 11,
    kIdAuto = 12,
    kIdFindId = 1072,
    kIdFindPw = 1073,
    kIdJoinOV = 1074,
    kIdJoinTV = 1075,
    kIdJoinCV = 1172,
    kIdGuestOV = 1102,
    kIdGuestTV = 1103,
    kIdGuestCV = 1173,
    kIdStartGuide = 1110,
    kIdClose = 2,
  };
  static constexpr UINT_PTR kAutoLoginTimer = 4000;

  CDlgLogin_new(QWidget* parent, BOOL changeMember);
  ~CDlgLogin_new() override;

  // The member check the sign-in runs on its worker; empty restores the
  // real one (the member server of the saved server settings).
  static void SetMemberCheck(MemberCheck check);
  // The clock of the non-member welcome popup's date rule; empty restores
  // the system clock.
  static void SetClock(std::function<QDateTime()> clock);

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL ChangeMember() const { return m_bRelogin; }

  // ---- What tests and the frame read ----
  const QString& Brand() const { return m_strBrand; }
  bool GuestTab() const { return m_bGuest != 0; }
  bool Busy() const { return m_bBusy != 0; }
  bool SignInRunning() const { return m_bLoginRunning != 0; }
  // The brand whose tab is checked ("OV", "TV", "CV"), "" for the non-member tab.
  QString CheckedTab() const;
  CEditCtrl* IdEdit() const { return m_pEditId; }
  CEditCtrl* PasswordEdit() const { return m_pEditPw; }

  // The button and tab handlers (also reached through WM_COMMAND).
  void OnBnClickedTab(const QString& brand);  // "" = the non-member tab
  void OnBnClickedSave();
  void OnBnClickedAuto();
  void OnBnClickedLogin();
  void OnBnClickedNonMemberBrand(const QString& brand);
  void OnBnClickedLink(int id);

  // The day count of the welcome popup's hiding date: whole days (toward
  // zero) from now to the local midnight that starts year-month-day; 0
  // when any field is 0 or the date is not in the calendar.
  static qint64 JoinPopupDaysLeft(int year, int month, int day, const QDateTime& now);

 protected:
  bool OnInitDialog() override;
  void OnCancel() override;
  // Ends with IDCANCEL; a member check in flight is stopped, not waited for.
  void EndWithCancel();
  // The close box above the dimming while a member check runs, and the
  // loading animation on it.
  void KeepCloseReachable();
  void OnOK() override;
  void paintEvent(QPaintEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  CPngButton* MakeButton(int id, UINT image, int frames, int x, int y);
  void LoadUsers();
  void SelectBrandTab(const QString& left, const QString& next);
  void StashInto(const QString& brand);
  void ShowFromCopies(const QString& brand);
  void UpdateControls();
  void FlipBusy();
  QString TabBrandBeingLeft(const QString& clicked) const;

  // The sign-in (DlgLoginNewSignIn.cpp).
  void StartSignIn();
  void StartCheck(QString id, QString brand, QString password, bool retry);
  void OnMemberChecked();
  bool TakeIntoFrame(SignInAnswer& answer);
  bool FinishSuccess(bool retry);
  void ShowFailure(const QString& brand);
  void EndSignIn(bool done);
  void SaveMemberSlots(const QString& brand);
  int RunPopup(int mode, const QString& message = {}, bool* ticked = nullptr);
  void OpenAddress(const QString& text);
  void OpenUrl(const QUrl& url);

  // Images and fonts.
  QImage m_pImgBackground;
  QImage m_pImgLogoOV, m_pImgLogoTV, m_pImgLogoCV;
  QImage m_pImgSeparator;
  QFont m_pFont12, m_pFont13;

  CPngButton* m_btnTabOV = nullptr;
  CPngButton* m_btnTabTV = nullptr;
  CPngButton* m_btnTabCV = nullptr;
  CPngButton* m_btnTabGuest = nullptr;
  CPngButton* m_btnLogin = nullptr;
  CPngButton* m_btnSaveId = nullptr;
  CPngButton* m_btnAutoLogin = nullptr;
  CPngButton* m_btnGuestOV = nullptr;
  CPngButton* m_btnGuestTV = nullptr;
  CPngButton* m_btnGuestCV = nullptr;
  CPngButton* m_btnFindId = nullptr;
  CPngButton* m_btnFindPw = nullptr;
  CPngButton* m_btnJoinTV = nullptr;
  CPngButton* m_btnJoinOV = nullptr;
  CPngButton* m_btnJoinCV = nullptr;
  CPngButton* m_btnClose = nullptr;
  CPngButton* m_btnStartGuide = nullptr;
  CEditCtrl* m_pEditId = nullptr;
  CEditCtrl* m_pEditPw = nullptr;
  CPopupOpaqueWnd* m_pOverlay = nullptr;
  QPointer<CWaitSpinner> m_pCheckWait;  // on the overlay while the member check runs

  int m_bGuest = 0;
  int m_bRelogin = 0;
  int m_bBusy = 0;
  int m_bLoginRunning = 0;
  QString m_strBrand = QStringLiteral("CV");
  QString m_strTab = QStringLiteral("CV");  // the checked tab's brand, "" for the non-member tab
  int m_bLoginReady = 0;
  QString m_strIdOV, m_strIdTV, m_strIdCV;
  QString m_strPwOV, m_strPwTV, m_strPwCV;
  int m_bSaveOV = 0, m_bSaveTV = 0, m_bSaveCV = 0;
  int m_bAutoOV = 0, m_bAutoTV = 0, m_bAutoCV = 0;

  // The running member check and what it was asked.
  std::unique_ptr<MemberRefreshWorker> m_worker;
  SignInRequest m_request;
  bool m_bRetrying = false;
};
