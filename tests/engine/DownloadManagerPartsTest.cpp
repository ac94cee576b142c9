// The download pass against the reference update host: split archives,
// part slots, plain files, failing parts, size and rename checks, stops.
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/UtilManager.h"
#include "engine/VerFile.h"
#include "tests/engine/DownloadManagerTestSupport.h"

namespace dmtest {
namespace {

TEST_F(DownloadManagerTest, SplitArchiveEndsUnderItsArchiveNames) {
  // A three-part archive base.zip carrying MAP.dat; the entry reference stays valid for the checks
  // after the job.
  PackageFile& entry = AddPackage(SplitSpec(QStringLiteral("MAP.dat"), QStringLiteral("base.zip"), 3, 300000));
  ASSERT_EQ(entry.m_nNumSpan, 3);

  EXPECT_EQ(RunJob(), 1);

  // After the pass, the download names are gone and only the volume names remain.
  const QString folder = data + QStringLiteral("Map/");
  EXPECT_EQ(FilesIn(folder), (QStringList{"base.000", "base.001", "base.zip"}));
  // The volumes joined are the archive the host cut into parts.
  EXPECT_EQ(ReadAll(folder + "base.000") + ReadAll(folder + "base.001") + ReadAll(folder + "base.zip"),
            packages[0].archive);
  EXPECT_EQ(entry.State(), kStateDownloaded);
  // Each part is requested exactly once, so no part was fetched again after the check.
  for (int part = 1; part <= 3; ++part) EXPECT_EQ(RequestsFor(PartPath(0, part)), 1) << part;
  EXPECT_EQ(product.m_bDownloadDone, 1);
  EXPECT_EQ(product.m_wDownloadPercent, 100);
  // The byte counter summed over all parts equals the archive size, so no part was counted twice.
  EXPECT_EQ(manager.m_nPartBytes.load(), std::uint64_t(packages[0].zipSize));

  // The owner learnt which file began, by name in the message itself.
  const std::vector<RecordedMessage> starts = recorder.Of(WM_DOWNLOAD_FILE_START);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].w, WPARAM(1));
  EXPECT_EQ(starts[0].l, LPARAM(0));
  EXPECT_EQ(starts[0].payload.toString(), QStringLiteral("MAP.dat"));
  EXPECT_FALSE(recorder.Of(WM_DOWNLOAD_PROGRESS).empty());
  EXPECT_TRUE(JobErrors().empty());

  // The PC version file says the file set is still being written.
  VerFile ver;
  ASSERT_EQ(VerFile::Read(data + QStringLiteral("PRODUCT_A.ver"), ver), VerFile::Status::kOk);
  // No unzip pass has marked the set complete yet; compare with the test at the end, where it
  // reads 1.
  EXPECT_EQ(ver.Complete(), 0);
}

TEST_F(DownloadManagerTest, PartsTakeSlotsByNumberAndASlotOnlyAfterItsThreadEnded) {
  // Five parts against three slots; the expected slot of part n is n mod 3, so 1→1, 2→2, 3→0, 4→1,
  // 5→2.
  AddPackage(SplitSpec(QStringLiteral("BIG.dat"), QStringLiteral("big.zip"), 5, 500000));
  // The first three parts are held at the host until all three are under
  // way; then parts 2 and 3 go on, and part 1 only once both have ended:
  // part 4 (part 1's slot) must wait for it.
  std::shared_ptr<ReplyGate> gates[4];
  for (int part = 1; part <= 3; ++part) {
    gates[part] = std::make_shared<ReplyGate>();
    Fault held;
    held.gate = gates[part];
    PartFault(0, part, held);
  }

  struct Event {
    int part;
    int slot;
    bool started;
  };
  std::mutex mutex;
  std::condition_variable eventAdded;
  std::vector<Event> events;
  // The observer is called from the download threads, so events are guarded by the mutex, and the
  // waiter is notified after the lock is released.
  manager.SetPartObserver([&](int part, int slot, bool started) {
    {
      std::lock_guard lock(mutex);
      events.push_back({part, slot, started});
    }
    eventAdded.notify_all();
  });
  // Waits until all three held requests reached the host, then releases parts 2 and 3. It waits up
  // to two minutes for both to report their end, and only then releases part 1, so part 4 can
  // start in slot 1 only after part 1 ended.
  std::thread opener([&] {
    for (int part = 1; part <= 3; ++part) EXPECT_TRUE(gates[part]->WaitReached()) << "part " << part;
    gates[2]->Open();
    gates[3]->Open();
    {
      std::unique_lock lock(mutex);
      EXPECT_TRUE(eventAdded.wait_for(lock, std::chrono::minutes(2), [&] {
        return std::count_if(events.begin(), events.end(),
                             [](const Event& e) { return (e.part == 2 || e.part == 3) && !e.started; }) == 2;
      }));
    }
    gates[1]->Open();
  });
  const int started = RunJob();
  // Opening every gate again after the job keeps a failed expectation from leaving a reply held
  // while the opener is joined.
  for (int part = 1; part <= 3; ++part) gates[part]->Open();  // never left held, whatever failed
  opener.join();
  EXPECT_EQ(started, 1);
  EXPECT_EQ(product.m_listFile.front().State(), kStateDownloaded);

  std::lock_guard lock(mutex);
  // Five parts, one start and one end event each.
  ASSERT_EQ(events.size(), 10u);
  std::map<int, int> slotOfPart;
  std::map<int, int> running;  // slot -> part running in it
  int concurrent = 0;
  int most = 0;
  // Replays events in order. A start must find its slot free, and an end must match the part
  // running in that slot. `concurrent` counts parts running at once, and `most` keeps the peak.
  for (const Event& e : events) {
    if (e.started) {
      slotOfPart[e.part] = e.slot;
      EXPECT_EQ(running.count(e.slot), 0u) << "part " << e.part << " took slot " << e.slot << " while part "
                                           << running[e.slot] << " ran in it";
      running[e.slot] = e.part;
      most = std::max(most, ++concurrent);
    } else {
      EXPECT_EQ(running[e.slot], e.part);
      running.erase(e.slot);
      --concurrent;
    }
  }
  EXPECT_EQ(slotOfPart, (std::map<int, int>{{1, 1}, {2, 2}, {3, 0}, {4, 1}, {5, 2}}));
  // Three parts at a time while they are held back, never more.
  EXPECT_EQ(most, 3);
}

TEST_F(DownloadManagerTest, FilesFetchedInOnePiece) {
  struct Case {
    const char* what;
    QString zipName;  // empty: a plain file
    QString expectedName;
  };
  // A plain file keeps its own name, while a one-part archive keeps its archive name instead of
  // becoming a .000 volume.
  const Case cases[] = {
      {"plain file", QString(), QStringLiteral("voice.bin")},
      {"archive of one part", QStringLiteral("voice.zip"), QStringLiteral("voice.zip")},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Resets the entries, the built packages and the host log, so packages[0] and RequestsFor see
    // only this case.
    product.m_listFile.clear();
    packages.clear();
    server.ClearLog();
    // Each case uses its own subfolder, one0 and then one1, so files from the earlier case are not
    // listed.
    const QString sub = QStringLiteral("one%1").arg(index++);
    PackageFile& entry = AddPackage(SplitSpec(QStringLiteral("voice.bin"), c.zipName, 1, 70000, sub), sub);

    EXPECT_EQ(RunJob(), 1);

    EXPECT_EQ(entry.State(), kStateDownloaded);
    EXPECT_EQ(FilesIn(data + sub), QStringList{c.expectedName});
    EXPECT_EQ(RequestsFor(PartPath(0, 1, sub)), 1);
    const QByteArray expected = c.zipName.isEmpty() ? Content(70000, 1) : packages[0].archive;
    EXPECT_EQ(ReadAll(data + sub + u'/' + c.expectedName), expected);
    if (c.zipName.isEmpty()) {
      // A plain file keeps its own name as the archive name and no parts.
      EXPECT_EQ(entry.m_nNumSpan, 0);
      EXPECT_EQ(entry.m_strZipName, QStringLiteral("voice.bin"));
    }
    EXPECT_TRUE(JobErrors().empty());
  }
}

TEST_F(DownloadManagerTest, FileWithoutFolderLiesWhereTheExtractionLooks) {
  struct Case {
    const char* what;
    std::int32_t type;
    QString folder;  // relative to the download folder
  };
  // A Rolo product puts a file with no folder under Vantor_Rolo/, while the other types put it at
  // the download folder root. GetPcFilePath must return that same place.
  const Case cases[] = {
      {"line Rolo", kProductTypeRolo, QStringLiteral("Vantor_Rolo/")},
      {"line Fenni", kProductTypeFenni, QString()},
      {"other unit", kProductTypeUnit, QString()},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    product.m_listFile.clear();
    packages.clear();
    product.m_nType = c.type;
    const QString sub = QStringLiteral("root%1").arg(index++);
    PackageFile& entry =
        AddPackage(SplitSpec(QStringLiteral("root%1.bin").arg(index), QString(), 1, 1000, QString()), sub);

    EXPECT_EQ(RunJob(), 1);

    EXPECT_EQ(entry.State(), kStateDownloaded);
    const QString expected = data + c.folder + entry.m_strFileName;
    EXPECT_TRUE(QFileInfo(expected).isFile()) << expected.toStdString();
    EXPECT_EQ(CUtilManager::GetPcFilePath(&product, data, entry), expected);
  }
}

TEST_F(DownloadManagerTest, PartFailingEveryTryEndsTheJobWithOneError) {
  struct Case {
    const char* what;
    int failTimes;  // -1: every request
    bool arrives;
    int requests;
  };
  // A part answering 503 three times arrives on the fourth request with no error. One that always
  // fails is requested 20 times, and then a single package error is posted.
  const Case cases[] = {
      {"fails three times, then arrives", 3, true, 4},
      {"fails every time", -1, false, 20},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    product.m_listFile.clear();
    packages.clear();
    server.ClearLog();
    server.ClearFaults();
    const QString dest = QStringLiteral("Fail%1").arg(index++);
    PackageFile& entry =
        AddPackage(SplitSpec(QStringLiteral("MAP.dat"), QStringLiteral("Map.zip"), 3, 90000, dest));
    Fault fault;
    fault.status = 503;
    fault.failTimes = c.failTimes;
    PartFault(0, 2, fault);
    // The owner stops the job on the error, as the frame does.
    int stops = 0;
    // The lambda captures `stops` by reference, so it is cleared at the end of each iteration,
    // before `stops` goes out of scope.
    recorder.SetReaction([&](const RecordedMessage& m) {
      if (m.msg != WM_JOB_ERROR) return;
      ++stops;
      manager.Stop();
      manager.StopUnzip();
    });
    // The recorder keeps messages across cases, so only the errors added by this case are counted.
    const std::size_t errorsBefore = JobErrors().size();

    RunJob();
    // Delivering the pending posts lets the reaction run and JobErrors see the last error.
    recorder.Messages();  // the last posts delivered

    EXPECT_EQ(RequestsFor(PartPath(0, 2)), c.requests);
    const std::vector<RecordedMessage> errors = JobErrors();
    ASSERT_EQ(errors.size() - errorsBefore, c.arrives ? 0u : 1u);
    if (!c.arrives) {
      EXPECT_EQ(errors.back().w, kJobErrorPackage);
      EXPECT_EQ(errors.back().l, kPackageErrorDownload);
      // The file, and why its part could not be fetched.
      EXPECT_EQ(errors.back().payload.toString(), QStringLiteral("MAP.dat: 서버 응답 오류 (HTTP 503)"));
      EXPECT_EQ(stops, 1);
      // After the failure the entry is back to download with 0 percent, and no file under the
      // archive name is left behind.
      EXPECT_EQ(entry.State(), kStateToDownload);
      EXPECT_EQ(entry.m_nPercent, 0);
      EXPECT_EQ(product.m_bDownloadDone, 0);
      EXPECT_FALSE(QFile::exists(data + dest + QStringLiteral("/Map.zip")));
    } else {
      EXPECT_EQ(entry.State(), kStateDownloaded);
    }
    EXPECT_FALSE(manager.HasRunningThreads());
    recorder.SetReaction(nullptr);
  }
}

TEST_F(DownloadManagerTest, StopDuringThePauseBetweenTriesPostsNothing) {
  PackageFile& entry = AddPackage(SplitSpec(QStringLiteral("MAP.dat"), QStringLiteral("Map.zip"), 3, 90000));
  DownloadTimings t = FastTimings();
  // The pause after the 404 would last ten minutes, so Stop returning within ten seconds shows the
  // pause is cut short.
  t.partRetryMs = 600000;  // the part waits here until the stop
  manager.SetTimings(t);
  Fault fault;
  fault.status = 404;
  PartFault(0, 3, fault);

  Init();
  ASSERT_EQ(manager.Start(), 1);
  // Waits at most 20 seconds for the first request of part 3.
  ASSERT_TRUE(server.WaitForRequest([&](const RecordedRequest& r) { return r.path == PartPath(0, 3); }, 20000));
  // Parts 1 and 2 arrive; part 3 waits for its next try.
  ASSERT_TRUE(MessageRecorder::PumpUntil(
      [&] { return QFileInfo::exists(data + "Map/Map001.zip") && QFileInfo::exists(data + "Map/Map002.zip"); },
      20000));

  QElapsedTimer timer;
  timer.start();
  manager.Stop();
  manager.StopUnzip();
  EXPECT_LT(timer.elapsed(), 10000);

  EXPECT_FALSE(manager.HasRunningThreads());
  // Part 3 was never tried a second time, and no error was posted for the stop.
  EXPECT_EQ(RequestsFor(PartPath(0, 3)), 1);
  recorder.Messages();
  EXPECT_TRUE(JobErrors().empty());
  EXPECT_EQ(entry.State(), kStateToDownload);
  EXPECT_EQ(entry.m_nPercent, 0);
}

TEST_F(DownloadManagerTest, StopMidTransferLeavesTheFileToDownload) {
  PackageFile& entry = AddPackage(SplitSpec(QStringLiteral("MAP.dat"), QStringLiteral("Map.zip"), 2, 90000));
  // The host holds part 2 back far longer than the test runs.
  Fault hold;
  // Part 2's reply is delayed by 120 seconds, far beyond the ten seconds allowed for Stop.
  hold.delayMs = 120000;
  PartFault(0, 2, hold);

  Init();
  ASSERT_EQ(manager.Start(), 1);
  ASSERT_TRUE(server.WaitForRequest([&](const RecordedRequest& r) { return r.path == PartPath(0, 2); }, 20000));

  QElapsedTimer timer;
  timer.start();
  manager.Stop();
  manager.StopUnzip();
  EXPECT_LT(timer.elapsed(), 10000);

  EXPECT_FALSE(manager.HasRunningThreads());
  EXPECT_EQ(entry.State(), kStateToDownload);
  EXPECT_EQ(entry.m_nPercent, 0);
  EXPECT_EQ(product.m_bDownloadDone, 0);
  // A stop sets both the manager's cancel flag and the web client's stop flag.
  EXPECT_TRUE(manager.m_bCancelFlag.load());
  EXPECT_TRUE(manager.m_web.StopFlag());
  recorder.Messages();
  EXPECT_TRUE(JobErrors().empty());
  EXPECT_FALSE(QFileInfo::exists(data + "Map/Map.zip"));
}

// Each spoil makes the fetched file fail its check. The whole file is then fetched again up to
// fileFetchLimit times, counted through part 1's requests, before one package error with the
// case's detail ends the job.
TEST_F(DownloadManagerTest, FileThatNeverChecksOutEndsTheJobAfterTheBound) {
  struct Case {
    const char* what;
    // Spoils the package built into served folder sub, entry in folder dest.
    std::function<void(DownloadManagerTest&, PackageFile&, const QString& sub, const QString& dest)> spoil;
    LPARAM detail;
    // These defaults let the first three rows omit the archive name and the part count.
    QString zipName = QStringLiteral("Map.zip");  // empty: a plain file
    int parts = 3;
  };
  const Case cases[] = {
      {"described size one byte off",
       [](DownloadManagerTest&, PackageFile& e, const QString&, const QString&) { e.m_nZipSize = e.m_nZipSize + 1; },
       kPackageErrorMissing},
      {"a part served empty",
       [](DownloadManagerTest& t, PackageFile&, const QString& sub, const QString&) {
         // The package just added is the last one in `packages`; its part 2 is routed to an empty
         // body.
         t.server.Route("GET", QString::fromUtf8(t.PartPath(t.packages.size() - 1, 2, sub)),
                        [](const RecordedRequest&, Reply& r) { r.body = QByteArray(""); });
       },
       kPackageErrorMissing},
      {"parts cannot take their archive names",
       [](DownloadManagerTest& t, PackageFile&, const QString&, const QString& dest) {
         // A folder in the way of the first volume's name.
         ASSERT_TRUE(QDir().mkpath(t.data + dest + "/Map.000/keep"));
       },
       kPackageErrorRename},
      {"a plain file served empty",
       [](DownloadManagerTest& t, PackageFile&, const QString& sub, const QString&) {
         t.server.Route("GET", QString::fromUtf8(t.PartPath(t.packages.size() - 1, 1, sub)),
                        [](const RecordedRequest&, Reply& r) { r.body = QByteArray(""); });
       },
       kPackageErrorMissing, QString(), 1},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    product.m_listFile.clear();
    packages.clear();
    server.ClearLog();
    const QString sub = QStringLiteral("bad%1").arg(index);
    const QString dest = QStringLiteral("Bad%1").arg(index++);
    // The package is served from sub and its entry points to folder dest, so each case has its own
    // paths on both sides.
    PackageFile& entry = AddPackage(SplitSpec(QStringLiteral("MAP.dat"), c.zipName, c.parts, 90000, dest), sub);
    c.spoil(*this, entry, sub, dest);
    const std::size_t errorsBefore = JobErrors().size();

    RunJob();
    recorder.Messages();

    // The whole file was fetched a bounded number of times, then one error.
    EXPECT_EQ(RequestsFor(PartPath(0, 1, sub)), FastTimings().fileFetchLimit);
    const std::vector<RecordedMessage> errors = JobErrors();
    ASSERT_EQ(errors.size(), errorsBefore + 1);
    EXPECT_EQ(errors.back().w, kJobErrorPackage);
    EXPECT_EQ(errors.back().l, c.detail);
    EXPECT_EQ(entry.State(), kStateToDownload);
    EXPECT_EQ(product.m_bDownloadDone, 0);
    EXPECT_FALSE(manager.HasRunningThreads());
  }
}

TEST_F(DownloadManagerTest, UnsafeNamesFromTheDescriptionAreRefused) {
  struct Case {
    const char* what;
    QString folder;
    QString fileName;
    QString zipName;
  };
  const Case cases[] = {
      {"folder climbing out", QStringLiteral("../../outside"), QStringLiteral("a.bin"), QString()},
      {"file name with a folder", QStringLiteral("Map"), QStringLiteral("../a.bin"), QString()},
      {"archive name with a folder", QStringLiteral("Map"), QStringLiteral("a.bin"), QStringLiteral("../x.zip")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    product.m_listFile.clear();
    server.ClearLog();
    // The entry is built by hand rather than with AddPackage, so its names reach the manager
    // exactly as given.
    PackageFile entry;
    entry.m_strFileInfoPath = Url(QStringLiteral("/pkg/files"));
    entry.m_strFolder = c.folder;
    entry.m_strFileName = c.fileName;
    entry.m_nFileSize = 10;
    entry.m_strZipName = c.zipName;
    entry.m_nZipSize = c.zipName.isEmpty() ? 0 : 20;
    entry.m_nNumSpan = c.zipName.isEmpty() ? 0 : 2;
    entry.m_bAlways = 1;
    entry.m_nServerVer = 1;
    product.m_listFile.push_back(entry);
    const std::size_t errorsBefore = JobErrors().size();

    RunJob();
    recorder.Messages();

    // The names are refused before any request reaches the host, with one bad-name error per case.
    EXPECT_TRUE(server.Requests().isEmpty());
    const std::vector<RecordedMessage> errors = JobErrors();
    ASSERT_EQ(errors.size(), errorsBefore + 1);
    EXPECT_EQ(errors.back().l, kPackageErrorBadName);
    EXPECT_NE(product.m_listFile.front().State(), kStateDownloaded);
    // Nothing named outside may appear in the temporary root.
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("outside")));
  }
}

// The unzip side sends a file back once (as after a missing extracted file);
// the download thread fetches it again, and the complete version file that
// the unzip side writes at the end stays the last one written.
TEST_F(DownloadManagerTest, FileSentBackIsFetchedAgainAndTheCompleteVersionFileStays) {
  PackageFile& entry = AddPackage(SplitSpec(QStringLiteral("MAP.dat"), QStringLiteral("Map.zip"), 2, 90000));
  std::atomic<int> phase{0};
  // The first call after the download sends the file back and returns -1. The second marks it
  // ready to copy, writes the complete version file, sets m_bUnzipDone and returns 1. Before the
  // entry is downloaded, every call just returns -1.
  manager.SetUnzipPass([&](CDownloadManager& m) {
    if (entry.State() != kStateDownloaded) return -1;
    if (phase == 0) {
      phase = 1;
      entry.SetState(kStateToDownload);
      entry.m_nPercent = 0;
      m.RequestDownloadAgain();
      return -1;
    }
    entry.SetState(kStateReadyToCopy);
    EXPECT_EQ(m.WritePcVerFile(1), 1);
    m.m_bUnzipDone = 1;
    phase = 2;
    return 1;
  });

  EXPECT_EQ(RunJob(), 1);

  EXPECT_EQ(phase.load(), 2);
  // Being sent back once means every part is fetched exactly twice.
  EXPECT_EQ(RequestsFor(PartPath(0, 1)), 2);
  EXPECT_EQ(RequestsFor(PartPath(0, 2)), 2);
  EXPECT_EQ(entry.State(), kStateReadyToCopy);
  VerFile ver;
  ASSERT_EQ(VerFile::Read(data + QStringLiteral("PRODUCT_A.ver"), ver), VerFile::Status::kOk);
  EXPECT_EQ(ver.Complete(), 1);
  // A later write of the incomplete form is refused.
  EXPECT_EQ(manager.WritePcVerFile(0), 0);
  ASSERT_EQ(VerFile::Read(data + QStringLiteral("PRODUCT_A.ver"), ver), VerFile::Status::kOk);
  EXPECT_EQ(ver.Complete(), 1);
  EXPECT_TRUE(JobErrors().empty());
}

}  // namespace
}  // namespace dmtest
