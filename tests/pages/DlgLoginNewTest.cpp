// The sign-in dialog against the reference member server: members, guests,
// every result code's popup, the brand 3 retry, the vehicle-list test, the
// welcome popup's seven days, automatic sign-in, the field checks, tabs and
// boxes, and a dialog that stays responsive while the server holds its reply.
#include "SignInTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTest>
#include <QLineEdit>
#include <QUrlQuery>

#include "frame/MainFrameMessages.h"
#include "app/ProfileValues.h"
#include "platform/Profile.h"
#include "testing/TestFiles.h"
#include "ui/EditCtrl.h"
#include "ui/PopupOpaqueWnd.h"
#include "ui/WaitSpinner.h"

namespace {

using signintest::PumpUntil;
using signintest::SignInBench;

// Returns a function-local static empty member when no member of that brand exists, so the
// reference stays valid after the call.
const SampleMember& MemberOf(const SampleCatalog& catalog, const QString& brand) {
  for (const SampleMember& m : catalog.Members())
    if (m.brand == brand) return m;
  static SampleMember none;
  return none;
}

// A scripted check that answers with n vehicles.
MemberCheck ListOf(int n, const QString& name = QStringLiteral("홍길동")) {
  // Captures n and name by value, so the check stays valid after ListOf returns. It answers result
  // 200 with n default-built vehicle entries.
  return [n, name](const SignInRequest&, std::atomic<int>&) {
    SignInAnswer answer;
    answer.ok = true;
    answer.result = 200;
    answer.memberName = name;
    for (int i = 0; i < n; ++i) answer.list.emplace_back();
    return answer;
  };
}

class DlgLoginNewTest : public SignInBench {};

TEST_F(DlgLoginNewTest, MemberSignsInSavesHisBrandSlotAndEndsTheDialog) {
  StartServer();
  const SampleMember& m = MemberOf(m_catalog, QStringLiteral("CV"));
  auto d = Open();
  EXPECT_EQ(d->CheckedTab(), QStringLiteral("CV"));
  Type(*d, m.id, m.password);
  // Ticking automatic sign-in also turns saving on, which is checked below through m_bSaveCV.
  static_cast<CPngButton*>(GetDlgItem(d.get(), CDlgLogin_new::kIdAuto))->click();
  ASSERT_TRUE(SignIn(*d));
  EXPECT_TRUE(asked.empty());
  // Sign-in ends the dialog through its modal result, not synchronously, so the test pumps until
  // it reads IDOK.
  ASSERT_TRUE(PumpUntil([&] { return d->ModalResult() == IDOK; }));
  EXPECT_EQ(frame->m_bLoginDone, 1);
  EXPECT_EQ(frame->m_listProduct.size(), static_cast<size_t>(m.units.size()));
  EXPECT_EQ(frame->m_strCustomerName, m.name);
  EXPECT_EQ(frame->m_strCompany, QStringLiteral("CV"));
  EXPECT_EQ(frame->m_strIdCV, m.id);
  EXPECT_EQ(frame->m_strInfoCV, m.password);
  EXPECT_EQ(frame->m_bAutoCV, 1);
  EXPECT_EQ(frame->m_bSaveCV, 1);  // automatic sign-in turned saving on
  // The member is the frame's current one; the profile's single slot stays signed out.
  EXPECT_EQ(frame->m_strUserId, m.id);
  // The profile's brand-independent ID key stays empty while ID_CV holds the id. INFO_CV is stored
  // in a form that does not contain the plain password.
  const CProfile stored;
  EXPECT_TRUE(stored.GetString("USER", "ID").isEmpty());
  EXPECT_EQ(stored.GetString("USER", "ID_CV"), m.id);
  EXPECT_FALSE(stored.GetString("USER", "INFO_CV").contains(m.password));  // kept protected
  EXPECT_FALSE(d->Busy());
}

TEST_F(DlgLoginNewTest, EveryResultCodeShowsItsPopup) {
  StartServer();
  struct Case {
    QString brand;
    int code;
    QString message;
    int mode;
    // An empty line means the popup text is not checked; an empty opened means no address may be
    // opened.
    QString line;  // a line the popup shows ("" = not checked)
    bool ok;       // OK pressed
    QString opened;
  };
  const QString release = QStringLiteral("https://release.example.com/wake?u=1");
  // Codes map to popups by value, and the 904 popup also depends on the brand. For 903 and 904 the
  // server's message is an address that opens only when OK is pressed and it is a web address: the
  // file and script addresses open nothing even with OK. Code 700 with no text shows a fixed line,
  // and the unknown code 123 shows a generic line that ignores the server's text.
  const Case cases[] = {
      {"OV", 400, "x", POPUP_LOGIN_WRONG, "", false, ""},
      {"TV", 401, "x", POPUP_LOGIN_WRONG, "", false, ""},
      {"OV", 402, "x", POPUP_PW_ERROR_LIMIT, "", false, ""},
      {"OV", 500, "x", POPUP_CHECK_EMAIL_ID, "", false, ""},
      {"OV", 700, "", POPUP_SERVER_MESSAGE, "로그인 결과 값이 없습니다. [1]", false, ""},
      {"TV", 900, "서버 점검 중입니다.", POPUP_SERVER_MESSAGE, "서버 점검 중입니다.", false, ""},
      {"OV", 901, "잠시 후 다시 시도하세요.", POPUP_SERVER_MESSAGE, "잠시 후 다시 시도하세요.", false, ""},
      {"OV", 903, release, POPUP_DORMANT_ACCOUNT, "", true, release},
      {"OV", 903, "file:///etc/passwd", POPUP_DORMANT_ACCOUNT, "", true, ""},
      {"OV", 904, release, POPUP_ACCOUNT_MOVED_OV, "", true, release},
      {"TV", 904, release, POPUP_ACCOUNT_MOVED_TV, "", true, release},
      {"CV", 904, "javascript:alert(1)", POPUP_ACCOUNT_MOVED_CV, "", true, ""},
      {"CV", 904, release, POPUP_ACCOUNT_MOVED_CV, "", false, ""},
      {"OV", 123, "무엇", POPUP_SERVER_MESSAGE, "알 수 없는 오류 입니다.", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(c.brand).arg(c.code).arg(c.message).toStdString());
    asked.clear();
    m_popupFrame->openedUrls.clear();
    answers.clear();
    // Only the case's own popup is answered OK; answers is cleared first, so no earlier case's
    // answer carries over.
    if (c.ok) answers[c.mode] = IDOK;
    Script(c.brand, c.code, c.message);
    // Preset to 1 so each case shows that a failed sign-in clears the save flag.
    frame->m_bSave = 1;
    auto d = Open(TRUE);
    d->OnBnClickedTab(c.brand);
    Type(*d, QStringLiteral("someone"), QStringLiteral("secret"));
    ASSERT_TRUE(SignIn(*d));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].mode, c.mode);
    if (!c.line.isEmpty()) {
      EXPECT_TRUE(asked[0].lines.join(u'\n').contains(c.line)) << asked[0].lines.join(u'|').toStdString();
    }
    EXPECT_EQ(m_popupFrame->openedUrls.size(), c.opened.isEmpty() ? 0 : 1);
    if (!c.opened.isEmpty() && !m_popupFrame->openedUrls.isEmpty()) {
      EXPECT_EQ(m_popupFrame->openedUrls[0].toString(), c.opened);
    }
    EXPECT_EQ(frame->m_bSave, 0);
    EXPECT_EQ(frame->m_bLoginDone, 0);
    EXPECT_FALSE(d->Busy());
    // A failed sign-in leaves the typed fields in place for another try.
    EXPECT_EQ(d->IdEdit()->m_edit->text(), QStringLiteral("someone"));  // fields stay as typed
  }
}

TEST_F(DlgLoginNewTest, WrongPasswordAndMissingRepliesSayWhatWentWrong) {
  StartServer();
  // The wrong-password code: the popup, then the frame's message.
  Script(QStringLiteral("OV"), 401, QStringLiteral("비밀번호 불일치"));
  auto d = Open(TRUE);
  d->OnBnClickedTab(QStringLiteral("OV"));
  Type(*d, MemberOf(m_catalog, "OV").id, QStringLiteral("wrong"));
  ASSERT_TRUE(SignIn(*d));
  EXPECT_EQ(Modes(), std::vector<int>{POPUP_LOGIN_WRONG});
  // Besides the popup, the wrong-password code leaves its own message on the frame.
  EXPECT_EQ(frame->m_strLoginMessage, QStringLiteral("아이디 또는 비밀번호 오류입니다."));

  // A reply without its result field is no reply.
  asked.clear();
  d->OnBnClickedTab(QStringLiteral("TV"));
  Type(*d, QStringLiteral("a"), QStringLiteral("b"));
  // Replaces the server check with one that returns no result and the no-result message text,
  // which counts as no reply at all.
  CDlgLogin_new::SetMemberCheck([](const SignInRequest&, std::atomic<int>&) {
    SignInAnswer a;
    a.message = kMsgNoResult0;
    return a;
  });
  ASSERT_TRUE(SignIn(*d));
  EXPECT_EQ(Modes(), std::vector<int>{POPUP_NO_LOGIN_REPLY});

  // A server error without a text of its own: the code is shown.
  asked.clear();
  // A result of 700 with no message: the popup falls back to showing the code itself.
  CDlgLogin_new::SetMemberCheck([](const SignInRequest&, std::atomic<int>&) {
    SignInAnswer a;
    a.result = 700;
    return a;
  });
  ASSERT_TRUE(SignIn(*d));
  ASSERT_EQ(Modes(), std::vector<int>{POPUP_SERVER_MESSAGE});
  EXPECT_TRUE(asked[0].lines.join(u'\n').contains(QStringLiteral("ErrorCode : 700"))) << asked[0].lines.join(u'|').toStdString();

  // No network: nothing listens where the member server should be.
  asked.clear();
  ServerSettings nowhere = settings;
  // Points the member check at the local host where nothing answers. The failed request shows the
  // no-reply popup and stores -1 as the login result.
  nowhere.memberServer = QStringLiteral("127.0.0.1;444=1");
  CDlgLogin_new::SetMemberCheck(ServerMemberCheck(nowhere));
  ASSERT_TRUE(SignIn(*d));
  EXPECT_EQ(Modes(), std::vector<int>{POPUP_NO_LOGIN_REPLY});
  EXPECT_EQ(frame->m_nLoginResult, -1);
}

TEST_F(DlgLoginNewTest, BrandThreeAccountRefusedIsRetriedAsBrandOne) {
  StartServer();
  const SampleMember& m = MemberOf(m_catalog, QStringLiteral("OV"));
  // The brand 3 (CV) check is scripted to refuse with 400. The dialog then retries the same
  // credentials as OV, where this member exists, and the dialog ends with the OV slot filled and
  // the CV slot empty.
  Script(QStringLiteral("CV"), 400, QStringLiteral("없는 회원"));
  auto d = Open();
  d->OnBnClickedTab(QStringLiteral("CV"));
  Type(*d, m.id, m.password);
  static_cast<CPngButton*>(GetDlgItem(d.get(), CDlgLogin_new::kIdSave))->click();
  ASSERT_TRUE(SignIn(*d));
  EXPECT_TRUE(asked.empty());
  ASSERT_TRUE(PumpUntil([&] { return d->ModalResult() == IDOK; }));
  EXPECT_EQ(frame->m_strCompany, QStringLiteral("OV"));
  EXPECT_EQ(frame->m_strIdOV, m.id);
  EXPECT_EQ(frame->m_bSaveOV, 1);
  EXPECT_TRUE(frame->m_strIdCV.isEmpty());
  QStringList brands;
  // D2 carries the brand of each member check; the first two requests must be CV and then OV, in
  // that order.
  for (const RecordedRequest& r : m_server->Requests())
    if (r.PathText() == kMemberCheckPath) brands << QString::fromLatin1(r.Param("D2"));
  EXPECT_EQ(brands.mid(0, 2), (QStringList{"CV", "OV"}));

  // The retry failing as well: the wrong-account popup, once.
  asked.clear();
  // The OV retry is now scripted to refuse as well, so both attempts fail and the wrong-account
  // popup is asked only once.
  Script(QStringLiteral("OV"), 300, QStringLiteral("불일치"));
  auto again = Open(TRUE);
  again->OnBnClickedTab(QStringLiteral("CV"));
  Type(*again, m.id, m.password);
  ASSERT_TRUE(SignIn(*again));
  EXPECT_EQ(Modes(), std::vector<int>{POPUP_LOGIN_WRONG});
  EXPECT_NE(again->ModalResult(), IDOK);
}

TEST_F(DlgLoginNewTest, WholeBrandListMeansNoVehicleRegistered) {
  struct Case {
    QString brand;
    int count;
    int answer;
    bool popup;
    bool done;
  };
  // The vehicle-not-registered popup starts at 46 entries for OV, 10 for CV and 48 for TV; one
  // fewer shows nothing. For TV, OK opens a brand page and keeps the dialog open, while Cancel
  // goes on. For OV and CV the dialog ends whichever answer is given.
  const Case cases[] = {
      {"OV", 45, IDOK, false, true}, {"OV", 46, IDOK, true, true},   {"CV", 9, IDOK, false, true},
      {"CV", 10, IDCANCEL, true, true}, {"TV", 47, IDOK, false, true}, {"TV", 48, IDCANCEL, true, true},
      {"TV", 48, IDOK, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.brand).arg(c.count).toStdString());
    asked.clear();
    m_popupFrame->openedUrls.clear();
    // Reset per case so only this case's answer is used for the popup.
    answers = {{POPUP_VEHICLE_NOT_REGISTERED, c.answer}};
    frame->m_bLoginDone = 0;
    CDlgLogin_new::SetMemberCheck(ListOf(c.count));
    auto d = Open(TRUE);
    d->OnBnClickedTab(c.brand);
    Type(*d, QStringLiteral("member"), QStringLiteral("pw"));
    ASSERT_TRUE(SignIn(*d));
    EXPECT_EQ(Modes(), c.popup ? std::vector<int>{POPUP_VEHICLE_NOT_REGISTERED} : std::vector<int>{});
    // The list the test saw is the new one.
    EXPECT_EQ(frame->m_listProduct.size(), static_cast<size_t>(c.count));
    if (c.done) {
      EXPECT_TRUE(PumpUntil([&] { return d->ModalResult() == IDOK; }));
      EXPECT_TRUE(m_popupFrame->openedUrls.isEmpty());
    } else {
      ASSERT_EQ(m_popupFrame->openedUrls.size(), 1);
      EXPECT_TRUE(m_popupFrame->openedUrls[0].host().contains(QStringLiteral("brand2")));
      QCoreApplication::processEvents();
      EXPECT_NE(d->ModalResult(), IDOK);
      EXPECT_TRUE(d->isVisible());
    }
  }
}

TEST_F(DlgLoginNewTest, GuestSignsInWithEmptyFieldsAndKeepsHisBrand) {
  StartServer();
  auto d = Open();
  // An empty tab name selects the non-member tab. The brand click shows the join popup first, and
  // with no answer set the sign-in follows.
  d->OnBnClickedTab(QString());
  EXPECT_TRUE(d->GuestTab());
  d->OnBnClickedNonMemberBrand(QStringLiteral("TV"));
  ASSERT_TRUE(PumpUntil([&] { return !d->SignInRunning(); }));
  EXPECT_EQ(Modes(), std::vector<int>{POPUP_JOIN_SUGGEST});
  ASSERT_TRUE(PumpUntil([&] { return d->ModalResult() == IDOK; }));
  EXPECT_EQ(frame->m_strCompany, QStringLiteral("TV"));
  EXPECT_EQ(frame->m_strCompanyCur, QStringLiteral("TV"));
  EXPECT_EQ(CProfile().GetString(QStringLiteral("USER"), QStringLiteral("Company")), QStringLiteral("TV"));
  EXPECT_FALSE(frame->m_listProduct.empty());
  const RecordedRequest* check = nullptr;
  const QList<RecordedRequest> requests = m_server->Requests();
  // The last member-check request wins. The pointer refers into the local copy requests, which
  // lives until the end of the test.
  for (const RecordedRequest& r : requests)
    if (r.PathText() == kMemberCheckPath) check = &r;
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(check->Param("D1").isEmpty());
  EXPECT_TRUE(check->Param("D3").isEmpty());
  EXPECT_TRUE(frame->m_strIdTV.isEmpty());  // a guest leaves the member slots alone
}

TEST_F(DlgLoginNewTest, WelcomePopupHidesForSevenDays) {
  // Days to the local midnight of the stored date, toward zero.
  const QDateTime monday(QDate(2026, 12, 14), QTime(9, 0));
  EXPECT_EQ(CDlgLogin_new::JoinPopupDaysLeft(2026, 12, 21, monday), 6);
  EXPECT_EQ(CDlgLogin_new::JoinPopupDaysLeft(2026, 12, 21, QDateTime(QDate(2026, 12, 19), QTime(23, 0))), 1);
  EXPECT_EQ(CDlgLogin_new::JoinPopupDaysLeft(2026, 12, 21, QDateTime(QDate(2026, 12, 20), QTime(0, 1))), 0);
  EXPECT_EQ(CDlgLogin_new::JoinPopupDaysLeft(2026, 12, 10, monday), -4);
  EXPECT_EQ(CDlgLogin_new::JoinPopupDaysLeft(0, 12, 21, monday), 0);
  EXPECT_EQ(CDlgLogin_new::JoinPopupDaysLeft(2026, 13, 21, monday), 0);
  EXPECT_EQ(CDlgLogin_new::JoinPopupDaysLeft(2026, 2, 31, monday), 0);
  EXPECT_EQ(CDlgLogin_new::JoinPopupDaysLeft(1800, 1, 1, monday), 0);

  CDlgLogin_new::SetMemberCheck(ListOf(3, QStringLiteral("비회원")));
  QDateTime now = monday;
  // The dialog's clock is replaced, so changing now moves time for the popup's checks.
  CDlgLogin_new::SetClock([&now] { return now; });
  const QString section = QStringLiteral("USER/TRA_POPUP_TIME");
  auto stored = [&] {
    const CProfile p;
    return QDate(p.GetInt(section, "YEAR"), p.GetInt(section, "MON"), p.GetInt(section, "DAY"));
  };

  // Monday: the box ticked, OK: only the join page opens, the date is the next Monday.
  tickJoinBox = true;
  answers = {{POPUP_JOIN_SUGGEST, IDOK}};
  auto d = Open(TRUE);
  d->OnBnClickedTab(QString());
  d->OnBnClickedNonMemberBrand(QStringLiteral("OV"));
  EXPECT_EQ(Modes(), std::vector<int>{POPUP_JOIN_SUGGEST});
  EXPECT_EQ(stored(), QDate(2026, 12, 21));
  ASSERT_EQ(m_popupFrame->openedUrls.size(), 1);
  EXPECT_TRUE(m_popupFrame->openedUrls[0].path().endsWith(QStringLiteral("/kr/ko/join")));
  EXPECT_FALSE(d->SignInRunning());
  // Lets any queued end of the dialog run, so the check below proves none was queued.
  QCoreApplication::processEvents();
  EXPECT_NE(d->ModalResult(), IDOK);

  // Saturday night: hidden, the sign-in starts at once.
  asked.clear();
  // One day remains, which is more than zero, so the popup stays hidden and the guest sign-in goes
  // out at once.
  now = QDateTime(QDate(2026, 12, 19), QTime(23, 0));
  d->OnBnClickedNonMemberBrand(QStringLiteral("OV"));
  ASSERT_TRUE(PumpUntil([&] { return !d->SignInRunning(); }));
  EXPECT_TRUE(asked.empty());
  ASSERT_TRUE(PumpUntil([&] { return d->ModalResult() == IDOK; }));

  // Sunday: less than a day remains, it shows again; unticked, the date is today.
  tickJoinBox = false;
  answers.clear();
  now = QDateTime(QDate(2026, 12, 20), QTime(9, 0));
  auto later = Open(TRUE);
  later->OnBnClickedTab(QString());
  later->OnBnClickedNonMemberBrand(QStringLiteral("CV"));
  ASSERT_TRUE(PumpUntil([&] { return !later->SignInRunning(); }));
  EXPECT_EQ(Modes(), std::vector<int>{POPUP_JOIN_SUGGEST});
  EXPECT_EQ(stored(), QDate(2026, 12, 20));
}

TEST_F(DlgLoginNewTest, HeldReplyLeavesTheDialogResponsiveAndRefusesASecondStart) {
  StartServer();
  const SampleMember& m = MemberOf(m_catalog, QStringLiteral("TV"));
  // Hold makes the server keep the next reply back until Release.
  Hold();
  auto d = Open(TRUE);
  d->OnBnClickedTab(QStringLiteral("TV"));
  Type(*d, m.id, m.password);
  d->OnBnClickedLogin();
  ASSERT_TRUE(PumpUntil([&] { return MemberRequests() == 1; }));
  EXPECT_TRUE(d->Busy());
  EXPECT_TRUE(d->SignInRunning());
  // The dialog's own thread goes on: a tab click switches and repaints.
  d->OnBnClickedTab(QStringLiteral("OV"));
  EXPECT_EQ(d->CheckedTab(), QStringLiteral("OV"));
  const QImage face = d->grab().toImage();
  EXPECT_FALSE(face.isNull());
  // A second login click and an OK command while busy are both refused. After the reply arrives,
  // the server saw one request and the dialog ended with IDOK from the first sign-in.
  d->OnBnClickedLogin();
  d->PostMessage(WM_COMMAND, IDOK, 0);
  QCoreApplication::processEvents();
  Release();
  ASSERT_TRUE(PumpUntil([&] { return !d->SignInRunning(); }));
  ASSERT_TRUE(PumpUntil([&] { return d->ModalResult() == IDOK; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(MemberRequests(), 1);
  EXPECT_TRUE(asked.empty());
}

// A member server that takes the sign-in's request and stays silent: the
// dimmed dialog still moves when dragged, its close box stays reachable,
// and closing it (the close box of a change of member, Cancel confirmed at
// the start-up) ends it at once; its end never waits for the request.
TEST_F(DlgLoginNewTest, SilentMemberServerLeavesTheDialogMovableAndClosable) {
  struct Case {
    const char* name;
    BOOL changeMember;
    bool closeBox;  // else Cancel
    std::vector<int> popups;
  };
  const Case cases[] = {
      {"close box, change of member", TRUE, true, {}},
      {"Cancel at the start-up", FALSE, false, {POPUP_CONFIRM_EXIT}},
  };
  StartServer();
  const SampleMember& m = MemberOf(m_catalog, QStringLiteral("TV"));
  // Confirms the start-up case's exit question with OK, so Cancel there ends the dialog.
  answers = {{POPUP_CONFIRM_EXIT, IDOK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    // The server keeps its request count across cases, so each case waits for one more than
    // before.
    const int before = MemberRequests();
    Hold();
    auto d = Open(c.changeMember);
    d->OnBnClickedTab(QStringLiteral("TV"));
    Type(*d, m.id, m.password);
    d->OnBnClickedLogin();
    ASSERT_TRUE(PumpUntil([&] { return MemberRequests() == before + 1; }));
    ASSERT_TRUE(d->Busy());

    // Dragged by its dimmed face, the dialog moves.
    auto* overlay = d->findChild<CPopupOpaqueWnd*>();
    ASSERT_NE(overlay, nullptr);
    // The loading animation on the dimmed face says the check goes on.
    auto* spinner = overlay->findChild<CWaitSpinner*>();
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_EQ(spinner->Text(), QStringLiteral("회원 정보를 확인하는 중입니다."));
    const int firstFrame = spinner->Frame();
    // The spinner's frame number changes while the reply is held, so its animation keeps running.
    EXPECT_TRUE(PumpUntil([&] { return spinner->Frame() != firstFrame; })) << "it moves";
    if (!c.changeMember)
      d->grab().save(testing_support::ShotsFolder(QStringLiteral("pages")) + QStringLiteral("/signin-checking.png"));
    const QPoint from = d->pos();
    // A point inside the dimming overlay; the assert makes sure the overlay, not a control under
    // it, receives the drag.
    const QPoint grip(250, 200);
    ASSERT_EQ(d->childAt(grip), overlay);
    const QPoint global = d->mapToGlobal(grip);
    const QPoint step(40, 30);
    // Events are delivered synchronously with sendEvent. The move carries LeftButton in its
    // buttons, and the dialog must end up shifted by exactly step.
    QMouseEvent press(QEvent::MouseButtonPress, grip, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(overlay, &press);
    QMouseEvent move(QEvent::MouseMove, grip + step, global + step, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(overlay, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, grip + step, global + step, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(overlay, &release);
    EXPECT_EQ(d->pos(), from + step);

    // The close box is above the dimming; closing ends the dialog at once.
    QWidget* closeBox = GetDlgItem(d.get(), 2);
    ASSERT_NE(closeBox, nullptr);
    const QPoint boxCentre = closeBox->geometry().center();
    EXPECT_EQ(d->childAt(boxCentre), closeBox) << "the close box is reachable";
    if (c.closeBox)
      QTest::mouseClick(closeBox, Qt::LeftButton, Qt::NoModifier, closeBox->rect().center());
    else
      d->PostMessage(WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(PumpUntil([&] { return !d->isVisible(); }));
    EXPECT_EQ(d->ModalResult(), IDCANCEL);
    EXPECT_EQ(Modes(), c.popups);
    // The request is still held: ending the dialog does not wait for it.
    QElapsedTimer ending;
    ending.start();
    d.reset();
    EXPECT_LT(ending.elapsed(), 5000);
    // Released only after the timing, so the held request completes before the next case's Hold.
    Release();
    QCoreApplication::processEvents();
  }
}

TEST_F(DlgLoginNewTest, SavedAutomaticSignInStartsOnlyInTheFirstDialog) {
  StartServer();
  const SampleMember& m = MemberOf(m_catalog, QStringLiteral("TV"));
  frame->m_strCompany = frame->m_strCompanyCur = QStringLiteral("TV");
  frame->m_bSaveTV = frame->m_bAutoTV = 1;
  frame->m_strIdTV = m.id;
  frame->m_strInfoTV = m.password;
  // Writes the frame's values to the profile before the dialog opens, so the dialog reads a saved
  // automatic sign-in for TV.
  SaveFrame();
  auto d = Open();
  EXPECT_EQ(d->CheckedTab(), QStringLiteral("TV"));
  EXPECT_EQ(d->IdEdit()->m_edit->text(), m.id);
  ASSERT_TRUE(PumpUntil([&] { return d->ModalResult() == IDOK; }));
  EXPECT_EQ(frame->m_bLoginDone, 1);
  EXPECT_EQ(MemberRequests(), 1);

  // A later change-member dialog of the same run waits for the user.
  auto later = Open(TRUE);
  // Pumps for 1.5 seconds in 20 ms slices to give a late automatic sign-in time to start; none
  // may.
  QDeadlineTimer wait(1500);
  while (!wait.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(MemberRequests(), 1);
  EXPECT_FALSE(later->SignInRunning());
}

TEST_F(DlgLoginNewTest, EmptyFieldsAskAndSendNothing) {
  struct Case {
    QString id, pw;
    bool guest;
    int mode;  // -1: no popup
  };
  // Each missing member field has its own popup. On the non-member tab the same empty fields ask
  // nothing and go straight on.
  const Case cases[] = {
      {"", "pw", false, POPUP_ENTER_ID}, {"me", "", false, POPUP_ENTER_PW},
      {"", "", false, POPUP_ENTER_ID_PW}, {"", "", true, -1},
  };
  int checks = 0;
  // Counts calls; the count must stay zero, so no case sends a member check.
  CDlgLogin_new::SetMemberCheck([&checks](const SignInRequest&, std::atomic<int>&) {
    ++checks;
    return SignInAnswer{};
  });
  answers = {{POPUP_ENTER_ID, IDOK}, {POPUP_ENTER_PW, IDOK}, {POPUP_ENTER_ID_PW, IDOK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("[%1][%2]").arg(c.id, c.pw).toStdString());
    asked.clear();
    // Preset to 1 so each popup case shows the flags are cleared when a field is empty.
    frame->m_bSave = frame->m_bAuto = 1;
    auto d = Open(TRUE);
    d->OnBnClickedTab(QStringLiteral("OV"));
    Type(*d, c.id, c.pw);
    if (c.guest) d->OnBnClickedTab(QString());
    ASSERT_TRUE(SignIn(*d));
    EXPECT_EQ(Modes(), c.mode < 0 ? std::vector<int>{} : std::vector<int>{c.mode});
    if (c.mode >= 0) {
      EXPECT_EQ(frame->m_strUserId, c.id);
      EXPECT_EQ(frame->m_strCompany, QStringLiteral("OV"));
      EXPECT_EQ(frame->m_bSave, 0);
      EXPECT_EQ(frame->m_bAuto, 0);
    }
    EXPECT_FALSE(d->Busy());
  }
  EXPECT_EQ(checks, 0);
}

TEST_F(DlgLoginNewTest, TabsKeepTypedValuesAndTheBoxesFollowEachOther) {
  auto d = Open(TRUE);
  d->OnBnClickedTab(QStringLiteral("OV"));
  Type(*d, QStringLiteral("typed@ov"), QStringLiteral("pw-ov"));
  d->OnBnClickedTab(QStringLiteral("TV"));
  // Each brand tab keeps its own typed values: TV had nothing typed, and going back to OV restores
  // what was typed there.
  EXPECT_TRUE(d->IdEdit()->m_edit->text().isEmpty());
  EXPECT_EQ(frame->m_strCompany, QStringLiteral("TV"));
  d->OnBnClickedTab(QString());
  EXPECT_EQ(d->Brand(), QStringLiteral("TV"));  // the non-member tab keeps the brand
  d->OnBnClickedTab(QStringLiteral("OV"));
  EXPECT_EQ(d->IdEdit()->m_edit->text(), QStringLiteral("typed@ov"));
  EXPECT_EQ(d->PasswordEdit()->m_edit->text(), QStringLiteral("pw-ov"));

  auto* save = static_cast<CPngButton*>(GetDlgItem(d.get(), CDlgLogin_new::kIdSave));
  auto* autoBox = static_cast<CPngButton*>(GetDlgItem(d.get(), CDlgLogin_new::kIdAuto));
  // Ticking auto also ticks save, and unticking save also unticks auto, so auto is never ticked
  // without save.
  autoBox->click();
  EXPECT_TRUE(save->m_bChecked && autoBox->m_bChecked);
  save->click();
  EXPECT_FALSE(save->m_bChecked || autoBox->m_bChecked);

  // The password field accepts at most 20 characters; 25 typed leave 20.
  d->PasswordEdit()->m_edit->setText(QString(25, u'x'));
  EXPECT_EQ(d->PasswordEdit()->m_edit->text().size(), 20);

  d->OnBnClickedTab(QString());
  for (int id : {CDlgLogin_new::kIdGuestOV, CDlgLogin_new::kIdGuestTV, CDlgLogin_new::kIdGuestCV,
                 CDlgLogin_new::kIdTabOV, CDlgLogin_new::kIdClose, CDlgLogin_new::kIdStartGuide})
    EXPECT_TRUE(GetDlgItem(d.get(), id)->isVisible()) << id;
  for (int id : {CDlgLogin_new::kIdLogin, CDlgLogin_new::kIdEditId, CDlgLogin_new::kIdEditPw,
                 CDlgLogin_new::kIdFindId, CDlgLogin_new::kIdSave, CDlgLogin_new::kIdJoinOV})
    EXPECT_FALSE(GetDlgItem(d.get(), id)->isVisible()) << id;
}

TEST_F(DlgLoginNewTest, SavedValuesOldSingleSlotAndFirstStartAfterInstall) {
  // Old single-slot values move into the brand of the saved company.
  {
    CProfile p;
    p.WriteString(profile::kUser, profile::kCompany, QStringLiteral("TV"));
    p.WriteInt(profile::kUser, profile::kSave, 1);
    p.WriteInt(profile::kUser, profile::kAuto, 1);
    p.WriteString(profile::kUser, profile::kId, QStringLiteral("old@tv"));
    p.WriteString(profile::kUser, profile::kInfo, profile::ProtectSignInText(QStringLiteral("old@tv:old-pw")));
    p.Sync();
  }
  {
    auto d = Open();
    EXPECT_EQ(d->CheckedTab(), QStringLiteral("TV"));
    EXPECT_EQ(d->IdEdit()->m_edit->text(), QStringLiteral("old@tv"));
    EXPECT_EQ(d->PasswordEdit()->m_edit->text(), QStringLiteral("old-pw"));
    EXPECT_TRUE(static_cast<CPngButton*>(GetDlgItem(d.get(), CDlgLogin_new::kIdSave))->m_bChecked);
    EXPECT_TRUE(static_cast<CPngButton*>(GetDlgItem(d.get(), CDlgLogin_new::kIdAuto))->m_bChecked);
    EXPECT_EQ(frame->m_bSaveTV, 1);
    EXPECT_EQ(frame->m_bAutoTV, 1);
  }
  // The first start after installation resets everything to brand 3.
  frame->m_bFromInstaller = 1;
  frame->m_bAutoTV = frame->m_bSaveTV = 1;
  SaveFrame();
  auto d = Open();
  EXPECT_EQ(d->CheckedTab(), QStringLiteral("CV"));
  EXPECT_EQ(frame->m_strCompany, QStringLiteral("CV"));
  EXPECT_TRUE(frame->m_strUserId.isEmpty());
  EXPECT_EQ(frame->m_bAutoTV, 0);
  EXPECT_EQ(CProfile().GetInt(profile::kUser, QStringLiteral("AUTO_TV"), -1), 0);  // written before it shows
  EXPECT_TRUE(d->IdEdit()->m_edit->text().isEmpty());
  EXPECT_FALSE(static_cast<CPngButton*>(GetDlgItem(d.get(), CDlgLogin_new::kIdSave))->m_bChecked);
}

TEST_F(DlgLoginNewTest, CancelClosesAChangeOfMemberAtOnceAndAsksAtStartUp) {
  auto relogin = Open(TRUE);
  // A change-of-member dialog closes on Cancel without asking.
  relogin->PostMessage(WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(PumpUntil([&] { return !relogin->isVisible(); }));
  EXPECT_TRUE(asked.empty());

  auto d = Open();
  // At start-up Cancel asks to confirm the exit. With no answer set the dialog stays, and only
  // after OK is set does Cancel end it with IDCANCEL.
  d->PostMessage(WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(PumpUntil([&] { return !asked.empty(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(Modes(), std::vector<int>{POPUP_CONFIRM_EXIT});
  EXPECT_TRUE(d->isVisible());
  EXPECT_FALSE(d->Busy());
  answers = {{POPUP_CONFIRM_EXIT, IDOK}};
  d->PostMessage(WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(PumpUntil([&] { return !d->isVisible(); }));
  EXPECT_EQ(d->ModalResult(), IDCANCEL);
}

// The program's end closes the dialog while one of its popups is up (an end
// signal ends both as their close boxes would): what the popup's close box
// leads to afterwards starts no sign-in. Here the non-member welcome popup,
// whose close box otherwise goes on to the non-member sign-in.
TEST_F(DlgLoginNewTest, DialogEndedWhileItsPopupIsUpSendsNoSignIn) {
  int checks = 0;
  CDlgLogin_new::SetMemberCheck([&checks](const SignInRequest&, std::atomic<int>&) {
    ++checks;
    return SignInAnswer{};
  });
  auto d = Open();
  CDlgLogin_new* dialog = d.get();
  // Records each popup, ends the login dialog, and returns IDCANCEL as the popup's close box
  // would. Dialogs that are not popups get nullopt and run normally.
  CDialog::SetModalHook([this, dialog](CDialog& popupDialog) -> std::optional<int> {
    auto* popup = qobject_cast<CDlgPopup*>(&popupDialog);
    if (popup == nullptr) return std::nullopt;
    asked.push_back({popup->Mode(), popup->Lines()});
    dialog->EndDialog(IDCANCEL);
    return IDCANCEL;
  });
  d->OnBnClickedTab(QString());
  d->OnBnClickedNonMemberBrand(QStringLiteral("TV"));
  ASSERT_TRUE(PumpUntil([&] { return !d->SignInRunning(); }));
  EXPECT_EQ(Modes(), std::vector<int>{POPUP_JOIN_SUGGEST});
  // The join popup's close box would otherwise lead to a guest sign-in; once the dialog has ended,
  // no check may go out.
  EXPECT_EQ(checks, 0) << "a sign-in went out after the dialog had ended";
  EXPECT_EQ(d->ModalResult(), IDCANCEL);
  EXPECT_FALSE(d->Busy());
}

TEST_F(DlgLoginNewTest, LinksOpenTheBrandsPages) {
  auto d = Open(TRUE);
  d->OnBnClickedTab(QStringLiteral("OV"));
  d->OnBnClickedLink(CDlgLogin_new::kIdFindId);
  d->OnBnClickedLink(CDlgLogin_new::kIdJoinOV);
  d->OnBnClickedTab(QStringLiteral("CV"));
  d->OnBnClickedLink(CDlgLogin_new::kIdJoinCV);
  // Three clicks over two tabs open three addresses in click order: OV find-id, OV join, and the
  // CV join page with scope signup.
  ASSERT_EQ(m_popupFrame->openedUrls.size(), 3);
  EXPECT_EQ(m_popupFrame->openedUrls[0].path(), QStringLiteral("/kr/ko/login/find-id/normal-member"));
  EXPECT_EQ(m_popupFrame->openedUrls[1].path(), QStringLiteral("/kr/ko/member-change/integrate/integrate-terms"));
  EXPECT_EQ(m_popupFrame->openedUrls[2].path(), QStringLiteral("/auth.do"));
  EXPECT_EQ(QUrlQuery(m_popupFrame->openedUrls[2]).queryItemValue("scope"), QStringLiteral("signup"));
}

// A desktop without a browser: every link of every brand tab, clicked as
// the owner clicks it, says so in the program's popup naming the address.
TEST_F(DlgLoginNewTest, EveryLinkOfEveryBrandTabTellsWhenNoBrowserOpensIt) {
  struct Case {
    const char* tab;
    int link;
    const char* path;
  };
  const Case cases[] = {
      {"OV", CDlgLogin_new::kIdFindId, "/kr/ko/login/find-id/normal-member"},
      {"OV", CDlgLogin_new::kIdFindPw, "/kr/ko/login/find-password/input-id/normal-member"},
      {"OV", CDlgLogin_new::kIdJoinOV, "/kr/ko/member-change/integrate/integrate-terms"},
      {"TV", CDlgLogin_new::kIdFindId, "/api/v1/user/oauth2/authorize"},
      {"TV", CDlgLogin_new::kIdFindPw, "/api/v1/user/oauth2/authorize"},
      {"TV", CDlgLogin_new::kIdJoinTV, "/kr/view/qmbr/mbr_ent/qmbr_mbr_ent_intro.do"},
      {"CV", CDlgLogin_new::kIdFindId, "/api/authorize/qlnk/oauth"},
      {"CV", CDlgLogin_new::kIdFindPw, "/api/authorize/qlnk/oauth"},
      {"CV", CDlgLogin_new::kIdJoinCV, "/auth.do"},
  };
  // Makes opening an address fail, as on a desktop without a browser.
  m_popupFrame->shellFails = true;
  auto d = Open(TRUE);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tab) + " " + std::to_string(c.link));
    asked.clear();
    m_popupFrame->openedUrls.clear();
    d->OnBnClickedTab(QString::fromLatin1(c.tab));
    auto* link = qobject_cast<CPngButton*>(GetDlgItem(d.get(), c.link));
    ASSERT_TRUE(link != nullptr && link->isVisible());
    // A real mouse click on the visible link, not a direct handler call, so the tab's visible set
    // of links is what is tested.
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    ASSERT_EQ(m_popupFrame->openedUrls.size(), 1);
    const QUrl opened = m_popupFrame->openedUrls[0];
    EXPECT_EQ(opened.path(), QString::fromLatin1(c.path));
    ASSERT_EQ(Modes(), std::vector<int>{POPUP_SERVER_MESSAGE});
    const QStringList& lines = asked[0].lines;
    EXPECT_EQ(lines.value(0), QStringLiteral("웹 브라우저를 열 수 없습니다."));
    // The popup's first line is a fixed text, and its lines together contain the full address that
    // failed to open.
    EXPECT_TRUE(lines.join(QString()).contains(opened.toString())) << lines.join(u'|').toStdString();
  }
}

TEST_F(DlgLoginNewTest, ScreenshotsOfEachTab) {
  const QString folder = testing_support::ShotsFolder(QStringLiteral("signin"));
  auto d = Open(TRUE);
  EXPECT_EQ(d->size(), QSize(500, 400));
  // The non-member tab is shot last, with no typing, since it has no fields.
  for (const QString& tab : {QStringLiteral("CV"), QStringLiteral("TV"), QStringLiteral("OV"), QString()}) {
    d->OnBnClickedTab(tab);
    if (!tab.isEmpty()) Type(*d, QStringLiteral("member@example.com"), QStringLiteral("secret"));
    const QImage shot = d->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    shot.save(folder + "/signin-" + (tab.isEmpty() ? QStringLiteral("guest") : tab) + ".png");
  }
}

}  // namespace
