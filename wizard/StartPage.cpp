/*
 * Implements what both start pages share as hosts of the wizard. The page owns the settings and
 * finish steps, places them in the fixed rectangle under the title strip and deletes them when
 * they are replaced or when the page goes. WindowProc routes the shared title buttons' clicks and
 * hands other ids to OnPageButton. Each modal window is bracketed by two ToggleDim calls while the
 * frame's drive monitor pauses. A modal loop can destroy the page, so QPointer guards are checked
 * after DoModal.
 */
#include "wizard/StartPage.h"

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

#include "frame/MainFrame.h"
#include "pages/DlgEnv.h"
#include "pages/DlgLoginNew.h"
#include "platform/gui/Wnd.h"
#include "ui/DlgPopup.h"
#include "ui/DlgPopupLoading.h"
#include "ui/PngButton.h"
#include "ui/PopupOpaqueWnd.h"
#include "ui/UiMessages.h"
#include "wizard/DlgStep2.h"
#include "wizard/DlgStep4.h"

namespace {
constexpr int kStepX = 0;
// The steps start under the 40-pixel title strip; 40 + 490 reaches the page's height of 530.
constexpr int kStepY = 40;
constexpr int kStepWidth = 900;
constexpr int kStepHeight = 490;
}  // namespace

// A normal top-level window, not a dialog: window managers give dialogs
// (and transients) no taskbar entry, so a page minimised with its own
// button could not be brought back. Frameless: the page draws its own title
// strip. Its popups have it as parent and stay on top of it.
CStartPage::CStartPage(QWidget* parent) : CDialog(parent, Qt::Window | Qt::FramelessWindowHint) {
  setWindowTitle(QStringLiteral("Torvi Updater Plus"));
}

CStartPage::~CStartPage() {
  DestroySteps();
  delete m_pLoading;
}

bool CStartPage::OnInitDialog() {
  resize(900, 530);
  // Plain buttons give m_btnSetting and m_btnChangeMember something to show or hide until
  // MakeTitleButtons points them at the skinned buttons.
  auto* setting = new QPushButton(this);
  SetDlgCtrlID(setting, kIdSettings);
  m_btnSetting = setting;
  auto* change = new QPushButton(this);
  SetDlgCtrlID(change, kIdRelogin);
  m_btnChangeMember = change;
  return true;
}

CPngButton* CStartPage::MakeButton(int id, UINT image, int x, int y, int frames, bool checkable) {
  auto* button = new CPngButton(this, id);
  button->m_nFrames = frames;
  if (checkable) button->m_bCheckable = TRUE;
  button->SetImage(image);
  button->MoveTo(x, y);
  button->show();
  return button;
}

void CStartPage::DestroySteps() {
  delete m_pDlgStep2;
  // Each pointer is cleared after deletion, so a later DestroySteps, ShowFinishPage or the
  // destructor never deletes a step twice.
  m_pDlgStep2 = nullptr;
  delete m_pDlgStep4;
  m_pDlgStep4 = nullptr;
}

void CStartPage::ShowSettingsPage() {
  // Both steps go, so a shown finish step is removed as well.
  DestroySteps();
  m_pDlgStep2 = new CDlgStep2(this);
  m_pDlgStep2->Create();
  m_pDlgStep2->setGeometry(kStepX, kStepY, kStepWidth, kStepHeight);
  m_pDlgStep2->show();
}

void CStartPage::ShowFinishPage() {
  // The settings step stays behind the finish step, hidden.
  if (m_pDlgStep2 != nullptr) m_pDlgStep2->hide();
  delete m_pDlgStep4;
  m_pDlgStep4 = new CDlgStep4(this);
  m_pDlgStep4->Create();
  m_pDlgStep4->setGeometry(kStepX, kStepY, kStepWidth, kStepHeight);
  m_pDlgStep4->show();
  // raise puts the new step above its hidden settings sibling.
  m_pDlgStep4->raise();
  if (g_pMain != nullptr) g_pMain->m_driveMonitor.EnableScan(1);
  // The guide runs a modal loop in which the step, or the whole page, can be deleted; the QPointer
  // is then null and the notice is skipped.
  const QPointer<CDlgStep4> step(m_pDlgStep4);
  step->ShowSystemUpdateGuide(step);
  if (step.isNull()) return;
  CDlgPopup notice(step, POPUP_DOWNLOAD_DONE_HELP);
  notice.DoModal();
}

void CStartPage::ForgetSettingsStep() {
  if (m_pDlgStep2 == nullptr) return;
  CDlgStep2* step = m_pDlgStep2;
  m_pDlgStep2 = nullptr;
  step->DestroyWindowLater();
}

void CStartPage::ShowJobButtons(bool show) {
  if (m_btnSetting != nullptr) m_btnSetting->setVisible(show);
  if (m_btnChangeMember != nullptr) m_btnChangeMember->setVisible(show);
}

void CStartPage::SyncDim() { SetPageDim(this, m_pOverlay, m_bDim != 0); }

void CStartPage::ToggleDim() {
  // The flag only alternates between 0 and 1, so calls must come in pairs or the overlay's state
  // inverts.
  m_bDim = m_bDim != 0 ? 0 : 1;
  SyncDim();
  update();
}

void CStartPage::ShowLoadingPopup() {
  // A second call while the popup exists returns here without flipping the dim.
  if (m_pLoading != nullptr) return;
  ToggleDim();
  m_pLoading = new CDlgPopupLoading(this);
  m_pLoading->Create();
  m_pLoading->show();
  // repaint draws the popup at once instead of waiting for the event loop.
  m_pLoading->repaint();
  m_pLoading->CenterWindow();
}

void CStartPage::CloseLoadingPopup() {
  if (m_pLoading == nullptr) return;
  m_pLoading->SendMessage(WM_CLOSE, 0, 0);
  delete m_pLoading;
  m_pLoading = nullptr;
  ToggleDim();
}

void CStartPage::OnBnClickedSettings() {
  ToggleDim();
  if (g_pMain != nullptr) g_pMain->m_driveMonitor.EnableScan(0);
  // If the settings dialog's loop deletes the page, neither the scan nor the dim is restored.
  const QPointer<CStartPage> alive(this);
  {
    CDlgEnv dialog(this);
    dialog.DoModal();
  }
  if (alive == nullptr) return;
  if (g_pMain != nullptr) g_pMain->m_driveMonitor.EnableScan(1);
  ToggleDim();
}

CStartPage::SignInOutcome CStartPage::SignInAgain(const std::function<void()>& showMember) {
  if (g_pMain == nullptr) return SignInOutcome::kCancelled;
  CMainFrame& frame = *g_pMain;
  const QPointer<CStartPage> alive(this);
  ToggleDim();
  frame.m_driveMonitor.EnableScan(0);
  int result = IDCANCEL;
  {
    CDlgLogin_new dialog(this, TRUE);
    // The frame's pointer refers to the stack dialog only while it runs, and it is cleared before
    // the dialog is destroyed.
    frame.m_pDlgLoginNew = &dialog;
    result = dialog.DoModal();
    frame.m_pDlgLoginNew = nullptr;
  }
  if (alive == nullptr) return SignInOutcome::kGone;
  if (result != IDOK) {
    ToggleDim();
    frame.m_driveMonitor.EnableScan(1);
    return SignInOutcome::kCancelled;
  }
  // showMember runs while the page is still dimmed and scanning paused, before the frame reloads.
  showMember();
  frame.m_driveMonitor.EnableScan(1);
  ToggleDim();
  return frame.ReloadAfterLogin() != FALSE ? SignInOutcome::kReloaded : SignInOutcome::kReloadFailed;
}

void CStartPage::SelectCurrentAndNext() { ShowSettingsPage(); }

// ---- What the two pages share ----

void CStartPage::OnOK() {}

void CStartPage::OnCancel() {
  // Posting lets the frame handle the quit after this handler returns.
  if (g_pMain != nullptr) g_pMain->PostMessage(WM_CLOSE, 0, 0);
}

LRESULT CStartPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      OnTimer(static_cast<UINT_PTR>(wParam));
      return 0;
    case WM_LIST_REFRESH:
      OnListRefresh(wParam);
      return 0;
    case WM_COMMAND:
      // Other notifications of WM_COMMAND fall through to CDialog::WindowProc.
      if (HIWORD(wParam) != BN_CLICKED) break;
      switch (static_cast<int>(LOWORD(wParam))) {
        case kIdClose: OnCancel(); return 0;
        case kIdMinimize: showMinimized(); return 0;
        case kIdStartGuide: OnBnClickedStartGuide(); return 0;
        case kIdSettings: OnBnClickedSettings(); return 0;
        case kIdRelogin: OnBnClickedRelogin(); return 0;
        default:
          // An id the page does not claim goes on to the dialog's default handling.
          if (OnPageButton(static_cast<int>(LOWORD(wParam)))) return 0;
          break;
      }
      break;
    default: break;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

void CStartPage::MakeTitleButtons(const QString& brand) {
  using namespace start_page;
  m_btnRelogin = MakeButton(kIdRelogin, kRelogin.For(brand), kRelogin.x, kRelogin.y);
  m_btnSettings = MakeButton(kIdSettings, kSettings.For(brand), kSettings.x, kSettings.y);
  m_btnStartGuide = MakeButton(kIdStartGuide, kStartGuide.For(brand), kStartGuide.x, kStartGuide.y);
  m_btnMinimize = MakeButton(kIdMinimize, kMinimize.For(brand), kMinimize.x, kMinimize.y);
  m_btnClose = MakeButton(kIdClose, kClose.For(brand), kClose.x, kClose.y);
  // The placeholders from OnInitDialog stay as children but are no longer shown or hidden by
  // ShowJobButtons.
  m_btnSetting = m_btnSettings;
  m_btnChangeMember = m_btnRelogin;
}

void CStartPage::ApplyButtonSkins(
    std::initializer_list<std::pair<CPngButton*, const start_page::BrandButton*>> buttons, const QString& brand) {
  for (const auto& [button, skin] : buttons) {
    if (button == nullptr) continue;
    button->SetImage(skin->For(brand));
    button->MoveTo(skin->x, skin->y);
  }
}

void CStartPage::PaintGround(QPainter& p, const QWidget& page, const QImage& background, const QImage& header) {
  p.fillRect(page.rect(), Qt::white);
  // A null image is skipped, leaving the white ground.
  if (!background.isNull()) p.drawImage(0, 0, background);
  if (!header.isNull()) p.drawImage(0, kStepY, header);
}

bool CStartPage::TakeListedProduct(const QString& listed) {
  CMainFrame& frame = *g_pMain;
  // Once a card has matched a product, the listed vehicle is ignored and the frame's product
  // stays.
  if (frame.m_bAutoMatched != 0) return true;
  // A name that FindProduct does not find leaves a null product, and the call still answers true.
  frame.m_pCurProduct = frame.FindProduct(listed);
  if (frame.m_pCurProduct != nullptr && frame.m_pCurProduct->m_bUpdateAllowed == 0) {
    CDlgPopup popup(this, POPUP_NOT_OFFERED_YET);
    popup.DoModal();
    return false;
  }
  return true;
}
