#include "wizard/StartPage.h"

#include <QPointer>
#include <QPushButton>

#include "frame/MainFrame.h"
#include "pages/DlgEnv.h"
#include "platform/gui/Wnd.h"
#include "ui/DlgPopup.h"
#include "ui/DlgPopupLoading.h"
#include "ui/PngButton.h"
#include "ui/PopupOpaqueWnd.h"
#include "wizard/DlgStep2.h"
#include "wizard/DlgStep4.h"

namespace {
constexpr int kIdSetting = 3;
constexpr int kIdChangeMember = 1078;
constexpr int kStepX = 0;
constexpr int kStepY = 40;
constexpr int kStepWidth = 900;
constexpr int kStepHeight = 490;
}  // namespace

CStartPage::CStartPage(QWidget* parent) : CDialog(parent) {
  setWindowTitle(QStringLiteral("Torvi Updater Plus"));
  setWindowFlag(Qt::FramelessWindowHint, true);
}

CStartPage::~CStartPage() {
  DestroySteps();
  delete m_pLoading;
}

bool CStartPage::OnInitDialog() {
  resize(900, 530);
  auto* setting = new QPushButton(this);
  SetDlgCtrlID(setting, kIdSetting);
  m_btnSetting = setting;
  auto* change = new QPushButton(this);
  SetDlgCtrlID(change, kIdChangeMember);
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
  m_pDlgStep2 = nullptr;
  delete m_pDlgStep4;
  m_pDlgStep4 = nullptr;
}

void CStartPage::ShowSettingsPage() {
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
  m_pDlgStep4->raise();
  if (g_pMain != nullptr) g_pMain->m_driveMonitor.EnableScan(1);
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
  m_bDim = m_bDim != 0 ? 0 : 1;
  SyncDim();
  update();
}

void CStartPage::ShowLoadingPopup() {
  if (m_pLoading != nullptr) return;
  ToggleDim();
  m_pLoading = new CDlgPopupLoading(this);
  m_pLoading->Create();
  m_pLoading->show();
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
  const QPointer<CStartPage> alive(this);
  {
    CDlgEnv dialog(this);
    dialog.DoModal();
  }
  if (alive == nullptr) return;
  if (g_pMain != nullptr) g_pMain->m_driveMonitor.EnableScan(1);
  ToggleDim();
}

void CStartPage::SelectCurrentAndNext() { ShowSettingsPage(); }
