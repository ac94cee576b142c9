// Copies of the program started side by side: one runs, a second shows the
// already-running notice and ends, a third ends silently while the notice
// is open, and a copy started while the first closes runs.
#include "AppTestSupport.h"

#include <QFileInfo>

#include <signal.h>

#include "frame/TorviNames.h"
#include "platform/CrashReport.h"
#include "platform/Profile.h"
#include "platform/ipc/LocalWindow.h"

namespace {

using apptest::ProgramEnvironment;
using apptest::ReadText;

constexpr int kLongMs = 60000;

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { apptest::EnsureApplication(); }

  static bool Finds(const QString& name) {
    return apptest::PumpUntil([&] { return FindLocalWindow(name, 1000); }, kLongMs);
  }
  static void CloseAndWait(QProcess& process) {
    ASSERT_TRUE(CloseLocalWindow(kMainWindowClass, 10000));
    ASSERT_TRUE(process.waitForFinished(kLongMs));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
  }

  ProgramEnvironment env;
};

TEST_F(InstanceTest, SecondCopyShowsTheNoticeAndEndsWhileTheFirstRuns) {
  const QString logA = env.Path("a.log");
  const QString logB = env.Path("b.log");
  auto first = env.Start(QStringLiteral("*=2"), logA);
  ASSERT_TRUE(Finds(kMainWindowClass));

  auto second = env.Start(QStringLiteral("popup:9=1"), logB);
  ASSERT_TRUE(second->waitForFinished(kLongMs));
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_EQ(ReadText(logB), QStringLiteral("popup:9 1\n"));

  EXPECT_EQ(first->state(), QProcess::Running) << "the first copy keeps running";
  EXPECT_TRUE(FindLocalWindow(kMainWindowClass, 5000));
  CloseAndWait(*first);
  EXPECT_TRUE(ReadText(logA).isEmpty()) << "the first copy showed nothing";
  // The program's folder, for the tray: where the program lies.
  CProfile profile(env.Path("config") + QStringLiteral("/Torvi Updater Plus.ini"));
  EXPECT_EQ(profile.GetString(QStringLiteral("PATH"), QStringLiteral("INSTALL")),
            QFileInfo(QStringLiteral(KOVENAR_TEST_PROGRAM)).absolutePath() + u'/');
  EXPECT_TRUE(WaitLocalWindowGone(kMainWindowClass, 10000));
}

TEST_F(InstanceTest, ThirdCopyEndsSilentlyWhileTheNoticeIsOpen) {
  const QString release = env.Path("release");
  auto first = env.Start(QStringLiteral("*=2"), env.Path("a.log"));
  ASSERT_TRUE(Finds(kMainWindowClass));
  auto second = env.Start(QStringLiteral("popup:9=hold"), env.Path("b.log"), release);
  ASSERT_TRUE(Finds(kAlreadyRunningTitle)) << "the notice is open";

  auto third = env.Start(QStringLiteral("*=1"), env.Path("c.log"));
  ASSERT_TRUE(third->waitForFinished(kLongMs));
  EXPECT_EQ(third->exitCode(), 0);
  EXPECT_TRUE(ReadText(env.Path("c.log")).isEmpty()) << "no popup at all";
  EXPECT_EQ(second->state(), QProcess::Running) << "the notice stays open";

  QFile(release).open(QIODevice::WriteOnly);
  ASSERT_TRUE(second->waitForFinished(kLongMs));
  EXPECT_EQ(ReadText(env.Path("b.log")), QStringLiteral("popup:9 hold\n"));
  EXPECT_TRUE(WaitLocalWindowGone(kAlreadyRunningTitle, 10000));
  EXPECT_EQ(first->state(), QProcess::Running);
  CloseAndWait(*first);
}

// The restart after a self-update: the new copy is started while the old
// one closes, and runs.
TEST_F(InstanceTest, CopyStartedWhileTheFirstClosesRuns) {
  auto first = env.Start(QStringLiteral("*=2"), env.Path("a.log"));
  ASSERT_TRUE(Finds(kMainWindowClass));
  ASSERT_TRUE(CloseLocalWindow(kMainWindowClass, 10000));
  auto next = env.Start(QStringLiteral("*=2"), env.Path("b.log"));

  ASSERT_TRUE(first->waitForFinished(kLongMs));
  EXPECT_EQ(first->exitCode(), 0);
  ASSERT_TRUE(Finds(kMainWindowClass)) << "the new copy holds the name";
  EXPECT_EQ(next->state(), QProcess::Running);
  EXPECT_TRUE(ReadText(env.Path("b.log")).isEmpty()) << "no already-running notice";
  CloseAndWait(*next);
}

// A crash report that an earlier run left is mentioned at the next start,
// once.
TEST_F(InstanceTest, CrashReportOfAnEarlierRunIsMentionedAtTheNextStart) {
  const QString report = env.Path("appdata") + QStringLiteral("/crashDump.dmp");
  QFile(report).open(QIODevice::WriteOnly);
  QFile(CrashPendingMarkPath(report)).open(QIODevice::WriteOnly);

  auto first = env.Start(QStringLiteral("*=1"), env.Path("a.log"));
  ASSERT_TRUE(Finds(kMainWindowClass));
  ASSERT_TRUE(apptest::PumpUntil([&] { return !ReadText(env.Path("a.log")).isEmpty(); }, kLongMs));
  EXPECT_EQ(ReadText(env.Path("a.log")),
            QStringLiteral("CMessageBoxDlg 1 [Saved dump file to '%1']\n").arg(report));
  EXPECT_FALSE(QFileInfo::exists(CrashPendingMarkPath(report)));
  CloseAndWait(*first);

  auto again = env.Start(QStringLiteral("*=1"), env.Path("b.log"));
  ASSERT_TRUE(Finds(kMainWindowClass));
  EXPECT_TRUE(ReadText(env.Path("b.log")).isEmpty());
  CloseAndWait(*again);
}

// Another program's close request while the start-up still shows a dialog
// (here the crash notice, held open) is kept and carried out once the frame
// is up.
TEST_F(InstanceTest, CloseRequestDuringTheStartUpEndsTheProgramOnceTheFrameIsUp) {
  const QString report = env.Path("appdata") + QStringLiteral("/crashDump.dmp");
  QFile(report).open(QIODevice::WriteOnly);
  QFile(CrashPendingMarkPath(report)).open(QIODevice::WriteOnly);
  const QString release = env.Path("release");
  auto first = env.Start(QStringLiteral("*=hold"), env.Path("a.log"), release);
  ASSERT_TRUE(Finds(kMainWindowClass));
  ASSERT_TRUE(apptest::PumpUntil([&] { return !ReadText(env.Path("a.log")).isEmpty(); }, kLongMs))
      << "the notice is open";
  ASSERT_TRUE(CloseLocalWindow(kMainWindowClass, 10000));
  EXPECT_EQ(first->state(), QProcess::Running) << "the start-up goes on first";
  QFile(release).open(QIODevice::WriteOnly);
  ASSERT_TRUE(first->waitForFinished(kLongMs));
  EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first->exitCode(), 0);
}

// SIGTERM, SIGINT or SIGHUP closes the program without a question, with
// exit code 0 and its socket removed; one that comes while the start-up
// still shows a dialog (the crash notice, held open) ends that dialog as its
// close box would, and the program with it.
TEST_F(InstanceTest, EndSignalClosesTheProgramWithZeroAndNoSocketLeft) {
  struct Case {
    const char* name;
    int signo;
    bool duringStartUp;
  };
  const Case cases[] = {
      {"SIGTERM while it runs", SIGTERM, false},
      {"SIGINT while it runs", SIGINT, false},
      {"SIGHUP while it runs", SIGHUP, false},
      {"SIGTERM during the start-up", SIGTERM, true},
  };
  const QString report = env.Path("appdata") + QStringLiteral("/crashDump.dmp");
  const QString release = env.Path("release");
  const QString profilePath = env.Path("config") + QStringLiteral("/Torvi Updater Plus.ini");
  const QString kPath = QStringLiteral("PATH");
  const QString kInstall = QStringLiteral("INSTALL");
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString log = env.Path("a.log") + QString::number(++run);
    QFile::remove(release);
    QFile::remove(profilePath);
    if (c.duringStartUp) {
      QFile(report).open(QIODevice::WriteOnly);
      QFile(CrashPendingMarkPath(report)).open(QIODevice::WriteOnly);
    }
    auto program = env.Start(QStringLiteral("*=hold"), log, release);
    ASSERT_TRUE(Finds(kMainWindowClass));
    if (c.duringStartUp) {
      ASSERT_TRUE(apptest::PumpUntil([&] { return !ReadText(log).isEmpty(); }, kLongMs)) << "the notice is open";
    } else {
      // The program's folder goes into the profile once the frame is made.
      ASSERT_TRUE(apptest::PumpUntil([&] { return !CProfile(profilePath).GetString(kPath, kInstall).isEmpty(); }, kLongMs));
    }
    ASSERT_EQ(::kill(static_cast<pid_t>(program->processId()), c.signo), 0);
    // Nobody answers the held notice: the signal alone ends it.
    ASSERT_TRUE(program->waitForFinished(kLongMs));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(LocalWindowSocketPath(kMainWindowClass))) << "a socket was left";
    EXPECT_FALSE(FindLocalWindow(kMainWindowClass, 1000));
    if (!c.duringStartUp) {
      EXPECT_TRUE(ReadText(log).isEmpty()) << "nothing was asked";
    }
  }
}

}  // namespace
