#pragma once
// What the tray's tests share: a QApplication, private folders for the
// profiles, sockets and drives, and a host that records what the tray
// starts and lets the test drive the icon, the timers and the clock.
#include <gtest/gtest.h>

#include "tests/GuiTestSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/Profile.h"
#include "platform/TextCodec.h"
#include "platform/VolumeTable.h"
#include "tray/NoticeView.h"
#include "tray/TrayDefs.h"
#include "tray/TrayDlg.h"
#include "tray/TrayHost.h"

namespace traytest {

inline void EnsureApplication() { kvtest::EnsureApplication("tray_tests"); }

inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
  return kvtest::PumpUntil(done, timeoutMs, true);
}

inline bool WriteFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

inline QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A program start as the launcher saw it: the file name (without folder)
// and the arguments.
struct Start {
  QString program;
  QStringList args;
  bool operator==(const Start& o) const { return program == o.program && args == o.args; }
};
inline std::ostream& operator<<(std::ostream& os, const Start& s) {
  return os << s.program.toStdString() << " [" << s.args.join(u',').toStdString() << "]";
}

class FakeIcon : public ITrayIcon {
 public:
  explicit FakeIcon(bool available) : m_available(available) {}
  bool Create(HWND owner) override {
    owner_ = owner;
    m_added = m_available;
    return m_added;
  }
  void Delete() override { m_added = false; }
  bool IsAdded() const override { return m_added; }
  HWND owner_ = nullptr;

 private:
  bool m_available;
  bool m_added = false;
};

// A page view that loads nothing; the test finishes loads and calls the
// page's window.external functions.
class FakeNoticeView : public INoticeView {
 public:
  explicit FakeNoticeView(QWidget* parent) : m_widget(new QLabel(parent)) {}
  QWidget* Widget() override { return m_widget; }
  void Navigate(const QUrl& url) override {
    m_url = url;
    navigated.push_back(url);
  }
  QUrl CurrentUrl() const override { return m_url; }
  void FinishLoad(const QUrl& url) {
    m_url = url;
    if (onLoaded) onLoaded(url);
  }
  std::vector<QUrl> navigated;

 private:
  QLabel* m_widget;
  QUrl m_url;
};

class FakeHost : public CTrayHost {
 public:
  std::unique_ptr<ITrayIcon> MakeIcon() override {
    auto icon = std::make_unique<FakeIcon>(iconAvailable);
    lastIcon = icon.get();
    return icon;
  }
  void SetTimer(CMessageWindow*, UINT id, UINT ms) override { timers[id] = ms; }
  void KillTimer(CMessageWindow*, UINT id) override { timers.erase(id); }
  qint64 NowMs() override { return now; }
  bool StartProgram(const QString& program, const QStringList& args) override {
    starts.push_back({QFileInfo(program).fileName(), args});
    startedPaths.push_back(program);
    return true;
  }
  bool OpenDocument(const QString& path) override {
    documents.push_back(path);
    return opens;
  }
  void ShowMessage(const QString& text) override { messages.push_back(text); }
  bool MainWindowExists() override { return mainRunning; }
  int RandomCheckDelay() override { return nextDelay; }
  std::unique_ptr<INoticeView> MakeNoticeView(QWidget* parent) override {
    auto view = std::make_unique<FakeNoticeView>(parent);
    lastView = view.get();
    return view;
  }
  void ReleaseInstance() override {
    ++releases;
    if (onRelease) onRelease();
  }

  bool iconAvailable = true;
  FakeIcon* lastIcon = nullptr;
  FakeNoticeView* lastView = nullptr;
  std::map<UINT, UINT> timers;
  qint64 now = 1000000;
  std::vector<Start> starts;
  QStringList startedPaths;
  QStringList documents;
  bool opens = true;  // what OpenDocument answers
  QStringList messages;
  bool mainRunning = false;
  int nextDelay = 1234;
  int releases = 0;
  std::function<void()> onRelease;
};

// Private folders: the two profiles (KV_CONFIG_DIR), sockets (KV_IPC_DIR),
// application data and the program folder.
class TrayEnvironment {
 public:
  TrayEnvironment() {
    EnsureApplication();
    EXPECT_TRUE(m_dir.isValid());
    root = QFileInfo(m_dir.path()).canonicalFilePath();
    for (const char* sub : {"config", "ipc", "appdata", "program", "drives"}) QDir(root).mkpath(QLatin1String(sub));
    QFile::setPermissions(Path("ipc"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("KV_CONFIG_DIR", QFile::encodeName(Path("config")));
    qputenv("KV_IPC_DIR", QFile::encodeName(Path("ipc")));
    qputenv("KV_APPDATA_DIR", QFile::encodeName(Path("appdata")));
    mainProfile = std::make_unique<CProfile>(Path("config") + QStringLiteral("/Torvi Updater Plus.ini"));
    ownProfile = std::make_unique<CProfile>(Path("config") + QStringLiteral("/Saffrel.ini"));
  }
  ~TrayEnvironment() {
    qunsetenv("KV_EXTRA_CA_FILE");
  }
  QString Path(const char* sub) const { return root + u'/' + QLatin1String(sub); }

  // A tray window over these folders and host (not started).
  std::unique_ptr<ZELO_CTorviTrayDlg> MakeDialog(FakeHost& host, VolumeTable* volumes = nullptr) {
    ZELO_CTorviTrayDlg::Options options;
    options.host = &host;
    options.mainProfile = mainProfile.get();
    options.ownProfile = ownProfile.get();
    options.programFolder = Path("program");
    options.volumes = volumes;
    options.startDriveWatch = false;
    return std::make_unique<ZELO_CTorviTrayDlg>(options);
  }

  // The folder goes last, after the profiles have written their files.
 private:
  QTemporaryDir m_dir;

 public:
  QString root;
  std::unique_ptr<CProfile> mainProfile;
  std::unique_ptr<CProfile> ownProfile;
};

// Folder-backed drives below root + "/drives" (no real devices).
inline std::unique_ptr<VolumeTable> FolderDrives(const QString& root, const QString& spec) {
  VolumeTable::Sources src;
  src.mountInfo = root + QStringLiteral("/no-mountinfo");
  src.sysfs = root + QStringLiteral("/no-sys");
  src.home = root;
  QString full = spec;
  full.replace(u'@', root + QStringLiteral("/drives/"));
  src.folderDrives = full;
  return std::make_unique<VolumeTable>(src);
}

}  // namespace traytest
