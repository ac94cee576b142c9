// The download manager's control: free-space check, start with its resume
// shortcuts, stops, and a second job on the same manager.
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/Event.h"
#include "tests/engine/DownloadManagerTestSupport.h"

namespace dmtest {
namespace {

constexpr std::uint64_t kKB = 1024;
constexpr std::uint64_t kGiB = kKB * kKB * kKB;

TEST_F(DownloadManagerTest, FreeSpaceMustExceedTheNeed) {
  struct Case {
    const char* what;
    std::int32_t mode;
    std::optional<std::uint64_t> freeBytes;  // nothing: unreadable
    int tooLittle;
  };
  const std::uint64_t copy = kGiB;
  const std::uint64_t otherNeed = copy + 2048000 * kKB;
  const Case cases[] = {
      {"safety data: five times the copy, exactly", kUpdateSafetyData, 5 * copy, 1},
      {"safety data: one KB more", kUpdateSafetyData, 5 * copy + kKB, 0},
      {"other modes: copy + 2048000 KB, exactly", kUpdateFull, otherNeed, 1},
      {"other modes: one KB more", kUpdateFull, otherNeed + kKB, 0},
      {"other modes: less than one KB more", kUpdateMinimal, otherNeed + kKB - 1, 1},
      {"unreadable disk", kUpdateFull, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    product.m_nCopyTotal = copy;
    product.m_nUpdateMode = c.mode;
    int queries = 0;
    QString asked;
    manager.SetFreeSpaceQuery([&](const QString& folder, std::uint64_t* free) {
      ++queries;
      asked = folder;
      if (!c.freeBytes) return false;
      *free = *c.freeBytes;
      return true;
    });
    Init();
    EXPECT_EQ(manager.CheckCapacity(), c.tooLittle);
    EXPECT_EQ(asked, data);
    EXPECT_EQ(queries, c.freeBytes ? 1 : FastTimings().capacityTries);
  }
}

TEST_F(DownloadManagerTest, StartThatDoesNotStart) {
  AddPackage(SplitSpec(QStringLiteral("a.bin"), QString(), 1, 100));
  struct Case {
    const char* what;
    bool withProduct;
    bool allowed;
    bool room;
    bool diskFullError;
  };
  const Case cases[] = {
      {"no product", false, true, true, false},
      {"download not allowed", true, false, true, false},
      {"too little room", true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    product.m_bUpdateAllowed = c.allowed ? 1 : 0;
    manager.SetFreeSpaceQuery([&](const QString&, std::uint64_t* free) {
      *free = c.room ? std::uint64_t{1} << 50 : 0;
      return true;
    });
    manager.m_bPauseCopy = 1;
    manager.Init(c.withProduct ? &product : nullptr, recorder.GetSafeHwnd(), data, QString());
    const std::size_t errorsBefore = JobErrors().size();

    EXPECT_EQ(manager.Start(), 0);
    recorder.Messages();

    EXPECT_FALSE(manager.HasRunningThreads());
    const std::vector<RecordedMessage> errors = JobErrors();
    ASSERT_EQ(errors.size(), errorsBefore + (c.diskFullError ? 1 : 0));
    if (c.diskFullError) {
      EXPECT_EQ(errors.back().w, kJobErrorDiskFull);
      EXPECT_EQ(errors.back().l, 0);
    }
    // An early return keeps the resume request for the next start.
    EXPECT_EQ(manager.m_bPauseCopy, 1);
    EXPECT_TRUE(server.Requests().isEmpty());
  }
}

TEST_F(DownloadManagerTest, CopyResumeReportsTheDownloadCompleteWithoutThreads) {
  PackageFile& entry = AddPackage(SplitSpec(QStringLiteral("a.bin"), QString(), 1, 100));
  // The paused job had every file on the PC, ready for the card.
  manager.SetUnzipPass({});
  ASSERT_EQ(RunJob(), 1);
  ASSERT_EQ(entry.State(), kStateReadyToCopy);
  server.ClearLog();
  recorder.Clear();
  std::atomic<int> unzipPasses{0};
  manager.SetUnzipPass([&](CDownloadManager&) {
    ++unzipPasses;
    return 1;
  });
  product.m_bDownloadDone = 1;
  manager.m_bPauseCopy = 1;

  Init();
  EXPECT_EQ(manager.Start(), 1);

  ASSERT_TRUE(recorder.WaitFor(WM_DOWNLOAD_COMPLETE, 10000));
  const std::vector<RecordedMessage> complete = recorder.Of(WM_DOWNLOAD_COMPLETE);
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].w, WPARAM(0));
  EXPECT_EQ(complete[0].l, LPARAM(0));
  EXPECT_FALSE(manager.HasRunningThreads());
  EXPECT_EQ(unzipPasses.load(), 0);
  EXPECT_TRUE(server.Requests().isEmpty());
  EXPECT_EQ(manager.m_bPauseCopy, 0);
  EXPECT_EQ(manager.m_bPauseUnzip, 0);
  EXPECT_EQ(entry.State(), kStateReadyToCopy);  // as the paused job left it
}

TEST_F(DownloadManagerTest, ResumeRequestsOfPlatformFiveRunAFullJob) {
  PackageFile& entry = AddPackage(SplitSpec(QStringLiteral("a.bin"), QString(), 1, 100));
  product.m_bDownloadDone = 1;
  product.m_nPlatformType = 5;
  manager.m_bPauseCopy = 1;

  EXPECT_EQ(RunJob(), 1);

  EXPECT_TRUE(recorder.Of(WM_DOWNLOAD_COMPLETE).empty());
  EXPECT_EQ(RequestsFor(PartPath(0, 1)), 1);
  EXPECT_EQ(entry.State(), kStateDownloaded);
  EXPECT_EQ(manager.m_bPauseCopy, 0);
}

TEST_F(DownloadManagerTest, UnzipResumeSkipsThePlanAndStartsOnlyTheUnzipThread) {
  PackageFile& entry = AddPackage(SplitSpec(QStringLiteral("a.zip"), QStringLiteral("a.zip"), 1, 100));
  // Left by the paused job: extracting. A plan would put it back to 1.
  entry.SetState(kStateExtracting);
  product.m_bDownloadDone = 1;
  product.m_wDownloadPercent = 100;
  manager.m_bPauseUnzip = 1;
  manager.m_bUnzipDone = 1;  // from an earlier job of this run
  std::atomic<int> resumeSeen{-1};
  std::atomic<int> doneSeen{-1};
  std::atomic<std::int32_t> stateSeen{-1};
  manager.SetUnzipPass([&](CDownloadManager& m) {
    resumeSeen = m.m_bResumeUnzip.load();
    doneSeen = m.m_bUnzipDone.load();
    stateSeen = entry.State();
    return 1;
  });

  EXPECT_EQ(RunJob(), 1);

  EXPECT_EQ(resumeSeen.load(), 1);
  EXPECT_EQ(doneSeen.load(), 0);
  EXPECT_EQ(stateSeen.load(), kStateExtracting);
  EXPECT_TRUE(server.Requests().isEmpty());
  EXPECT_EQ(manager.m_bPauseUnzip, 0);
  EXPECT_EQ(manager.m_bPauseCopy, 0);
  EXPECT_TRUE(manager.m_hDownloadEnded.IsSet());
}

TEST_F(DownloadManagerTest, UnzipResumeFetchesAgainAFileWhoseArchiveIsGone) {
  // The stopped run had taken the file out and removed its archive, then
  // left it behind half-done; the resume finds no archive to extract and
  // sends the file back to the download, which must still be there for it.
  manager.SetUnzipPass({});  // the real extraction
  PackageFile& entry = AddPackage(SplitSpec(QStringLiteral("a.bin"), QStringLiteral("a.zip"), 2, 4000));
  entry.SetState(kStateExtracting);
  product.m_bDownloadDone = 1;
  product.m_wDownloadPercent = 100;
  product.m_bUpdateAllowed = 1;
  manager.m_bPauseUnzip = 1;

  EXPECT_EQ(RunJob(), 1);

  EXPECT_EQ(RequestsFor(PartPath(0, 1)), 1) << "the file is fetched again";
  EXPECT_EQ(RequestsFor(PartPath(0, 2)), 1);
  EXPECT_EQ(entry.State(), kStateReadyToCopy);
  EXPECT_TRUE(JobErrors().empty());
  EXPECT_FALSE(manager.HasRunningThreads());
}

TEST_F(DownloadManagerTest, CopyResumeWithAFileStillToExtractExtractsItFirst) {
  // Paused while the copy ran and an archive that had arrived was still
  // waiting for its extraction: the resume must extract it, or the copy
  // waits for it for ever.
  PackageFile& entry = AddPackage(SplitSpec(QStringLiteral("a.bin"), QStringLiteral("a.zip"), 2, 4000));
  ASSERT_EQ(RunJob(), 1);  // the download only: the fixture's extraction does nothing
  ASSERT_EQ(entry.State(), kStateDownloaded);
  server.ClearLog();
  recorder.Clear();
  manager.SetUnzipPass({});  // the real extraction
  product.m_bDownloadDone = 1;
  manager.m_bPauseCopy = 1;

  EXPECT_EQ(RunJob(), 1);

  EXPECT_EQ(entry.State(), kStateReadyToCopy);
  EXPECT_FALSE(recorder.Of(WM_DOWNLOAD_COMPLETE).empty());
  EXPECT_TRUE(JobErrors().empty());
}

TEST_F(DownloadManagerTest, UnzipResumeWithNothingSentBackEndsItsStandbyDownloadThread) {
  PackageFile& entry = AddPackage(SplitSpec(QStringLiteral("a.zip"), QStringLiteral("a.zip"), 1, 100));
  entry.SetState(kStateExtracting);
  product.m_bDownloadDone = 1;
  manager.m_bPauseUnzip = 1;
  CEvent release(EventReset::Manual);
  manager.SetUnzipPass([&](CDownloadManager&) {
    release.Wait(60000);
    return 1;
  });
  Init();
  ASSERT_EQ(manager.Start(), 1);
  EXPECT_TRUE(manager.HasRunningThreads());
  release.Set();
  EXPECT_TRUE(WaitIdle());
  EXPECT_TRUE(server.Requests().isEmpty()) << "nothing was sent back, nothing fetched";

  // The same resume stopped while the pass runs: both threads end.
  release.Reset();
  entry.SetState(kStateExtracting);
  product.m_bDownloadDone = 1;
  manager.m_bPauseUnzip = 1;
  Init();
  ASSERT_EQ(manager.Start(), 1);
  std::thread releaser([&] { release.Set(); });
  manager.StopUnzip();
  releaser.join();
  EXPECT_FALSE(manager.HasRunningThreads());
}

TEST_F(DownloadManagerTest, StopOnAnIdleManagerOnlySetsTheFlags) {
  manager.Stop();
  manager.StopUnzip();
  EXPECT_TRUE(manager.m_bCancelFlag.load());
  EXPECT_TRUE(manager.m_web.StopFlag());
  EXPECT_FALSE(manager.HasRunningThreads());
  recorder.Messages();
  EXPECT_TRUE(recorder.Messages().empty());
}

// Flags and per-file marks of an earlier job do not leak into the next one.
TEST_F(DownloadManagerTest, SecondJobStartsFromFreshFlags) {
  PackageFile& entry = AddPackage(SplitSpec(QStringLiteral("a.bin"), QString(), 1, 100));
  struct Seen {
    int unzipDone = -1, replan = -1, retried = -1, resume = -1;
  };
  Seen seen;
  std::mutex mutex;
  manager.SetUnzipPass([&](CDownloadManager& m) {
    std::lock_guard lock(mutex);
    if (seen.unzipDone < 0) {
      seen = {m.m_bUnzipDone.load(), m.m_bReplan.load(), entry.m_bExtractRetried.load(), m.m_bResumeUnzip.load()};
    }
    return 1;
  });

  for (int job = 0; job < 2; ++job) {
    SCOPED_TRACE(job);
    seen = Seen{};
    // What the end (or failure) of a job leaves behind.
    manager.m_bUnzipDone = 1;
    manager.m_bReplan = 1;
    manager.m_bResumeUnzip = 1;
    entry.m_bExtractRetried = 1;
    entry.SetState(kStateToDownload);
    server.ClearLog();

    EXPECT_EQ(RunJob(), 1);

    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.unzipDone, 0);
    EXPECT_EQ(seen.replan, 0);
    EXPECT_EQ(seen.retried, 0);
    EXPECT_EQ(seen.resume, 0);
    EXPECT_EQ(entry.State(), kStateDownloaded);
    EXPECT_EQ(RequestsFor(PartPath(0, 1)), 1);
  }
}

// An Init while an earlier job still runs is refused and says so; the
// manager then holds no job, so the next Start does not run the old product
// again.
TEST_F(DownloadManagerTest, InitRefusedWhileAJobRunsLeavesNothingToStart) {
  AddPackage(SplitSpec(QStringLiteral("MAP.dat"), QStringLiteral("Map.zip"), 3, 90000));
  Fault hold;
  hold.delayMs = 120000;
  PartFault(0, 2, hold);
  DownloadTimings t = FastTimings();
  t.earlierJobWaitMs = 200;
  manager.SetTimings(t);
  manager.SetUnzipPass([](CDownloadManager& m) { return m.IsCancelled() ? 0 : -1; });
  Init();
  ASSERT_EQ(manager.Start(), 1);
  ASSERT_TRUE(server.WaitForRequest([&](const RecordedRequest& r) { return r.path == PartPath(0, 2); }, 20000));

  ProductRecord other;
  other.m_strProductCode = QStringLiteral("OTHER");
  EXPECT_FALSE(manager.Init(&other, recorder.GetSafeHwnd(), data, QString()));
  manager.Stop();
  manager.StopUnzip();
  ASSERT_TRUE(WaitIdle());
  server.ClearLog();

  EXPECT_EQ(manager.Start(), 0);
  EXPECT_FALSE(manager.HasRunningThreads());
  EXPECT_TRUE(server.Requests().isEmpty());

  // A later Init that is taken sets up a job again.
  EXPECT_TRUE(manager.Init(&product, recorder.GetSafeHwnd(), data, QString()));
}

// A Stop during a resume's wait ends the Start: 0, nothing posted, no
// thread started, the resume request kept. The waits here are 30 s; the
// stop comes at once.
TEST_F(DownloadManagerTest, StopDuringAResumeWaitEndsTheStart) {
  PackageFile& entry = AddPackage(SplitSpec(QStringLiteral("a.bin"), QString(), 1, 100));
  // The paused job had every file on the PC, ready for the card.
  manager.SetUnzipPass({});
  ASSERT_EQ(RunJob(), 1);
  ASSERT_EQ(entry.State(), kStateReadyToCopy);
  recorder.Clear();
  std::atomic<int> unzipPasses{0};
  manager.SetUnzipPass([&](CDownloadManager&) {
    ++unzipPasses;
    return 1;
  });
  DownloadTimings t = FastTimings();
  t.copyResumeMs = 30000;
  t.unzipResumeMs = 30000;
  manager.SetTimings(t);
  product.m_bDownloadDone = 1;
  for (const bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copy resume" : "unzip resume");
    manager.m_bPauseCopy = copy ? 1 : 0;
    manager.m_bPauseUnzip = copy ? 0 : 1;
    Init();
    QElapsedTimer timer;
    timer.start();
    auto started = std::async(std::launch::async, [this] { return manager.Start(); });
    // The frame's cancel request, repeated until the Start has seen it.
    while (started.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) manager.m_bCancelFlag = true;
    EXPECT_EQ(started.get(), 0);
    EXPECT_LT(timer.elapsed(), 15000);
    recorder.Messages();
    EXPECT_TRUE(recorder.Of(WM_DOWNLOAD_COMPLETE).empty());
    EXPECT_FALSE(manager.HasRunningThreads());
    EXPECT_EQ(unzipPasses.load(), 0);
    EXPECT_EQ(manager.m_bPauseCopy, copy ? 1 : 0);
    EXPECT_EQ(manager.m_bPauseUnzip, copy ? 0 : 1);
  }
}

TEST_F(DownloadManagerTest, DestroyingARunningManagerJoinsItsThreads) {
  AddPackage(SplitSpec(QStringLiteral("MAP.dat"), QStringLiteral("Map.zip"), 3, 90000));
  Fault hold;
  hold.delayMs = 120000;
  PartFault(0, 2, hold);
  auto running = std::make_unique<CDownloadManager>();
  running->SetTimings(FastTimings());
  running->SetFreeSpaceQuery([](const QString&, std::uint64_t* free) {
    *free = std::uint64_t{1} << 50;
    return true;
  });
  // An unzip side that waits for more files until it is stopped.
  running->SetUnzipPass([](CDownloadManager& m) { return m.IsCancelled() ? 0 : -1; });
  running->Init(&product, recorder.GetSafeHwnd(), data, QString());
  ASSERT_EQ(running->Start(), 1);
  ASSERT_TRUE(server.WaitForRequest([&](const RecordedRequest& r) { return r.path == PartPath(0, 2); }, 20000));

  QElapsedTimer timer;
  timer.start();
  running.reset();
  EXPECT_LT(timer.elapsed(), 10000);
  EXPECT_EQ(product.m_listFile.front().State(), kStateToDownload);
}

}  // namespace
}  // namespace dmtest
