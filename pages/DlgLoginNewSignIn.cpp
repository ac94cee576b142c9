// The sign-in of CDlgLogin_new: field checks, the member check on the
// worker, the answer taken into the frame, the vehicle-list test, the saved
// sign-in, the failure popups, the retry of a brand 3 account under brand
// 1 and the non-member sign-in with its welcome popup.
#include <QDir>
#include <QUrlQuery>

#include "frame/MainFrame.h"
#include "frame/MainFrameMessages.h"
#include "pages/DlgLoginNew.h"
#include "pages/SignInLinks.h"
#include "platform/Profile.h"
#include "server/MemberRegist.h"
#include "ui/DlgPopup.h"
#include "ui/EditCtrl.h"
#include "ui/OpenOrTell.h"
#include "ui/PngButton.h"
#include "ui/PopupFrame.h"
#include "ui/WaitSpinner.h"

#include <QLineEdit>

QDateTime SignInNow();  // DlgLoginNew.cpp

namespace {

// Compared with the frame's customer name after a successful check. A non-member answer skips the
// vehicle-list test.
const QString kGuestName = QStringLiteral("비회원");
// Holds the year, month and day before which the welcome popup stays hidden.
const QString kPopupTimeSection = QStringLiteral("USER/TRA_POPUP_TIME");
constexpr qint64 kHideSeconds = 604800;  // seven days

// Lists at least this long are the brand's whole catalogue: the member has
// no vehicle of his own registered.
int WholeListLength(const QString& brand) {
  // Example: a TV member with 48 or more products gets the not-registered popup, and one with 47
  // does not. Unknown brands return -1 and never trigger it.
  if (brand == u"OV") return 46;
  if (brand == u"TV") return 48;
  if (brand == u"CV") return 10;
  return -1;
}

}  // namespace

// Empty unless a test set it; StartCheck then uses the real server check.
MemberCheck& SignInMemberCheck() {
  static MemberCheck check;
  return check;
}

qint64 CDlgLogin_new::JoinPopupDaysLeft(int year, int month, int day, const QDateTime& now) {
  if (year == 0 || month == 0 || day == 0) return 0;
  // Out-of-range fields are refused before a QDate is built. 31 February passes this test and is
  // refused by isValid.
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
  const QDate date(year, month, day);
  if (!date.isValid()) return 0;
  // Example: now is 18:00 on the 1st and the date is the 3rd. That is 30 hours, or 108000 seconds,
  // giving 1 day. A date 12 hours ahead gives 0, and a past date gives 0 or less.
  const qint64 seconds = now.secsTo(date.startOfDay());
  return seconds / 86400;  // toward zero
}

// Runs a modal popup and returns its DoModal result. An empty message keeps the popup's own text,
// and the tick is read after the popup closes, only when asked for.
int CDlgLogin_new::RunPopup(int mode, const QString& message, bool* ticked) {
  CDlgPopup popup(this, mode);
  if (!message.isEmpty()) popup.SetMessage(message);
  const int answer = popup.DoModal();
  if (ticked != nullptr) *ticked = popup.IsOptionTicked();
  return answer;
}

void CDlgLogin_new::OpenUrl(const QUrl& url) {
  // Only valid http or https addresses with a host are opened. Anything else is dropped without a
  // word.
  if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty()) return;
  OpenUrlOrTell(this, url);
}

// Trimming removes whitespace around the server's text, and StrictMode refuses malformed input
// instead of correcting it.
void CDlgLogin_new::OpenAddress(const QString& text) {
  // The server's text opens only as a web address.
  OpenUrl(QUrl(text.trimmed(), QUrl::StrictMode));
}

void CDlgLogin_new::OnBnClickedLink(int id) {
  // The addresses are loaded from the popup frame's profile on each click. The find links follow
  // the checked tab, and each join link uses its own fixed brand.
  const SignInLinks links(PopupLinkSettings::Load(PopupFrame().Profile()));
  switch (id) {
    case kIdFindId: OpenUrl(links.FindId(m_strTab)); break;
    case kIdFindPw: OpenUrl(links.FindPassword(m_strTab)); break;
    case kIdJoinOV: OpenUrl(links.Join(QStringLiteral("OV"))); break;
    case kIdJoinTV: OpenUrl(links.Join(QStringLiteral("TV"))); break;
    case kIdJoinCV: OpenUrl(links.Join(QStringLiteral("CV"))); break;
    default: break;
  }
}

// ---- Starting a sign-in ----

void CDlgLogin_new::OnBnClickedLogin() { StartSignIn(); }

void CDlgLogin_new::StartSignIn() {
  // This guard stops a second start from the button, Enter, IDOK or the timer while a sign-in
  // runs. The flag is cleared only by EndSignIn.
  if (m_bLoginRunning != 0) return;
  m_bLoginRunning = 1;
  FlipBusy();

  // A brand tab signs in with the brand it shows; the non-member path has
  // set the frame's brand itself.
  if (m_bGuest == 0 && g_pMain != nullptr) g_pMain->m_strCompany = m_strBrand;
  // A member sign-in has just copied m_strBrand to the frame. A non-member one uses the frame's
  // company, which OnBnClickedNonMemberBrand set.
  const QString brand = g_pMain != nullptr ? g_pMain->m_strCompany : m_strBrand;
  const QString id = m_pEditId->m_edit->text();
  const QString password = m_pEditPw->m_edit->text();
  int mode = -1;
  // Example: an id without a password asks for the password, and both empty on a brand tab asks
  // for both. Both empty on the non-member tab sets no mode and leaves m_bLoginReady as it was;
  // OnBnClickedNonMemberBrand has set it to 1.
  if (!id.isEmpty() && !password.isEmpty()) {
    m_bLoginReady = 1;
  } else if (id.isEmpty() && !password.isEmpty()) {
    m_bLoginReady = 0;
    mode = POPUP_ENTER_ID;
  } else if (!id.isEmpty() && password.isEmpty()) {
    m_bLoginReady = 0;
    mode = POPUP_ENTER_PW;
  } else if (m_bGuest == 0) {
    m_bLoginReady = 0;
    mode = POPUP_ENTER_ID_PW;
  }
  if (mode >= 0) {
    // After an IDOK on a field popup, the frame's single slot takes the typed values with save and
    // auto off and is stored. The sign-in then ends without a check.
    if (RunPopup(mode) == IDOK && g_pMain != nullptr) {
      g_pMain->m_strUserId = id;
      g_pMain->m_strUserInfo = password;
      g_pMain->m_strCompany = brand;
      g_pMain->m_bSave = 0;
      g_pMain->m_bAuto = 0;
      g_pMain->RegSave();
    }
    EndSignIn(false);
    return;
  }
  if (m_bLoginReady == 0) {
    EndSignIn(false);
    return;
  }
  StartCheck(id, brand, password, false);
}

void CDlgLogin_new::StartCheck(QString id, QString brand, QString password, bool retry) {
  if (Ended()) {
    // The dialog has ended meanwhile (the program's end closed it under
    // one of its popups): no sign-in goes out.
    EndSignIn(false);
    return;
  }
  // The request is rebuilt and kept, so the answer handler and a retry reuse the same id and
  // password. The frame adds its product folder, extras and traffic settings.
  m_request = SignInRequest{};
  m_request.id = std::move(id);
  m_request.brand = std::move(brand);
  m_request.password = std::move(password);
  if (g_pMain != nullptr) {
    const MemberRefreshRequest frame = g_pMain->MakeMemberRequest(m_request.id, m_request.brand, m_request.password);
    m_request.productFolder = frame.productFolder;
    m_request.extras = frame.extras;
    m_request.reportTraffic = frame.reportTraffic;
    m_request.trafficConsent = frame.trafficConsent;
  }
  m_bRetrying = retry;
  // A check set through SetMemberCheck wins. Otherwise the server settings are loaded afresh for
  // each check.
  MemberCheck check = SignInMemberCheck() ? SignInMemberCheck() : ServerMemberCheck(ServerSettings::Load());
  m_worker = std::make_unique<MemberRefreshWorker>(std::move(check), m_request, GetSafeHwnd(), WM_SIGNIN_CHECKED, 0);
  // Closing the dialog never waits for the check.
  m_worker->LeaveOnDestroy();
  // Now that a worker exists, the close box is raised and the spinner is added over the overlay
  // that FlipBusy put up.
  KeepCloseReachable();
}

// ---- The member check's answer ----

bool CDlgLogin_new::TakeIntoFrame(SignInAnswer& answer) {
  CMainFrame* f = g_pMain;
  // Without a frame the answer's own ok flag decides. With a frame, the result of
  // ApplyMemberRefresh decides.
  if (f == nullptr) return answer.ok;
  // The frame takes the answer as its own member refresh does.
  MemberRefreshRequest request = f->MakeMemberRequest(m_request.id, m_request.brand, m_request.password);
  return f->ApplyMemberRefresh(request, answer) != FALSE;
}

void CDlgLogin_new::OnMemberChecked() {
  // Ignores a message when no worker is running, for example after a cancel or after the answer
  // was taken, or when the worker is not yet done.
  if (!m_worker || !m_worker->Done()) return;
  SignInAnswer answer = m_worker->Take();
  // The worker is dropped before any popup runs, so a repeated message during a popup's modal loop
  // finds nothing.
  m_worker.reset();
  delete m_pCheckWait;
  const bool ok = TakeIntoFrame(answer);
  const QString brand = m_request.brand;

  if (m_bRetrying) {
    m_bRetrying = false;
    if (ok) {
      EndSignIn(FinishSuccess(true));
      return;
    }
    // The retry failed: the account is wrong as the first answer said.
    if (g_pMain != nullptr) g_pMain->m_nLoginResult = 400;
    ShowFailure(m_strBrand);
    EndSignIn(false);
    return;
  }
  if (ok) {
    EndSignIn(FinishSuccess(false));
    return;
  }
  const int result = g_pMain != nullptr ? g_pMain->m_nLoginResult : answer.result;
  // Example: a check on the CV tab that returns 400 is sent again once as OV with the same id and
  // password. m_bRetrying marks the second answer, and a second failure shows the wrong-account
  // popup. The overlay stays up across both checks because EndSignIn is not called in between.
  if (result == 400 && m_strBrand.compare(QLatin1String("CV"), Qt::CaseInsensitive) == 0) {
    StartCheck(m_request.id, QStringLiteral("OV"), m_request.password, true);
    return;
  }
  ShowFailure(brand);
  EndSignIn(false);
}

// Needs a frame, which FinishSuccess checks first. All three frame slots are written from the
// dialog's copies, then the signed-in brand's slot is overwritten with the request and the boxes
// as ticked now. After a retry the brand is OV, so the OV slot gets the id typed on the CV tab.
void CDlgLogin_new::SaveMemberSlots(const QString& brand) {
  CMainFrame* f = g_pMain;
  const QString id = m_request.id;
  const QString pw = m_request.password;
  const int save = m_btnSaveId->m_bChecked ? 1 : 0;
  const int autoOn = m_btnAutoLogin->m_bChecked ? 1 : 0;
  f->m_strIdOV = m_strIdOV, f->m_strInfoOV = m_strPwOV, f->m_bSaveOV = m_bSaveOV, f->m_bAutoOV = m_bAutoOV;
  f->m_strIdTV = m_strIdTV, f->m_strInfoTV = m_strPwTV, f->m_bSaveTV = m_bSaveTV, f->m_bAutoTV = m_bAutoTV;
  f->m_strIdCV = m_strIdCV, f->m_strInfoCV = m_strPwCV, f->m_bSaveCV = m_bSaveCV, f->m_bAutoCV = m_bAutoCV;
  if (brand == u"OV") {
    f->m_strIdOV = id, f->m_strInfoOV = pw, f->m_bSaveOV = save, f->m_bAutoOV = autoOn;
  } else if (brand == u"TV") {
    f->m_strIdTV = id, f->m_strInfoTV = pw, f->m_bSaveTV = save, f->m_bAutoTV = autoOn;
  } else {
    f->m_strIdCV = id, f->m_strInfoCV = pw, f->m_bSaveCV = save, f->m_bAutoCV = autoOn;
  }
}

bool CDlgLogin_new::FinishSuccess(bool retry) {
  CMainFrame* f = g_pMain;
  if (f == nullptr) return true;
  const QString brand = m_request.brand;
  const int count = static_cast<int>(f->m_listProduct.size());
  if (f->m_strCustomerName != kGuestName) {
    // A retry always tests against the OV length of 46, the brand it ran under. Example: a CV
    // member with 10 products sees the not-registered popup.
    const int whole = retry ? 46 : WholeListLength(brand);
    if (whole > 0 && count >= whole) {
      const int answer = RunPopup(POPUP_VEHICLE_NOT_REGISTERED);
      // Only a first-try TV sign-in answered with IDOK opens the Brand2MyCar address and returns
      // false; EndSignIn then does not end the dialog. Every other answer goes on to finish.
      if (!retry && brand == u"TV" && answer == IDOK) {
        OpenUrl(SignInLinks(PopupLinkSettings::Load(PopupFrame().Profile())).Brand2MyCar());
        return false;
      }
    }
  }
  // A member's id, password and slots are stored. A non-member's first try writes only the company
  // to the profile, and a non-member retry stores nothing here.
  if (m_bGuest == 0) {
    f->m_strUserId = m_request.id;
    f->m_strUserInfo = m_request.password;
    SaveMemberSlots(brand);
    f->m_strCompany = brand;
    f->RegSave();
  } else if (!retry) {
    f->m_strCompany = brand;
    f->m_strCompanyCur = brand;
    CProfile profile;
    profile.WriteString(QStringLiteral("USER"), QStringLiteral("Company"), brand);
    profile.Sync();
  }
  f->RegLoad();
  // The profile's single slot stays signed out, so the reload empties the
  // frame's member id; the member who just signed in is still the current
  // one (the job reports its downloads under that id).
  if (m_bGuest == 0) {
    f->m_strUserId = m_request.id;
    f->m_strUserInfo = m_request.password;
  }
  return true;
}

void CDlgLogin_new::ShowFailure(const QString& brand) {
  CMainFrame* f = g_pMain;
  const int result = f != nullptr ? f->m_nLoginResult : 0;
  const QString message = f != nullptr ? f->m_strLoginMessage : QString();
  // Tested in this order: 400 or 401, the no-reply messages, 500, 700/900/901, 402, 903, 904, then
  // anything else. A code after 401 that comes with a no-reply message therefore shows the
  // no-reply popup.
  if (result == 400 || result == 401) {
    RunPopup(POPUP_LOGIN_WRONG);
    if (f != nullptr) f->m_strLoginMessage = QStringLiteral("아이디 또는 비밀번호 오류입니다.");
  } else if (message == kMsgNoReply || message == kMsgNoResult0) {
    RunPopup(POPUP_NO_LOGIN_REPLY);
  } else if (result == 500) {
    RunPopup(POPUP_CHECK_EMAIL_ID);
  } else if (result == 700 || result == 900 || result == 901) {
    RunPopup(POPUP_SERVER_MESSAGE,
             message.isEmpty() ? QStringLiteral("알 수 없는 오류 입니다.\n\nErrorCode : %1").arg(result) : message);
  } else if (result == 402) {
    RunPopup(POPUP_PW_ERROR_LIMIT);
  } else if (result == 903) {
    // The server's message is opened only after IDOK, and only if it parses as an http or https
    // address.
    if (RunPopup(POPUP_DORMANT_ACCOUNT) == IDOK) OpenAddress(message);
  } else if (result == 904) {
    // A brand outside OV, TV and CV gets no popup for 904.
    const int mode = brand == u"OV"   ? POPUP_ACCOUNT_MOVED_OV
                     : brand == u"TV" ? POPUP_ACCOUNT_MOVED_TV
                     : brand == u"CV" ? POPUP_ACCOUNT_MOVED_CV
                                      : -1;
    if (mode >= 0 && RunPopup(mode) == IDOK) OpenAddress(message);
  } else {
    RunPopup(POPUP_SERVER_MESSAGE, QStringLiteral("알 수 없는 오류 입니다."));
  }
  // After any failure the general save flag is cleared in the frame.
  if (f != nullptr) f->m_bSave = 0;
}

void CDlgLogin_new::EndSignIn(bool done) {
  m_bLoginRunning = 0;
  FlipBusy();
  // The done message is posted rather than handled here, so WindowProc ends the dialog after the
  // current handler returns.
  if (done) PostMessage(WM_LOGIN_DONE, 0, 0);
}

// ---- The non-member sign-in ----

void CDlgLogin_new::OnBnClickedNonMemberBrand(const QString& brand) {
  if (m_bLoginRunning != 0) return;
  m_strBrand = brand;
  if (g_pMain != nullptr) {
    g_pMain->m_strCompany = brand;
    g_pMain->m_strCompanyCur = brand;
  }
  CProfile profile;
  const QDateTime now = SignInNow();
  // Profile values that are missing read as 0, which JoinPopupDaysLeft turns into 0 days. The
  // welcome popup therefore shows on first use.
  const qint64 days = JoinPopupDaysLeft(profile.GetInt(kPopupTimeSection, QStringLiteral("YEAR"), 0),
                                        profile.GetInt(kPopupTimeSection, QStringLiteral("MON"), 0),
                                        profile.GetInt(kPopupTimeSection, QStringLiteral("DAY"), 0), now);
  if (days <= 0) {
    FlipBusy();
    bool ticked = false;
    const int answer = RunPopup(POPUP_JOIN_SUGGEST, {}, &ticked);
    FlipBusy();
    // Ticking hides the popup for seven days; not ticking stores today's date, which gives 0 or
    // less next time. Example: ticked at 10:00 on the 1st, the 8th is stored, and a click at 10:00
    // on the 2nd gets 5 days (5 days 14 hours, rounded toward zero).
    const QDate until = now.addSecs(ticked ? kHideSeconds : 0).date();
    profile.WriteInt(kPopupTimeSection, QStringLiteral("YEAR"), until.isValid() ? until.year() : 0);
    profile.WriteInt(kPopupTimeSection, QStringLiteral("MON"), until.isValid() ? until.month() : 0);
    profile.WriteInt(kPopupTimeSection, QStringLiteral("DAY"), until.isValid() ? until.day() : 0);
    profile.Sync();
    // IDOK opens the non-member join page and skips the sign-in; the running flag was never set.
    if (answer == IDOK) {
      OpenUrl(SignInLinks(PopupLinkSettings::Load(PopupFrame().Profile())).GuestJoin(brand));
      return;
    }
  }
  // Both edits are emptied, so StartSignIn sends the check with an empty id and password under the
  // chosen brand.
  m_pEditId->SetText(QString());
  m_pEditPw->SetText(QString());
  m_strBrand = brand;
  if (g_pMain != nullptr) g_pMain->m_strCompany = brand;
  m_bLoginReady = 1;
  m_btnSaveId->SetCheck(FALSE);
  m_btnAutoLogin->SetCheck(FALSE);
  m_btnSaveId->update();
  m_btnAutoLogin->update();
  StartSignIn();
}
