#pragma once
// What the message popups read and do of the application frame (g_pMain)
// and of the outside world: the frame's members they show or change, the
// frame operations their buttons call, the profile, the shell and the
// volumes. While the frame exists its members answer (the frame sets its
// view with SetFramePopupFrame); without a frame StandalonePopupFrame answers
// with its own values. Tests install a recording one (SetPopupFrame). GUI
// thread only.
#include "platform/WinTypes.h"

#include <QString>
#include <QStringList>
#include <QUrl>

class CProfile;
class QWidget;

class IPopupFrame {
 public:
  virtual ~IPopupFrame() = default;

  // ---- Frame members ----
  virtual QString CustomerName() const = 0;   // m_strCustomerName
  virtual QString LoginMessage() const = 0;   // m_strLoginMessage
  virtual QString DataPath() const = 0;       // m_strDataPath (ends with "/")
  virtual void SetDataPath(const QString& folder) = 0;
  virtual QString OldDataPath() const = 0;    // the former data folder (mode 0x1f)
  virtual bool HasCurrentProduct() const = 0;  // m_pCurProduct is set
  virtual QString CurrentProductCode() const = 0;
  virtual QString CurrentModelName() const = 0;  // the product's caption
  // The target drive's root text ("E:\"), empty when there is none (the
  // hard disk only), and its folder.
  virtual QString CurrentDriveRoot() const = 0;
  virtual QString CurrentDriveFolder() const = 0;
  virtual bool ServiceDownloadDone() const = 0;  // m_bServiceDownloadDone
  // Where the last job moved what stood on the card in the place of its own
  // files (paths below the card's root); none without a frame.
  virtual QStringList CardEntriesMovedAside() const { return {}; }
  // Where the last job put back the older of two copies of the owner's
  // data that belong at one card path (beside the newer one); none without
  // a frame.
  virtual QStringList CardCopiesKeptBeside() const { return {}; }
  // The backups in a product's download folder that hold card files a
  // restore found newer than the backup it put back: the owner's only copy
  // of them, oldest first. None without a frame.
  virtual QStringList SetAsideFolders(const QString& productFolder) const {
    Q_UNUSED(productFolder);
    return {};
  }
  virtual void SetProgressPhase(int phase) = 0;  // m_nProgressPhase
  virtual void SetSendTelv(int send) = 0;        // m_bSendTelv
  virtual void SetRetryUpgrade(int retry) = 0;   // m_bRetryUpgrade

  // ---- Frame operations ----
  virtual void RegSave() = 0;
  virtual void ReloadVersionFiles() = 0;
  // The folder chooser titled "디렉토리를 선택하세요"; true with the
  // chosen folder. It changes nothing else.
  virtual bool BrowseForFolder(QWidget* owner, QString& folder) = 0;
  // Arms a timer of the frame's window (id 10040: the copy error answered).
  virtual void SetFrameTimer(UINT id, UINT elapseMs) = 0;
  // Deletes a product's download folder (the downloaded files) but for the
  // backups SetAsideFolders names; true when nothing else is left in it.
  // Without a frame nothing is deleted.
  virtual bool DeleteKeepingSetAside(const QString& productFolder) {
    Q_UNUSED(productFolder);
    return false;
  }

  // ---- Outside world ----
  virtual CProfile& Profile() = 0;
  // Shows a folder in the file manager; an address in the default browser.
  // False when nothing could show it (no such folder, an address that is
  // not http or https, no file manager or browser on the desktop).
  virtual bool OpenFolder(const QString& folder) = 0;
  virtual bool OpenUrl(const QUrl& url) = 0;
  // The drive type (DRIVE_FIXED, DRIVE_REMOVABLE, ...) of the volume that
  // holds the folder; *mountRoot tells whether the folder is that
  // volume's root.
  virtual UINT DriveTypeOfFolder(const QString& folder, bool* mountRoot) = 0;
};

// The installed implementation, else the frame's while a frame exists,
// else the stand-alone default.
IPopupFrame& PopupFrame();
// Installs an implementation that answers before the frame's (not owned);
// nullptr removes it.
void SetPopupFrame(IPopupFrame* frame);
// The frame's implementation, set by the frame while it exists (not owned);
// the frame sets nullptr before it goes.
void SetFramePopupFrame(IPopupFrame* frame);

// The desktop's shell: hands an address to the default browser, a local
// file or folder to its default application. False when nothing took it.
// The program's one caller of the shell; windows open addresses and folders
// through ui/OpenOrTell.h, which tells the owner when this fails.
bool ShellOpen(const QUrl& url);

// The popups' own answers when no frame is there: values kept here, the
// user's profile, the desktop's file manager and browser, the system's
// volume table; frame operations do nothing.
class StandalonePopupFrame : public IPopupFrame {
 public:
  StandalonePopupFrame();
  ~StandalonePopupFrame() override;

  QString CustomerName() const override { return m_customerName; }
  QString LoginMessage() const override { return m_loginMessage; }
  QString DataPath() const override { return m_dataPath; }
  void SetDataPath(const QString& folder) override { m_dataPath = folder; }
  QString OldDataPath() const override { return m_oldDataPath; }
  bool HasCurrentProduct() const override { return m_hasProduct; }
  QString CurrentProductCode() const override { return m_productCode; }
  QString CurrentModelName() const override { return m_modelName; }
  QString CurrentDriveRoot() const override { return m_driveRoot; }
  QString CurrentDriveFolder() const override { return m_driveFolder; }
  bool ServiceDownloadDone() const override { return m_serviceDone; }
  void SetProgressPhase(int phase) override { m_progressPhase = phase; }
  void SetSendTelv(int send) override { m_sendTelv = send; }
  void SetRetryUpgrade(int retry) override { m_retryUpgrade = retry; }
  void RegSave() override {}
  void ReloadVersionFiles() override {}
  bool BrowseForFolder(QWidget* owner, QString& folder) override;
  void SetFrameTimer(UINT, UINT) override {}
  CProfile& Profile() override;
  bool OpenFolder(const QString& folder) override;
  bool OpenUrl(const QUrl& url) override;
  UINT DriveTypeOfFolder(const QString& folder, bool* mountRoot) override;

  QString m_customerName;
  QString m_loginMessage;
  QString m_dataPath;
  QString m_oldDataPath;
  bool m_hasProduct = false;
  QString m_productCode;
  QString m_modelName;
  QString m_driveRoot;
  QString m_driveFolder;
  bool m_serviceDone = false;
  int m_progressPhase = 0;
  int m_sendTelv = 0;
  int m_retryUpgrade = 0;

 private:
  CProfile* m_profile = nullptr;
};
