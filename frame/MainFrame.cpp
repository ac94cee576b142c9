#include "frame/MainFrame.h"

#include <QCoreApplication>
#include <QDir>
#include <limits>

#include "frame/MainFramePopupFrame.h"
#include "common/PathText.h"
#include "pages/DlgHidden.h"
#include "pages/DlgMain.h"
#include "wizard/DlgSelectCar.h"
#include "platform/PowerInhibitor.h"
#include "platform/gui/Dialog.h"
#include "server/MemberRegist.h"
#include "wizard/DlgEasy.h"
#include "wizard/DlgEasy22.h"

CMainFrame* g_pMain = nullptr;

namespace {
QString ProgramFolder() {
  if (QCoreApplication::instance() == nullptr) return {};
  return QDir::fromNativeSeparators(QCoreApplication::applicationDirPath()) + u'/';
}

JobControlConfig JobConfig(VolumeTable* volumes) {
  JobControlConfig config;
  config.servers = ServerSettings::Load();
  config.volumes = volumes;
  return config;
}
}  // namespace

CMainFrame::CMainFrame(VolumeTable* volumes)
    : m_driveMonitor(volumes),
      m_jobControl(JobConfig(volumes), this),
      m_downloadManager(m_jobControl.DownloadManager()),
      m_copyManager(m_jobControl.Copier()),
      m_strInstallPath(ProgramFolder()),
      m_strProgramFolder(m_strInstallPath) {
  m_bannerSettings = banners::Settings::Load();
  g_pMain = this;
  MainFramePopupFrame::Attach();
}

CMainFrame::~CMainFrame() {
  // A member request still in flight stops first; its answer is dropped.
  m_memberWorker.reset();
  m_strCompany = m_strCompanyCur;
  RegSave();

  delete m_pDlgEasy1;
  delete m_pDlgEasy2;
  delete m_pDlgEasy22;
  delete m_pDlgEasy3;
  delete m_pDlgEasy4;
  delete m_pDlgMain;
  delete m_pDlgSelectCar;
  m_pDlgEasy1 = nullptr;
  m_pDlgEasy2 = nullptr;
  m_pDlgEasy22 = nullptr;
  m_pDlgEasy3 = nullptr;
  m_pDlgEasy4 = nullptr;
  m_pDlgMain = nullptr;
  m_pDlgSelectCar = nullptr;
  m_pCurPageWnd = nullptr;
  m_pDlgLoginNew = nullptr;  // lives on its caller's stack
  m_pDlgLogin = nullptr;
  m_pDlgAlert = nullptr;
  delete m_pServerReply;
  m_pServerReply = nullptr;
  delete m_pDlgHidden;
  m_pDlgHidden = nullptr;

  // From here on nothing reaches the handlers: reports still queued are
  // dropped, and a worker waiting in a sent message is released, so that
  // the stops below cannot wait on it.
  DestroyWindow();

  // Every engine stops and joins its threads (each stop ends its waits
  // within a short bound); no thread of theirs outlives the frame.
  m_jobControl.StopForEnd();
  if (!m_copyManager.Stop()) m_copyManager.WaitUntilEnded(std::numeric_limits<int>::max());
  m_downloadManager.Stop();
  m_downloadManager.StopUnzip();
  m_driveMonitor.Stop();
  // The machine may sleep again.
  m_powerInhibitor.reset();
  // The popups answer on their own again; nothing reads this frame any more.
  if (g_pMain == this) {
    MainFramePopupFrame::Detach();
    g_pMain = nullptr;
  }
  // A close without the question cancelled every popup until now.
  if (m_bCloseUnasked) CDialog::SetCancelAllModal(false);
}


void CMainFrame::EndProgram() {
  if (m_closeAction) {
    m_closeAction();
    return;
  }
  QCoreApplication::exit(0);
}
