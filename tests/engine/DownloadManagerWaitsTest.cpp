// The waits of the download and unzip threads end with the work they wait
// for, and with a stop; a plain file's CRC-32 comes from its download.
// The fixed times are set to an hour here: a wait that only its bound could
// end would hold the job far beyond the tests' generous limits.
#include "tests/engine/DownloadManagerTestSupport.h"

namespace dmtest {
namespace {

constexpr int kHour = 60 * 60 * 1000;

// Every wait that paces the threads against each other, at an hour.
DownloadTimings HourLongWaits() {
  DownloadTimings t = FastTimings();
  t.passRetryMs = kHour;
  t.partGapMs = kHour;
  t.fileSettleMs = kHour;
  t.busyPollMs = kHour;
  t.passEndMs = kHour;
  t.unzipPassRetryMs = kHour;
  t.unzipEndMs = kHour;
  return t;
}

class DownloadWaits : public DownloadManagerTest {
 public:
  void SetUp() override {
    DownloadManagerTest::SetUp();
    manager.SetTimings(HourLongWaits());
    manager.SetUnzipPass({});  // the real unzip pass
  }
  bool Completed(int timeoutMs = 120000) {
    return MessageRecorder::PumpUntil(
        [&] { return !recorder.Of(WM_DOWNLOAD_COMPLETE).empty() && !manager.HasRunningThreads(); }, timeoutMs);
  }
};

TEST_F(DownloadWaits, EachWaitEndsWhenTheWorkItWaitsForIsDone) {
  // Four parts reuse a slot (part 4 waits for part 1's slot), two files are
  // handed to the unzip thread one after the other, and the copy is under
  // way, so the end of the unzip pass has nothing to wait for.
  PackageFile& map = AddPackage(SplitSpec(QStringLiteral("map.bin"), QStringLiteral("map.zip"), 4, 300000));
  PackageFile& voice = AddPackage(SplitSpec(QStringLiteral("voice.bin"), QString(), 1, 70000, QStringLiteral("Sound")));
  product.m_bCopyStarted = 1;

  Init();
  ASSERT_EQ(manager.Start(), 1);
  ASSERT_TRUE(Completed());

  EXPECT_EQ(map.State(), kStateReadyToCopy);
  EXPECT_EQ(voice.State(), kStateReadyToCopy);
  EXPECT_EQ(ReadAll(data + QStringLiteral("Map/map.bin")), Content(300000, 4));
  EXPECT_EQ(ReadAll(data + QStringLiteral("Sound/voice.bin")), Content(70000, 1));
  // Each part was asked for once, in order.
  for (int part = 1; part <= 4; ++part) EXPECT_EQ(RequestsFor(PartPath(0, part)), 1) << part;
  EXPECT_TRUE(JobErrors().empty());
}

TEST_F(DownloadWaits, StopEndsTheWaitForTheCopyAtOnce) {
  // No copy starts: the unzip pass waits at its end for one (an hour here)
  // until the stop.
  PackageFile& voice = AddPackage(SplitSpec(QStringLiteral("voice.bin"), QString(), 1, 70000, QStringLiteral("Sound")));
  Init();
  ASSERT_EQ(manager.Start(), 1);
  ASSERT_TRUE(manager.m_hUnzipVerWritten.Wait(120000));

  manager.Stop();
  manager.StopUnzip();

  EXPECT_FALSE(manager.HasRunningThreads());
  EXPECT_EQ(voice.State(), kStateReadyToCopy);
  EXPECT_TRUE(recorder.Of(WM_DOWNLOAD_COMPLETE).empty());
  EXPECT_TRUE(JobErrors().empty());
}

TEST_F(DownloadWaits, PlainFileIsCheckedWithTheCrcOfTheBytesAsTheyArrived) {
  struct Case {
    const char* what;
    bool cutFirstTransfer;  // the first transfer breaks off; the next writes the file from its start
    bool wrongCrc;          // the description's CRC does not match the served bytes
    int expectedState;
    bool expectError;       // fetched again once, then WM_JOB_ERROR (301, 1)
  };
  const Case cases[] = {
      {"whole at once", false, false, kStateReadyToCopy, false},
      {"after a broken transfer", true, false, kStateReadyToCopy, false},
      {"bytes that do not match", false, true, kStateExtracting, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    manager.Stop();
    manager.StopUnzip();
    product.m_listFile.clear();
    product.m_nDownloadTotal = 0;
    product.m_bCopyStarted = 1;
    packages.clear();
    const std::size_t errorsBefore = JobErrors().size();
    const std::size_t completeBefore = recorder.Of(WM_DOWNLOAD_COMPLETE).size();
    server.ClearLog();
    server.ClearFaults();
    const QString sub = QStringLiteral("plain%1").arg(index++);
    PackageFile& entry = AddPackage(SplitSpec(QStringLiteral("voice.bin"), QString(), 1, 200000, sub), sub);
    if (c.wrongCrc) entry.m_nCrc = entry.m_nCrc.load() ^ 0x5a5a;
    if (c.cutFirstTransfer) {
      Fault cut;
      cut.cutAfterBytes = 100000;
      cut.failTimes = 1;
      PartFault(0, 1, cut, sub);
    }

    Init();
    ASSERT_EQ(manager.Start(), 1);
    ASSERT_TRUE(MessageRecorder::PumpUntil([&] { return !manager.HasRunningThreads(); }, 120000));

    EXPECT_EQ(entry.State(), c.expectedState);
    std::vector<RecordedMessage> errors = JobErrors();
    errors.erase(errors.begin(), errors.begin() + std::ptrdiff_t(errorsBefore));
    if (c.expectError) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].w, WPARAM(kJobErrorPackage));
      EXPECT_EQ(errors[0].l, LPARAM(kPackageErrorMissing));
      // The file that did not match was deleted, and fetched twice in all.
      EXPECT_FALSE(QFileInfo::exists(data + sub + QStringLiteral("/voice.bin")));
      EXPECT_EQ(RequestsFor(PartPath(0, 1, sub)), 2);
    } else {
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(ReadAll(data + sub + QStringLiteral("/voice.bin")), Content(200000, 1));
      EXPECT_EQ(recorder.Of(WM_DOWNLOAD_COMPLETE).size(), completeBefore + 1);
    }
  }
}

}  // namespace
}  // namespace dmtest
