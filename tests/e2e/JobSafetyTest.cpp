// Whole jobs that must leave the card alone or put it right: a product whose
// description is hostile or impossible is not updated, a card that lies in
// the data folder is not formatted, and a card left by an interrupted copy
// gets every file it lacks again.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "JobTestSupport.h"
#include "engine/CardPrepBackupSet.h"
#include "testing/JobSetup.h"

namespace e2e {

namespace {


class JobSafety : public JobTest {
 protected:
  QMap<QString, QByteArray> FillCard(const QString& root) {
    QMap<QString, QByteArray> owner;
    owner.insert(QStringLiteral("notes.txt"), "the owner's notes");
    owner.insert(QStringLiteral("Photos/trip.jpg"), ZipFixtures::RandomBytes(50 * 1024 + 3, 61));
    owner.insert(QStringLiteral("Vantor_Rolo/BackUp/user.db"), ZipFixtures::RandomBytes(4000, 62));
    owner.insert(QStringLiteral("Vantor_Rolo/Map/NQ_2GB.DV"), "the old map");
    QDir().mkpath(root + QStringLiteral("/ZELO_Ver_Info"));
    for (auto it = owner.cbegin(); it != owner.cend(); ++it) EXPECT_TRUE(WriteAll(root + u'/' + it.key(), it.value()));
    return owner;
  }

  QString InfPath() const {
    return QLatin1String(SampleCatalog::kUpdateRoot) + QStringLiteral("/Inf/") + kCode + QStringLiteral(".inf");
  }

  // The served description with one line's value replaced.
  QByteArray InfWith(const QString& key, const QString& value) const {
    QStringList lines = m_catalog.Product(kCode)->infText.split(QStringLiteral("\r\n"));
    bool replaced = false;
    for (QString& line : lines) {
      if (!replaced && line.startsWith(key + QStringLiteral(" = "))) {
        line = key + QStringLiteral(" = \"") + value + u'"';
        replaced = true;
      }
    }
    EXPECT_TRUE(replaced) << key.toStdString();
    return lines.join(QStringLiteral("\r\n")).toLatin1();
  }

  // Requests for the parts of the package's files.
  QStringList PackagePartRequests() const {
    QStringList parts;
    for (const PackageBuilder::BuiltPackage& b : m_catalog.Product(kCode)->files) {
      for (const QString& part : b.partNames) parts << PartUrlPath(kCode, part);
    }
    QStringList asked;
    for (const RecordedRequest& r : m_server.Requests()) {
      if (parts.contains(r.PathText())) asked << r.PathText();
    }
    return asked;
  }

  // Every owner file is on the card, or every one lies byte for byte in
  // one complete backup of the product folder on the PC.
  void ExpectOwnerFilesKept(const QMap<QString, QByteArray>& owner) {
    const auto allIn = [&owner](const QString& root) {
      for (auto it = owner.cbegin(); it != owner.cend(); ++it) {
        if (it.key().startsWith(QStringLiteral("Vantor_Rolo/Map/"))) continue;  // the old map
        if (ReadAll(root + u'/' + it.key()) != it.value() || !QFileInfo::exists(root + u'/' + it.key())) return false;
      }
      return true;
    };
    if (allIn(m_cardRoot)) return;
    const QDir product(ProductFolder(kCode));
    for (const QString& name : product.entryList({QStringLiteral("Backup_*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
      if (!name.contains(u'.') && allIn(product.filePath(name))) return;
    }
    ADD_FAILURE() << "the owner's files are neither on the card nor in a whole backup";
  }

  static std::string Describe(const JobOutcome& o) {
    return std::string(JobResultName(o.result)) + " code " + std::to_string(o.errorCode) + "/" +
           std::to_string(o.errorDetail) + " " + o.errorText.toStdString();
  }
};

// A description that cannot be read or cannot be right: the job does not
// start, no part of the package is fetched and the card is not touched.
TEST_F(JobSafety, HostileOrImpossibleDescriptionLeavesTheCardAlone) {
  struct Case {
    const char* name;
    int status;         // an error status instead of the description
    const char* key;    // the line changed; nullptr with status 0: garbage
    const char* value;
  };
  const Case cases[] = {
      {"not found", 404, nullptr, nullptr},
      {"garbage", 0, nullptr, nullptr},
      {"destination out of the card", 0, "DEST_PATH", "..\\..\\..\\Windows"},
      {"file name with a path", 0, "AG_FILENAME", "../../evil.exe"},
      {"archive name with a path", 0, "AG_ZIPNAME", "/etc/passwd"},
      {"size no card can hold", 0, "AG_FILESIZE", "99999999999999999"},
      {"size that is no number", 0, "AG_FILESIZE", "lots"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    FillCard(m_cardRoot);
    const QMap<QString, QByteArray> before = ReadTree(m_cardRoot);
    Fault fault;
    fault.status = c.status;
    if (c.key != nullptr) {
      fault.body = InfWith(QLatin1String(c.key), QString::fromLatin1(c.value));
    } else if (c.status == 0) {
      fault.body = ZipFixtures::RandomBytes(3000, 63);
    }
    m_server.SetFault(InfPath(), fault);

    JobDriver& driver = Prepare(kMember, kCode, true);
    const JobOutcome outcome = driver.Run(60000);
    EXPECT_EQ(outcome.result, JobResult::kNotStarted) << Describe(outcome);
    EXPECT_TRUE(outcome.errorText.startsWith(QStringLiteral("the product's description"))) << Describe(outcome);
    EXPECT_EQ(driver.Job().UpdateStatus(), kUpdateNone);
    EXPECT_EQ(PackagePartRequests(), QStringList());
    EXPECT_EQ(ReadTree(m_cardRoot), before);
  }
}

// A negative size is how the server writes a size above 2 GB (a 32-bit
// number): -5 stands for nearly 4 GB. A map that size cannot go on the 2 GB
// card: the job does not start, rather than formatting the card and ending
// as a success without the map. An archive that size never arrives: the
// job fails, and the owner's files are on the card or in a whole backup.
TEST_F(JobSafety, NegativeSizeIsNeverAPlainSuccess) {
  {
    SCOPED_TRACE("map of nearly 4 GB");
    FillCard(m_cardRoot);
    const QMap<QString, QByteArray> before = ReadTree(m_cardRoot);
    Fault fault;
    fault.body = InfWith(QStringLiteral("AG_FILESIZE"), QStringLiteral("-5"));
    m_server.SetFault(InfPath(), fault);
    JobDriver& driver = Prepare(kMember, kCode, true);
    const JobOutcome outcome = driver.Run(60000);
    EXPECT_EQ(outcome.result, JobResult::kNotStarted) << Describe(outcome);
    EXPECT_TRUE(driver.Questions().Asked().join(u'|').contains(QStringLiteral("card too small")))
        << driver.Questions().Asked().join(u'|').toStdString();
    EXPECT_EQ(PackagePartRequests(), QStringList());
    EXPECT_EQ(ReadTree(m_cardRoot), before);
  }
  {
    SCOPED_TRACE("archive of nearly 4 GB");
    TearDown();
    SetUp();
    const QMap<QString, QByteArray> owner = FillCard(m_cardRoot);
    Fault fault;
    fault.body = InfWith(QStringLiteral("AG_ZIPSIZE"), QStringLiteral("-5"));
    m_server.SetFault(InfPath(), fault);
    JobDriver& driver = Prepare(kMember, kCode, true);
    const JobOutcome outcome = driver.Run(120000);
    EXPECT_EQ(outcome.result, JobResult::kFailed) << Describe(outcome);
    EXPECT_EQ(outcome.errorCode, 301) << Describe(outcome);
    ExpectOwnerFilesKept(owner);
  }
}

// A card drive whose folder lies in the data folder: the job is refused
// before anything is fetched or counted, with the overlap as its cause, so
// the card keeps the owner's files and the downloads on the PC stay.
TEST_F(JobSafety, CardInTheDataFolderIsRefusedAtTheStart) {
  const QString card = m_dataPath + QStringLiteral("card");
  ASSERT_TRUE(QDir().mkpath(card));
  FillCard(card);
  const QMap<QString, QByteArray> before = ReadTree(card);
  m_volumes = std::make_unique<VolumeTable>(testing_support::FolderDriveSources(
      m_base, QStringLiteral("E=") + card + QStringLiteral(":removable:total=2G:free=1G"), m_dataPath));

  JobDriver& driver = Prepare(kMember, kCode, true);
  const JobOutcome outcome = driver.Run(120000);
  EXPECT_EQ(outcome.result, JobResult::kNotStarted) << Describe(outcome);
  EXPECT_TRUE(outcome.errorText.startsWith(QStringLiteral("the folder of the drive E lies in the download folder: ")))
      << Describe(outcome);
  EXPECT_TRUE(driver.Questions().Asked().join(u'|').contains(QStringLiteral("drive E lies in the data folder: ")))
      << driver.Questions().Asked().join(u'|').toStdString();
  EXPECT_EQ(PackagePartRequests(), QStringList());
  EXPECT_EQ(ReadTree(card), before);
}

// A copy that ended half way leaves the card's version file incomplete with
// the server's versions in it. The next job, without a format, copies again
// every file it cannot vouch for: a file of the right size but wrong bytes
// is replaced, and every file of the card ends verified.
TEST_F(JobSafety, InterruptedCopyIsMadeWholeByTheNextJob) {
  const QMap<QString, QByteArray> owner = FillCard(m_cardRoot);
  JobDriver& driver = Prepare(kMember, kCode, true);
  const QString productFolder = driver.ProductFolder();
  // The second file of the package cannot be written: the card is taken out.
  std::atomic<int> packageCopies{0};
  QString failedTarget;
  CopyTestHooks hooks;
  hooks.beforeCopy = [&](const QString& source, const QString& target) {
    if (source.startsWith(productFolder) && !source.contains(QStringLiteral("/Backup_")) &&
        !target.contains(QStringLiteral("/Backup_")) && packageCopies.fetch_add(1) == 1) {
      failedTarget = target;
    }
    return target == failedTarget ? EIO : 0;
  };
  driver.Job().Copier().SetTestHooks(hooks);
  const JobOutcome first = driver.Run(120000);
  ASSERT_EQ(first.result, JobResult::kFailed) << Describe(first);
  ASSERT_FALSE(failedTarget.isEmpty());
  const std::optional<VerFile> half = ReadVer(CUtilManager::FindCardVerFile(driver.CurrentDrive(), driver.CurrentProduct()));
  ASSERT_TRUE(half.has_value());
  EXPECT_NE(half->m_header.value(7), QStringLiteral("1"));

  // An old file of the same size lies where the copy failed.
  const PackageFile* failed = nullptr;
  for (const PackageFile& f : driver.CurrentProduct()->m_listFile) {
    if (f.State() != kStateNotPlanned &&
        CUtilManager::GetCardFilePath(driver.CurrentProduct(), driver.CurrentDrive(), f) == failedTarget) {
      failed = &f;
    }
  }
  ASSERT_NE(failed, nullptr) << failedTarget.toStdString();
  ASSERT_TRUE(WriteAll(failedTarget, QByteArray(qsizetype(failed->m_nFileSize.load()), 'x')));

  // The next job: same card, no format.
  driver.Job().Copier().SetTestHooks({});
  ASSERT_TRUE(driver.SelectDrive(kCardLetter));
  driver.CurrentProduct()->m_bFormat = 0;
  const JobOutcome second = driver.Run(120000);
  ASSERT_EQ(second.result, JobResult::kCompleted) << Describe(second);
  const ProductRecord& product = *driver.CurrentProduct();
  for (const PackageFile& f : product.m_listFile) {
    if (f.State() == kStateNotPlanned) continue;
    const QString path = CUtilManager::GetCardFilePath(&product, driver.CurrentDrive(), f);
    EXPECT_EQ(Crc(ReadAll(path)), quint32(f.m_nCrc.load())) << f.m_strFileName.toStdString();
  }
  for (auto it = owner.cbegin(); it != owner.cend(); ++it) {
    if (it.key().startsWith(QStringLiteral("Vantor_Rolo/Map/"))) continue;  // the old map, replaced
    EXPECT_EQ(ReadAll(CardPath(it.key())), it.value()) << it.key().toStdString();
  }
  const std::optional<VerFile> whole = ReadVer(CUtilManager::FindCardVerFile(driver.CurrentDrive(), &product));
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->m_header.value(7), QStringLiteral("1"));
}

// The last job was stopped while the card's format was still under way (the
// disk service cannot be interrupted, and Stop does not wait it out). A new
// start is not taken as a job while that call lasts; once it has returned,
// nothing more was done to the card and the next job completes.
TEST_F(JobSafety, StartWhileTheLastFormatIsUnderWayIsNoJob) {
  const QMap<QString, QByteArray> owner = FillCard(m_cardRoot);
  JobDriverConfig config = Config();
  config.copyTimings.stopWaitMs = 100;
  config.copyTimings.startWaitMs = 100;
  JobDriver& driver = Prepare(kMember, kCode, true, &config);
  std::mutex lock;
  std::condition_variable cond;
  bool inFormat = false;
  bool release = false;
  CopyTestHooks hooks;
  hooks.prepareStep = [&](CopyTestHooks::Step step) {
    if (step != CopyTestHooks::Step::kFormat) return CopyResult::kDone;
    std::unique_lock l(lock);
    inFormat = true;
    cond.wait(l, [&] { return release; });  // deaf to the stop flag, as the disk service is
    return CopyResult::kDone;
  };
  driver.Job().Copier().SetTestHooks(hooks);
  ASSERT_EQ(driver.Start(0), 1);
  ASSERT_TRUE(testing_support::MessageRecorder::PumpUntil(
      [&] {
        std::lock_guard l(lock);
        return inFormat;
      },
      60000));
  driver.Job().Stop();
  EXPECT_TRUE(driver.Job().Copier().IsRunning());
  EXPECT_EQ(driver.Start(0), 0);  // nothing started
  EXPECT_FALSE(driver.Job().IsRunning());
  {
    std::lock_guard l(lock);
    release = true;
  }
  cond.notify_all();
  ASSERT_TRUE(driver.Job().Copier().WaitUntilEnded(60000));
  for (auto it = owner.cbegin(); it != owner.cend(); ++it) {
    EXPECT_EQ(ReadAll(CardPath(it.key())), it.value()) << "after the stopped format: " << it.key().toStdString();
  }

  driver.Job().Copier().SetTestHooks({});
  const JobOutcome outcome = driver.Run(120000);
  ASSERT_EQ(outcome.result, JobResult::kCompleted) << Describe(outcome);
  for (auto it = owner.cbegin(); it != owner.cend(); ++it) {
    if (it.key().startsWith(QStringLiteral("Vantor_Rolo/Map/"))) continue;  // the old map, replaced
    EXPECT_EQ(ReadAll(CardPath(it.key())), it.value()) << it.key().toStdString();
  }
}

// A job stopped during the format or after it, before the restore, leaves
// the card without the owner's files (a pause keeps it so for the resume);
// when the job then ends for good the owner's files come back from the
// checked backup, and nothing is left at risk.
TEST_F(JobSafety, JobEndedAfterTheFormatPutsTheOwnersDataBack) {
  struct Case {
    const char* name;
    CopyTestHooks::Step step;  // the step held while the job is stopped
    bool format;               // the held step formats the card first
  };
  const Case cases[] = {
      {"stopped during the format", CopyTestHooks::Step::kFormat, true},
      {"stopped after the format", CopyTestHooks::Step::kRestore, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(m_cardRoot).removeRecursively();
    QDir(m_dataPath).removeRecursively();
    QDir().mkpath(m_cardRoot);
    const QMap<QString, QByteArray> owner = FillCard(m_cardRoot);
    JobDriverConfig config = Config();
    config.copyTimings.stopWaitMs = 100;
    JobDriver& driver = Prepare(kMember, kCode, true, &config);
    std::mutex lock;
    std::condition_variable cond;
    bool held = false;
    bool release = false;
    CopyManager* copier = &driver.Job().Copier();
    CopyTestHooks hooks;
    hooks.prepareStep = [&, copier](CopyTestHooks::Step step) {
      if (step != c.step) return CopyResult::kDone;
      CopyResult r = CopyResult::kDone;
      if (c.format) r = copier->doFormat(copier->m_strDriveRoot, 0);
      std::unique_lock l(lock);
      held = true;
      cond.notify_all();
      cond.wait(l, [&] { return release; });
      return r;
    };
    copier->SetTestHooks(hooks);
    ASSERT_EQ(driver.Start(0), 1);
    ASSERT_TRUE(testing_support::MessageRecorder::PumpUntil(
        [&] {
          std::lock_guard l(lock);
          return held;
        },
        60000));
    driver.Job().Stop();  // the pause: the card stays as it is
    {
      std::lock_guard l(lock);
      release = true;
    }
    cond.notify_all();
    ASSERT_TRUE(copier->WaitUntilEnded(60000));
    EXPECT_FALSE(QFileInfo::exists(CardPath(QStringLiteral("notes.txt"))));

    // The job ends for good.
    copier->SetTestHooks({});
    EXPECT_TRUE(driver.Job().PutBackOwnerData());
    EXPECT_TRUE(driver.Job().Outcome().ownerDataFolder.isEmpty());
    for (auto it = owner.cbegin(); it != owner.cend(); ++it) {
      if (it.key().startsWith(QStringLiteral("Vantor_Rolo/Map/"))) continue;  // the old map is the package's
      EXPECT_EQ(ReadAll(CardPath(it.key())), it.value()) << it.key().toStdString();
    }
    for (const BackupSet::Entry& e : BackupSet::List(ProductFolder(kCode))) {
      ASSERT_TRUE(e.manifest.has_value());
      EXPECT_NE(e.manifest->state, BackupState::kAtRisk) << e.stamp.toStdString();
    }
    copier->SetTestHooks({});
    m_driver.reset();
  }
}

}  // namespace

}  // namespace e2e
