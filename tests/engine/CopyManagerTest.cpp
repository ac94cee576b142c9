// Copy manager control: starting and stopping runs, the preparation gating
// the copy, and the user's answer to copy errors.
#include "engine/CopyManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "CopyManagerTestSupport.h"

namespace copytest {

namespace {

using Step = CopyTestHooks::Step;

TEST(CopyManagerControl, TypeOneJobWithCardCopiesAndCompletes) {
  CopyJob job(kProductTypeRolo);
  const QByteArray a = Pattern(3 * 1024 * 1024 + 123, 1);  // several blocks
  const QByteArray b = Pattern(10, 2);
  job.AddFile(QString(), QStringLiteral("a.bin"), a);   // type 1 without folder: PC "Vantor_Rolo/", card root
  job.AddFile(QStringLiteral("DATA/Sub"), QStringLiteral("b.dat"), b);
  job.product.m_nCopyTotal = a.size() + b.size();
  job.product.m_nCopyCount = 2;
  // Before any file is copied the card's version file says "unfinished".
  std::vector<int> completeAtCopy;
  CopyTestHooks hooks;
  hooks.beforeCopy = [&](const QString&, const QString&) {
    completeAtCopy.push_back(job.CardComplete());
    return 0;
  };
  // A clock that moves 25 ms between two reports: every block is reported
  // (the reports are at most 20 ms apart otherwise).
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  hooks.clock = [now] { return *now += std::chrono::milliseconds(25); };
  job.manager.SetTestHooks(hooks);

  ASSERT_TRUE(job.Start());
  ASSERT_TRUE(job.owner.WaitUntil([&] { return job.owner.Count(WM_COPY_COMPLETE) > 0; }));
  ASSERT_TRUE(job.Finish());

  EXPECT_EQ(job.manager.PrepareExitCode(), kThreadDone);
  EXPECT_EQ(job.manager.CopyExitCode(), kThreadDone);
  EXPECT_EQ(job.owner.Count(WM_COPY_COMPLETE), 1);
  EXPECT_EQ(job.owner.got.back().msg, UINT(WM_COPY_COMPLETE));
  EXPECT_EQ(job.owner.Count(WM_JOB_ERROR), 0);
  // Preparation messages come first, in order.
  std::vector<UINT> prep;
  for (const Message& m : job.owner.got) {
    if (m.msg == WM_BACKUP_DONE || m.msg == WM_FORMAT_DONE || m.msg == WM_RESTORE_DONE) prep.push_back(m.msg);
  }
  EXPECT_EQ(prep, (std::vector<UINT>{WM_BACKUP_DONE, WM_FORMAT_DONE, WM_RESTORE_DONE}));

  EXPECT_EQ(Read(job.CardPath("a.bin")), a);
  EXPECT_EQ(Read(job.CardPath("DATA/Sub/b.dat")), b);
  for (const PackageFile& f : job.product.m_listFile) {
    EXPECT_EQ(f.State(), kStateDone) << f.m_strFileName.toStdString();
    EXPECT_EQ(f.m_nCardVer, f.m_nServerVer);
  }
  EXPECT_EQ(job.product.m_nCopyCount, 0);
  EXPECT_EQ(job.product.m_bCopyStarted, 1);
  EXPECT_EQ(job.CardComplete(), 1);
  EXPECT_EQ(completeAtCopy, (std::vector<int>{0, 0}));

  // The frame learns each file's name and folder from WM_MAP_COPIED.
  const std::vector<Message> copied = job.owner.Of(WM_MAP_COPIED);
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[0].payload.toStringList(), (QStringList{"a.bin", ""}));
  EXPECT_EQ(copied[1].payload.toStringList(), (QStringList{"b.dat", "DATA/Sub"}));
  // Progress: one tick and one progress message per block; the last report
  // of the big file is its whole size against the product's total.
  const std::vector<Message> progress = job.owner.Of(WM_COPY_PROGRESS);
  ASSERT_GE(progress.size(), 5u);
  EXPECT_EQ(job.owner.Count(WM_COPY_TICK), int(progress.size()));
  for (const Message& m : progress) EXPECT_EQ(m.l, LPARAM((a.size() + b.size()) / 1024));
  EXPECT_EQ(progress.back().w, WPARAM(a.size() / 1024));
}

TEST(CopyManagerControl, NoDriveCompletesAtOnceWithoutThreads) {
  CopyJob job;
  job.AddFile(QString(), QStringLiteral("a.bin"), "abc");
  job.manager.Init(&job.owner, job.dataPath, &job.product, nullptr);
  EXPECT_EQ(job.manager.Start(QStringLiteral("Vantor_Rolo/"), QStringLiteral("BackUp/")), 1);
  EXPECT_FALSE(job.manager.IsRunning());
  job.owner.Pump();
  ASSERT_EQ(job.owner.Count(WM_COPY_COMPLETE), 1);
  EXPECT_EQ(job.owner.got[0].w, WPARAM(0));
  EXPECT_EQ(job.owner.got[0].l, LPARAM(0));
}

// Which preparation steps run for each copy mode, and update mode 200.
TEST(CopyManagerControl, CopyModeChoosesFormatOrDelete) {
  struct Case {
    int copyMode;
    int updateMode;
    Step expected;
  } cases[] = {
      {kCopyOverwrite, kUpdateFull, Step::kDelete},
      {kCopyFormat, kUpdateFull, Step::kFormat},
      {kCopyDeleteAll, kUpdateFull, Step::kDelete},
      {kCopyDeletePackage, kUpdateFull, Step::kDelete},
      {kCopyFormat, kUpdateSafetyData, Step::kDelete},  // safety data only: never a format
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "copy mode " << c.copyMode << ", update mode " << c.updateMode);
    CopyJob job;
    job.product.m_nUpdateMode = c.updateMode;
    job.AddFile(QString(), QStringLiteral("a.bin"), "abc");
    std::vector<Step> steps;
    CopyTestHooks hooks;
    hooks.prepareStep = [&steps](Step s) {
      steps.push_back(s);
      return CopyResult::kDone;
    };
    hooks.skipStep = [](Step) { return true; };  // which steps run is the question here
    job.manager.SetTestHooks(hooks);
    ASSERT_TRUE(job.Start(c.copyMode, kBackupWithoutLine, kBackupWithoutLine));
    ASSERT_TRUE(job.Finish());
    EXPECT_EQ(steps, (std::vector<Step>{Step::kTelv, Step::kBackup, c.expected, Step::kRestore}));
    EXPECT_EQ(job.manager.m_bFormat.load(), c.expected == Step::kFormat);
    if (c.updateMode == kUpdateSafetyData) {
      EXPECT_EQ(job.manager.m_nBackupKind, kBackupNone);
      EXPECT_EQ(job.manager.m_nRestoreKind, kBackupNone);
    } else {
      EXPECT_EQ(job.manager.m_nBackupKind, kBackupWithoutLine);
    }
    EXPECT_EQ(job.owner.Count(WM_COPY_COMPLETE), 1);
  }
}

// A preparation that fails or is cancelled never lets the copy touch the
// card: no version file, no copied file, no WM_COPY_COMPLETE.
TEST(CopyManagerControl, FailedPreparationLeavesCardUntouched) {
  struct Case {
    const char* name;
    int copyMode;
    Step failing;
    CopyResult result;
    int error;          // WM_JOB_ERROR code posted, 0 none
    int prepareExit;
    int copyExit;
    int calls;          // calls of the failing step
  } cases[] = {
      {"backup fails", kCopyFormat, Step::kBackup, CopyResult::kFailed, kJobErrorBackup, kThreadBackupFailed,
       kThreadNotReleased, 1},
      {"backup cancelled", kCopyFormat, Step::kBackup, CopyResult::kCancelled, 0, kThreadCancelled,
       kThreadNotReleased, 1},
      {"format fails", kCopyFormat, Step::kFormat, CopyResult::kFailed, kJobErrorFormat, kThreadFormatFailed,
       kThreadNotReleased, 4},
      {"restore fails", kCopyFormat, Step::kRestore, CopyResult::kFailed, kJobErrorRestore, kThreadRestoreFailed,
       kThreadNotReleased, 1},
      {"delete cancelled", kCopyOverwrite, Step::kDelete, CopyResult::kCancelled, 0, kThreadCancelled,
       kThreadNotReleased, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyJob job;
    job.AddFile(QString(), QStringLiteral("a.bin"), Pattern(5000, 3));
    Write(job.CardPath("owner.txt"), "the owner's file");
    Write(job.CardPath("a.bin"), "old version");
    int calls = 0;
    std::vector<Step> steps;
    CopyTestHooks hooks;
    hooks.prepareStep = [&](Step s) {
      steps.push_back(s);
      if (s != c.failing) return CopyResult::kDone;
      ++calls;
      return c.result;
    };
    hooks.skipStep = [](Step) { return true; };
    job.manager.SetTestHooks(hooks);
    const QMap<QString, QByteArray> before = ReadTree(job.cardRoot);
    ASSERT_TRUE(job.Start(c.copyMode, kBackupWithoutLine, kBackupWithoutLine));
    ASSERT_TRUE(job.Finish());

    EXPECT_EQ(job.manager.PrepareExitCode(), c.prepareExit);
    EXPECT_EQ(job.manager.CopyExitCode(), c.copyExit);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(ReadTree(job.cardRoot), before);
    EXPECT_EQ(job.owner.Count(WM_COPY_COMPLETE), 0);
    EXPECT_EQ(job.owner.Count(WM_MAP_COPIED), 0);
    const std::vector<Message> errors = job.owner.Of(WM_JOB_ERROR);
    if (c.error == 0) {
      EXPECT_TRUE(errors.empty());
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].w, WPARAM(c.error));
      EXPECT_EQ(errors[0].l, LPARAM(0));
    }
    // Nothing after the failing step runs.
    EXPECT_EQ(steps.back(), c.failing);
    EXPECT_EQ(job.product.m_listFile.front().State(), kStateReadyToCopy);
  }
}

TEST(CopyManagerControl, StopBeforeTheFirstStepEndsBothThreads) {
  CopyJob job;
  job.AddFile(QString(), QStringLiteral("a.bin"), "abc");
  CopyTestHooks hooks;
  CopyManager* manager = &job.manager;
  hooks.prepareStep = [&](Step) {
    manager->StopByForce();  // the user stops before anything happened
    return CopyResult::kDone;
  };
  job.manager.SetTestHooks(hooks);
  ASSERT_TRUE(job.Start());
  ASSERT_TRUE(job.Finish());
  EXPECT_EQ(job.manager.PrepareExitCode(), kThreadCancelled);
  EXPECT_EQ(job.manager.CopyExitCode(), kThreadCancelled);
  EXPECT_EQ(job.owner.Count(WM_COPY_COMPLETE), 0);
  EXPECT_EQ(job.CardComplete(), -1);
  EXPECT_FALSE(QFileInfo::exists(job.CardPath("a.bin")));
}

// A stop while the preparation is inside a call that cannot be interrupted
// (a card format) returns within its bound; the thread ends in the
// background when the call comes back, and writes nothing to the card.
TEST(CopyManagerControl, StopDoesNotWaitOutAFormatCall) {
  CopyJob job;
  job.AddFile(QString(), QStringLiteral("a.bin"), "abc");
  CopyTimings timings;
  timings.stopWaitMs = 100;
  timings.startWaitMs = 100;
  job.manager.SetTimings(timings);
  std::mutex lock;
  std::condition_variable cond;
  bool inFormat = false;
  bool release = false;
  CopyTestHooks hooks;
  hooks.prepareStep = [&](Step s) {
    if (s != Step::kFormat) return CopyResult::kDone;
    std::unique_lock l(lock);
    inFormat = true;
    cond.notify_all();
    cond.wait(l, [&] { return release; });  // deaf to the stop flag, as the disk service is
    return CopyResult::kDone;
  };
  job.manager.SetTestHooks(hooks);
  ASSERT_TRUE(job.Start(kCopyFormat, kBackupNone, kBackupNone));
  {
    std::unique_lock l(lock);
    ASSERT_TRUE(cond.wait_for(l, std::chrono::seconds(60), [&] { return inFormat; }));
  }
  EXPECT_FALSE(job.manager.Stop());  // the format call is still under way
  EXPECT_TRUE(job.manager.IsRunning());
  EXPECT_EQ(job.manager.Start(QStringLiteral("Vantor_Rolo/"), QStringLiteral("BackUp/")), -1);
  {
    std::lock_guard l(lock);
    release = true;
  }
  cond.notify_all();
  ASSERT_TRUE(job.manager.WaitUntilEnded(60000));
  EXPECT_TRUE(job.manager.Stop());
  EXPECT_EQ(job.manager.PrepareExitCode(), kThreadCancelled);
  EXPECT_EQ(job.manager.CopyExitCode(), kThreadCancelled);
  EXPECT_FALSE(QFileInfo::exists(job.CardPath("a.bin")));
  EXPECT_EQ(job.CardComplete(), -1);
}

// While a run waits for the user, a second Start is refused; Stop from the
// user-interface thread ends the wait and joins both threads.
TEST(CopyManagerControl, StopEndsTheWaitForTheUsersAnswer) {
  CopyJob job;
  job.AddFile(QString(), QStringLiteral("a.bin"), Pattern(100, 4));
  CopyTestHooks hooks;
  hooks.beforeCopy = [](const QString&, const QString&) { return EIO; };
  job.manager.SetTestHooks(hooks);
  ASSERT_TRUE(job.Start());
  ASSERT_TRUE(job.owner.WaitUntil([&] { return job.owner.Count(WM_JOB_ERROR) == 1; }));
  EXPECT_TRUE(job.manager.IsErrorPending());

  CopyTimings quick;
  quick.startWaitMs = 50;
  job.manager.SetTimings(quick);
  EXPECT_EQ(job.manager.Start(QStringLiteral("Vantor_Rolo/"), QStringLiteral("BackUp/")), -1);
  EXPECT_TRUE(job.manager.IsRunning());

  job.manager.Stop();  // joins: returns only once both threads have ended
  EXPECT_FALSE(job.manager.IsRunning());
  EXPECT_EQ(job.manager.CopyExitCode(), kThreadCancelled);
  job.owner.Pump();
  EXPECT_EQ(job.owner.Count(WM_COPY_COMPLETE), 0);
  EXPECT_EQ(job.product.m_listFile.front().State(), kStateReadyToCopy);
  EXPECT_EQ(job.CardComplete(), 0);
}

// The frame stops the job from inside the handler of the copy thread's
// error message: the copy thread is still inside its send, and Stop must
// not wait for it forever.
TEST(CopyManagerControl, StopFromInsideTheErrorHandlerDoesNotDeadlock) {
  CopyJob job;
  job.AddFile(QString(), QStringLiteral("a.bin"), Pattern(100, 5));
  CopyTestHooks hooks;
  hooks.beforeCopy = [](const QString&, const QString&) { return EIO; };
  job.manager.SetTestHooks(hooks);
  bool stopped = false;
  job.owner.onJobError = [&](const Message&) {
    job.manager.Stop();
    stopped = true;
  };
  ASSERT_TRUE(job.Start());
  ASSERT_TRUE(job.owner.WaitUntil([&] { return stopped; }));
  EXPECT_FALSE(job.manager.IsRunning());
  EXPECT_EQ(job.manager.CopyExitCode(), kThreadCancelled);
}

// A job that was stopped mid-file leaves the card's version file unfinished
// and no partial file; the next job on the same manager copies everything.
TEST(CopyManagerControl, StopMidFileThenASecondJobCompletes) {
  CopyJob job;
  const QByteArray big = Pattern(6 * 1024 * 1024, 6);
  PackageFile& entry = job.AddFile(QStringLiteral("MAPDATA"), QStringLiteral("big.bin"), big);
  CopyManager* manager = &job.manager;
  std::atomic<int> blocks{0};
  CopyTestHooks hooks;
  hooks.afterBlock = [&](std::int64_t done, std::int64_t total) {
    ++blocks;
    if (done >= 2 * 1024 * 1024 && done < total) manager->StopByForce();
  };
  job.manager.SetTestHooks(hooks);
  ASSERT_TRUE(job.Start());
  ASSERT_TRUE(job.Finish());
  EXPECT_EQ(job.manager.CopyExitCode(), kThreadCancelled);
  EXPECT_LT(blocks.load(), 6);  // the copy ended at the next block
  EXPECT_EQ(job.owner.Count(WM_COPY_COMPLETE), 0);
  EXPECT_EQ(entry.State(), kStateReadyToCopy);
  EXPECT_EQ(entry.m_nPercent, 0);
  EXPECT_FALSE(QFileInfo::exists(job.CardPath("MAPDATA/big.bin")));
  EXPECT_EQ(job.CardComplete(), 0);

  job.owner.got.clear();
  job.manager.SetTestHooks({});
  ASSERT_TRUE(job.Start());
  ASSERT_TRUE(job.Finish());
  EXPECT_EQ(job.owner.Count(WM_COPY_COMPLETE), 1);
  EXPECT_EQ(Read(job.CardPath("MAPDATA/big.bin")), big);
  EXPECT_EQ(entry.State(), kStateDone);
  EXPECT_EQ(job.CardComplete(), 1);
}

}  // namespace

}  // namespace copytest
