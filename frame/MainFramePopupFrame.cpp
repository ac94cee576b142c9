/*
 * Answers the popups' and controls' questions by reading and writing g_pMain's members and calling
 * its operations. Profile, folder and URL opening and drive-type queries go to the m_outside
 * member instead. One function-local instance serves both interfaces: Attach hands it to both
 * setters and Detach clears both. The instance itself lives until program exit. Getters about the
 * current product or drive return an empty string when the frame has none.
 */
#include "MainFramePopupFrame.h"

#include "frame/MainFrame.h"
#include "engine/CardPrepBackupSet.h"
#include "engine/UtilManager.h"

MainFramePopupFrame::MainFramePopupFrame() = default;
MainFramePopupFrame::~MainFramePopupFrame() = default;

namespace {
MainFramePopupFrame& Adapter() {
  // Built on the first call and kept until exit, so the pointer handed over in Attach stays valid
  // even after Detach.
  static MainFramePopupFrame adapter;
  return adapter;
}
}  // namespace

void MainFramePopupFrame::Attach() {
  SetFramePopupFrame(&Adapter());
  SetFrameUiFrame(&Adapter());
}

void MainFramePopupFrame::Detach() {
  SetFramePopupFrame(nullptr);
  SetFrameUiFrame(nullptr);
}

QString MainFramePopupFrame::CompanyCur() const { return g_pMain->m_strCompanyCur; }
QString MainFramePopupFrame::Company() const { return g_pMain->m_strCompany; }
// True only while the frame holds a sign-in dialog pointer.
bool MainFramePopupFrame::SignInOpen() const { return g_pMain->m_pDlgLoginNew != nullptr; }
QString MainFramePopupFrame::InstallPath() const { return g_pMain->m_strInstallPath; }

QString MainFramePopupFrame::CustomerName() const { return g_pMain->m_strCustomerName; }
QString MainFramePopupFrame::LoginMessage() const { return g_pMain->m_strLoginMessage; }
QString MainFramePopupFrame::DataPath() const { return g_pMain->m_strDataPath; }
void MainFramePopupFrame::SetDataPath(const QString& folder) { g_pMain->m_strDataPath = folder; }
QString MainFramePopupFrame::OldDataPath() const { return g_pMain->m_strOldAppDataPath; }
bool MainFramePopupFrame::HasCurrentProduct() const { return g_pMain->m_pCurProduct != nullptr; }

QString MainFramePopupFrame::CurrentProductCode() const {
  // Empty when no product is selected; HasCurrentProduct tells that apart from a product whose
  // code is empty.
  return g_pMain->m_pCurProduct ? g_pMain->m_pCurProduct->m_strProductCode : QString();
}

QString MainFramePopupFrame::CurrentModelName() const {
  return g_pMain->m_pCurProduct ? g_pMain->m_pCurProduct->m_strCarName : QString();
}

QString MainFramePopupFrame::CurrentDriveRoot() const {
  return g_pMain->m_pCurDrive ? g_pMain->m_pCurDrive->m_strRoot : QString();
}

QString MainFramePopupFrame::CurrentDriveFolder() const {
  return g_pMain->m_pCurDrive ? g_pMain->m_pCurDrive->m_strRootPath : QString();
}

bool MainFramePopupFrame::ServiceDownloadDone() const { return g_pMain->m_bServiceDownloadDone != 0; }
QStringList MainFramePopupFrame::CardEntriesMovedAside() const { return g_pMain->m_copyManager.KeptAside(); }
QStringList MainFramePopupFrame::CardCopiesKeptBeside() const { return g_pMain->m_copyManager.KeptBeside(); }

QStringList MainFramePopupFrame::SetAsideFolders(const QString& productFolder) const {
  return BackupSet::SetAsideFolders(productFolder);
}

void MainFramePopupFrame::SetProgressPhase(int phase) { g_pMain->m_jobControl.SetProgressPhase(static_cast<UINT>(phase)); }
void MainFramePopupFrame::SetSendTelv(int send) { g_pMain->m_bSendTelv = send; }
void MainFramePopupFrame::SetRetryUpgrade(int retry) { g_pMain->m_bRetryUpgrade = retry; }
void MainFramePopupFrame::RegSave() { g_pMain->RegSave(); }

void MainFramePopupFrame::ReloadVersionFiles() { g_pMain->ReloadVersionFiles(); }

bool MainFramePopupFrame::BrowseForFolder(QWidget* owner, QString& folder) {
  // The frame's chooser also takes the folder as the data folder; here only
  // the popup's box changes until OK accepts it.
  const QString kept = g_pMain->m_strDataPath;
  const bool chosen = g_pMain->BrowseForFolder(owner, folder) != FALSE;
  // Restored whatever the chooser returned, so even a cancelled browse leaves m_strDataPath as it
  // was and SetDataPath stays the only way the popup changes it.
  g_pMain->m_strDataPath = kept;
  return chosen;
}

void MainFramePopupFrame::SetFrameTimer(UINT id, UINT elapseMs) { g_pMain->SetTimer(id, elapseMs); }

bool MainFramePopupFrame::DeleteKeepingSetAside(const QString& productFolder) {
  return BackupSet::DeleteKeepingSetAside(productFolder);
}

// These four calls are delegated to m_outside rather than g_pMain.
CProfile& MainFramePopupFrame::Profile() { return m_outside.Profile(); }
bool MainFramePopupFrame::OpenFolder(const QString& folder) { return m_outside.OpenFolder(folder); }
bool MainFramePopupFrame::OpenUrl(const QUrl& url) { return m_outside.OpenUrl(url); }

UINT MainFramePopupFrame::DriveTypeOfFolder(const QString& folder, bool* mountRoot) {
  return m_outside.DriveTypeOfFolder(folder, mountRoot);
}
