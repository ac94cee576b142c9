#pragma once
// What the program's tests share: a QApplication for widgets, and a child
// Kovenar (the test build, with answered dialogs) in a private environment.
#include <gtest/gtest.h>

#include "tests/GuiTestSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>

namespace apptest {

inline void EnsureApplication() { kvtest::EnsureApplication("frame_tests"); }

inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
  return kvtest::PumpUntil(done, timeoutMs);
}

inline QString ReadText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The private folders of one test: sockets, profile, application data.
class ProgramEnvironment {
 public:
  ProgramEnvironment() {
    EXPECT_TRUE(m_dir.isValid());
    for (const char* sub : {"ipc", "config", "appdata", "home", "runtime"}) QDir(m_dir.path()).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(Path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(Path("ipc"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The test process looks for the children's names in the same place.
    qputenv("KV_IPC_DIR", QFile::encodeName(Path("ipc")));
  }
  QString Path(const char* sub) const { return m_dir.filePath(QString::fromLatin1(sub)); }

  // Starts a copy of the program; modal answers and log per copy.
  std::unique_ptr<QProcess> Start(const QString& rules, const QString& log, const QString& release = {}) const {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KV_IPC_DIR"), Path("ipc"));
    env.insert(QStringLiteral("KV_CONFIG_DIR"), Path("config"));
    env.insert(QStringLiteral("KV_APPDATA_DIR"), Path("appdata"));
    env.insert(QStringLiteral("HOME"), Path("home"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path("runtime"));
    env.insert(QStringLiteral("KV_TEST_MODAL"), rules);
    env.insert(QStringLiteral("KV_TEST_MODAL_LOG"), log);
    if (!release.isEmpty()) env.insert(QStringLiteral("KV_TEST_MODAL_RELEASE"), release);
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(QStringLiteral(KOVENAR_TEST_PROGRAM), {});
    EXPECT_TRUE(process->waitForStarted(30000));
    return process;
  }

 private:
  QTemporaryDir m_dir;
};

}  // namespace apptest
