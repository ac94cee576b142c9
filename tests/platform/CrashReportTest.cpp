#include "platform/CrashReport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <ostream>
#include <thread>

namespace {

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each case: the signal and whether a worker thread raises it.
struct CrashCase {
  int sig;
  const char* name;
  bool onWorker;
};
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name << (c.onWorker ? " on a worker" : ""); }

class CrashReportTest : public ::testing::TestWithParam<CrashCase> {
 protected:
  void SetUp() override {
    // "fast": the child is a fork, so it writes where this process looks.
    GTEST_FLAG_SET(death_test_style, "fast");
    ASSERT_TRUE(dir.isValid());
    report = dir.filePath(QStringLiteral("sub/crashDump.dmp"));
  }
  QTemporaryDir dir;
  QString report;
};

// The child installs the handler and dies of the signal; the report is
// written, the signal still ends the process, and the next start mentions
// the report exactly once.
TEST_P(CrashReportTest, ChildKilledBySignalLeavesItsReport) {
  const CrashCase c = GetParam();
  const QString path = report;
  EXPECT_EXIT(
      {
        if (!InstallCrashHandler(path)) ::_exit(3);
        if (c.onWorker) {
          std::thread worker([&] { ::raise(c.sig); });
          worker.join();
        } else {
          ::raise(c.sig);
        }
        ::_exit(4);  // never reached
      },
      ::testing::KilledBySignal(c.sig), "");

  const QByteArray text = ReadAll(report);
  EXPECT_TRUE(text.startsWith("Kovenar crash report\n")) << text.constData();
  EXPECT_TRUE(text.contains(QByteArray("(") + c.name + ")")) << text.constData();
  EXPECT_TRUE(text.contains("stack:\n"));
  EXPECT_FALSE(QFileInfo::exists(report + QStringLiteral(".tmp")));

  const QString notice = TakeCrashNotice(report);
  EXPECT_TRUE(notice.startsWith(QStringLiteral("[Saved dump file to '"))) << notice.toStdString();
  EXPECT_TRUE(notice.endsWith(QStringLiteral("crashDump.dmp']"))) << notice.toStdString();
  EXPECT_TRUE(TakeCrashNotice(report).isEmpty()) << "each report is mentioned once";
  EXPECT_TRUE(QFileInfo::exists(report)) << "the report itself stays";
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashReportTest,
                         ::testing::Values(CrashCase{SIGSEGV, "SIGSEGV", false}, CrashCase{SIGABRT, "SIGABRT", false},
                                           CrashCase{SIGFPE, "SIGFPE", true}, CrashCase{SIGBUS, "SIGBUS", true},
                                           CrashCase{SIGILL, "SIGILL", false}),
                         [](const auto& info) {
                           return std::string(info.param.name) + (info.param.onWorker ? "OnWorker" : "");
                         });

TEST(CrashNoticeTest, NothingNewMeansNoNotice) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString report = dir.filePath(QStringLiteral("crashDump.dmp"));
  EXPECT_TRUE(TakeCrashNotice(report).isEmpty());

  // A report from a run that was already mentioned (no mark).
  QFile f(report);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("old");
  f.close();
  EXPECT_TRUE(TakeCrashNotice(report).isEmpty());

  // A mark whose report was removed by hand: nothing to show, mark gone.
  QFile::remove(report);
  QFile mark(CrashPendingMarkPath(report));
  ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
  mark.close();
  EXPECT_TRUE(TakeCrashNotice(report).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(CrashPendingMarkPath(report)));
}

TEST(CrashNoticeTest, AppDataFolderFollowsTheEnvironment) {
  qputenv("KV_APPDATA_DIR", "/tmp/kv-appdata-test");
  EXPECT_EQ(CrashReportPath(), QStringLiteral("/tmp/kv-appdata-test/crashDump.dmp"));
  qunsetenv("KV_APPDATA_DIR");
  EXPECT_FALSE(AppDataFolder().isEmpty());
}

}  // namespace
