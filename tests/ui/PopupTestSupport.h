#pragma once
// Fakes for the popup tests: the frame's brands, a frame that records what
// the popups do (over a temporary profile and folders; the download
// folder's backups are the engine's, as the real frame's), blank web panes,
// and helpers to open a popup without a modal loop and press its buttons.
#include "engine/CardPrepBackupSet.h"
#include "platform/FolderVolume.h"
#include "platform/Profile.h"
#include "ui/DlgPopup.h"
#include "ui/PngButton.h"
#include "ui/PopupFrame.h"
#include "ui/PopupWebPane.h"
#include "ui/UiFrame.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace popuptest {

class FakeUiFrame : public IUiFrame {
 public:
  QString CompanyCur() const override { return current; }
  QString Company() const override { return member; }
  bool SignInOpen() const override { return signIn; }
  QString InstallPath() const override { return install; }

  QString current = QStringLiteral("CV");
  QString member = QStringLiteral("CV");
  bool signIn = false;
  QString install;
};

class FakePopupFrame : public IPopupFrame {
 public:
  explicit FakePopupFrame(const QString& iniPath) : profile(iniPath) {}

  QString CustomerName() const override { return customerName; }
  QString LoginMessage() const override { return loginMessage; }
  QString DataPath() const override { return dataPath; }
  void SetDataPath(const QString& folder) override { dataPath = folder; }
  QString OldDataPath() const override { return oldDataPath; }
  bool HasCurrentProduct() const override { return hasProduct; }
  QString CurrentProductCode() const override { return productCode; }
  QString CurrentModelName() const override { return modelName; }
  QString CurrentDriveRoot() const override { return driveRoot; }
  QString CurrentDriveFolder() const override { return driveFolder; }
  bool ServiceDownloadDone() const override { return serviceDone; }
  QStringList CardEntriesMovedAside() const override { return movedAside; }
  QStringList CardCopiesKeptBeside() const override { return keptBeside; }
  // The download folder's backups as the real frame has them.
  QStringList SetAsideFolders(const QString& productFolder) const override {
    return BackupSet::SetAsideFolders(productFolder);
  }
  void SetProgressPhase(int phase) override { progressPhase = phase; }
  void SetSendTelv(int send) override { sendTelv = send; }
  void SetRetryUpgrade(int retry) override { retryUpgrade = retry; }
  void RegSave() override { ++regSaves; }
  void ReloadVersionFiles() override { ++reloads; }
  bool BrowseForFolder(QWidget*, QString& folder) override {
    ++browses;
    if (browseAnswer.isEmpty()) return false;
    folder = browseAnswer;
    return true;
  }
  void SetFrameTimer(UINT id, UINT ms) override { timers.push_back({id, ms}); }
  bool DeleteKeepingSetAside(const QString& productFolder) override {
    return BackupSet::DeleteKeepingSetAside(productFolder);
  }
  CProfile& Profile() override { return profile; }
  // Recorded; shellFails makes the desktop have no file manager or browser.
  bool OpenFolder(const QString& folder) override {
    openedFolders.append(folder);
    return !shellFails;
  }
  bool OpenUrl(const QUrl& url) override {
    openedUrls.append(url);
    return !shellFails;
  }
  UINT DriveTypeOfFolder(const QString& folder, bool* mountRoot) override {
    const FolderVolume v = FindFolderVolume(volumes, folder);
    if (mountRoot) *mountRoot = v.mountRoot;
    return v.driveType;
  }

  void AddVolume(QChar letter, const QString& folder, UINT type) {
    VolumeInfo v;
    v.letter = letter;
    v.root = VolumeTable::RootText(letter);
    v.folder = folder;
    v.driveType = type;
    volumes.append(v);
  }

  CProfile profile;
  QList<VolumeInfo> volumes;
  QString customerName = QStringLiteral("홍길동");
  QString loginMessage;
  QString dataPath;
  QString oldDataPath;
  bool hasProduct = false;
  QString productCode;
  QString modelName;
  QString driveRoot;
  QString driveFolder;
  bool serviceDone = false;
  QStringList movedAside;  // CardEntriesMovedAside
  QStringList keptBeside;  // CardCopiesKeptBeside
  int progressPhase = -1;
  int sendTelv = -1;
  int retryUpgrade = -1;
  int regSaves = 0;
  int reloads = 0;
  int browses = 0;
  QString browseAnswer;
  std::vector<std::pair<UINT, UINT>> timers;
  QStringList openedFolders;
  QList<QUrl> openedUrls;
  bool shellFails = false;
};

// Installs the fakes for one test and removes them after it.
struct PopupWorld {
  QTemporaryDir dir;
  FakeUiFrame ui;
  std::unique_ptr<FakePopupFrame> frame;

  PopupWorld() {
    frame = std::make_unique<FakePopupFrame>(dir.filePath(QStringLiteral("profile.ini")));
    ui.install = dir.path() + QStringLiteral("/program/");
    SetUiFrame(&ui);
    SetPopupFrame(frame.get());
    SetPopupWebPaneFactory([](QWidget* parent) { return new PopupWebPane(parent); });
  }
  ~PopupWorld() {
    SetPopupWebPaneFactory({});
    SetPopupFrame(nullptr);
    SetUiFrame(nullptr);
    CDialog::SetModalHook({});
  }
  QString Path(const QString& name) const { return dir.filePath(name); }
};

// A popup laid out and shown without a modal loop: buttons end it as they
// would end DoModal (ModalResult, hidden).
inline std::unique_ptr<CDlgPopup> Open(int mode, const std::function<void(CDlgPopup&)>& setup = {}) {
  auto popup = std::make_unique<CDlgPopup>(nullptr, mode);
  if (setup) setup(*popup);
  popup->Create();
  popup->show();
  return popup;
}

// The popup's own buttons that show, as (id, top-left).
inline QList<std::pair<int, QPoint>> ShownButtons(QWidget* popup) {
  QList<std::pair<int, QPoint>> shown;
  for (CPngButton* b : popup->findChildren<CPngButton*>(Qt::FindDirectChildrenOnly))
    if (b->isVisible()) shown.append({GetDlgCtrlID(b), b->pos()});
  std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
    return a.second.x() != b.second.x() ? a.second.x() < b.second.x() : a.first < b.first;
  });
  return shown;
}

inline CPngButton* ShownButton(QWidget* popup, int id) {
  for (CPngButton* b : popup->findChildren<CPngButton*>(Qt::FindDirectChildrenOnly))
    if (b->isVisible() && GetDlgCtrlID(b) == id) return b;
  return nullptr;
}

inline void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

// The skin colours of the drawn images (res/images/skins.txt).
inline QColor SkinColour(int skin) {
  switch (skin) {
    case 2: return QColor(0xBC, 0x3C, 0x44);
    case 3: return QColor(0xA2, 0x6A, 0x4E);
    default: return QColor(0x38, 0x75, 0xD7);
  }
}

}  // namespace popuptest
