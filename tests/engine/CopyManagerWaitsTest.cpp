// The copy's waits end with what they wait for and with a stop, and its
// progress messages come at a bounded rate. The fixed times are set to an
// hour: a wait that only its bound could end would hold the copy far beyond
// the tests' generous limits.
#include <QThread>

#include <chrono>

#include "tests/engine/CopyManagerTestSupport.h"

namespace copytest {
namespace {

constexpr int kHour = 60 * 60 * 1000;

// The product as the frame leaves it while the download runs ahead of the
// copy: the copy paces itself against the download.
void HoldPacing(ProductRecord& p) {
  p.m_wDownloadPercent = 50;
  p.m_nCopyLeft = 30;
  p.m_nDownloadLeft = 30;
  p.m_bUpdateAllowed = 1;
  p.m_bUnzipDone = 0;
}

TEST(CopyWaits, PacedCopyGoesOnOnceTheDownloadHasCaughtUp) {
  CopyJob job;
  CopyTimings timings = testing_support::FastCopyTimings();
  timings.paceWaitMs = kHour;
  job.manager.SetTimings(timings);
  const QByteArray content = Pattern(300000, 1);
  job.AddFile(QStringLiteral("DATA"), QStringLiteral("map.dat"), content);
  HoldPacing(job.product);
  ASSERT_TRUE(job.Start());
  // Give the copy thread time to reach the pacing (it ends either way).
  QThread::msleep(200);
  EXPECT_EQ(job.owner.Count(WM_COPY_COMPLETE), 0);

  job.product.m_wDownloadPercent = 100;  // as the frame sets it
  job.manager.Wake();

  ASSERT_TRUE(job.owner.WaitUntil([&] { return job.owner.Count(WM_COPY_COMPLETE) == 1; }, 120000));
  EXPECT_TRUE(job.Finish());
  EXPECT_EQ(Read(job.CardPath(QStringLiteral("DATA/map.dat"))), content);
}

TEST(CopyWaits, StopEndsThePacingAtOnce) {
  CopyJob job;
  CopyTimings timings = testing_support::FastCopyTimings();
  timings.paceWaitMs = kHour;
  job.manager.SetTimings(timings);
  job.AddFile(QStringLiteral("DATA"), QStringLiteral("map.dat"), Pattern(1000, 2));
  HoldPacing(job.product);
  ASSERT_TRUE(job.Start());
  QThread::msleep(200);

  // Both threads end within the stop's own bound (6 s), far below the hour.
  EXPECT_TRUE(job.manager.Stop());
  EXPECT_EQ(job.manager.CopyExitCode(), kThreadCancelled);
  EXPECT_EQ(job.owner.Count(WM_COPY_COMPLETE), 0);
}

TEST(CopyWaits, FileThatBecomesReadyStartsTheNextPass) {
  CopyJob job;
  CopyTimings timings = testing_support::FastCopyTimings();
  timings.passWaitMs = kHour;
  job.manager.SetTimings(timings);
  const QByteArray first = Pattern(5000, 3);
  const QByteArray second = Pattern(7000, 4);
  job.AddFile(QStringLiteral("DATA"), QStringLiteral("a.dat"), first);
  PackageFile& later = job.AddFile(QStringLiteral("DATA"), QStringLiteral("b.dat"), second, kStateExtracting);
  ASSERT_TRUE(job.Start());
  ASSERT_TRUE(job.owner.WaitUntil(
      [&] { return QFileInfo::exists(job.CardPath(QStringLiteral("DATA/a.dat"))); }, 120000));

  later.SetState(kStateReadyToCopy);  // as the extraction hands it over
  job.manager.Wake();

  ASSERT_TRUE(job.owner.WaitUntil([&] { return job.owner.Count(WM_COPY_COMPLETE) == 1; }, 120000));
  EXPECT_TRUE(job.Finish());
  EXPECT_EQ(Read(job.CardPath(QStringLiteral("DATA/b.dat"))), second);
}

TEST(CopyWaits, ProgressComesAtMostEvery20MsAndAlwaysForTheLastBlock) {
  struct Case {
    const char* what;
    int stepMs;        // how far the clock moves between two reports asked for
    int expectedOfFile;  // WM_COPY_PROGRESS messages for the file
  };
  // A file of 8 blocks and a bit: the routine is asked before the first
  // block and after each of the 9.
  const Case cases[] = {
      {"clock standing still", 0, 2},  // the first and the last
      {"5 ms per block", 5, 4},        // the first, after 20 ms twice (blocks 4 and 8), the last
      {"25 ms per block", 25, 10},     // every one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CopyJob job;
    const qint64 size = 8 * (qint64(1) << 20) + 12345;
    const QByteArray content = Pattern(size, 5);
    job.AddFile(QStringLiteral("DATA"), QStringLiteral("map.dat"), content);
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    CopyTestHooks hooks;
    hooks.clock = [now, step = c.stepMs] {
      *now += std::chrono::milliseconds(step);
      return *now;
    };
    job.manager.SetTestHooks(hooks);
    ASSERT_TRUE(job.Start());
    ASSERT_TRUE(job.owner.WaitUntil([&] { return job.owner.Count(WM_COPY_COMPLETE) == 1; }, 120000));
    EXPECT_TRUE(job.Finish());

    const std::vector<Message> progress = job.owner.Of(WM_COPY_PROGRESS);
    EXPECT_EQ(int(progress.size()), c.expectedOfFile);
    EXPECT_EQ(job.owner.Count(WM_COPY_TICK), c.expectedOfFile);
    // The last report says the whole file.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(std::uint32_t(progress.back().w), std::uint32_t(size / 1024));
    EXPECT_EQ(Read(job.CardPath(QStringLiteral("DATA/map.dat"))), content);
  }
}

}  // namespace
}  // namespace copytest
