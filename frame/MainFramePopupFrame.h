#pragma once
// The popups' and controls' view of the real frame: IPopupFrame and
// IUiFrame answered from g_pMain's members and operations. The frame sets it
// into the toolkit while it exists (Attach/Detach); PopupFrame() and
// UiFrame() then use it whenever nothing else was installed.
// GUI thread only.
#include "ui/PopupFrame.h"
#include "ui/UiFrame.h"

#include <memory>

class MainFramePopupFrame : public IPopupFrame, public IUiFrame {
 public:
  MainFramePopupFrame();
  ~MainFramePopupFrame() override;

  // Sets the adapter into the toolkit (the frame's constructor) and takes it
  // out again (its destructor).
  static void Attach();
  static void Detach();

  // IUiFrame
  QString CompanyCur() const override;
  QString Company() const override;
  bool SignInOpen() const override;
  QString InstallPath() const override;

  // IPopupFrame
  QString CustomerName() const override;
  QString LoginMessage() const override;
  QString DataPath() const override;
  void SetDataPath(const QString& folder) override;
  QString OldDataPath() const override;
  bool HasCurrentProduct() const override;
  QString CurrentProductCode() const override;
  QString CurrentModelName() const override;
  QString CurrentDriveRoot() const override;
  QString CurrentDriveFolder() const override;
  bool ServiceDownloadDone() const override;
  QStringList CardEntriesMovedAside() const override;
  QStringList CardCopiesKeptBeside() const override;
  // The engine's backup set of the product folder (engine/CardPrepBackupSet.h).
  QStringList SetAsideFolders(const QString& productFolder) const override;
  void SetProgressPhase(int phase) override;
  void SetSendTelv(int send) override;
  void SetRetryUpgrade(int retry) override;
  void RegSave() override;
  // Re-reads each product's PC version file from its folder below the data
  // folder (below "Hidden/" after a service download).
  void ReloadVersionFiles() override;
  // The frame's chooser; the data folder stays as it was (OK decides).
  bool BrowseForFolder(QWidget* owner, QString& folder) override;
  void SetFrameTimer(UINT id, UINT elapseMs) override;
  bool DeleteKeepingSetAside(const QString& productFolder) override;
  CProfile& Profile() override;
  bool OpenFolder(const QString& folder) override;
  bool OpenUrl(const QUrl& url) override;
  UINT DriveTypeOfFolder(const QString& folder, bool* mountRoot) override;

 private:
  StandalonePopupFrame m_outside;  // profile, shell and volumes
};
