// The frame's pages: the sign-in dialog, one top-level page at a time, the
// classic main window and the closing notice.
#include <QPointer>

#include "frame/MainFrame.h"
#include "pages/DlgLoginNew.h"
#include "pages/DlgMain.h"
#include "wizard/DlgSelectCar.h"
#include "ui/DlgPopup.h"
#include "ui/WaitWindow.h"
#include "wizard/DlgEasy.h"
#include "wizard/DlgEasy22.h"

namespace {
constexpr int kPageNoCard = 1;
constexpr int kPageReady = 2;
constexpr int kPageProgress = 3;
constexpr int kPageFinish = 4;
constexpr int kPageVehicle = 5;
constexpr int kPageFinishStep = 6;
constexpr int kPageSettingsStep = 7;
constexpr int kPageGuest = 22;
// Cards above 16 GB (in KB) keep their content: no format.
constexpr std::uint64_t kFormatLimitKb = 16777216;
const QString kGuestName = QStringLiteral("비회원");

// Ends a page: hidden and deaf at once, deleted once control is back in the
// event loop (a page may be ending itself from one of its handlers).
void EndPage(CDialog* page) {
  if (page != nullptr) page->DestroyWindowLater();
}
}  // namespace

CMainFrame::BusyScope::~BusyScope() {
  if (--m_frame.m_nBusy == 0 && m_frame.m_bCloseDeferred) {
    m_frame.m_bCloseDeferred = false;
    m_frame.PostMessage(WM_CLOSE, 0, 0);
  }
}

BOOL CMainFrame::ShowLoginDialog() {
  CDlgLogin_new dialog(nullptr, FALSE);
  m_pDlgLoginNew = &dialog;
  const int result = dialog.DoModal();
  m_pDlgLoginNew = nullptr;
  return result == IDOK ? TRUE : FALSE;
}

void CMainFrame::BringToFront(QWidget* page) {
  if (page == nullptr) return;
  page->setWindowTitle(QStringLiteral("Torvi Updater Plus"));
  page->show();
  page->raise();
  page->activateWindow();
  page->setFocus();
}

QWidget* CMainFrame::CreatePage(int id) {
  // A page object left over from an earlier switch goes first.
  CDialog* page = nullptr;
  switch (id) {
    case kPageNoCard:
      EndPage(m_pDlgEasy1);
      page = m_pDlgEasy1 = new CDlgEasy1;
      break;
    case kPageReady:
      EndPage(m_pDlgEasy2);
      page = m_pDlgEasy2 = new CDlgEasy2;
      break;
    case kPageProgress:
      EndPage(m_pDlgEasy3);
      page = m_pDlgEasy3 = new CDlgEasy3;
      break;
    case kPageFinish:
      EndPage(m_pDlgEasy4);
      page = m_pDlgEasy4 = new CDlgEasy4;
      break;
    case kPageVehicle:
      EndPage(m_pDlgSelectCar);
      page = m_pDlgSelectCar = new CDlgSelectCar;
      break;
    case kPageGuest:
      EndPage(m_pDlgEasy22);
      page = m_pDlgEasy22 = new CDlgEasy22;
      break;
    default:
      return nullptr;
  }
  page->Create();
  BringToFront(page);
  return page;
}

void CMainFrame::DestroyPage(int id) {
  switch (id) {
    case kPageNoCard: EndPage(m_pDlgEasy1); m_pDlgEasy1 = nullptr; break;
    case kPageReady: EndPage(m_pDlgEasy2); m_pDlgEasy2 = nullptr; break;
    case kPageProgress: EndPage(m_pDlgEasy3); m_pDlgEasy3 = nullptr; break;
    case kPageFinish: EndPage(m_pDlgEasy4); m_pDlgEasy4 = nullptr; break;
    case kPageVehicle: EndPage(m_pDlgSelectCar); m_pDlgSelectCar = nullptr; break;
    case kPageGuest: EndPage(m_pDlgEasy22); m_pDlgEasy22 = nullptr; break;
    default: break;
  }
}

// Creates page id in place of the current page: the new page first, then
// the old one goes.
void CMainFrame::ShowCreated(int id) {
  QWidget* page = CreatePage(id);
  if (m_pCurPageWnd != nullptr) DestroyPage(m_nCurPage);
  m_nCurPage = id;
  m_pCurPageWnd = page;
}

void CMainFrame::ShowPage(int id, std::uint8_t force) {
  if (force == 0) {
    if (id == kPageSettingsStep) {
      if (m_pDlgEasy22 != nullptr) {
        m_pDlgEasy22->ShowSettingsPage();
        if (m_pDlgEasy22->m_pExplainPanel != nullptr) m_pDlgEasy22->m_pExplainPanel->hide();
      } else if (m_pDlgSelectCar != nullptr) {
        m_pDlgSelectCar->ShowSettingsPage();
      }
      return;
    }
    if (id == m_nCurPage) {
      if (id == kPageGuest && m_pDlgEasy22 != nullptr) {
        m_pDlgEasy22->ResetPage();
        BringToFront(m_pDlgEasy22);
      } else if (id == kPageVehicle && m_pDlgSelectCar != nullptr) {
        m_pDlgSelectCar->RefreshPage();
        BringToFront(m_pDlgSelectCar);
      }
      return;
    }
  } else {
    // The start page and whatever else is current go first; the current
    // page is then gone.
    DestroyMainPage();
    if (m_pCurPageWnd != nullptr) DestroyPage(m_nCurPage);
    m_nCurPage = 0;
    m_pCurPageWnd = nullptr;
  }

  QWidget* page = nullptr;
  switch (id) {
    case kPageNoCard:
    case kPageReady:
    case kPageProgress:
    case kPageFinish:
    case kPageVehicle:
    case kPageGuest:
      page = CreatePage(id);
      break;
    case kPageFinishStep:
      if (m_pDlgEasy22 != nullptr) {
        m_pDlgEasy22->ShowFinishPage();
        if (m_pDlgEasy22->m_pExplainPanel != nullptr) m_pDlgEasy22->m_pExplainPanel->hide();
      } else if (m_pDlgSelectCar != nullptr) {
        m_pDlgSelectCar->ShowFinishPage();
      }
      return;
    default:
      break;
  }
  if (force == 0 && m_pCurPageWnd != nullptr) DestroyPage(m_nCurPage);
  m_pCurPageWnd = page;
  m_nCurPage = id;
}

void CMainFrame::ShowFirstPage() {
  const int target = m_strCustomerName == kGuestName ? kPageGuest : kPageVehicle;
  if (target == m_nCurPage && target == kPageGuest && m_pDlgEasy22 != nullptr) {
    m_pDlgEasy22->ResetPage();
    BringToFront(m_pDlgEasy22);
    return;
  }
  if (target == m_nCurPage && target == kPageVehicle && m_pDlgSelectCar != nullptr) {
    m_pDlgSelectCar->RefreshPage();
    BringToFront(m_pDlgSelectCar);
    return;
  }
  ShowCreated(target);
}

void CMainFrame::DestroyMainPage() {
  CStartPage* page = nullptr;
  if (m_pDlgEasy22 != nullptr) {
    page = m_pDlgEasy22;
    m_pDlgEasy22 = nullptr;
  } else if (m_pDlgSelectCar != nullptr) {
    page = m_pDlgSelectCar;
    m_pDlgSelectCar = nullptr;
  }
  if (page == nullptr) return;
  page->DestroySteps();  // the finish step, then the settings step
  EndPage(page);
  // No call may reach the page any more through the current page.
  if (m_pCurPageWnd == page || m_nCurPage == kPageGuest || m_nCurPage == kPageVehicle) {
    m_nCurPage = 0;
    m_pCurPageWnd = nullptr;
  }
}

int CMainFrame::GetUpdateStatus() {
  if (!m_jobControl.IsRunning()) {
    m_jobControl.SetProduct(m_pCurProduct);
    if (m_pCurDrive != nullptr)
      m_jobControl.SetDrive(*m_pCurDrive);
    else
      m_jobControl.ClearDrive();
  }
  return m_jobControl.UpdateStatus();
}

void CMainFrame::SwitchPage(int toMain) {
  if (toMain != 0) {
    if (m_nCurPage != 0) DestroyPage(m_nCurPage);
    m_nCurPage = 0;
    m_pCurPageWnd = nullptr;
    EndPage(m_pDlgMain);
    m_pDlgMain = new CDlgMain;
    m_pDlgMain->Create();
    m_pDlgMain->show();
    LoadBanners();
    return;
  }

  EndPage(m_pDlgMain);
  m_pDlgMain = nullptr;
  if (m_bJobRunning || m_jobControl.IsRunning()) {
    if (m_nCurPage != kPageProgress) ShowCreated(kPageProgress);
    return;
  }
  if (m_mapDrive.empty()) {
    if (m_nCurPage != kPageNoCard) ShowCreated(kPageNoCard);
    return;
  }
  if (m_pCurDrive != nullptr && m_pCurProduct != nullptr) {
    const bool keepContent = m_pCurDrive->m_nDriveKind == 2 || m_pCurDrive->m_nTotalKB > kFormatLimitKb;
    if (keepContent) {
      m_pCurProduct->m_bFormat = 0;
    } else {
      m_pCurProduct->m_bFormat = 1;
      m_pCurProduct->m_bBackup = 1;
    }
    m_pCurProduct->m_nUpdateMode = GetUpdateStatus();
    if (m_nCurPage != kPageReady) ShowCreated(kPageReady);
    return;
  }
  if (m_pCurProduct != nullptr) {
    m_pCurProduct->m_bFormat = 1;
    m_pCurProduct->m_bBackup = 1;
  }
  if (m_nCurPage == kPageGuest && m_pDlgEasy22 != nullptr) {
    m_pDlgEasy22->ResetPage();
    BringToFront(m_pDlgEasy22);
    return;
  }
  ShowCreated(kPageGuest);
}

void CMainFrame::CloseWithoutQuestion() {
  m_bCloseUnasked = true;
  const bool asking = m_pCloseNotice != nullptr;
  if (asking) m_pCloseNotice->EndDialog(IDOK);
  // Nothing waits for the owner's answer any more: the popups of the other
  // handlers end as their close box would end them, so the close is not
  // put off until someone answers them.
  CDialog::SetCancelAllModal(true);
  if (!asking) PostMessage(WM_CLOSE, 0, 0);
}

void CMainFrame::OnClose() {
  if (m_bCloseAsking) return;  // the notice is open already
  if (m_pVersionWait != nullptr) {
    // The version host's wait asks the question itself and ends the wait.
    m_pVersionWait->Leave();
    return;
  }
  if (m_nBusy > 0) {
    // Another handler's popup is open: its handler finishes first.
    m_bCloseDeferred = true;
    return;
  }
  if (m_jobControl.WaitsForEngines()) {
    // A stop (or a put-back) is waiting for the engines: the close is
    // carried out once it has ended, as a close after it would be, so that
    // the owner's data goes back first.
    m_bCloseAfterJobWait = true;
    WaitForJobToSettle();
    return;
  }
  CStartPage* page = StartPage();
  // A job that runs, or is still setting up (its driving-log upload).
  const bool jobRunning = m_bJobRunning || m_jobControl.IsRunning() || m_jobControl.IsUploading();
  if (page == nullptr && !jobRunning) {
    EndProgram();
    return;
  }
  QWidget* owner = page != nullptr ? static_cast<QWidget*>(page) : m_pCurPageWnd;
  const QPointer<CStartPage> alive(page);
  BusyScope busy(*this);
  m_driveMonitor.EnableScan(0);
  int answer = IDOK;
  if (!m_bCloseUnasked) {
    m_bCloseAsking = true;
    CDlgPopup notice(owner, m_bServiceRunComplete ? POPUP_SERVICE_DOWNLOAD_DONE_EXIT : POPUP_CONFIRM_EXIT);
    m_pCloseNotice = &notice;
    if (page != nullptr) page->ToggleDim();
    answer = notice.DoModal();
    m_pCloseNotice = nullptr;
    m_bCloseAsking = false;
  }
  if (answer == IDOK) {
    // A running job stops cleanly before the program ends, and the owner's
    // data its preparation took off the card goes back first.
    if (jobRunning) Stop();
    m_jobControl.PutBackOwnerData();
    EndProgram();
    return;
  }
  // The page may have gone while the notice was open.
  if (alive != nullptr) alive->ToggleDim();
  m_driveMonitor.EnableScan(1);
  // The job's popups that came meanwhile.
  m_jobControl.ReleaseHeldPopups();
}
