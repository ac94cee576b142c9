/*
 * Vehicle-selection page: a frameless window that lists the frame's products, shows the chosen
 * one's pictures and storage line, and hands it to the settings step hosted by the shared
 * start-page code. OnInitDialog builds the buttons, the list, the picture and the notice line,
 * then fills the list from the frame. Each WM_LIST_REFRESH sent here carries tag 0, the tag
 * OnListRefresh acts on; it makes a product the frame's current one and sets m_bVehicleChosen.
 * That flag, together with whether a step exists, decides whether Next is shown and which prompt
 * paintEvent draws. The refresh button reloads the member's data through the frame, throttled by
 * one timer and answered with a brief dim by another.
 */
#include "wizard/DlgSelectCar.h"

#include <QPainter>

#include "frame/MainFrame.h"
#include "frame/MainFrameMessages.h"
#include "pages/DlgEnv.h"
#include "pages/NoticeBoard.h"
#include "pages/SignInLinks.h"
#include "pages/VehicleRows.h"
#include "server/MemberRegist.h"
#include "ui/DlgPopup.h"
#include "ui/DlgPopupLoading.h"
#include "ui/GdiPlusUtil.h"
#include "ui/ListWnd.h"
#include "ui/NoFlickerWnd.h"
#include "ui/OpenOrTell.h"
#include "ui/PngButton.h"
#include "ui/PopupFrame.h"
#include "ui/PopupOpaqueWnd.h"
#include "ui/UiFont.h"
#include "ui/UiFrame.h"
#include "ui/UiMessages.h"
#include "wizard/StartPageButtons.h"
#include "wizard/WizardShared.h"

namespace {

// Resource ids handed to the PNG and icon loaders; the background image's size becomes the
// window's size.
constexpr UINT kSelectCarBackground = 534;
constexpr UINT kPngHeader = 610;
constexpr UINT kPngChosen = 630;
constexpr UINT kPngMyCar = 612;
constexpr UINT kPngRefresh = 613;
constexpr UINT kIconPage = 128;

// The image comes from kNext.For(brand); kNext.x and kNext.y place the button.
constexpr start_page::BrandButton kNext{634, 1135, 727, 675, 470};
constexpr QPoint kMyCarAt(758, 117);
constexpr QPoint kRefreshAt(828, 117);

// The list starts one pixel right of the divider that paintEvent draws at x = 300. The picture
// moves 11 px up (150 to 139) while the settings step is shown beside it.
const QRect kListRect(301, 151, 389, 170);
const QRect kPictureRect(56, 150, 198, 135);
const QRect kPictureBesideStep(56, 139, 198, 135);
constexpr int kRowTextWidth = 384;

using wizard_shared::kLineGrey;

}  // namespace


// m_pListRows points at the page's own m_rows, so every fill and clear below works on that member,
// which the list control also reads through m_pList.
CDlgSelectCar::CDlgSelectCar()
    : CStartPage(nullptr), m_fontPrompt(UiFont(26)), m_fontStorage(UiFont(14)), m_fontBold14(UiFont(14, true)) {
  m_pListRows = &m_rows;
}

CDlgSelectCar::~CDlgSelectCar() {
  // The steps go before the controls they may still reach.
  DestroySteps();
}

QString CDlgSelectCar::Brand() const { return UiFrame().CompanyCur(); }

// Order matters here: the images load before setFixedSize reads the background's size (900 x 600
// when it is missing). The buttons exist before UpdateBrandHeader skins them. The list and the
// notice line are created before they are filled and branded.
bool CDlgSelectCar::OnInitDialog() {
  using namespace start_page;  // BrandButton and the title strip
  SetKeyPolicy(EscapeKey::Ignored, EnterKey::Ignored);
  EnableDragAnywhere(true);
  m_pImgBackground = CGdiPlusUtil::LoadPngFromResource(kSelectCarBackground);
  m_pImgHeader = CGdiPlusUtil::LoadPngFromResource(kPngHeader);
  m_pImgChosen = CGdiPlusUtil::LoadPngFromResource(kPngChosen);
  setFixedSize(m_pImgBackground.isNull() ? QSize(900, 600) : m_pImgBackground.size());

  const QString brand = Brand();
  m_btnNext = MakeButton(kIdNext, kNext.For(brand), kNext.x, kNext.y);
  MakeTitleButtons(brand);
  m_btnMyCar = MakeButton(kIdMyCar, kPngMyCar, kMyCarAt.x(), kMyCarAt.y());
  m_btnRefresh = MakeButton(kIdRefresh, kPngRefresh, kRefreshAt.x(), kRefreshAt.y());

  m_pListVehicle = new CListWnd(this, this);
  m_pListVehicle->Create(this);
  m_pListVehicle->m_pList = m_pListRows;
  m_pListVehicle->m_nTag = 0;
  m_pListVehicle->m_nBandWidth = kRowTextWidth;
  m_pListVehicle->setGeometry(kListRect);

  m_wndPicture = new CPictureWnd(this);
  m_wndPicture->m_nID = kIdPicture;
  m_wndPicture->Create(this);
  m_wndPicture->setGeometry(kPictureRect);

  m_pNotice = new CNoticeBoard(this);
  UpdateBrandHeader(brand);
  ShowBrandButtons();
  SetMemberText();
  FillVehicleList();
  SetTimer(kTimerNotice, kNoticeDelayMs);

  // In single-product mode the list step is skipped and Next is pressed on the page's behalf.
  // Otherwise the first row is highlighted, and the refresh makes it the current product.
  if (g_pMain != nullptr && g_pMain->m_bSingleProduct != 0) {
    m_bVehicleChosen = 0;
    SendMessage(WM_LIST_REFRESH, 0, 0);
    OnBnClickedNext();
  } else {
    SelectFirstRow();
    SendMessage(WM_LIST_REFRESH, 0, 0);
  }
  UpdateControls();
  setWindowIcon(LoadIconResource(kIconPage));
  return true;
}

// ---- Brand, member and list ----

void CDlgSelectCar::SetBrandLogo() {
  // ByBrand picks one of three values by brand; these are the same three paths that
  // UpdateBrandHeader uses, without its reskinning.
  m_strBrandLogo = ByBrand(Brand(), QStringLiteral("Info/ci_orvane.jpg"), QStringLiteral("Info/ci_tavo.jpg"),
                           QStringLiteral("Info/ci_corvale.jpg"));
}

void CDlgSelectCar::UpdateBrandHeader(const QString& brand) {
  using namespace start_page;  // BrandButton and the title strip
  m_strBrandLogo = ByBrand(brand, QStringLiteral("Info/ci_orvane.jpg"), QStringLiteral("Info/ci_tavo.jpg"),
                           QStringLiteral("Info/ci_corvale.jpg"));
  // The list skin index follows the same brand order as the logo paths (0, 1, 2).
  if (m_pListVehicle != nullptr) m_pListVehicle->m_nSkin = ByBrand(brand, 0, 1, 2);
  ApplyButtonSkins({{m_btnNext, &kNext},
                    {m_btnRelogin, &kRelogin},
                    {m_btnSettings, &kSettings},
                    {m_btnStartGuide, &kStartGuide},
                    {m_btnMinimize, &kMinimize},
                    {m_btnClose, &kClose}},
                   brand);
  if (m_pNotice != nullptr) m_pNotice->SetBrand(brand);
  update();
}

void CDlgSelectCar::SetMemberText() {
  // With no frame the name part is empty, and only the honorific is shown.
  m_strMemberText = QStringLiteral("%1 회원님").arg(g_pMain != nullptr ? g_pMain->m_strCustomerName : QString());
}

void CDlgSelectCar::ShowBrandButtons() {
  // Only the brand "TV" gets the my-car and refresh buttons; for any other brand both are disabled
  // and hidden.
  const bool brand2 = Brand() == u"TV";
  for (CPngButton* button : {m_btnMyCar, m_btnRefresh}) {
    if (button == nullptr) continue;
    button->EnableButton(brand2 ? TRUE : FALSE);
    button->setVisible(brand2);
    button->update();
  }
}

void CDlgSelectCar::FillVehicleList() {
  // Rows are appended, not replaced, so each caller that wants a fresh list clears m_pListRows
  // first. The list is shown here whatever the brand.
  if (g_pMain != nullptr) m_pListRows->append(VehicleRows(g_pMain->m_listProduct));
  if (m_pListVehicle == nullptr) return;
  m_pListVehicle->setEnabled(true);
  m_pListVehicle->show();
  m_pListVehicle->ResetScroll();
  m_pListVehicle->update();
}

void CDlgSelectCar::SelectFirstRow() {
  // An empty text is selected when there are no rows.
  if (m_pListVehicle == nullptr) return;
  // An empty list keeps no selection of earlier rows.
  m_pListVehicle->SelectItemByText(m_pListRows->isEmpty() ? QString() : m_pListRows->first());
}

void CDlgSelectCar::HideListControls() {
  // Runs when the settings step opens: Next, my-car, refresh and the list are all disabled and
  // hidden.
  for (CPngButton* button : {m_btnNext, m_btnMyCar, m_btnRefresh}) {
    if (button == nullptr) continue;
    button->EnableButton(FALSE);
    button->repaint();
    button->hide();
  }
  if (m_pListVehicle != nullptr) {
    m_pListVehicle->setEnabled(false);
    m_pListVehicle->hide();
  }
}

// ---- The chosen vehicle ----

void CDlgSelectCar::ShowBrandLogo() {
  // m_strBrandLogo is relative to the install path. Clearing picture B leaves the logo as the only
  // image.
  const QString installPath = UiFrame().InstallPath();
  m_strPictureA = LocalPicturePath(installPath + m_strBrandLogo);
  m_strPictureB.clear();
  if (m_wndPicture != nullptr) m_wndPicture->SetImages(m_strPictureA, m_strPictureB);
}

void CDlgSelectCar::ShowPicturesOf(const ProductRecord& product) {
  // The brand logo stands in when the product's first picture yields no local path; the second
  // picture may stay empty.
  QString first = LocalPicturePath(product.m_strPicture);
  if (first.isEmpty()) first = LocalPicturePath(UiFrame().InstallPath() + m_strBrandLogo);
  m_strPictureA = first;
  m_strPictureB = LocalPicturePath(product.m_strNaviPicture);
  if (m_wndPicture != nullptr) m_wndPicture->SetImages(m_strPictureA, m_strPictureB);
}

// m_bHddOnly is reset first, so a refresh that ends without a product leaves it 0. Any nonzero
// tag, or a missing frame, only repaints.
void CDlgSelectCar::OnListRefresh(WPARAM tag) {
  m_bHddOnly = 0;
  if (tag != 0 || g_pMain == nullptr) {
    update();
    return;
  }
  CMainFrame& frame = *g_pMain;
  // Unless the frame matched a card, the current product follows the list: the first product in
  // single-product mode, otherwise the one named by the selected row.
  if (frame.m_bAutoMatched == 0) {
    frame.SelectDefaultProduct();
    frame.m_pCurProduct = frame.m_bSingleProduct != 0
                              ? frame.GetProductAt(0)
                              : frame.FindProduct(m_pListVehicle != nullptr ? m_pListVehicle->GetSelectedText() : QString());
  }
  ProductRecord* product = frame.m_pCurProduct;
  // With no product, m_bVehicleChosen and the controls stay as they were.
  if (product == nullptr) return;
  // An empty medium shows as "-"; the HDD flag is set only when the medium equals kDvdStorage.
  m_strStorage = product->m_strMedium.isEmpty() ? QStringLiteral("-") : product->m_strMedium;
  m_bHddOnly = m_strStorage == kDvdStorage ? 1 : 0;
  // The product is compared by address, so pictures change only when the current product is an
  // element of the frame's own list.
  for (const ProductRecord& listed : frame.m_listProduct) {
    if (&listed != product) continue;
    ShowPicturesOf(listed);
    break;
  }
  m_bVehicleChosen = 1;
  UpdateControls();
}

// Unlike OnListRefresh, the medium is copied as is, with no "-" for empty, and neither m_bHddOnly
// nor m_bVehicleChosen is touched.
void CDlgSelectCar::ShowCurrentVehiclePicture() {
  const ProductRecord* product = g_pMain != nullptr ? g_pMain->m_pCurProduct : nullptr;
  if (product == nullptr) return;
  m_strStorage = product->m_strMedium;
  ShowPicturesOf(*product);
  update();
}

void CDlgSelectCar::UpdateControls() {
  // Next appears only while a vehicle is chosen and neither hosted step exists.
  const bool step = m_pDlgStep2 != nullptr || m_pDlgStep4 != nullptr;
  if (m_btnNext != nullptr) {
    const bool next = m_bVehicleChosen != 0 && !step;
    if (next) m_btnNext->EnableButton(TRUE);
    m_btnNext->setVisible(next);
  }
  update();
}

// ---- NEXT and the hosted steps ----

void CDlgSelectCar::OnBnClickedNext() {
  if (g_pMain == nullptr) return;
  // The refresh below runs only after TakeListedProduct accepts the selected row's text.
  if (!TakeListedProduct(m_pListVehicle != nullptr ? m_pListVehicle->GetSelectedText() : QString())) return;
  CMainFrame& frame = *g_pMain;
  SendMessage(WM_LIST_REFRESH, 0, 0);
  // Without a vehicle the settings step could never start.
  if (frame.m_pCurProduct == nullptr) return;
  // The chosen flag is cleared before the step opens, so Next stays hidden until a row is chosen
  // again after the step ends.
  m_bVehicleChosen = 0;
  m_bRefreshBusy = 0;
  HideListControls();
  ShowSettingsPage();
}

void CDlgSelectCar::RaisePicture() {
  if (m_wndPicture == nullptr) return;
  // The picture lies over the settings step's left column; the overlay
  // stays above both.
  m_wndPicture->raise();
  if (m_pOverlay != nullptr) m_pOverlay->raise();
}

void CDlgSelectCar::ShowSettingsPage() {
  // The base creates the step first; the picture is then placed and raised so it sits above that
  // new child.
  CStartPage::ShowSettingsPage();
  if (m_wndPicture != nullptr) {
    m_wndPicture->setGeometry(kPictureBesideStep);  // where the step wants it
    m_wndPicture->show();
  }
  RaisePicture();
  if (m_btnRelogin != nullptr) m_btnRelogin->show();
  if (m_btnSettings != nullptr) m_btnSettings->show();
  UpdateControls();
}

void CDlgSelectCar::ShowFinishPage() {
  if (m_wndPicture != nullptr) m_wndPicture->hide();
  CStartPage::ShowFinishPage();
  UpdateControls();
}

// The list is rebuilt and the row is selected by the current product's car name. If the frame's
// match flag is clear, the refresh inside Next picks the product by that same name.
void CDlgSelectCar::SelectCurrentAndNext() {
  m_pListRows->clear();
  FillVehicleList();
  const ProductRecord* product = g_pMain != nullptr ? g_pMain->m_pCurProduct : nullptr;
  // The row of the matched vehicle is the one highlighted.
  if (m_pListVehicle != nullptr) {
    m_pListVehicle->SelectItemByText(product != nullptr ? product->m_strCarName : QString());
    m_pListVehicle->ResetScroll();
  }
  ShowCurrentVehiclePicture();
  OnBnClickedNext();
}

void CDlgSelectCar::RefreshPage() {
  // m_bAutoNext is set by Relogin's sign-in callback. In single-product mode the page then goes
  // straight to the settings step instead of resetting.
  if (g_pMain != nullptr && g_pMain->m_bSingleProduct != 0 && m_bAutoNext != 0) {
    m_pListRows->clear();
    FillVehicleList();
    SendMessage(WM_LIST_REFRESH, 0, 0);
    OnBnClickedNext();
    return;
  }
  // Full reset: the picture returns to its list position, the steps are destroyed, and the list is
  // rebuilt with its first row current.
  if (m_wndPicture != nullptr) m_wndPicture->setGeometry(kPictureRect);
  m_bVehicleChosen = 0;
  UpdateBrandHeader(Brand());
  DestroySteps();
  SetMemberText();
  m_pListRows->clear();
  ShowBrandButtons();
  FillVehicleList();
  SelectFirstRow();
  SendMessage(WM_LIST_REFRESH, 0, 0);
  UpdateControls();
}

void CDlgSelectCar::BeforeSettingsPaint() {
  if (m_wndPicture == nullptr) return;
  m_wndPicture->setGeometry(kPictureBesideStep);
  RaisePicture();
  m_wndPicture->update();
}

// The list returns only for the brand "TV", with no row selected; Next stays hidden until
// OnListRefresh chooses a vehicle again.
void CDlgSelectCar::OnSettingsBack() {
  if (m_wndPicture != nullptr) {
    m_wndPicture->setEnabled(true);
    m_wndPicture->show();
  }
  if (m_pListVehicle != nullptr) {
    const bool brand2 = Brand() == u"TV";
    m_pListVehicle->setEnabled(brand2);
    m_pListVehicle->setVisible(brand2);
    m_pListVehicle->SelectItemByText(QString());
  }
  m_bVehicleChosen = 0;
  m_bRefreshBusy = 0;
  m_bAutoNext = 0;
}

void CDlgSelectCar::ClearChoices() {
  if (m_pListVehicle != nullptr) m_pListVehicle->SelectItemByText(QString());
  m_bVehicleChosen = 0;
  m_bRefreshBusy = 0;
  m_bAutoNext = 0;
}

// ---- Change of member ----

void CDlgSelectCar::Relogin(BOOL bShowLogin) {
  if (g_pMain == nullptr) return;
  CMainFrame& frame = *g_pMain;
  // The sign-in dialog and the reload may destroy this page or replace it. alive and the frame's
  // m_pDlgSelectCar check keep RefreshPage from running on a dead or replaced page.
  const QPointer<CDlgSelectCar> alive(this);
  // When the reload that shows the first page again fails, the page still
  // shows its list again.
  auto refreshIfReloadFailed = [&](bool failed) {
    if (failed && alive != nullptr && frame.m_pDlgSelectCar == this) RefreshPage();
  };
  // The callback reskins, sets m_bAutoNext, clears the rows, destroys the steps and restarts the
  // notice download.
  if (bShowLogin != FALSE) {
    const SignInOutcome outcome = SignInAgain([this, &frame] {
      UpdateBrandHeader(frame.m_strCompanyCur);
      m_bAutoNext = 1;
      m_pListRows->clear();
      DestroySteps();
      StartNoticeDownload();
    });
    refreshIfReloadFailed(outcome == SignInOutcome::kReloadFailed);
    return;
  }
  // The two ToggleDim calls bracket the work, and drive scanning is off in between. Clearing
  // m_bAutoMatched makes the next list refresh take the product from the list rather than from a
  // card match.
  ToggleDim();
  frame.m_driveMonitor.EnableScan(0);
  frame.m_bAutoMatched = 0;
  m_bVehicleChosen = 0;
  m_pListRows->clear();
  // With a step shown the list stays empty, and RefreshPage refills it if the reload fails;
  // otherwise the rows are refilled at once.
  if (m_pDlgStep2 != nullptr || m_pDlgStep4 != nullptr) {
    DestroySteps();
  } else {
    FillVehicleList();
  }
  UpdateBrandHeader(frame.m_strCompanyCur);
  if (m_wndPicture != nullptr) m_wndPicture->setGeometry(kPictureRect);
  frame.m_driveMonitor.EnableScan(1);
  ToggleDim();
  // Shows the first page again: this page refreshes itself, or the guest
  // page takes its place (this page is then ended later).
  refreshIfReloadFailed(frame.ReloadAfterLogin() == FALSE);
}

// ---- Buttons ----

void CDlgSelectCar::OnBnClickedStartGuide() {
  CDlgPopup popup(this, POPUP_HELP_START_GUIDE);
  popup.DoModal();
}

void CDlgSelectCar::OnBnClickedMyCarPage() {
  const SignInLinks links(PopupLinkSettings::Load(PopupFrame().Profile()));
  const QUrl url = links.MyCarPage(Brand());
  // Only a valid http or https URL with a host is opened; anything else is ignored silently.
  if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty()) return;
  OpenUrlOrTell(this, url);
}

void CDlgSelectCar::OnBnClickedRefreshVehicles() {
  // m_bRefreshBusy blocks presses while a request runs. m_bRefreshAllowed is set again by
  // kTimerRefreshAllowed after kRefreshThrottleMs.
  if (m_bRefreshBusy != 0) return;
  if (m_bRefreshAllowed == 0) {
    // Asked again within 30 s: the page flashes once and nothing is asked
    // (a press during the flash changes nothing, so the dim always ends).
    if (m_bFlashing) return;
    m_bFlashing = true;
    ToggleDim();
    SetTimer(kTimerFlash, kFlashMs);
    return;
  }
  m_bRefreshAllowed = 0;
  SetTimer(kTimerRefreshAllowed, kRefreshThrottleMs);
  m_bRefreshBusy = 1;
  // This dim is undone by OnRefreshDone. The no-frame path and the not-started path call it
  // directly with asked false, so no popup appears.
  ToggleDim();
  if (g_pMain == nullptr) {
    OnRefreshDone(false, false);
    return;
  }
  // The callback may arrive after the page is destroyed; self then drops it.
  const QPointer<CDlgSelectCar> self(this);
  const BOOL started = g_pMain->RefreshMemberData(g_pMain->m_strCheckedId, g_pMain->m_strCompanyCur,
                                                  g_pMain->m_strCheckedInfo, [self](BOOL ok) {
                                                    if (self != nullptr) self->OnRefreshDone(ok != FALSE, true);
                                                  });
  if (started == FALSE) OnRefreshDone(false, false);
}

void CDlgSelectCar::OnRefreshDone(bool ok, bool asked) {
  // On success the rows are rebuilt from the frame's reloaded products, the logo replaces the old
  // vehicle's pictures, and the first row becomes the current product through the refresh.
  if (ok) {
    m_pListRows->clear();
    m_bVehicleChosen = 0;
    FillVehicleList();
    if (m_pListVehicle != nullptr) {
      m_pListVehicle->SelectItemByText(QString());
      m_pListVehicle->ResetScroll();
    }
    SetBrandLogo();
    ShowBrandLogo();
    SelectFirstRow();
    SendMessage(WM_LIST_REFRESH, 0, 0);
  } else if (asked && g_pMain != nullptr) {
    // The rows stay as they were; the user learns why nothing changed.
    const QString message = g_pMain->m_strLoginMessage;
    // The no-reply popup appears for login result -1 or the kMsgNoReply text. Otherwise the
    // server's message is shown, or a generic error text when that message is empty.
    if (g_pMain->m_nLoginResult == -1 || message == kMsgNoReply) {
      CDlgPopup popup(this, POPUP_NO_LOGIN_REPLY);
      popup.DoModal();
    } else {
      CDlgPopup popup(this, POPUP_SERVER_MESSAGE);
      popup.SetMessage(message.isEmpty() ? QStringLiteral("알 수 없는 오류 입니다.") : message);
      popup.DoModal();
    }
  }
  // Runs on every outcome, so busy always clears and the dim from the press ends.
  m_bRefreshBusy = 0;
  ToggleDim();
  UpdateControls();
}

void CDlgSelectCar::StartNoticeDownload() {
  if (m_pNotice == nullptr) return;
  m_pNotice->SetBrand(Brand());
  m_pNotice->StartNoticeDownload();
}

void CDlgSelectCar::OnTimer(UINT_PTR id) {
  switch (id) {
    // The notice timer keeps ticking until the list exists, then it is killed, so the download
    // starts once per arming.
    case kTimerNotice:
      if (m_pListVehicle != nullptr) {
        KillTimer(kTimerNotice);
        StartNoticeDownload();
      }
      break;
    case kTimerRefreshAllowed:
      KillTimer(kTimerRefreshAllowed);
      m_bRefreshAllowed = 1;
      break;
    case kTimerFlash:
      KillTimer(kTimerFlash);
      // The flash ends only if it is still running, so exactly one ToggleDim undoes the one made
      // by the refresh press.
      if (m_bFlashing) {
        m_bFlashing = false;
        ToggleDim();
      }
      break;
    default: break;
  }
}

// Answers true for the three ids this page handles and false for any other id.
bool CDlgSelectCar::OnPageButton(int id) {
  switch (id) {
    case kIdMyCar: OnBnClickedMyCarPage(); return true;
    case kIdRefresh: OnBnClickedRefreshVehicles(); return true;
    case kIdNext: OnBnClickedNext(); return true;
    default: return false;
  }
}

// ---- Painting ----

void CDlgSelectCar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintGround(p, *this, m_pImgBackground, m_pImgHeader);
  p.setPen(QPen(kLineGrey, 1));
  // The horizontal divider spans the 900-px width at y = 145. The vertical one at x = 300
  // separates the picture column from the list.
  p.drawLine(1, 145, 898, 145);
  p.drawLine(300, 145, 300, 324);

  const auto text = [&p](const QFont& font, const QRect& box, const QString& s) {
    p.setFont(font);
    p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, s);
  };
  p.setPen(Qt::black);
  text(m_fontBold14, QRect(10, 125, 210, 25), m_strMemberText);
  text(m_fontBold14, QRect(310, 125, 210, 25), QStringLiteral("등록 차량"));
  // With a vehicle chosen, the update question, the storage line and the chosen-image appear on
  // the left; otherwise the right side asks the user to pick a vehicle.
  if (m_bVehicleChosen != 0) {
    text(m_fontPrompt, QRect(70, 345, 440, 30), QStringLiteral("선택하신 차량의 내비게이션을"));
    text(m_fontPrompt, QRect(70, 392, 440, 30), QStringLiteral("업데이트하시겠습니까?"));
    text(m_fontStorage, QRect(10, 295, 290, 30), QStringLiteral("저장 방식 : ") + m_strStorage);
    if (!m_pImgChosen.isNull()) p.drawImage(40, 350, m_pImgChosen);
  } else {
    text(m_fontPrompt, QRect(550, 355, 440, 30), QStringLiteral("업데이트할 차량을"));
    text(m_fontPrompt, QRect(550, 395, 440, 30), QStringLiteral("선택하세요."));
  }
  // A dim flip made through the shared start-page code catches up here.
  if ((m_pOverlay != nullptr) != (m_bDim != 0)) QMetaObject::invokeMethod(this, [this] { SyncDim(); }, Qt::QueuedConnection);
}
