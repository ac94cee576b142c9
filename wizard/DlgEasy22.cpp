/*
 * The guest start page, where a navigation product is found by vehicle (a model list and a vehicle
 * list) or by software version (a text search), after which the settings step opens for the chosen
 * product. The two choice buttons' checked states and m_bListMode decide, through CurrentPanel,
 * which of three panels shows: start, version or vehicle. UpdatePanels and paintEvent both follow
 * that panel. List selection runs through posted WM_LIST_REFRESH messages: tag 0 refills the
 * vehicle rows for the selected model, and tag 1 makes the selected row the frame's current
 * product and shows its pictures. Product data, the current product and the card state live on the
 * main frame (g_pMain).
 */
#include "wizard/DlgEasy22.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>

#include "frame/MainFrame.h"
#include "frame/MainFrameMessages.h"
#include "engine/UtilManager.h"
#include "model/StorageDrive.h"
#include "pages/DlgEnv.h"
#include "pages/NoticeBoard.h"
#include "pages/VehicleRows.h"
#include "ui/DlgPopup.h"
#include "ui/DlgPopupLoading.h"
#include "ui/EditCtrl.h"
#include "ui/GdiPlusUtil.h"
#include "ui/ListWnd.h"
#include "ui/NoFlickerWnd.h"
#include "ui/PngButton.h"
#include "ui/PopupOpaqueWnd.h"
#include "ui/UiFont.h"
#include "ui/UiFrame.h"
#include "ui/UiMessages.h"
#include "wizard/DlgStep2.h"
#include "wizard/DlgStep4.h"
#include "wizard/GuestSearch.h"
#include "wizard/StartPageButtons.h"
#include "wizard/WizardShared.h"

namespace {

constexpr UINT kEasy22Background = 534;
constexpr UINT kPngGuestHeader = 540;
constexpr UINT kPngStartIcon = 587;
constexpr UINT kPngEditFrame = 623;
constexpr UINT kPngVersionPanel = 633;
constexpr UINT kPngVehiclePanel = 631;
constexpr UINT kPngHint = 639;
constexpr UINT kIconGuestPage = 128;

// The last two fields are the button's position, as MakeButton and MoveTo use them; For(brand)
// picks the image.
constexpr start_page::BrandButton kFindByVehicle{541, 1152, 731, 10, 125};
constexpr start_page::BrandButton kFindByVersion{542, 1153, 732, 10, 225};
constexpr start_page::BrandButton kSelectVehicle{550, 1143, 736, 550, 470};
constexpr start_page::BrandButton kResetSearch{551, 551, 551, 675, 470};
constexpr start_page::BrandButton kSearch{622, 622, 622, 710, 205};
constexpr start_page::BrandButton kVersionHelp{620, 1151, 728, 345, 390};
constexpr int kCheckFrames = 7;

// The explanation panel moves between these two places as the pointer enters either choice button
// (see eventFilter).
constexpr QPoint kHintLeft(40, 350);
constexpr QPoint kHintRight(370, 350);
// The picture window's place on the vehicle panel, and its place beside an open settings step.
const QRect kGuestPictureRect(701, 150, 198, 135);
const QRect kGuestPictureBesideStep(56, 139, 198, 135);
const QRect kModelListRect(225, 151, 136, 170);
const QRect kVehicleListRect(363, 151, 338, 170);
constexpr QPoint kEditAt(327, 205);
constexpr int kModelTextWidth = 119;
constexpr int kVehicleTextWidth = 338;
constexpr QPoint kPanelPictureAt(570, 355);

using wizard_shared::kLineGrey;
// Drawn on the version panel at x 70 in m_pFont18 and measured with that same font in OnInitDialog
// to place the help arrow, so the two must stay in step.
const QString kVersionQuestion = QStringLiteral("내비게이션의 소프트웨어 버전을 모르시나요?");

// ByBrand picks one of three values by brand; this colour is used for the two method captions on
// the start panel.
QColor BrandColour(const QString& brand) {
  return ByBrand(brand, QColor(125, 190, 254), QColor(255, 80, 80), QColor(181, 135, 112));
}

void ShowControl(QWidget* w, bool show) {
  if (w != nullptr) w->setVisible(show);
}

// Accepts null and converts the flag to the BOOL the button takes.
void EnableControl(CPngButton* b, bool enable) {
  if (b == nullptr) return;
  b->EnableButton(enable ? TRUE : FALSE);
}

}  // namespace


// The row pointers are aimed at the page's own row lists. The lists made in OnInitDialog read rows
// through them, and the version search replaces the rows by assigning through the same pointers.
CDlgEasy22::CDlgEasy22()
    : CStartPage(nullptr),
      m_pFont18(UiFont(18)),
      m_pFont14(UiFont(14)),
      m_pFont14Bold(UiFont(14, true)),
      m_pFont26(UiFont(26)) {
  m_pRowsModel = &m_rowsModel;
  m_pRowsVehicle = &m_rowsVehicle;
}

CDlgEasy22::~CDlgEasy22() {
  // The steps go before the controls they may still reach.
  DestroySteps();
}

QString CDlgEasy22::Brand() const { return UiFrame().CompanyCur(); }
QString CDlgEasy22::Company() const { return g_pMain != nullptr ? g_pMain->m_strCompany : QString(); }

// Whether the settings step is open; list refreshes, the service-menu key and several panel
// changes hold back while it is.
bool CDlgEasy22::StepShown() const { return m_pDlgStep2 != nullptr; }

bool CDlgEasy22::OnInitDialog() {
  using namespace start_page;  // BrandButton and the title strip
  SetKeyPolicy(EscapeKey::Ignored, EnterKey::Ignored);
  EnableDragAnywhere(true);
  m_pImgBackground = CGdiPlusUtil::LoadPngFromResource(kEasy22Background);
  m_pImgHeader = CGdiPlusUtil::LoadPngFromResource(kPngGuestHeader);
  m_pImgStartIcon = CGdiPlusUtil::LoadPngFromResource(kPngStartIcon);
  m_pImgVersionPanel = CGdiPlusUtil::LoadPngFromResource(kPngVersionPanel);
  m_pImgVehiclePanel = CGdiPlusUtil::LoadPngFromResource(kPngVehiclePanel);
  // Without the background image, the page falls back to 900 by 600.
  setFixedSize(m_pImgBackground.isNull() ? QSize(900, 600) : m_pImgBackground.size());

  const QString brand = Brand();
  MakeTitleButtons(brand);
  m_btnFindByVehicle = MakeButton(kIdFindByVehicle, kFindByVehicle.For(brand), kFindByVehicle.x, kFindByVehicle.y,
                                  kCheckFrames, true);
  m_btnFindByVersion = MakeButton(kIdFindByVersion, kFindByVersion.For(brand), kFindByVersion.x, kFindByVersion.y,
                                  kCheckFrames, true);
  m_btnSelectVehicle = MakeButton(kIdSelectVehicle, kSelectVehicle.For(brand), kSelectVehicle.x, kSelectVehicle.y);
  m_btnResetSearch = MakeButton(kIdResetSearch, kResetSearch.For(brand), kResetSearch.x, kResetSearch.y);
  m_btnSearch = MakeButton(kIdSearch, kSearch.For(brand), kSearch.x, kSearch.y);
  m_btnVersionHelp = MakeButton(kIdVersionHelp, kVersionHelp.For(brand), kVersionHelp.x, kVersionHelp.y);
  m_btnVersionHelp->m_bParentBackground = TRUE;
  {
    // The help arrow follows its question's text (never over it).
    const int textEnd = 70 + QFontMetrics(m_pFont18).horizontalAdvance(kVersionQuestion) + 8;
    // textEnd is the question's left edge 70, plus its width, plus an 8-pixel gap. If the text
    // measures 260, textEnd is 338, so the arrow stays at 345. The arrow is centred in a 30-pixel
    // line, so a 20-high button sits at y + 5.
    m_btnVersionHelp->MoveTo(std::max(kVersionHelp.x, textEnd), kVersionHelp.y + (30 - m_btnVersionHelp->height()) / 2);
  }
  m_btnHint = MakeButton(kIdHint, kPngHint, kHintLeft.x(), kHintLeft.y(), 1);
  // Mouse events pass through the hint, so it never takes clicks or hover from what lies beneath
  // it.
  m_btnHint->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_pExplainPanel = m_btnHint;
  // The search controls start hidden; UpdatePanels shows them for each panel.
  for (CPngButton* b : {m_btnSelectVehicle, m_btnResetSearch, m_btnSearch, m_btnVersionHelp}) b->hide();
  // The explanation follows the pointer over the two choices.
  m_btnFindByVehicle->installEventFilter(this);
  m_btnFindByVersion->installEventFilter(this);

  const int scheme = ByBrand(brand, 0, 1, 2);
  // Each row gives the slot to fill, its rows, its tag (0 for models, 1 for vehicles, the values
  // OnListRefresh tells apart), its text band width and its place.
  const std::pair<CListWnd**, std::tuple<QStringList*, int, int, QRect>> lists[] = {
      {&m_pListModel, {m_pRowsModel, 0, kModelTextWidth, kModelListRect}},
      {&m_pListVehicle, {m_pRowsVehicle, 1, kVehicleTextWidth, kVehicleListRect}},
  };
  for (const auto& [slot, spec] : lists) {
    auto* list = new CListWnd(this, this);
    list->Create(this);
    list->m_pList = std::get<0>(spec);
    list->m_nTag = std::get<1>(spec);
    list->m_nBandWidth = std::get<2>(spec);
    list->m_nSkin = scheme;
    list->setGeometry(std::get<3>(spec));
    list->hide();
    *slot = list;
  }

  m_wndPicture = new CPictureWnd(this);
  m_wndPicture->m_nID = kIdPicture;
  m_wndPicture->Create(this);
  m_wndPicture->setGeometry(kGuestPictureRect);
  m_wndPicture->hide();

  m_pEditVersion = new CEditCtrl(TRUE);
  const QImage editFrame = CGdiPlusUtil::LoadPngFromResource(kPngEditFrame);
  // The edit takes the size of its frame image, or 380 by 30 without the image.
  const QSize editSize = editFrame.isNull() ? QSize(380, 30) : editFrame.size();
  m_pEditVersion->Create(WS_VISIBLE | ES_AUTOHSCROLL, QRect(kEditAt, editSize), this, kIdVersionEdit);
  m_pEditVersion->SetBackgroundImage(kPngEditFrame);
  m_pEditVersion->ClearHintText();
  m_pEditVersion->hide();

  m_strPictureA = UiFrame().InstallPath() + QStringLiteral("Info/DefProduct.jpg");
  m_strBrandLogo = ByBrand(brand, QStringLiteral("Info/ci_orvane.jpg"), QStringLiteral("Info/ci_tavo.jpg"),
                           QStringLiteral("Info/ci_corvale.jpg"));
  m_pNotice = new CNoticeBoard(this);
  m_pNotice->SetBrand(brand);
  setWindowIcon(LoadIconResource(kIconGuestPage));
  // The notice download starts from OnTimer after a delay, not during set-up.
  SetTimer(kTimerNotice, kNoticeDelayMs);
  // Neither choice is checked yet, so this shows the start panel.
  UpdatePanels();
  return true;
}

// ---- Brand ----

void CDlgEasy22::ApplyBrandSkin(const QString& brand) {
  using namespace start_page;  // BrandButton and the title strip
  // Refreshes everything that depends on the brand: the logo path, the lists' colour scheme, the
  // button images and the notice board's brand. Relogin calls it after the member changes.
  m_strBrandLogo = ByBrand(brand, QStringLiteral("Info/ci_orvane.jpg"), QStringLiteral("Info/ci_tavo.jpg"),
                           QStringLiteral("Info/ci_corvale.jpg"));
  const int scheme = ByBrand(brand, 0, 1, 2);
  for (CListWnd* list : {m_pListModel, m_pListVehicle}) {
    if (list == nullptr) continue;
    list->m_nSkin = scheme;
    list->update();
  }
  // The version help keeps the image it was made with.
  ApplyButtonSkins({{m_btnRelogin, &kRelogin},
                    {m_btnSettings, &kSettings},
                    {m_btnStartGuide, &kStartGuide},
                    {m_btnMinimize, &kMinimize},
                    {m_btnClose, &kClose},
                    {m_btnFindByVehicle, &kFindByVehicle},
                    {m_btnFindByVersion, &kFindByVersion},
                    {m_btnSelectVehicle, &kSelectVehicle}},
                   brand);
  if (m_pNotice != nullptr) m_pNotice->SetBrand(brand);
  update();
}

// ---- Panels ----

CDlgEasy22::Panel CDlgEasy22::CurrentPanel() const {
  // Neither choice checked gives the start panel. Version checked alone with m_bListMode 0 gives
  // the version panel. After a version search with hits (m_bListMode 1), or with vehicle checked,
  // the vehicle panel shows.
  const bool byVehicle = m_btnFindByVehicle != nullptr && m_btnFindByVehicle->m_bChecked;
  const bool byVersion = m_btnFindByVersion != nullptr && m_btnFindByVersion->m_bChecked;
  if (!byVehicle && !byVersion) return Panel::kStart;
  if (byVersion && m_bListMode == 0 && !byVehicle) return Panel::kVersion;
  return Panel::kVehicle;
}

void CDlgEasy22::UpdatePanels() {
  // Returns until OnInitDialog has made the buttons.
  if (m_btnFindByVehicle == nullptr) return;
  const bool step = StepShown();
  switch (CurrentPanel()) {
    case Panel::kStart:
      ShowControl(m_pListModel, false);
      ShowControl(m_pListVehicle, false);
      for (CPngButton* b : {m_btnFindByVehicle, m_btnFindByVersion}) {
        EnableControl(b, true);
        b->show();
      }
      for (QWidget* w : std::initializer_list<QWidget*>{m_btnSelectVehicle, m_btnResetSearch, m_btnSearch,
                                                       m_btnVersionHelp, m_pEditVersion})
        ShowControl(w, false);
      // The hint is shown only on the start panel while neither step 2 nor step 4 is open.
      if (!step && m_pDlgStep4 == nullptr) m_btnHint->show();
      // The picture goes back to its place on the vehicle panel, ready for the next search.
      m_wndPicture->setGeometry(kGuestPictureRect);
      m_wndPicture->hide();
      break;
    case Panel::kVersion:
      // The explanation belongs to the two choices of the start panel.
      m_btnHint->move(kHintLeft);
      m_btnHint->hide();
      for (QWidget* w : std::initializer_list<QWidget*>{m_pListModel, m_pListVehicle, m_btnSelectVehicle,
                                                       m_btnResetSearch})
        ShowControl(w, false);
      for (QWidget* w : std::initializer_list<QWidget*>{m_btnSearch, m_btnVersionHelp, m_pEditVersion})
        ShowControl(w, true);
      break;
    case Panel::kVehicle:
      m_btnHint->move(kHintLeft);
      m_btnHint->hide();
      // Select and reset show only after a tag-1 refresh has set m_bVehicleShown, and not while
      // the settings step is open.
      if (m_bVehicleShown == 0) {
        ShowControl(m_btnSelectVehicle, false);
        ShowControl(m_btnResetSearch, false);
      } else if (!step) {
        for (CPngButton* b : {m_btnSelectVehicle, m_btnResetSearch}) {
          EnableControl(b, true);
          b->show();
        }
      }
      // With the step open, the lists and search controls are left as they are.
      if (!step) {
        ShowControl(m_pListModel, true);
        ShowControl(m_pListVehicle, true);
        m_pListVehicle->setEnabled(true);
        for (QWidget* w : std::initializer_list<QWidget*>{m_btnSearch, m_btnVersionHelp, m_pEditVersion})
          ShowControl(w, false);
      }
      break;
  }
  SyncDim();
  update();
}

void CDlgEasy22::HideSearchControls() {
  for (QWidget* w : std::initializer_list<QWidget*>{m_pEditVersion, m_btnSearch, m_btnVersionHelp,
                                                   m_btnSelectVehicle, m_btnResetSearch})
    ShowControl(w, false);
}

// ---- Lists ----

void CDlgEasy22::FillModelList() {
  // Both row lists are cleared, so the vehicle list stays empty until a model refresh fills it.
  m_pRowsModel->clear();
  m_pRowsVehicle->clear();
  if (g_pMain != nullptr) m_pRowsModel->append(GuestModelGroups(g_pMain->m_listProduct, Company()));
  if (m_pListModel == nullptr) return;
  if (!m_pRowsModel->isEmpty()) {
    // Selects the first model and posts a tag-0 refresh, so the vehicle rows for that model are
    // filled later from the event loop, not in this call.
    m_pListModel->SelectItemByText(m_pRowsModel->first());
    m_pListModel->ResetScroll();
    PostMessage(WM_LIST_REFRESH, 0, 0);
  } else {
    m_pListModel->SelectItemByText(QString());
  }
  m_pListModel->UpdateScrollRange();
  m_pListVehicle->UpdateScrollRange();
  m_pListModel->update();
  m_pListVehicle->update();
}

void CDlgEasy22::FillProductLists(const QString& group) {
  m_pRowsVehicle->clear();
  if (g_pMain != nullptr) {
    // On the version panel the rows are limited to the products the last search found; otherwise
    // every product of the group is listed.
    const bool versionPanel = m_btnFindByVersion->m_bChecked && !m_btnFindByVehicle->m_bChecked;
    m_pRowsVehicle->append(
        GuestVehicleRows(g_pMain->m_listProduct, group, Company(), versionPanel ? &m_listFound : nullptr));
  }
  m_pListVehicle->ResetScroll();
  m_pListVehicle->update();
}

void CDlgEasy22::OnListRefresh(WPARAM tag) {
  // The settings step works on the current product: a refresh that arrives
  // while it is shown (posted before it opened) changes nothing.
  if (StepShown()) return;
  // The DVD flag is reset on each refresh; only a tag-1 refresh whose product's medium is the DVD
  // storage sets it again.
  m_bHddOnly = 0;
  if (tag == 0) {
    m_wndPicture->hide();
    // After a version search, changing the model clears the vehicle choice instead of picking a
    // row.
    if (m_btnFindByVersion->m_bChecked) {
      m_pListVehicle->SelectItemByText(QString());
      m_bVehicleShown = 0;
    }
    FillProductLists(m_pListModel->GetSelectedText());
    // In vehicle mode the first row is selected and a tag-1 refresh posted, so choosing a model
    // also shows its first vehicle's pictures.
    if (!m_pRowsVehicle->isEmpty() && m_btnFindByVehicle->m_bChecked) {
      m_pListVehicle->SelectItemByText(m_pRowsVehicle->first());
      PostMessage(WM_LIST_REFRESH, 1, 0);
    }
  } else if (tag == 1 && g_pMain != nullptr) {
    CMainFrame& frame = *g_pMain;
    m_wndPicture->show();
    m_bVehicleShown = 1;
    // A product matched to the card stays the current one (taking the
    // default clears the match flag).
    const bool matched = frame.m_bAutoMatched != 0;
    frame.SelectDefaultProduct();
    if (!matched) frame.m_pCurProduct = frame.FindProduct(m_pListVehicle->GetSelectedText());
    ShowPicturesOf(frame.m_pCurProduct);
    const ProductRecord* product = frame.m_pCurProduct;
    if (product != nullptr && product->m_strMedium == kDvdStorage) m_bHddOnly = 1;
  }
  UpdatePanels();
}

void CDlgEasy22::ShowPicturesOf(const ProductRecord* product) {
  // Without a product, or when the product's picture path resolves empty, the first picture falls
  // back to the brand logo; the second picture is then empty.
  const QString logo = LocalPicturePath(UiFrame().InstallPath() + m_strBrandLogo);
  QString first = product != nullptr ? LocalPicturePath(product->m_strPicture) : QString();
  m_strPictureA = first.isEmpty() ? logo : first;
  m_strPictureB = product != nullptr ? LocalPicturePath(product->m_strNaviPicture) : QString();
  m_wndPicture->SetImages(m_strPictureA, m_strPictureB);
}

void CDlgEasy22::ShowProductImage() {
  // Used after the current product changes outside a list refresh, such as in
  // SelectCurrentAndNext.
  ShowPicturesOf(g_pMain != nullptr ? g_pMain->m_pCurProduct : nullptr);
  update();
}

// ---- Search ----

void CDlgEasy22::OnBnClickedFindByVehicle() {
  // The refresh that FillModelList posts runs after this method returns, when vehicle is checked
  // and version unchecked, so it selects the first vehicle.
  m_btnFindByVehicle->SetCheck(TRUE);
  m_nSearchUsed1 = 1;
  m_bVehicleShown = 0;
  m_bListMode = 1;
  FillModelList();
  // The chosen method's button is disabled and the other enabled, so only switching methods stays
  // clickable.
  EnableControl(m_btnFindByVehicle, false);
  ShowControl(m_pEditVersion, false);
  ShowControl(m_btnSearch, false);
  ShowControl(m_btnVersionHelp, false);
  EnableControl(m_btnFindByVersion, true);
  m_btnFindByVersion->SetCheck(FALSE);
  for (CListWnd* list : {m_pListModel, m_pListVehicle}) {
    list->setEnabled(true);
    list->show();
  }
  m_wndPicture->hide();
  UpdatePanels();
}

void CDlgEasy22::OnBnClickedFindByVersion() {
  m_btnFindByVersion->SetCheck(TRUE);
  m_nSearchUsed2 = 1;
  m_bVehicleShown = 0;
  // m_bListMode 0 with only version checked selects the version panel.
  m_bListMode = 0;
  EnableControl(m_btnFindByVehicle, true);
  m_btnFindByVehicle->SetCheck(FALSE);
  EnableControl(m_btnFindByVersion, false);
  for (CListWnd* list : {m_pListModel, m_pListVehicle}) {
    list->setEnabled(false);
    list->hide();
  }
  m_pEditVersion->SetText(QString());
  m_wndPicture->hide();
  UpdatePanels();
  if (m_pEditVersion->m_edit != nullptr) m_pEditVersion->m_edit->setFocus();
}

void CDlgEasy22::OnBnClickedSearchVersion() {
  // The model rows are cleared even when the text is empty and no search runs.
  m_pRowsModel->clear();
  const QString text = m_pEditVersion->m_edit != nullptr ? m_pEditVersion->m_edit->text() : QString();
  if (text.isEmpty()) return;
  SoftwareVersionHits hits;
  // Without a frame there is nothing to search, which counts as zero rows.
  const int rows = g_pMain != nullptr ? SearchBySoftwareVersion(g_pMain->m_listProduct, text, Company(), hits) : 0;
  *m_pRowsModel = hits.models;
  *m_pRowsVehicle = hits.vehicles;
  m_listFound = std::move(hits.found);
  m_pListVehicle->ResetScroll();
  if (rows == 0) {
    // The page is dimmed around the modal popup. The QPointer tells whether the page still exists
    // after the popup's loop before it is undimmed.
    const QPointer<CDlgEasy22> alive(this);
    ToggleDim();
    {
      CDlgPopup popup(this, POPUP_WRONG_SOFTWARE_VERSION);
      popup.DoModal();
    }
    if (alive != nullptr) ToggleDim();
    return;
  }
  m_pListModel->SelectItemByText(QString());
  // The posted tag-0 refresh finds version checked, so it clears the vehicle choice and refills
  // the vehicle rows limited to m_listFound.
  PostMessage(WM_LIST_REFRESH, 0, 0);
  m_pListModel->setEnabled(true);
  // m_bListMode 1 turns the version panel into the vehicle panel showing the found rows.
  m_bListMode = 1;
  m_pListModel->UpdateScrollRange();
  m_pListVehicle->UpdateScrollRange();
  UpdatePanels();
}

void CDlgEasy22::OnBnClickedHelpPopup() {
  CDlgPopup popup(this, POPUP_HELP_MODEL_SOFTWARE);
  popup.DoModal();
}

void CDlgEasy22::OnBnClickedSelectVehicle() {
  if (g_pMain == nullptr) return;
  // Nothing changes when TakeListedProduct refuses the selected row.
  if (!TakeListedProduct(m_pListVehicle->GetSelectedText())) return;
  CMainFrame& frame = *g_pMain;
  m_btnFindByVehicle->hide();
  m_btnFindByVersion->hide();
  for (CPngButton* b : {m_btnSelectVehicle, m_btnResetSearch}) {
    EnableControl(b, false);
    b->hide();
  }
  for (CListWnd* list : {m_pListModel, m_pListVehicle}) {
    list->setEnabled(false);
    list->hide();
    list->ResetScroll();
  }
  HideSearchControls();
  if (frame.m_pCurProduct != nullptr) {
    if (m_pDlgStep2 == nullptr) {
      // The base version is called directly. The picture placement below and UpdatePanels at the
      // end do this page's part, in place of the override.
      CStartPage::ShowSettingsPage();
      m_btnHint->hide();
    }
    // Shown here as well: the list refresh that shows it when a row is
    // chosen has not come yet for a product matched to the card, and the
    // open step turns that refresh away.
    m_wndPicture->setGeometry(kGuestPictureBesideStep);
    m_wndPicture->show();
    m_wndPicture->raise();
  }
  UpdatePanels();
}

void CDlgEasy22::OnBnClickedResetSearch() {
  // The method's choice stays. With version checked, m_bListMode 0 returns to the version panel.
  // With vehicle checked, the vehicle panel stays but has no vehicle rows and hides select and
  // reset.
  m_bVehicleShown = 0;
  m_pRowsVehicle->clear();
  m_pListVehicle->ResetScroll();
  m_bListMode = 0;
  m_wndPicture->hide();
  UpdatePanels();
}

// ---- Steps ----

void CDlgEasy22::ShowSettingsPage() {
  CStartPage::ShowSettingsPage();
  // The picture is raised so it stays above the step's window.
  m_wndPicture->show();
  m_wndPicture->raise();
  m_btnRelogin->show();
  m_btnSettings->show();
  m_btnHint->hide();
  UpdatePanels();
}

void CDlgEasy22::ShowFinishPage() {
  // The picture and the hint are hidden before the base shows the finish page.
  m_wndPicture->hide();
  m_btnHint->hide();
  CStartPage::ShowFinishPage();
  UpdatePanels();
}

void CDlgEasy22::SelectCurrentAndNext() {
  // Runs the vehicle search for the frame's current product, as if its group and row had been
  // picked and select pressed.
  m_btnFindByVehicle->SetCheck(TRUE);
  m_btnFindByVehicle->repaint();
  OnBnClickedFindByVehicle();
  // The lists show the current product's group and row, which select takes.
  const ProductRecord* product = g_pMain != nullptr ? g_pMain->m_pCurProduct : nullptr;
  if (product != nullptr) {
    const QString group = GuestModelGroup(*product, Company());
    m_pListModel->SelectItemByText(group);
    FillProductLists(group);
    QString row = product->m_strCarName;
    // The car name is matched without its '*' characters, so a name with a trailing '*' selects
    // the row without it.
    m_pListVehicle->SelectItemByText(row.remove(QLatin1Char('*')));
  }
  OnBnClickedSelectVehicle();
  // The pictures are set directly here. The refresh that FillModelList posted runs only after the
  // step has opened, so it returns without changing anything.
  ShowProductImage();
}

void CDlgEasy22::BeforeSettingsPaint() {
  // Keeps the picture beside the step and above it each time the settings step paints.
  m_wndPicture->setGeometry(kGuestPictureBesideStep);
  m_wndPicture->raise();
  m_wndPicture->update();
}

void CDlgEasy22::OnSettingsBack() {}

void CDlgEasy22::ClearChoices() {
  m_pListModel->SelectItemByText(QString());
  m_pListVehicle->SelectItemByText(QString());
  // Clearing m_bVehicleShown hides select and reset at the next UpdatePanels.
  m_bVehicleShown = 0;
}

void CDlgEasy22::ResetPage() {
  // Returns the page to its opening state: both choices unchecked, all steps gone, the hint under
  // the first choice, the model list refilled, and the notice download due again.
  m_bVehicleShown = 0;
  m_bListMode = 0;
  m_nSearchUsed1 = 0;
  m_nSearchUsed2 = 0;
  m_bHddOnly = 0;
  for (CPngButton* b : {m_btnFindByVehicle, m_btnFindByVersion}) {
    b->SetCheck(FALSE);
    EnableControl(b, true);
    b->show();
  }
  HideSearchControls();
  // The steps are destroyed before the lists refill, so StepShown is false when the posted refresh
  // arrives.
  DestroySteps();
  m_btnHint->move(kHintLeft);
  m_btnHint->show();
  SetTimer(kTimerNotice, kNoticeDelayMs);
  FillModelList();
  m_pListModel->ResetScroll();
  m_pListModel->SelectItemByText(QString());
  UpdatePanels();
}

// ---- Change of member and the settings step's Back ----

void CDlgEasy22::Relogin(BOOL bShowLogin) {
  if (bShowLogin != FALSE) {
    // With bShowLogin, only the callback given to SignInAgain reapplies the brand skin and starts
    // the notice download; the page's search state is left as it is.
    SignInAgain([this] {
      ApplyBrandSkin(g_pMain->m_strCompanyCur);
      if (m_pNotice != nullptr) m_pNotice->StartNoticeDownload();
    });
    return;
  }
  // The page is dimmed for the reset; the second ToggleDim below undims it.
  ToggleDim();
  // Clearing the card match makes the next tag-1 refresh look the product up by its row text
  // again.
  if (g_pMain != nullptr) g_pMain->m_bAutoMatched = 0;
  m_bVehicleShown = 0;
  m_bListMode = 0;
  for (CPngButton* b : {m_btnFindByVehicle, m_btnFindByVersion}) {
    b->SetCheck(FALSE);
    EnableControl(b, true);
  }
  HideSearchControls();
  // Only the settings step is deleted here, unlike ResetPage, which destroys all steps.
  if (m_pDlgStep2 != nullptr) {
    delete m_pDlgStep2;
    m_pDlgStep2 = nullptr;
  }
  m_wndPicture->hide();
  m_wndPicture->setGeometry(kGuestPictureRect);
  FillModelList();
  m_pListModel->ResetScroll();
  ApplyBrandSkin(Brand());
  ToggleDim();
  UpdatePanels();
}

// ---- Buttons ----

void CDlgEasy22::OnBnClickedStartGuide() {
  CDlgPopup popup(this, POPUP_HELP_START_GUIDE);
  popup.DoModal();
}

// ---- The card ----

bool CDlgEasy22::CardHoldsProduct(const StorageDrive& drive, const ProductRecord& product) {
  // Two empty names never match, because the card's product name must be non-empty. Both version
  // numbers must be equal, and m_nComplete must be exactly 1.
  return !drive.m_strProductName.isEmpty() && drive.m_strProductName == product.m_strProductCode &&
         drive.m_nMapVersion == product.m_nMapVersion && drive.m_nCameraVersion == product.m_nCameraVersion &&
         drive.m_nComplete == 1;
}

BOOL CDlgEasy22::OnCbnSelchangeDrive() {
  // Needs the frame, a current drive and a current product; without any of them the answer is
  // FALSE.
  if (g_pMain == nullptr || g_pMain->m_pCurDrive == nullptr || g_pMain->m_pCurProduct == nullptr) return FALSE;
  ProductRecord* product = g_pMain->m_pCurProduct;
  const StorageDrive* drive = g_pMain->m_pCurDrive;
  std::uint64_t installed = 0;
  // The card's version file is read and checked before the comparison; the result depends only on
  // CardHoldsProduct.
  CUtilManager::ReadCardVerFile(installed, product, drive);
  CUtilManager::CheckCardVerFile(installed, product, drive);
  return CardHoldsProduct(*drive, *product) ? TRUE : FALSE;
}

// ---- Messages, keys, hover, timer ----

void CDlgEasy22::OnTimer(UINT_PTR id) {
  if (id != kTimerNotice) return;
  if (m_pListModel == nullptr) return;
  // The timer is killed on its first run, so each SetTimer starts the notice download once.
  KillTimer(kTimerNotice);
  if (m_pNotice != nullptr) {
    m_pNotice->SetBrand(Brand());
    m_pNotice->StartNoticeDownload();
  }
}

bool CDlgEasy22::eventFilter(QObject* watched, QEvent* event) {
  // Entering a choice moves the hint under it only while neither choice is checked, that is, on
  // the start panel. Every event is passed on to the base.
  if (event->type() == QEvent::Enter && m_btnHint != nullptr && !m_btnFindByVehicle->m_bChecked &&
      !m_btnFindByVersion->m_bChecked) {
    if (watched == m_btnFindByVehicle) m_btnHint->move(kHintLeft);
    if (watched == m_btnFindByVersion) m_btnHint->move(kHintRight);
    m_btnHint->update();
    update();
  }
  return CStartPage::eventFilter(watched, event);
}

void CDlgEasy22::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers both = Qt::ControlModifier | Qt::ShiftModifier;
  // Both Ctrl and Shift must be held, and other modifiers may be held too. The key opens the
  // service menu through the frame unless the step is open, and it is consumed either way.
  if (event->key() == Qt::Key_F5 && (event->modifiers() & both) == both) {
    if (!StepShown() && g_pMain != nullptr) g_pMain->SendMessage(WM_OPEN_SERVICE_MENU, 0, 0);
    event->accept();
    return;
  }
  CStartPage::keyPressEvent(event);
}

LRESULT CDlgEasy22::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_EDIT_SUBMIT:
      // Handled the same as the Search button.
      OnBnClickedSearchVersion();
      return 0;
    default: break;
  }
  return CStartPage::WindowProc(message, wParam, lParam);
}

bool CDlgEasy22::OnPageButton(int id) {
  switch (id) {
    case kIdFindByVehicle: OnBnClickedFindByVehicle(); return true;
    case kIdFindByVersion: OnBnClickedFindByVersion(); return true;
    case kIdSelectVehicle: OnBnClickedSelectVehicle(); return true;
    case kIdResetSearch: OnBnClickedResetSearch(); return true;
    case kIdSearch: OnBnClickedSearchVersion(); return true;
    case kIdVersionHelp: OnBnClickedHelpPopup(); return true;
    // False for ids this page does not own.
    default: return false;
  }
}

// ---- Painting ----

void CDlgEasy22::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Everything drawn below follows CurrentPanel, so the texts change with the controls
  // UpdatePanels shows.
  PaintGround(p, *this, m_pImgBackground, m_pImgHeader);
  const auto text = [&p](const QFont& font, const QRect& box, const QString& s, Qt::Alignment align = Qt::AlignLeft) {
    p.setFont(font);
    p.drawText(box, align | Qt::AlignTop | Qt::TextSingleLine, s);
  };
  const QColor brand = BrandColour(Brand());
  const Panel panel = CurrentPanel();
  if (panel == Panel::kStart) {
    p.setPen(Qt::black);
    text(m_pFont18, QRect(460, 170, 440, 30), QStringLiteral("내비게이션을 차량 정보 또는"));
    text(m_pFont18, QRect(460, 200, 440, 30), QStringLiteral("소프트웨어 버전으로 찾을 수 있습니다."));
    text(m_pFont18, QRect(460, 230, 440, 30), QStringLiteral("찾는 방법을 선택하세요."));
    p.setPen(brand);
    text(m_pFont14, QRect(70, 352, 440, 30), QStringLiteral("차량정보 찾기"));
    text(m_pFont14, QRect(400, 352, 440, 30), QStringLiteral("소프트웨어 버전으로 찾기"));
    p.setPen(Qt::black);
    text(m_pFont14, QRect(70, 390, 440, 30), QStringLiteral("차종과 년식, 부가정보를 통해 내비게이션을"));
    text(m_pFont14, QRect(70, 415, 440, 30), QStringLiteral("찾는 방법입니다. 알고 계신 차량정보를 통해"));
    text(m_pFont14, QRect(70, 440, 440, 30), QStringLiteral("내비게이션을 찾을 수 있습니다."));
    text(m_pFont14, QRect(400, 390, 440, 30), QStringLiteral("소프트웨어 버전을 통해 내비게이션을"));
    text(m_pFont14, QRect(400, 415, 440, 30), QStringLiteral("찾는 방법입니다. 자동차에 직접 가서 확인해야"));
    text(m_pFont14, QRect(400, 440, 440, 30), QStringLiteral("하지만 가장 정확하게 찾는 방법입니다."));
    text(m_pFont18, QRect(45, 485, 700, 40),
         QStringLiteral("* 내비게이션에 장착되어 있는 SD카드를 PC에 삽입하시면 자동으로 차량이 선택됩니다."));
    if (!m_pImgStartIcon.isNull()) p.drawImage(335, 170, m_pImgStartIcon);
  } else if (panel == Panel::kVersion) {
    p.setPen(Qt::black);
    text(m_pFont18, QRect(70, 345, 490, 30), QStringLiteral("소프트웨어 버전을 입력하세요."));
    text(m_pFont18, QRect(70, 390, 440, 30), kVersionQuestion);
    text(m_pFont18, QRect(327, 180, 440, 30), QStringLiteral("소프트웨어 버전"));
    if (!m_pImgVersionPanel.isNull()) p.drawImage(kPanelPictureAt, m_pImgVersionPanel);
  } else {
    p.setPen(Qt::black);
    // Before a vehicle row is shown, the page draws a prompt and the panel picture; afterwards it
    // draws a confirmation question.
    if (m_bVehicleShown == 0) {
      text(m_pFont26, QRect(70, 345, 640, 30), QStringLiteral("내비게이션을 업데이트할 차량을 선택하세요."));
      if (!m_pImgVehiclePanel.isNull()) p.drawImage(kPanelPictureAt, m_pImgVehiclePanel);
    } else {
      text(m_pFont26, QRect(70, 345, 440, 30), QStringLiteral("보유하신 차량이 맞습니까?"));
    }
    p.setPen(QPen(kLineGrey, 1));
    p.drawLine(225, 145, 898, 145);
    p.drawLine(362, 145, 362, 324);
    p.setPen(Qt::black);
    text(m_pFont14Bold, QRect(235, 125, 210, 25), QStringLiteral("차종 선택"));
    text(m_pFont14Bold, QRect(372, 125, 210, 25), QStringLiteral("차량 선택"));
    // The storage line under the picture shows only while the picture is visible and no step is
    // open; a product without a medium shows "-".
    if (!StepShown() && m_wndPicture != nullptr && m_wndPicture->isVisible()) {
      const ProductRecord* product = g_pMain != nullptr ? g_pMain->m_pCurProduct : nullptr;
      QString storage = product != nullptr ? product->m_strMedium : QString();
      if (storage.isEmpty()) storage = QStringLiteral("-");
      text(m_pFont14, QRect(699, 286, 200, 30), QStringLiteral("저장 방식 : ") + storage, Qt::AlignHCenter);
    }
  }
}
