// The frame's side of a job: Start, Stop, EndJob and StartCopyJob hand the
// frame's current product, drive and member to the job control and call
// it; the pages around the job (drive watcher, progress step, service
// menu) follow its reports. All on the user-interface thread.
#include <QGuiApplication>

#include "frame/MainFrame.h"
#include "frame/MainFrameMessages.h"
#include "common/PathText.h"
#include "engine/UtilManager.h"
#include "engine/JobMessages.h"
#include "pages/DlgHidden.h"
#include "wizard/DlgSelectCar.h"
#include "platform/gui/WaitCursor.h"
#include "wizard/DlgEasy22.h"
#include "wizard/DlgStep2.h"
#include "wizard/DlgStep3.h"

CDlgStep3* CMainFrame::ProgressStep() const {
  CStartPage* page = StartPage();
  if (page == nullptr || page->m_pDlgStep2 == nullptr) return nullptr;
  return page->m_pDlgStep2->m_pDlgStep3;
}

bool CMainFrame::StartPageHoldsPausedJob() const {
  // The progress step lies below the page's settings step.
  const QWidget* pages[] = {m_pDlgSelectCar, m_pDlgEasy22};
  for (const QWidget* page : pages)
    if (page != nullptr && page->findChild<CDlgStep3*>() != nullptr) return true;
  return false;
}

bool CMainFrame::StartPageHardDiskOnly() const {
  const CStartPage* page = StartPage();
  return page != nullptr && page->m_bHddOnly != 0;
}

void CMainFrame::SyncJob() {
  if (!m_strDataPath.isEmpty()) m_jobControl.SetDataPath(m_strDataPath);
  m_jobControl.SetProduct(m_pCurProduct);
  if (m_pCurDrive != nullptr)
    m_jobControl.SetDrive(*m_pCurDrive);
  else
    m_jobControl.ClearDrive();
  m_jobControl.SetUserId(m_strUserId);
  m_jobControl.SetTrafficConsent(m_nTraffic);
}

int CMainFrame::Start(int resume) {
  m_bDownloadErrorPopup = 1;
  m_bAskUser = resume == 0 ? 1 : 0;
  // A job on, or its threads still ending, or the program closing: nothing
  // changes.
  if (m_pCurProduct == nullptr || m_jobControl.IsBusy() || m_bCloseUnasked) return 0;
  CWaitCursor wait;
  SyncJob();
  const int result = m_jobControl.Start(resume);
  if (CDlgStep3* step = ProgressStep(); step != nullptr && result == 1)
    step->m_nTotalMB = static_cast<std::int64_t>(m_jobControl.CopyTotalMb());
  return result;
}

int CMainFrame::Stop() {
  CWaitCursor wait;
  return m_jobControl.Stop();
}

void CMainFrame::EndJob() {
  m_jobControl.EndJob();
}

int CMainFrame::StartCopyJob() {
  const JobControl::JobSettings& settings = m_jobControl.Settings();
  m_jobControl.StartCopyJob(settings.backupKind, settings.copyMode, settings.restoreKind, m_bAskUser != 0 ? 0 : 1);
  return 0;
}

int CMainFrame::StartServiceDownload(ProductRecord* product) {
  m_pCurProduct = product;
  m_jobControl.SetDataPath(PathText::WithSlash(m_strDataPath) + QStringLiteral("Hidden/"));
  m_jobControl.ClearDrive();
  m_jobControl.SetUserId(m_strUserId);
  m_jobControl.SetProduct(product);
  return m_jobControl.StartDownloadOnly();
}

void CMainFrame::EndServiceDownloads(ProductRecord* kept, bool stop) {
  if (stop) m_jobControl.Stop();
  m_pCurProduct = kept;
  m_jobControl.SetDataPath(m_strDataPath);
}

// ---- The pages around the job ----

void CMainFrame::SetDriveScan(bool scan) { m_driveMonitor.EnableScan(scan ? 1 : 0); }

void CMainFrame::CloseProgressStep(bool refreshStorage) {
  CStartPage* page = StartPage();
  if (page == nullptr) return;
  if (CDlgStep3* step = ProgressStep(); step != nullptr) {
    step->m_bCloseQuiet = 1;
    step->m_bNoRebuild = refreshStorage ? 0 : 1;
    step->OnBnClickedCancel();
  }
  // The two controls the running wizard hides.
  if (page->m_btnSetting != nullptr) page->m_btnSetting->show();
  if (page->m_btnChangeMember != nullptr) page->m_btnChangeMember->show();
  // Whatever a page marked: the job control's own flag tells from here on.
  m_jobControl.MarkRunning(false);
}

void CMainFrame::ShowReport(UINT message, WPARAM w, LPARAM) {
  const ProductRecord* product = m_jobControl.CurrentProduct();
  CDlgStep3* step = ProgressStep();
  switch (message) {
    case WM_DOWNLOAD_PROGRESS: {
      const std::int64_t doneMb = static_cast<std::uint32_t>(w) / 1024;
      if (m_pDlgHidden != nullptr && m_pDlgHidden->m_bUnlocked != 0) {
        const std::int64_t resumeMb = product != nullptr ? std::int64_t(product->m_nResumeBytes / 1024 / 1024) : 0;
        m_pDlgHidden->m_strDoneMB = QString::number(resumeMb + doneMb);
        m_pDlgHidden->update();
        break;
      }
      if (step != nullptr) {
        step->m_strDoneMB = QString::number(doneMb);
        step->m_nDownloadDoneMB = doneMb;
        step->update();
      }
      break;
    }
    case WM_COPY_PROGRESS:
      if (step != nullptr && product != nullptr && product->m_wDownloadPercent == 100) {
        const std::int64_t doneMb = m_nCardCurrentBytes / 1024 / 1024 + static_cast<std::uint32_t>(w) / 1024;
        step->m_strDoneMB = QString::number(doneMb);
        step->m_nCopyDoneMB = doneMb;
        step->update();
      }
      break;
    case WM_COPY_REMAINING_TIME:
      if (step != nullptr) {
        // Added in 32 bits, as the step's total always was.
        step->m_nCopyTotalMB = static_cast<std::int32_t>(static_cast<std::uint32_t>(step->m_nCopyTotalMB) + 60u);
        step->m_strCopyTotalMB = QString::number(step->m_nCopyTotalMB);
        step->update();
      }
      break;
    default:
      break;
  }
}

void CMainFrame::JobEnded() {
  // The service menu's run goes on with its next product once this one's
  // job has ended; the menu does so from its own message.
  if (m_pDlgHidden != nullptr && m_pDlgHidden->IsRunning())
    m_pDlgHidden->PostMessage(WM_SERVICE_PACKAGE_END, static_cast<WPARAM>(m_pDlgHidden->m_nCurrent), 0);
}

