/*
 * Builds and runs the face of the sign-in dialog. OnInitDialog loads the pictures, places the
 * tabs, links, boxes and the two edits at fixed pixel positions, then LoadUsers copies each
 * brand's saved id, password and boxes from the global frame into per-brand members. A tab click
 * stashes the edits into the brand being left and shows the copies of the next one, then
 * UpdateControls swaps every brand-tinted strip and shows either the member controls or the three
 * non-member buttons. FlipBusy toggles a dimming overlay around popups and sign-ins; the event
 * filter forwards the overlay's mouse events so the window still drags. WindowProc maps clicks,
 * the auto sign-in timer and the worker's messages to the handlers, several of which live in the
 * sign-in file.
 */
#include "pages/DlgLoginNew.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "frame/MainFrame.h"
#include "frame/MainFrameMessages.h"
#include "ui/DlgPopup.h"
#include "ui/EditCtrl.h"
#include "ui/GdiPlusUtil.h"
#include "ui/PngButton.h"
#include "ui/PopupOpaqueWnd.h"
#include "ui/UiFont.h"
#include "ui/UiMessages.h"
#include "ui/WaitSpinner.h"

namespace {

// PNG strips and pictures.
constexpr UINT kLoginBackground = 484;
constexpr UINT kPngLogoOV = 567, kPngLogoTV = 573, kPngLogoCV = 755;
constexpr UINT kPngSeparator = 585;
constexpr UINT kPngTabCV = 745, kPngTabTV = 560, kPngTabOV = 564, kPngTabGuest = 566;
constexpr UINT kPngEditId = 751, kPngEditPw = 571;
constexpr UINT kPngLogin = 568;
constexpr UINT kPngJoinOV = 583, kPngJoinTV = 584, kPngJoinCV = 750;
constexpr UINT kPngGuestCV = 746, kPngGuestTV = 576, kPngGuestOV = 575;

// Strips that follow the brand: brand 1, brand 2, brand 3.
struct BrandStrips {
  UINT ov, tv, cv;
  // Picks ov for exactly "OV", tv for exactly "TV" and cv for anything else, including the empty
  // brand. The comparison is case-sensitive, so "ov" gets the cv strip.
  UINT For(const QString& brand) const { return brand == u"OV" ? ov : brand == u"TV" ? tv : cv; }
};
// Each triple is read through For with m_strBrand, so UpdateControls can re-tint the boxes, links,
// close box and guide button in one pass.
constexpr BrandStrips kCheckStrips{586, 1156, 721};
constexpr BrandStrips kFindIdStrips{581, 1154, 738};
constexpr BrandStrips kFindPwStrips{582, 1155, 739};
constexpr BrandStrips kCloseStrips{595, 1145, 747};
constexpr BrandStrips kGuideStrips{609, 1146, 740};

// The single pen colour for every string paintEvent draws.
const QColor kTextGrey(136, 136, 136);

// A function-local static, so the hook exists on first use whatever the order of static
// initialisation. Empty means the system clock; see SignInNow.
std::function<QDateTime()>& Clock() {
  static std::function<QDateTime()> clock;
  return clock;
}

}  // namespace

// Defined in the sign-in file. SetMemberCheck writes into that static, and StartCheck reads it at
// the start of each check.
MemberCheck& SignInMemberCheck();  // DlgLoginNewSignIn.cpp

void CDlgLogin_new::SetMemberCheck(MemberCheck check) { SignInMemberCheck() = std::move(check); }
void CDlgLogin_new::SetClock(std::function<QDateTime()> clock) { Clock() = std::move(clock); }

// A clock set through SetClock wins; an empty one falls back to the local current time.
QDateTime SignInNow() { return Clock() ? Clock()() : QDateTime::currentDateTime(); }

CDlgLogin_new::CDlgLogin_new(QWidget* parent, BOOL changeMember)
    : CDialog(parent, Qt::FramelessWindowHint), m_bRelogin(changeMember != FALSE ? 1 : 0) {
  // The window is frameless and has no title bar, so dragging is enabled over the whole face.
  EnableDragAnywhere(true);
}

CDlgLogin_new::~CDlgLogin_new() {
  // A member check still running is asked to stop and left to end on its
  // own (never waited for here); its answer is dropped.
  m_worker.reset();
}

// Sets the frame count and then the image, unless the image is 0. The save and auto boxes are made
// with 0 and get their strip from UpdateControls.
CPngButton* CDlgLogin_new::MakeButton(int id, UINT image, int frames, int x, int y) {
  auto* button = new CPngButton(this, id);
  button->m_nFrames = frames;
  if (image != 0) button->SetImage(image);
  button->MoveTo(x, y);
  button->show();
  return button;
}

bool CDlgLogin_new::OnInitDialog() {
  setWindowTitle(QStringLiteral("Torvi Updater Plus"));
  m_pImgBackground = CGdiPlusUtil::LoadPngFromResource(kLoginBackground);
  m_pImgLogoOV = CGdiPlusUtil::LoadPngFromResource(kPngLogoOV);
  m_pImgLogoTV = CGdiPlusUtil::LoadPngFromResource(kPngLogoTV);
  m_pImgLogoCV = CGdiPlusUtil::LoadPngFromResource(kPngLogoCV);
  m_pImgSeparator = CGdiPlusUtil::LoadPngFromResource(kPngSeparator);
  m_pFont12 = UiFont(12);
  m_pFont13 = UiFont(13);
  // A missing background falls back to 500 by 400, so the dialog is never zero-sized.
  setFixedSize(m_pImgBackground.isNull() ? QSize(500, 400) : m_pImgBackground.size());

  // The tabs are stacked at x 0 every 80 pixels: 30, 110, 190, 270. Tabs and the two boxes get 7
  // frames; every other button gets 4.
  m_btnTabCV = MakeButton(kIdTabCV, kPngTabCV, 7, 0, 30);
  m_btnTabTV = MakeButton(kIdTabTV, kPngTabTV, 7, 0, 110);
  m_btnTabOV = MakeButton(kIdTabOV, kPngTabOV, 7, 0, 190);
  m_btnTabGuest = MakeButton(kIdTabGuest, kPngTabGuest, 7, 0, 270);
  m_btnLogin = MakeButton(kIdLogin, kPngLogin, 4, 390, 115);
  // These start on the cv strips; UpdateControls replaces them for the brand that LoadUsers
  // settles on.
  m_btnFindId = MakeButton(kIdFindId, kFindIdStrips.cv, 4, 200, 255);
  m_btnFindPw = MakeButton(kIdFindPw, kFindPwStrips.cv, 4, 280, 255);
  // All three join buttons share one spot at 370,255. UpdateControls shows only the checked tab's
  // one, and none on the non-member tab.
  m_btnJoinOV = MakeButton(kIdJoinOV, kPngJoinOV, 4, 370, 255);
  m_btnJoinTV = MakeButton(kIdJoinTV, kPngJoinTV, 4, 370, 255);
  m_btnJoinCV = MakeButton(kIdJoinCV, kPngJoinCV, 4, 370, 255);
  // These share their area with the edits and boxes (the OV one sits exactly on the save box at
  // 200,195) and are visible only when the member controls are hidden.
  m_btnGuestCV = MakeButton(kIdGuestCV, kPngGuestCV, 4, 200, 105);
  m_btnGuestTV = MakeButton(kIdGuestTV, kPngGuestTV, 4, 200, 150);
  m_btnGuestOV = MakeButton(kIdGuestOV, kPngGuestOV, 4, 200, 195);
  // The filter is installed on the inner line edit, so eventFilter sees its Tab and Backtab keys.
  if (m_pEditId == nullptr) {
    m_pEditId = new CEditCtrl(TRUE);
    m_pEditId->ClearHintText();
    m_pEditId->Create(WS_VISIBLE, QRect(200, 115, 185, 30), this, kIdEditId);
    m_pEditId->SetBackgroundImage(kPngEditId);
    m_pEditId->m_edit->setPlaceholderText(QStringLiteral("이메일 아이디"));
    m_pEditId->m_edit->installEventFilter(this);
  }
  if (m_pEditPw == nullptr) {
    m_pEditPw = new CEditCtrl(TRUE);
    m_pEditPw->ClearHintText();
    // ES_PASSWORD masks the text, and input is capped at 20 characters.
    m_pEditPw->Create(WS_VISIBLE | ES_PASSWORD, QRect(200, 150, 185, 30), this, kIdEditPw);
    m_pEditPw->SetBackgroundImage(kPngEditPw);
    m_pEditPw->m_edit->setMaxLength(20);
    m_pEditPw->m_edit->setPlaceholderText(QStringLiteral("비밀번호"));
    m_pEditPw->m_edit->installEventFilter(this);
  }
  m_btnSaveId = MakeButton(kIdSave, 0, 7, 200, 195);
  m_btnAutoLogin = MakeButton(kIdAuto, 0, 7, 200, 220);
  m_btnClose = MakeButton(kIdClose, kCloseStrips.cv, 4, 470, 5);
  m_btnStartGuide = MakeButton(kIdStartGuide, kGuideStrips.cv, 4, 425, 5);

  // Defaults set before LoadUsers, which reads the frame and may change the brand. m_bGuest 0
  // means the dialog opens on a brand tab.
  m_strBrand = QStringLiteral("CV");
  m_bGuest = 0;
  LoadUsers();

  // The timer is armed only while the frame has not yet finished a sign-in. It also needs the
  // frame's current company to have its auto flag on with a saved id and password; any company
  // other than TV, OV or CV never arms it. This reads the frame after LoadUsers has possibly
  // filled those flags from the single slot. One second later WindowProc kills the timer and posts
  // IDOK.
  if (g_pMain != nullptr && g_pMain->m_bLoginDone == 0) {
    const CMainFrame& f = *g_pMain;
    const QString& company = f.m_strCompany;
    const bool armed = company == u"TV"   ? f.m_bAutoTV != 0 && !f.m_strIdTV.isEmpty() && !f.m_strInfoTV.isEmpty()
                       : company == u"OV" ? f.m_bAutoOV != 0 && !f.m_strIdOV.isEmpty() && !f.m_strInfoOV.isEmpty()
                       : company == u"CV" ? f.m_bAutoCV != 0 && !f.m_strIdCV.isEmpty() && !f.m_strInfoCV.isEmpty()
                                          : false;
    if (armed) SetTimer(kAutoLoginTimer, 1000);
  }
  return true;
}

// Without a frame the copies stay empty, and only the tab and brand are normalised below.
void CDlgLogin_new::LoadUsers() {
  CMainFrame* f = g_pMain;
  if (f != nullptr) {
    // An installer start, unless this is a change of member, resets the frame to CV with nothing
    // saved or automatic and stores that before the copies are taken.
    if (f->m_bFromInstaller != 0 && m_bRelogin == 0) {
      f->m_strCompany = QStringLiteral("CV");
      f->m_strUserId.clear();
      f->m_strUserInfo.clear();
      f->m_bSave = 1;
      f->m_bAuto = 0;
      f->m_bSaveOV = f->m_bSaveTV = f->m_bSaveCV = 0;
      f->m_bAutoOV = f->m_bAutoTV = f->m_bAutoCV = 0;
      f->RegSave();
    } else {
      f->RegLoad();
      const QString& company = f->m_strCompany;
      // This runs when no brand has its own save flag but the general one is on. The single saved
      // id and password then move into the slot of the frame's company, and any company other than
      // CV or TV lands in OV. Example: company "TV" with m_bSave 1 sets m_bSaveTV to 1 and copies
      // the id into m_strIdTV.
      if (f->m_bSaveOV == 0 && f->m_bSaveTV == 0 && f->m_bSaveCV == 0 && f->m_bSave != 0) {
        if (company == u"CV") {
          f->m_bSaveCV = 1, f->m_strIdCV = f->m_strUserId, f->m_strInfoCV = f->m_strUserInfo;
        } else if (company == u"TV") {
          f->m_bSaveTV = 1, f->m_strIdTV = f->m_strUserId, f->m_strInfoTV = f->m_strUserInfo;
        } else {
          f->m_bSaveOV = 1, f->m_strIdOV = f->m_strUserId, f->m_strInfoOV = f->m_strUserInfo;
        }
      }
      // The same rule applies to the automatic flag: the general one turns on only the current
      // company's flag.
      if (f->m_bAutoOV == 0 && f->m_bAutoTV == 0 && f->m_bAutoCV == 0 && f->m_bAuto != 0) {
        (company == u"CV" ? f->m_bAutoCV : company == u"TV" ? f->m_bAutoTV : f->m_bAutoOV) = 1;
      }
      // The company last used (m_strCompanyCur) wins over the stored one when it is set.
      m_strBrand = f->m_strCompanyCur.isEmpty() ? f->m_strCompany : f->m_strCompanyCur;
    }
    m_strIdOV = f->m_strIdOV, m_strPwOV = f->m_strInfoOV, m_bSaveOV = f->m_bSaveOV, m_bAutoOV = f->m_bAutoOV;
    m_strIdTV = f->m_strIdTV, m_strPwTV = f->m_strInfoTV, m_bSaveTV = f->m_bSaveTV, m_bAutoTV = f->m_bAutoTV;
    m_strIdCV = f->m_strIdCV, m_strPwCV = f->m_strInfoCV, m_bSaveCV = f->m_bSaveCV, m_bAutoCV = f->m_bAutoCV;
  }
  // Any brand other than TV or OV, including empty, becomes CV, and the brand follows the tab. A
  // brand tab is therefore always checked after loading.
  m_strTab = m_strBrand == u"TV" ? QStringLiteral("TV") : m_strBrand == u"OV" ? QStringLiteral("OV") : QStringLiteral("CV");
  if (m_strTab != m_strBrand) m_strBrand = m_strTab;
  // A brand whose save flag is off shows nothing saved.
  if ((m_strTab == u"OV" ? m_bSaveOV : m_strTab == u"TV" ? m_bSaveTV : m_bSaveCV) == 0) {
    (m_strTab == u"OV" ? m_strIdOV : m_strTab == u"TV" ? m_strIdTV : m_strIdCV).clear();
    (m_strTab == u"OV" ? m_strPwOV : m_strTab == u"TV" ? m_strPwTV : m_strPwCV).clear();
  }
  // The edits and boxes are filled first, so UpdateControls restores the boxes with the right
  // ticks after re-tinting them.
  ShowFromCopies(m_strTab);
  UpdateControls();
}

QString CDlgLogin_new::CheckedTab() const { return m_strTab; }

// An empty or unknown brand, as on the non-member tab, stores nothing. Typed values are kept only
// per real brand.
void CDlgLogin_new::StashInto(const QString& brand) {
  const QString id = m_pEditId->m_edit->text();
  const QString pw = m_pEditPw->m_edit->text();
  const int save = m_btnSaveId->m_bChecked ? 1 : 0;
  const int autoOn = m_btnAutoLogin->m_bChecked ? 1 : 0;
  if (brand == u"OV") {
    m_strIdOV = id, m_strPwOV = pw, m_bSaveOV = save, m_bAutoOV = autoOn;
  } else if (brand == u"TV") {
    m_strIdTV = id, m_strPwTV = pw, m_bSaveTV = save, m_bAutoTV = autoOn;
  } else if (brand == u"CV") {
    m_strIdCV = id, m_strPwCV = pw, m_bSaveCV = save, m_bAutoCV = autoOn;
  }
}

// This is the reverse of StashInto. Any brand other than OV and TV, including empty, reads the CV
// slots.
void CDlgLogin_new::ShowFromCopies(const QString& brand) {
  const bool ov = brand == u"OV", tv = brand == u"TV";
  m_btnSaveId->m_bChecked = (ov ? m_bSaveOV : tv ? m_bSaveTV : m_bSaveCV) != 0;
  m_btnAutoLogin->m_bChecked = (ov ? m_bAutoOV : tv ? m_bAutoTV : m_bAutoCV) != 0;
  m_pEditId->SetText(ov ? m_strIdOV : tv ? m_strIdTV : m_strIdCV);
  m_pEditPw->SetText(ov ? m_strPwOV : tv ? m_strPwTV : m_strPwCV);
}

// Leaving the non-member tab stashes nothing, and entering it shows nothing. The edits keep their
// text, and m_strBrand stays on the last brand.
void CDlgLogin_new::SelectBrandTab(const QString& left, const QString& next) {
  if (!left.isEmpty()) StashInto(left);
  if (!next.isEmpty()) {
    ShowFromCopies(next);
    m_strBrand = next;
    if (g_pMain != nullptr) g_pMain->m_strCompany = next;
  }
}

void CDlgLogin_new::OnBnClickedTab(const QString& brand) {
  if (brand == m_strTab) {
    // The shown tab clicked again: it stays checked and the typed values stay.
    if (!brand.isEmpty() && g_pMain != nullptr) g_pMain->m_strCompany = brand;
    UpdateControls();
    return;
  }
  // m_bGuest is read by StartSignIn, which skips the empty-fields popup for non-members, and by
  // FinishSuccess, which then saves no member slots.
  m_bGuest = brand.isEmpty() ? 1 : 0;
  // This must run while m_strTab still names the tab being left; the next line overwrites it.
  SelectBrandTab(m_strTab, brand);
  m_strTab = brand;
  UpdateControls();
  update();
}

void CDlgLogin_new::OnBnClickedSave() {
  // Unticking save also unticks auto, and OnBnClickedAuto does the reverse. Auto is therefore
  // never left ticked without save.
  if (!m_btnSaveId->m_bChecked) m_btnAutoLogin->SetCheck(FALSE);
  m_btnAutoLogin->update();
  // The frame's company follows the shown brand on each box click.
  if (g_pMain != nullptr) g_pMain->m_strCompany = m_strBrand;
}

void CDlgLogin_new::OnBnClickedAuto() {
  if (m_btnAutoLogin->m_bChecked) m_btnSaveId->SetCheck(TRUE);
  m_btnSaveId->update();
  if (g_pMain != nullptr) g_pMain->m_strCompany = m_strBrand;
}

void CDlgLogin_new::UpdateControls() {
  const bool brandTab = !m_strTab.isEmpty();
  m_btnTabOV->SetCheck(m_strTab == u"OV");
  m_btnTabTV->SetCheck(m_strTab == u"TV");
  m_btnTabCV->SetCheck(m_strTab == u"CV");
  m_btnTabGuest->SetCheck(!brandTab);

  // The brand's strips; the boxes keep their state across the new strip.
  const BOOL save = m_btnSaveId->m_bChecked;
  const BOOL autoOn = m_btnAutoLogin->m_bChecked;
  // Both boxes take the same check strip of the current brand.
  m_btnSaveId->SetImage(kCheckStrips.For(m_strBrand));
  m_btnAutoLogin->SetImage(kCheckStrips.For(m_strBrand));
  m_btnSaveId->SetCheck(save);
  m_btnAutoLogin->SetCheck(autoOn);
  m_btnFindId->SetImage(kFindIdStrips.For(m_strBrand));
  m_btnFindPw->SetImage(kFindPwStrips.For(m_strBrand));
  m_btnClose->SetImage(kCloseStrips.For(m_strBrand));
  m_btnStartGuide->SetImage(kGuideStrips.For(m_strBrand));

  // Every member control shows only on a brand tab. On the non-member tab the edits are hidden but
  // keep their text.
  for (QWidget* w : {static_cast<QWidget*>(m_btnLogin), static_cast<QWidget*>(m_pEditId),
                     static_cast<QWidget*>(m_pEditPw), static_cast<QWidget*>(m_btnFindId),
                     static_cast<QWidget*>(m_btnFindPw), static_cast<QWidget*>(m_btnSaveId),
                     static_cast<QWidget*>(m_btnAutoLogin)}) {
    w->setVisible(brandTab);
  }
  m_btnJoinOV->setVisible(m_strTab == u"OV");
  m_btnJoinTV->setVisible(m_strTab == u"TV");
  m_btnJoinCV->setVisible(m_strTab == u"CV");
  for (CPngButton* b : {m_btnGuestOV, m_btnGuestTV, m_btnGuestCV}) b->setVisible(!brandTab);

  if (brandTab) {
    // Focus: the password when both are filled, else the first filled one,
    // else the id.
    if (!m_pEditPw->m_edit->text().isEmpty())
      m_pEditPw->m_edit->setFocus();
    else
      m_pEditId->m_edit->setFocus();
  }
}

void CDlgLogin_new::FlipBusy() {
  // This is a toggle, not a setter, so each call must be paired with one opposite call. OnCancel
  // and the welcome popup wrap their popup in two calls, and StartSignIn and EndSignIn bracket a
  // sign-in. An unpaired call leaves the overlay in the wrong state.
  m_bBusy = m_bBusy != 0 ? 0 : 1;
  if (m_bBusy != 0 && m_pOverlay == nullptr) {
    m_pOverlay = new CPopupOpaqueWnd();
    m_pOverlay->Create(this);
    m_pOverlay->SetWaitCursor(TRUE);
    m_pOverlay->installEventFilter(this);
    // At this point a new sign-in has no worker yet, so StartCheck calls this again once it does.
    KeepCloseReachable();
  } else if (m_bBusy == 0 && m_pOverlay != nullptr) {
    delete m_pOverlay;
    m_pOverlay = nullptr;
  }
  update();
}

// The whole face is repainted each time: white, then the background, then grey text. The helper
// clips each string to the rectangle from its origin to the dialog's bottom-right corner and draws
// it on one line.
void CDlgLogin_new::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  if (!m_pImgBackground.isNull()) p.drawImage(0, 0, m_pImgBackground);
  p.setPen(kTextGrey);
  const auto text = [&](const QFont& font, int x, int y, const QString& s) {
    p.setFont(font);
    p.drawText(QRect(x, y, width() - x, height() - y), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, s);
  };
  if (!m_strTab.isEmpty()) {
    // The logo follows the same rule as For, so any tab value other than OV or TV shows the CV
    // logo.
    const QImage& logo = m_strTab == u"OV" ? m_pImgLogoOV : m_strTab == u"TV" ? m_pImgLogoTV : m_pImgLogoCV;
    p.drawImage(200, 80, logo);
    // The separators sit between the three links at x 200, 280 and 370, which share y 255.
    p.drawImage(270, 255, m_pImgSeparator);
    p.drawImage(360, 255, m_pImgSeparator);
    text(m_pFont13, 200, 290, QStringLiteral("※ 법인회원의 경우 '비회원'으로 업데이트를"));
    text(m_pFont13, 217, 305, QStringLiteral("이용하시기 바랍니다."));
    // These labels sit 15 pixels right of the save box at 200,195 and the auto box at 200,220.
    text(m_pFont12, 215, 195, QStringLiteral("아이디/비밀번호 저장"));
    text(m_pFont12, 215, 218, QStringLiteral("자동 로그인"));
  } else {
    text(m_pFont12, 200, 85, QStringLiteral("업데이트할 차량의 제조사를 선택하세요."));
    text(m_pFont12, 200, 270, QStringLiteral("선택한 자동차 제조사의 모든 업데이트 가능 차량에"));
    text(m_pFont12, 200, 290, QStringLiteral("대한 업데이트를 받을 수 있습니다."));
  }
  text(m_pFont12, 15, 369, QStringLiteral("V2.10.5"));
}

void CDlgLogin_new::moveEvent(QMoveEvent* event) {
  CDialog::moveEvent(event);
  // Kept within the work area of its screen.
  if (QScreen* screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    QRect g = frameGeometry();
    if (!area.isEmpty() && !area.contains(g)) {
      // Example: the work area is 0 to 1919 wide and a 500-wide dialog is dragged to left 1700.
      // The upper bound is 1919 - 500 + 1 = 1420, so the dialog goes back to 1420. A dialog wider
      // than the area is pinned to the area's left by std::max.
      g.moveLeft(std::clamp(g.left(), area.left(), std::max(area.left(), area.right() - g.width() + 1)));
      g.moveTop(std::clamp(g.top(), area.top(), std::max(area.top(), area.bottom() - g.height() + 1)));
      // The call to move re-enters moveEvent, which then finds the frame inside the area and
      // stops.
      if (g.topLeft() != frameGeometry().topLeft()) move(g.topLeft());
    }
  }
}

void CDlgLogin_new::KeepCloseReachable() {
  // While a member check runs the close box stays above the dimming, so
  // that a silent server never traps the user.
  if (m_worker != nullptr && m_pOverlay != nullptr && m_btnClose != nullptr) m_btnClose->raise();
  // The loading animation says that the check goes on.
  if (m_worker != nullptr && m_pOverlay != nullptr && m_pCheckWait == nullptr) {
    // m_pCheckWait is a QPointer, so it reads null again once the spinner is deleted, and the next
    // check creates a fresh one.
    m_pCheckWait = new CWaitSpinner(m_pOverlay, QStringLiteral("회원 정보를 확인하는 중입니다."));
    m_pCheckWait->CentreIn(m_pOverlay->rect());
  }
}

bool CDlgLogin_new::eventFilter(QObject* watched, QEvent* event) {
  // The dimmed dialog still moves when dragged.
  if (watched == m_pOverlay && m_pOverlay != nullptr) {
    switch (event->type()) {
      // These go to the dialog's own mouse handlers, which do the drag. Returning true keeps the
      // overlay from handling the clicks itself.
      case QEvent::MouseButtonPress: mousePressEvent(static_cast<QMouseEvent*>(event)); return true;
      case QEvent::MouseMove: mouseMoveEvent(static_cast<QMouseEvent*>(event)); return true;
      case QEvent::MouseButtonRelease: mouseReleaseEvent(static_cast<QMouseEvent*>(event)); return true;
      default: break;
    }
  }
  if (event->type() == QEvent::KeyPress && m_pEditId != nullptr && m_pEditPw != nullptr) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Tab and Backtab both toggle between the two edits, so keyboard focus cycles between just
    // them. Any other key or object goes on to CDialog.
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      if (watched == m_pEditId->m_edit) {
        m_pEditPw->m_edit->setFocus();
        return true;
      }
      if (watched == m_pEditPw->m_edit) {
        m_pEditId->m_edit->setFocus();
        return true;
      }
    }
  }
  return CDialog::eventFilter(watched, event);
}

// This route reaches the same StartSignIn as the button, which ignores it while a sign-in is
// running.
void CDlgLogin_new::OnOK() { OnBnClickedLogin(); }

void CDlgLogin_new::OnCancel() {
  if (m_bRelogin != 0) {
    EndWithCancel();
    return;
  }
  // The two toggles dim the dialog only while the exit confirmation is open. The dialog ends only
  // when that popup returns IDOK.
  FlipBusy();
  const int answer = RunPopup(POPUP_CONFIRM_EXIT);
  FlipBusy();
  if (answer == IDOK) EndWithCancel();
}

void CDlgLogin_new::EndWithCancel() {
  // A member check in flight is stopped and its answer dropped; the dialog
  // does not wait for it.
  m_worker.reset();
  // A WM_SIGNIN_CHECKED that still arrives finds m_worker empty, and OnMemberChecked returns at
  // once.
  EndDialog(IDCANCEL);
}

LRESULT CDlgLogin_new::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LOGIN_DONE:
      // Setting this flag keeps a later dialog in the same run from arming the auto sign-in timer.
      if (g_pMain != nullptr) g_pMain->m_bLoginDone = 1;
      EndDialog(IDOK);
      return 0;
    case WM_SIGNIN_CHECKED:
      OnMemberChecked();
      return 0;
    case WM_EDIT_SUBMIT:
      OnBnClickedLogin();
      return 0;
    case WM_TIMER:
      if (wParam == kAutoLoginTimer) {
        // The timer is killed first, so it fires only once. The posted IDOK matches no case below
        // and reaches CDialog::WindowProc.
        KillTimer(kAutoLoginTimer);
        PostMessage(WM_COMMAND, IDOK, 0);
        return 0;
      }
      break;
    case WM_COMMAND: {
      // BN_CLICKED is 0, so a command posted with a bare id, such as the timer's IDOK, also passes
      // this test. Any id not listed below falls through to CDialog.
      if (HIWORD(wParam) != BN_CLICKED) break;
      switch (static_cast<int>(LOWORD(wParam))) {
        case kIdTabOV: OnBnClickedTab(QStringLiteral("OV")); return 0;
        case kIdTabTV: OnBnClickedTab(QStringLiteral("TV")); return 0;
        case kIdTabCV: OnBnClickedTab(QStringLiteral("CV")); return 0;
        // The empty brand selects the non-member tab.
        case kIdTabGuest: OnBnClickedTab(QString()); return 0;
        case kIdSave: OnBnClickedSave(); return 0;
        case kIdAuto: OnBnClickedAuto(); return 0;
        case kIdLogin: OnBnClickedLogin(); return 0;
        case kIdGuestOV: OnBnClickedNonMemberBrand(QStringLiteral("OV")); return 0;
        case kIdGuestTV: OnBnClickedNonMemberBrand(QStringLiteral("TV")); return 0;
        case kIdGuestCV: OnBnClickedNonMemberBrand(QStringLiteral("CV")); return 0;
        case kIdFindId:
        case kIdFindPw:
        case kIdJoinOV:
        case kIdJoinTV:
        // All five links share OnBnClickedLink, which picks the address by id.
        case kIdJoinCV: OnBnClickedLink(static_cast<int>(LOWORD(wParam))); return 0;
        case kIdStartGuide: RunPopup(POPUP_HELP_START_GUIDE); return 0;
        // kIdClose is 2, the value of IDCANCEL. It matches no case here and reaches
        // CDialog::WindowProc.
        default: break;
      }
      break;
    }
    default: break;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}
