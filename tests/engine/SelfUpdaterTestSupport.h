#pragma once
// Shared pieces of the self-update tests: the reference server with the
// signed update and reinstaller folders, a program folder with its public
// key and local list, a profile naming the server, a progress window that
// records what it gets, and a fake tray program that can be asked to close.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/EngineMessages.h"
#include "engine/SelfUpdater.h"
#include "platform/MessageWindow.h"
#include "platform/Profile.h"
#include "platform/ipc/LocalWindow.h"
#include "testing/RefServer.h"
#include "testing/SelfUpdateFixture.h"
#include "testing/TestFiles.h"

namespace selfupdate_test {

inline void EnsureApp() {
  static int argc = 1;
  static char name[] = "engine_tests";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
}

class ProgressWindow : public CMessageWindow {
 public:
  struct Message {
    UINT msg;
    WPARAM w;
    LPARAM l;
  };
  // Runs on the window's thread for each message.
  std::function<void(const Message&)> reaction;

  LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_messages.push_back({message, w, l});
    }
    if (reaction) reaction({message, w, l});
    return 0;
  }
  std::vector<Message> Of(UINT msg) {
    QCoreApplication::sendPostedEvents();
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Message> out;
    for (const Message& m : m_messages)
      if (m.msg == msg) out.push_back(m);
    return out;
  }

 private:
  std::mutex m_mutex;
  std::vector<Message> m_messages;
};

// Every file below folder ("tmp/" included) with its size and a readable
// start of its content, except the update lock, which stays by design.
inline std::map<std::string, std::string> Snapshot(const QString& folder) {
  std::map<std::string, std::string> out;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString rel = QDir(folder).relativeFilePath(path);
    if (rel == QLatin1String(kUpdateLockFile)) continue;
    QFile file(path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?");
    out[rel.toStdString()] = std::to_string(bytes.size()) + ":" + bytes.left(24).toHex().toStdString();
  }
  return out;
}

using testing_support::ReadAll;
using testing_support::WriteAll;

// A harmless program: writes its arguments, one a line, to marker (next to
// itself), whole or not at all.
inline QByteArray MarkerScript(const QString& marker) {
  return QByteArrayLiteral("#!/bin/sh\nd=\"$(dirname \"$0\")\"\nprintf '%s\\n' \"$@\" > \"$d/.") +
         marker.toUtf8() + QByteArrayLiteral("\" && mv \"$d/.") + marker.toUtf8() + QByteArrayLiteral("\" \"$d/") +
         marker.toUtf8() + QByteArrayLiteral("\"\n");
}

// Polls for a file that another process writes (generous bound).
inline bool WaitForFile(const QString& path, int ms = 20000) {
  QDeadlineTimer deadline(ms);
  while (!QFileInfo::exists(path)) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class SelfUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    ASSERT_TRUE(m_ipcDir.isValid());
    qputenv("KV_IPC_DIR", QFile::encodeName(m_ipcDir.path()));
    ASSERT_TRUE(fixture.IsValid()) << fixture.ErrorText().toStdString();
    ASSERT_TRUE(server.Start()) << server.ErrorText().toStdString();
    fixture.Serve(server);
    ASSERT_TRUE(m_programDir.isValid());
    ASSERT_TRUE(m_otherDir.isValid());
    program = m_programDir.path() + u'/';
    ASSERT_TRUE(fixture.InstallKey(program));
    profile = std::make_unique<CProfile>(m_otherDir.filePath(QStringLiteral("profile.ini")));
    profile->WriteString(QStringLiteral("Settings"), QStringLiteral("UpdateHost"), server.HostSetting());
    profile->WriteString(QStringLiteral("Settings"), QStringLiteral("DownloadHost"), server.HostSetting());
    profile->WriteString(QStringLiteral("Settings"), QStringLiteral("IS_REINSTALLED"), QStringLiteral("2"));
    updater.SetProfile(profile.get());
    updater.SetTrayCloser(CloseLocalWindowAndWait);
    reinstallFolder = m_otherDir.filePath(QStringLiteral("Documents/Data/"));
    updater.SetReinstallFolder(reinstallFolder);
    updater.m_web.SetTimeouts({5000, 10000, 5000, 5000});
  }
  void TearDown() override { server.Stop(); }

  // Runs fn on a worker while this thread delivers the window messages.
  template <class Fn>
  auto RunOnWorker(Fn fn) {
    auto result = std::async(std::launch::async, fn);
    QDeadlineTimer deadline(120000);
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (deadline.hasExpired()) {
        ADD_FAILURE() << "the worker did not finish";
        updater.Cancel();
      }
    }
    QCoreApplication::sendPostedEvents();
    return result.get();
  }

  // Requests for a path below the update folder's "Patch/".
  int PatchRequests(const QString& remoteName) const {
    int n = 0;
    for (const RecordedRequest& r : server.Requests())
      if (r.PathText() == QStringLiteral("/avn/TorviUpdate/NewSoftwareUpdate/Patch/") + remoteName) ++n;
    return n;
  }

  QString LocalList() const { return QString::fromLatin1(ReadAll(program + QLatin1String(kLocalListFile))); }

  // The folders go last, after the profile has written its file into one.
 private:
  QTemporaryDir m_ipcDir;
  QTemporaryDir m_programDir;
  QTemporaryDir m_otherDir;

 protected:
  SelfUpdateFixture fixture;
  RefServer server;
  QString program;
  std::unique_ptr<CProfile> profile;
  CSelfUpdater updater;
  QString reinstallFolder;  // the documents data folder, ending with "/"
};

}  // namespace selfupdate_test
