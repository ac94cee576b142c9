// Whole jobs with faults: the server cutting or failing a part, a damaged
// archive, the card pulled in the middle of the copy, the PC's disk filling
// up, and a job stopped and started again. Each ends with a clear error code
// (or recovers) and loses nothing.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QTimer>

#include <algorithm>
#include <csignal>

#include "JobTestSupport.h"
#include "engine/JobMessages.h"
#include "testing/StallMeter.h"

namespace e2e {

namespace {


class JobFault : public JobTest {
 protected:
  // The owner's files on a card of the line-B unit.
  QMap<QString, QByteArray> FillCard(qint64 photoBytes = 200 * 1024 + 3) {
    QMap<QString, QByteArray> owner;
    owner.insert(QStringLiteral("notes.txt"), "the owner's notes");
    owner.insert(QStringLiteral("Photos/trip.jpg"), ZipFixtures::RandomBytes(photoBytes, 81));
    owner.insert(QStringLiteral("Vantor_Rolo/BackUp/user.db"), ZipFixtures::RandomBytes(4000, 82));
    QDir().mkpath(CardPath(QStringLiteral("ZELO_Ver_Info")));
    for (auto it = owner.cbegin(); it != owner.cend(); ++it) EXPECT_TRUE(WriteAll(CardPath(it.key()), it.value()));
    return owner;
  }

  const PackageBuilder::BuiltPackage& Built(const QString& fileName) const {
    const SampleProduct* product = m_catalog.Product(kCode);
    for (const PackageBuilder::BuiltPackage& b : product->files) {
      if (b.fileName == fileName) return b;
    }
    ADD_FAILURE() << "no package file " << fileName.toStdString();
    static const PackageBuilder::BuiltPackage none;
    return none;
  }

  const PackageFile* Entry(const QString& fileName) {
    for (const PackageFile& f : m_driver->CurrentProduct()->m_listFile) {
      if (f.m_strFileName == fileName) return &f;
    }
    return nullptr;
  }

  // The card's version file is missing or not complete.
  void ExpectCardNotComplete() {
    const std::optional<VerFile> ver =
        ReadVer(CUtilManager::FindCardVerFile(m_driver->CurrentDrive(), m_driver->CurrentProduct()));
    if (ver) {
      EXPECT_NE(ver->m_header.value(7), QStringLiteral("1"));
    }
  }

  // The file is neither on the card nor on the PC as a finished file.
  void ExpectNotPresentedAsGood(const QString& fileName) {
    const PackageFile* entry = Entry(fileName);
    ASSERT_NE(entry, nullptr);
    ProductRecord* product = m_driver->CurrentProduct();
    EXPECT_LT(entry->State(), kStateReadyToCopy);
    EXPECT_FALSE(QFileInfo::exists(CUtilManager::GetCardFilePath(product, m_driver->CurrentDrive(), *entry)));
    // A file of the full size on the PC would count as downloaded next time:
    // it may only be the right one.
    const QString pc = CUtilManager::GetPcFilePath(product, m_driver->ProductFolder(), *entry);
    if (QFileInfo(pc).size() == entry->m_nFileSize) {
      EXPECT_EQ(Crc(ReadAll(pc)), quint32(entry->m_nCrc.load()));
    }
    ExpectCardNotComplete();
    const std::optional<VerFile> pcVer = ReadVer(m_driver->ProductFolder() + kCode + QStringLiteral(".ver"));
    if (pcVer) {
      EXPECT_NE(pcVer->m_header.value(7), QStringLiteral("1"));
    }
  }

  // Every owner file lies byte for byte in one complete backup of the
  // product folder on the PC.
  void ExpectOwnerBackupKept(const QMap<QString, QByteArray>& owner) {
    const QDir product(ProductFolder(kCode));
    bool found = false;
    for (const QString& name : product.entryList({QStringLiteral("Backup_*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
      if (name.contains(u'.')) continue;  // an unfinished backup
      bool all = true;
      for (auto it = owner.cbegin(); it != owner.cend(); ++it) {
        const QString path = product.filePath(name) + u'/' + it.key();
        all = all && QFileInfo::exists(path) && ReadAll(path) == it.value();
      }
      found = found || all;
    }
    EXPECT_TRUE(found) << "no complete backup on the PC holds every owner file";
  }

  std::string Describe(const JobOutcome& o) const {
    return std::string(JobResultName(o.result)) + " code " + std::to_string(o.errorCode) + "/" +
           std::to_string(o.errorDetail) + " " + o.errorText.toStdString();
  }
};

// A connection cut in the middle of a part, or an answer of the wrong
// length: the part is fetched again and the job completes.
TEST_F(JobFault, PartCutOnceRecovers) {
  struct Case {
    const char* name;
    Fault fault;
  };
  Fault cut;
  cut.cutAfterBytes = 1000;
  cut.failTimes = 1;
  Fault shortBody;
  shortBody.lieContentLength = 50000;
  shortBody.cutAfterBytes = 0;
  shortBody.failTimes = 2;
  for (const Case& c : {Case{"cut", cut}, Case{"short", shortBody}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    FillCard();
    const PackageBuilder::BuiltPackage& dp1 = Built(QStringLiteral("Korea.dp1"));
    ASSERT_EQ(dp1.numSpan, 3);
    const QString part = PartUrlPath(kCode, dp1.partNames.at(1));
    m_server.SetFault(part, c.fault);

    JobDriver& driver = Prepare(kMember, kCode, true);
    const JobOutcome outcome = driver.Run(120000);
    ASSERT_EQ(outcome.result, JobResult::kCompleted) << Describe(outcome);
    EXPECT_GE(PackageRequests(kCode, dp1.partNames.at(1)), 2);
    const PackageFile* entry = Entry(dp1.fileName);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Crc(ReadAll(CUtilManager::GetCardFilePath(driver.CurrentProduct(), driver.CurrentDrive(), *entry))),
              dp1.crc);
  }
}

// A part that fails in every try ends the job with 301 / 6; the archive's
// file is nowhere presented as good.
TEST_F(JobFault, PartKeepsFailing) {
  const QMap<QString, QByteArray> owner = FillCard();
  const PackageBuilder::BuiltPackage& dp1 = Built(QStringLiteral("Korea.dp1"));
  Fault fail;
  fail.status = 503;
  m_server.SetFault(PartUrlPath(kCode, dp1.partNames.at(2)), fail);

  JobDriver& driver = Prepare(kMember, kCode, true);
  const JobOutcome outcome = driver.Run(120000);
  ASSERT_EQ(outcome.result, JobResult::kFailed) << Describe(outcome);
  EXPECT_EQ(outcome.errorCode, 301);
  EXPECT_EQ(outcome.errorDetail, 6);
  EXPECT_GE(PackageRequests(kCode, dp1.partNames.at(2)), FastDownload().partTries);
  ExpectNotPresentedAsGood(dp1.fileName);
  // Whatever the preparation did, the owner's data is on the card or kept.
  for (auto it = owner.cbegin(); it != owner.cend(); ++it) {
    if (ReadAll(CardPath(it.key())) == it.value()) continue;
    ExpectOwnerBackupKept(owner);
    break;
  }
}

// An archive damaged on the server (right size, wrong bytes) fails its
// extraction: the job ends with 301 and the file is nowhere taken as good.
TEST_F(JobFault, DamagedArchive) {
  FillCard();
  const PackageBuilder::BuiltPackage& dp1 = Built(QStringLiteral("Korea.dp1"));
  const QString served = dp1.partPaths.at(1);
  QByteArray bytes = ReadAll(served);
  ASSERT_GT(bytes.size(), 100);
  for (qsizetype i = bytes.size() / 3; i < bytes.size() / 3 + 64; ++i) bytes[i] = char(bytes[i] ^ 0x5A);
  ASSERT_TRUE(WriteAll(served, bytes));

  JobDriver& driver = Prepare(kMember, kCode, true);
  const JobOutcome outcome = driver.Run(120000);
  ASSERT_EQ(outcome.result, JobResult::kFailed) << Describe(outcome);
  EXPECT_EQ(outcome.errorCode, 301);
  EXPECT_NE(outcome.errorDetail, 6);  // not a download failure: the parts arrived
  ExpectNotPresentedAsGood(dp1.fileName);
}

// The card folder disappears while the package is being copied: the job
// ends with a copy error and the owner's backup stays on the PC.
TEST_F(JobFault, CardRemovedMidCopy) {
  const QMap<QString, QByteArray> owner = FillCard();
  JobDriver& driver = Prepare(kMember, kCode, true);
  const QString productFolder = driver.ProductFolder();
  const QString gone = m_base + QStringLiteral("/pulled");
  std::atomic<int> packageCopies{0};
  CopyTestHooks hooks;
  // The second file of the package pulls the card (backup and restore copies
  // go from or to the backup folders and do not count).
  hooks.beforeCopy = [&](const QString& source, const QString&) {
    if (source.startsWith(productFolder) && !source.contains(QStringLiteral("/Backup_")) &&
        packageCopies.fetch_add(1) == 1) {
      QDir().rename(m_cardRoot, gone);
    }
    return 0;
  };
  driver.Job().Copier().SetTestHooks(hooks);

  const JobOutcome outcome = driver.Run(120000);
  ASSERT_EQ(outcome.result, JobResult::kFailed) << Describe(outcome);
  EXPECT_GE(outcome.errorCode, 401);
  EXPECT_LE(outcome.errorCode, 403);
  EXPECT_FALSE(outcome.errorText.isEmpty());
  // Ended by the copy error's second button: no finish step, the progress
  // step closed.
  EXPECT_FALSE(driver.Questions().Asked().contains(QStringLiteral("finished")));
  EXPECT_EQ(driver.Questions().Pages().value(driver.Questions().Pages().size() - 1), QStringLiteral("progress closed"));
  EXPECT_FALSE(QFileInfo::exists(m_cardRoot)) << "the copy wrote to a card that was no longer there";
  ExpectOwnerBackupKept(owner);
  // What reached the card before it was pulled is not marked complete.
  const std::optional<VerFile> ver = ReadVer(CUtilManager::FindCardVerFile(driver.CurrentDrive(), driver.CurrentProduct()));
  if (ver) {
    EXPECT_NE(ver->m_header.value(7), QStringLiteral("1"));
  }
  QDir().rename(gone, m_cardRoot);
}

// Too little room on the PC at the start: the job does not start (the frame
// shows its not-enough-space popup) and nothing is fetched.
TEST_F(JobFault, PcDiskTooSmallAtStart) {
  JobDriverConfig config = Config();
  config.freeSpace = [](const QString&, std::uint64_t* free) {
    *free = std::uint64_t{1} << 30;  // 1 GiB: below the package plus the 2 GB margin
    return true;
  };
  JobDriver& driver = Prepare(kMember, kCode, true, &config);
  const JobOutcome outcome = driver.Run(60000);
  EXPECT_EQ(outcome.result, JobResult::kNotStarted);
  EXPECT_EQ(outcome.startResult, 2);
  EXPECT_TRUE(outcome.errorText.contains(QStringLiteral("not enough space"))) << outcome.errorText.toStdString();
  EXPECT_FALSE(driver.Job().IsRunning());
  EXPECT_EQ(PackageRequests(kCode, Built(QStringLiteral("Korea.dp1")).partNames.at(0)), 0);
}

// The PC's disk fills up in the middle of the download: every write past a
// limit fails, as on a full disk. The job ends with a download error and the
// card keeps the owner's data.
TEST_F(JobFault, PcDiskFullDuringDownload) {
  // Small owner files: their backup fits, the map does not.
  const QMap<QString, QByteArray> owner = FillCard(20000);
  JobDriver& driver = Prepare(kMember, kCode, true);
  // No file of the process may grow past 40 KB from here on: the map archive's
  // volumes (64 KiB) cannot be written.
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = before;
  limit.rlim_cur = 40 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const JobOutcome outcome = driver.Run(120000);
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_EQ(outcome.result, JobResult::kFailed) << Describe(outcome);
  EXPECT_EQ(outcome.errorCode, 301) << Describe(outcome);
  ExpectNotPresentedAsGood(QStringLiteral("NQ_2GB.DV"));
  for (auto it = owner.cbegin(); it != owner.cend(); ++it) {
    if (ReadAll(CardPath(it.key())) == it.value()) continue;
    ExpectOwnerBackupKept(owner);
    break;
  }
}

// A job stopped in the middle and started again: the second run completes
// and fetches nothing that the first had already downloaded and verified.
TEST_F(JobFault, StopAndStartAgainReusesVerifiedFiles) {
  const QMap<QString, QByteArray> owner = FillCard();
  // The package's last file is held at the host until the job has been
  // stopped, so the job can be stopped while the rest is ready.
  const PackageBuilder::BuiltPackage& last = Built(QStringLiteral("공지사항.txt"));
  auto gate = std::make_shared<ReplyGate>();
  Fault held;
  held.gate = gate;
  m_server.SetFault(PartUrlPath(kCode, last.partNames.last()), held);

  JobDriver& driver = Prepare(kMember, kCode, true);
  WebTimeouts patient;
  patient.resumableNoDataMs = 120000;
  driver.Job().DownloadManager().m_web.SetTimeouts(patient);
  ProductRecord& product = *driver.CurrentProduct();
  ASSERT_EQ(driver.Start(0), 1);
  const int planned = int(product.m_listFile.size()) - product.CountFilesInState(kStateNotPlanned, kStateNotPlanned);
  ASSERT_TRUE(testing_support::MessageRecorder::PumpUntil(
      [&] { return product.CountFilesInState(kStateReadyToCopy, kStateDone) >= planned - 1; }, 60000))
      << [&] {
           std::string out;
           for (const PackageFile& f : product.m_listFile) {
             out += f.m_strFileName.toStdString() + "=" + std::to_string(f.State()) + " ";
           }
           return out + Describe(driver.Job().Outcome());
         }();
  QStringList verified;
  for (const PackageFile& f : product.m_listFile) {
    if (f.IsStateIn(kStateReadyToCopy, kStateDone)) verified << f.m_strFileName;
  }
  ASSERT_EQ(driver.Job().Stop(), 1);
  EXPECT_EQ(driver.Job().Outcome().result, JobResult::kStopped);
  EXPECT_FALSE(driver.Job().DownloadManager().HasRunningThreads());
  EXPECT_FALSE(driver.Job().Copier().IsRunning());

  m_server.ClearFaults();
  gate->Open();
  m_server.ClearLog();
  const JobOutcome outcome = driver.Run(120000);
  ASSERT_EQ(outcome.result, JobResult::kCompleted) << Describe(outcome);
  const SampleProduct* served = m_catalog.Product(kCode);
  for (const PackageBuilder::BuiltPackage& b : served->files) {
    const int requests = [&] {
      int n = 0;
      for (const QString& part : b.partNames) n += PackageRequests(kCode, part);
      return n;
    }();
    if (verified.contains(b.fileName)) {
      EXPECT_EQ(requests, 0) << "fetched again: " << b.fileName.toStdString();
    }
  }
  EXPECT_GT(PackageRequests(kCode, last.partNames.last()), 0);
  for (const PackageFile& f : product.m_listFile) {
    if (f.State() == kStateNotPlanned) continue;
    EXPECT_EQ(f.State(), kStateDone) << f.m_strFileName.toStdString();
    const QString card = CUtilManager::GetCardFilePath(&product, driver.CurrentDrive(), f);
    EXPECT_EQ(Crc(ReadAll(card)), quint32(f.m_nCrc.load())) << f.m_strFileName.toStdString();
  }
  for (auto it = owner.cbegin(); it != owner.cend(); ++it) {
    EXPECT_EQ(ReadAll(CardPath(it.key())), it.value()) << it.key().toStdString();
  }
}

// Stop while the extraction is still writing a file (held by the test):
// the engines end on a worker and the window's thread keeps answering
// meanwhile; Stop returns once they have ended, with the job idle.
TEST_F(JobFault, StopWaitsForTheExtractionWithoutStallingTheThread) {
  FillCard();
  const PackageBuilder::BuiltPackage& last = Built(QStringLiteral("공지사항.txt"));
  Fault slow;
  slow.delayMs = 60000;
  m_server.SetFault(PartUrlPath(kCode, last.partNames.last()), slow);
  JobDriver& driver = Prepare(kMember, kCode, true);
  WebTimeouts patient;
  patient.resumableNoDataMs = 120000;
  CDownloadManager& download = driver.Job().DownloadManager();
  download.m_web.SetTimeouts(patient);
  ProductRecord& product = *driver.CurrentProduct();
  ASSERT_EQ(driver.Start(0), 1);
  const int planned = int(product.m_listFile.size()) - product.CountFilesInState(kStateNotPlanned, kStateNotPlanned);
  ASSERT_TRUE(testing_support::MessageRecorder::PumpUntil(
      [&] { return product.CountFilesInState(kStateReadyToCopy, kStateDone) >= planned - 1; }, 60000));

  download.m_bExtracting = true;
  using Clock = StallMeter::Clock;
  Clock::time_point released{};
  bool busyMeanwhile = false;
  StallMeter meter;
  QTimer extraction;
  const Clock::time_point held = Clock::now();
  QObject::connect(&extraction, &QTimer::timeout, [&] {
    if (Clock::now() - held < std::chrono::milliseconds(stalltest::kHoldMs)) return;
    busyMeanwhile = driver.Job().IsBusy();
    released = Clock::now();
    download.m_bExtracting = false;  // the file is written
    extraction.stop();
  });
  meter.Start();
  extraction.start(10);
  ASSERT_EQ(driver.Job().Stop(), 1);
  meter.Stop();
  ASSERT_NE(released, Clock::time_point{}) << "Stop returned before the extraction ended";
  EXPECT_TRUE(busyMeanwhile);
  EXPECT_GE(meter.TicksWithin(held, released), stalltest::kMinTurns)
      << "the window's thread did not answer while held";
  const qint64 stall = meter.LongestGapMs(held, released);
  RecordProperty("stall_ms", int(stall));
  EXPECT_EQ(driver.Job().Outcome().result, JobResult::kStopped);
  EXPECT_FALSE(download.HasRunningThreads());
  EXPECT_FALSE(driver.Job().Copier().IsRunning());
  EXPECT_FALSE(driver.Job().IsBusy());
  EXPECT_EQ(product.m_nJobStage, kStageIdle);
  m_server.ClearFaults();
}

// A stop asked again from inside the first stop's wait (a message that wait
// let through) returns only once the job has stopped, never while the
// engines still run. The first stop waits for the extraction's flag, which
// the test holds up until its second stop.
TEST_F(JobFault, StopAskedAgainDuringItsWaitReturnsOnceTheJobHasStopped) {
  // Every part held at the server: nothing is downloaded or extracted meanwhile.
  const auto parts = std::make_shared<ReplyGate>();
  Fault slow;
  slow.gate = parts;
  for (const PackageBuilder::BuiltPackage& b : m_catalog.Product(kCode)->files) {
    for (const QString& part : b.partNames) m_server.SetFault(PartUrlPath(kCode, part), slow);
  }
  JobDriver& driver = Prepare(kMember, kCode, false);
  CDownloadManager& download = driver.Job().DownloadManager();
  ASSERT_EQ(driver.Start(0), 1);
  download.m_bExtracting = true;
  bool runningBefore = false;
  int again = -1;
  bool runningAfter = true;
  QTimer::singleShot(0, [&] {
    runningBefore = driver.Job().IsRunning();
    download.m_bExtracting = false;
    again = driver.Job().Stop();
    runningAfter = driver.Job().IsRunning();
  });
  ASSERT_EQ(driver.Job().Stop(), 1);
  EXPECT_TRUE(runningBefore) << "the second stop came after the first had ended";
  EXPECT_EQ(again, 1);
  EXPECT_FALSE(runningAfter) << "the second stop returned while the job still ran";
  EXPECT_FALSE(driver.Job().IsRunning());
  EXPECT_EQ(driver.Job().Outcome().result, JobResult::kStopped);
  parts->Open();
  m_server.ClearFaults();
}

// Reports of an ended job that are still on their way move nothing: they
// reach only the observer, and once the next job has started, nobody.
TEST_F(JobFault, LateReportsOfAnEndedJobMoveNothing) {
  JobDriver& driver = Prepare(kMember, kCode, false);
  ProductRecord& product = *driver.CurrentProduct();
  std::vector<UINT> observed;
  driver.Job().SetReportObserver([&observed](UINT msg, WPARAM, LPARAM) { observed.push_back(msg); });
  const auto saw = [&observed](UINT msg) { return std::find(observed.begin(), observed.end(), msg) != observed.end(); };
  ASSERT_EQ(driver.Start(0), 1);
  const HWND first = driver.Job().DownloadManager().m_pOwner;
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(driver.Job().Stop(), 1);

  ASSERT_TRUE(PostMessageA(first, WM_TELV_BACKUP_PROGRESS, 5, 10));
  ASSERT_TRUE(testing_support::MessageRecorder::PumpUntil([&] { return saw(WM_TELV_BACKUP_PROGRESS); }, 10000));
  EXPECT_EQ(product.m_nJobStage, kStageIdle);
  EXPECT_EQ(product.m_wStagePercent, 0);

  const JobOutcome outcome = [&] {
    EXPECT_EQ(driver.Start(0), 1);
    EXPECT_NE(driver.Job().DownloadManager().m_pOwner, first);
    // The first job's target is gone: an error of that job ends nothing.
    EXPECT_FALSE(PostMessageA(first, WM_JOB_ERROR, kJobErrorDiskFull, 0));
    return driver.Wait(120000);
  }();
  ASSERT_EQ(outcome.result, JobResult::kCompleted) << Describe(outcome);
  EXPECT_EQ(outcome.errorCode, 0);
}

}  // namespace

}  // namespace e2e
