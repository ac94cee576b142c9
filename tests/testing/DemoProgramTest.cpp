// kv-demo ended by a signal while its job is about to put the owner's data
// back onto the card it cleared: as the program's close, the job stops, the
// data goes back onto the card, and the demo ends with 0. The demo holds
// its job there (KV_TEST_DEMO_HOLD) until the signal has come.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstring>

#include "testing/MessageRecorder.h"
#include "testing/TestFiles.h"

namespace {

TEST(DemoProgram, SignalDuringThePutBackPutsTheOwnersDataBackAndEndsWithZero) {
  testing_support::EnsureCoreApplication();
  for (const int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signo));
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString work = tmp.path() + QStringLiteral("/work");
    const QString held = tmp.path() + QStringLiteral("/held");
    const QString card = work + QStringLiteral("/card");

    QProcess demo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KV_CONFIG_DIR"), work + QStringLiteral("/profile"));
    env.insert(QStringLiteral("KV_TEST_DEMO_HOLD"), held);
    demo.setProcessEnvironment(env);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start(QStringLiteral(KV_DEMO_PROGRAM), {QStringLiteral("--dir"), work});
    ASSERT_TRUE(demo.waitForStarted(30000)) << demo.errorString().toStdString();

    // The card has been backed up and formatted; the restore waits.
    QDeadlineTimer deadline(180000);
    while (!QFileInfo::exists(held) && demo.state() != QProcess::NotRunning && !deadline.hasExpired()) {
      demo.waitForFinished(20);
    }
    const bool reached = QFileInfo::exists(held);
    if (!reached) demo.kill();
    ASSERT_TRUE(reached) << "the demo never reached the put-back: " << demo.readAll().toStdString();
    EXPECT_FALSE(QFileInfo::exists(card + QStringLiteral("/notes.txt"))) << "the card was not cleared";

    ::kill(pid_t(demo.processId()), signo);
    ASSERT_TRUE(demo.waitForFinished(180000));
    const std::string said = demo.readAll().toStdString();
    EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit) << said;
    EXPECT_EQ(demo.exitCode(), 0) << said;
    EXPECT_EQ(testing_support::ReadAll(card + QStringLiteral("/notes.txt")), QByteArray("the owner's notes\n")) << said;
    EXPECT_EQ(testing_support::ReadAll(card + QStringLiteral("/Vantor_Rolo/BackUp/user.db")), QByteArray(4096, 'u'));
  }
}

}  // namespace
