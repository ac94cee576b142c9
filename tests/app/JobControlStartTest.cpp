// The job control's start checks and the questions they ask, up to the
// point where the engines would start: refusals leave the job idle and say
// why, with the popup's own text.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include <memory>

#include "app/JobControl.h"
#include "engine/CardPrepBackupSet.h"
#include "engine/DriveMonitor.h"
#include "model/ProductRecord.h"
#include "model/StorageDrive.h"
#include "platform/VolumeTable.h"
#include "testing/JobSetup.h"
#include "testing/MessageRecorder.h"
#include "testing/ScriptedQuestions.h"
#include "testing/TestFiles.h"

namespace {

class JobControlStart : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::EnsureCoreApplication();
    ASSERT_TRUE(m_tmp.isValid());
    m_product.m_strProductCode = QStringLiteral("OV_K7_ROLO");
    m_product.m_nType = kProductTypeRolo;
    m_product.m_bUpdateAllowed = 1;
    m_product.m_nUpdateMode = kUpdateFull;
  }

  // A job control over the temporary data folder whose disk has freeKb KB free.
  JobControl& Make(std::uint64_t freeKb) {
    JobControlConfig config;
    config.dataPath = m_tmp.path() + QStringLiteral("/data");
    config.freeSpace = [freeKb](const QString&, std::uint64_t* free) {
      *free = freeKb * 1024;
      return true;
    };
    m_job = std::make_unique<JobControl>(config, &m_questions);
    m_job->SetProduct(&m_product);
    return *m_job;
  }

  void ExpectIdle() {
    EXPECT_FALSE(m_job->IsRunning());
    EXPECT_TRUE(m_job->HasEnded());
    EXPECT_EQ(m_job->Outcome().result, JobResult::kNotStarted);
    EXPECT_EQ(m_job->Outcome().startResult, 2);
    EXPECT_EQ(m_product.m_bJobActive, 0);
    EXPECT_EQ(m_product.m_nJobStage, kStageIdle);
  }

  QTemporaryDir m_tmp;
  ProductRecord m_product;
  ScriptedQuestions m_questions;
  std::unique_ptr<JobControl> m_job;  // destroyed before the questions and the product
};

TEST_F(JobControlStart, NothingToStart) {
  JobControl& job = Make(1u << 30);
  job.SetProduct(nullptr);
  EXPECT_EQ(job.Start(0), 0);
  EXPECT_EQ(job.Stop(), 0);
  EXPECT_TRUE(m_questions.Asked().isEmpty());
}

TEST_F(JobControlStart, RefusalsLeaveTheJobIdle) {
  struct Case {
    const char* name;
    bool locationOk;
    bool allowed;
    const char* notifyUrl;
    bool noticeOk;
    QStringList asked;
    QString reason;
    QStringList pages;  // the refusals after the watcher's pause resume it
  };
  const QString deny = QStringLiteral("이 제품은 업데이트 대상이 아닙니다.");
  const QString url = QStringLiteral("https://127.0.0.1/notice.html");
  const Case cases[] = {
      {"location declined", false, true, "", true, {QStringLiteral("download location")},
       QStringLiteral("the download location was not confirmed"), {QStringLiteral("progress closed (refresh)")}},
      {"not offered", true, false, "", true,
       {QStringLiteral("download location"), QStringLiteral("update denied: ") + deny}, deny,
       {QStringLiteral("watcher paused"), QStringLiteral("progress closed"), QStringLiteral("watcher resumed")}},
      {"notice declined", true, true, "https://127.0.0.1/notice.html", false,
       {QStringLiteral("download location"), QStringLiteral("notice: ") + url},
       QStringLiteral("the notice was not confirmed"),
       {QStringLiteral("watcher paused"), QStringLiteral("progress closed"), QStringLiteral("watcher resumed")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_questions = ScriptedQuestions();
    m_questions.Answers().downloadLocationOk = c.locationOk;
    m_questions.Answers().noticeOk = c.noticeOk;
    m_product.m_bUpdateAllowed = c.allowed ? 1 : 0;
    m_product.m_strDenyMessage = deny;
    m_product.m_strNotifyUrl = QString::fromLatin1(c.notifyUrl);
    JobControl& job = Make(1u << 30);
    EXPECT_EQ(job.Start(0), 2);
    ExpectIdle();
    EXPECT_EQ(m_questions.Asked(), c.asked);
    EXPECT_EQ(job.Outcome().errorText, c.reason);
    EXPECT_EQ(m_questions.Pages(), c.pages);
  }
}

// An engine that does not start ends the start with one popup that names
// why, in the user's words (never the generic error without a code): here
// the product is taken back while the notice is open, so the download
// manager refuses it.
TEST_F(JobControlStart, EngineThatDoesNotStartNamesWhy) {
  class Revoking : public ScriptedQuestions {
   public:
    explicit Revoking(ProductRecord& p) : m_p(p) {}
    bool ConfirmNotice(const QString& url) override {
      m_p.m_bUpdateAllowed = 0;
      return ScriptedQuestions::ConfirmNotice(url);
    }

   private:
    ProductRecord& m_p;
  };
  struct Case {
    const char* name;
    QString deny;
    QString cause;
  };
  const Case cases[] = {
      {"the server's word", QStringLiteral("이 제품은 업데이트 대상이 아닙니다."),
       QStringLiteral("이 제품은 업데이트 대상이 아닙니다.")},
      {"no word from the server", QString(), QStringLiteral("선택하신 제품은 지금 업데이트할 수 없습니다.")},
  };
  ASSERT_TRUE(QDir().mkpath(m_tmp.path() + QStringLiteral("/data")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_product.m_bUpdateAllowed = 1;
    m_product.m_strDenyMessage = c.deny;
    m_product.m_strNotifyUrl = QStringLiteral("https://127.0.0.1/notice.html");
    Revoking questions(m_product);
    JobControlConfig config;
    config.dataPath = m_tmp.path() + QStringLiteral("/data");
    config.freeSpace = [](const QString&, std::uint64_t* free) {
      *free = std::uint64_t(1) << 40;
      return true;
    };
    JobControl job(config, &questions);
    job.SetProduct(&m_product);
    EXPECT_EQ(job.Start(0), 2);
    EXPECT_FALSE(job.IsRunning());
    EXPECT_EQ(job.Outcome().startResult, 2);
    EXPECT_EQ(questions.Pages().count(QStringLiteral("start failed")), 1);
    EXPECT_EQ(questions.StartFailedCause(), c.cause);
    EXPECT_EQ(job.Outcome().errorText, c.cause);
  }
}

// A product whose description could not be read, or gives sizes no file
// can have, is not offered and its job does not start: nothing is asked.
TEST_F(JobControlStart, ProductWithoutUsableDescriptionIsRefused) {
  struct Case {
    const char* name;
    int descMissing;
    std::int64_t size, zip;
  };
  const Case cases[] = {
      {"description missing", 1, 10, 0},
      {"negative size", 0, -5, 0},
      {"negative download size", 0, 10, -1},
      {"absurd size", 0, kMaxPackageFileSize + 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_questions = ScriptedQuestions();
    m_product.m_bDescMissing = c.descMissing;
    m_product.m_listFile.clear();
    PackageFile file;
    file.m_strFolder = QStringLiteral("Map");
    file.m_strFileName = QStringLiteral("Korea.dp1");
    file.m_nFileSize = c.size;
    file.m_nZipSize = c.zip;
    m_product.m_listFile.push_back(file);
    JobControl& job = Make(1u << 30);
    EXPECT_EQ(job.UpdateStatus(), kUpdateNone);
    EXPECT_EQ(job.Start(0), 2);
    ExpectIdle();
    EXPECT_TRUE(m_questions.Asked().isEmpty());
    EXPECT_TRUE(job.Outcome().errorText.startsWith(QStringLiteral("the product's description")));
  }
  // The same product with a sound description is offered.
  m_product.m_bDescMissing = 0;
  m_product.m_listFile.front().m_nFileSize = 10;
  m_product.m_listFile.front().m_nZipSize = 0;
  JobControl& job = Make(1u << 30);
  EXPECT_NE(job.UpdateStatus(), kUpdateNone);
}

// Room on the PC: the package (here none) plus a 2,048,000 KB margin; room
// equal to the need fails; the shortfall is written in GB from 1 GB on.
TEST_F(JobControlStart, PcRoomShortfallAsThePopupWritesIt) {
  struct Case {
    std::uint64_t freeKb;
    const char* shortfall;
  };
  for (const Case& c : {Case{2048000, " 0 MBytes"}, Case{2048000 - 1048575, " 1023 MBytes"},
                        Case{2048000 - 1048576, "1.00 GBytes"}, Case{0, "1.95 GBytes"}}) {
    SCOPED_TRACE(c.shortfall);
    m_questions = ScriptedQuestions();
    JobControl& job = Make(c.freeKb);
    EXPECT_EQ(job.Start(0), 2);
    ExpectIdle();
    EXPECT_EQ(m_questions.Asked().value(1), QStringLiteral("not enough space:") + QLatin1String(c.shortfall));
    EXPECT_EQ(job.Outcome().errorText, QStringLiteral("not enough space on the PC:") + QLatin1String(c.shortfall));
    EXPECT_EQ(m_questions.Pages(), (QStringList{QStringLiteral("watcher paused"),
                                                QStringLiteral("progress closed (refresh)"),
                                                QStringLiteral("watcher resumed")}));
  }
}

// A drive whose folder is, holds or lies in the data folder (links
// resolved) is refused before any question or room check, with the popup
// that names the overlap; the card's files stay as they were.
TEST_F(JobControlStart, DriveOverlappingTheDataFolderIsRefusedFirst) {
  const QString data = m_tmp.path() + QStringLiteral("/data/");
  ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("card/ZELO_Ver_Info")));
  ASSERT_TRUE(QFile::link(m_tmp.path() + QStringLiteral("/data"), m_tmp.path() + QStringLiteral("/datalink")));
  struct Case {
    const char* name;
    QString root;  // the drive's root folder; empty: unknown
    QString cardFolder;
    const char* how;
  };
  const Case cases[] = {
      {"the data folder itself", data, data, "is"},
      {"the same through a link", m_tmp.path() + QStringLiteral("/datalink/"), QString(), "is"},
      {"a root above the data folder", m_tmp.path() + u'/', m_tmp.path() + QStringLiteral("/ZELO_Ver_Info"), "holds"},
      {"a card folder above it, root unknown", QString(), m_tmp.path(), "holds"},
      {"a card in the data folder", data + QStringLiteral("card/"), data + QStringLiteral("card/ZELO_Ver_Info"),
       "lies in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_questions = ScriptedQuestions();
    QFile owner(data + QStringLiteral("card/ZELO_Ver_Info/owner.txt"));
    ASSERT_TRUE(owner.open(QIODevice::WriteOnly));
    owner.write("the owner's file");
    owner.close();
    int spaceQueries = 0;
    JobControlConfig config;
    config.dataPath = m_tmp.path() + QStringLiteral("/data");
    config.freeSpace = [&spaceQueries](const QString&, std::uint64_t* free) {
      ++spaceQueries;
      *free = 0;
      return true;
    };
    m_job = std::make_unique<JobControl>(config, &m_questions);
    m_job->SetProduct(&m_product);
    StorageDrive drive;
    drive.m_strRoot = QStringLiteral("E:\\");
    drive.m_strRootPath = c.root;
    drive.m_strCardFolder = c.cardFolder;
    m_job->SetDrive(drive);
    EXPECT_EQ(m_job->Start(0), 2);
    ExpectIdle();
    EXPECT_EQ(spaceQueries, 0);
    EXPECT_EQ(m_questions.Asked(),
              QStringList{QStringLiteral("drive E %1 the data folder: ").arg(QLatin1String(c.how)) + data});
    EXPECT_EQ(m_job->Outcome().errorText,
              QStringLiteral("the folder of the drive E %1 the download folder: ").arg(QLatin1String(c.how)) + data);
    EXPECT_EQ(m_questions.Pages(), QStringList{QStringLiteral("progress closed")});
    ASSERT_TRUE(owner.open(QIODevice::ReadOnly));
    EXPECT_EQ(owner.readAll(), QByteArray("the owner's file"));
    owner.close();
  }
  // A card beside the data folder goes on to the room check.
  m_questions = ScriptedQuestions();
  JobControl& job = Make(0);
  StorageDrive beside;
  beside.m_strRoot = QStringLiteral("E:\\");
  beside.m_strRootPath = m_tmp.path() + QStringLiteral("/card/");
  beside.m_strCardFolder = m_tmp.path() + QStringLiteral("/card/ZELO_Ver_Info");
  job.SetDrive(beside);
  EXPECT_EQ(job.Start(0), 2);
  EXPECT_TRUE(job.Outcome().errorText.startsWith(QStringLiteral("not enough space on the PC:")))
      << job.Outcome().errorText.toStdString();
}

// A data folder that exists but takes no file (here one of /proc's, which
// not even root can write into) is refused as such, not as a disk without
// room, also when its free-space query fails; nothing is left in it.
TEST_F(JobControlStart, DataFolderThatCannotBeWrittenSaysSo) {
  const QString data = m_tmp.path() + QStringLiteral("/data");
  ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/fdinfo"), data));
  for (const bool queryWorks : {true, false}) {
    SCOPED_TRACE(queryWorks ? "free space known" : "free-space query fails");
    m_questions = ScriptedQuestions();
    JobControlConfig config;
    config.dataPath = data;
    config.freeSpaceTries = 1;
    config.freeSpace = [queryWorks](const QString&, std::uint64_t* free) {
      *free = std::uint64_t{1} << 40;
      return queryWorks;
    };
    m_job = std::make_unique<JobControl>(config, &m_questions);
    m_job->SetProduct(&m_product);
    EXPECT_EQ(m_job->Start(0), 2);
    ExpectIdle();
    EXPECT_EQ(m_questions.Asked(), (QStringList{QStringLiteral("download location"),
                                                QStringLiteral("data folder not writable: ") + data + u'/'}));
    EXPECT_EQ(m_job->Outcome().errorText, QStringLiteral("the download folder cannot be written: ") + data + u'/');
  }
  // A writable folder keeps no trace of the probe.
  QFile::remove(data);
  m_questions = ScriptedQuestions();
  JobControl& job = Make(0);
  EXPECT_EQ(job.Start(0), 2);
  EXPECT_TRUE(job.Outcome().errorText.startsWith(QStringLiteral("not enough space on the PC:")));
  EXPECT_TRUE(QDir(data).entryList({QStringLiteral(".kv-write-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

// A resumed job asks no download location.
TEST_F(JobControlStart, ResumeAsksNoLocation) {
  m_questions.Answers().downloadLocationOk = false;
  JobControl& job = Make(2048000 - 512000);
  EXPECT_EQ(job.Start(1), 2);
  EXPECT_EQ(m_questions.Asked(), QStringList{QStringLiteral("not enough space: 500 MBytes")});
}

// Driving logs leave the card only with the member's consent 1 (never while
// it is not yet known), after the notice, and with the card's folder and the
// line folder of the latest backup on the PC.
TEST_F(JobControlStart, DrivingLogsOnlyWithConsent) {
  struct Case {
    int consent;
    int uploads;
  };
  for (const Case& c : {Case{-1, 0}, Case{0, 0}, Case{1, 1}}) {
    SCOPED_TRACE(c.consent);
    m_questions = ScriptedQuestions();
    m_product.m_strNotifyUrl = QStringLiteral("https://127.0.0.1/notice.html");
    int uploads = 0;
    QString card;
    QString pc;
    JobControlConfig config;
    config.dataPath = m_tmp.path() + QStringLiteral("/data");
    config.freeSpace = [](const QString&, std::uint64_t* free) {
      *free = 1024;  // refused at the PC's room, after the upload
      return true;
    };
    config.uploadDrivingLogs = [&](const QString& cardRoot, const QString& pcRoot, int, const std::atomic<bool>*) {
      ++uploads;
      card = cardRoot;
      pc = pcRoot;
      return 1;
    };
    m_job = std::make_unique<JobControl>(config, &m_questions);
    m_job->SetProduct(&m_product);
    StorageDrive drive;
    drive.m_strCardFolder = m_tmp.path() + QStringLiteral("/card/ZELO_Ver_Info");
    m_job->SetDrive(drive);
    m_job->SetTrafficConsent(c.consent);
    EXPECT_EQ(m_job->Start(0), 2);
    EXPECT_EQ(uploads, c.uploads);
    if (c.uploads > 0) {
      EXPECT_EQ(card, drive.m_strCardFolder);
      EXPECT_TRUE(pc.startsWith(config.dataPath + QStringLiteral("/OV_K7_ROLO/"))) << pc.toStdString();
      EXPECT_TRUE(pc.endsWith(QStringLiteral("/Vantor_Rolo"))) << pc.toStdString();
    }
    EXPECT_EQ(m_questions.Asked().value(0), QStringLiteral("notice: https://127.0.0.1/notice.html"));
  }
  m_product.m_strNotifyUrl.clear();
}

// While the upload runs the window stays live: a second Start is refused
// without touching anything, and Stop ends the start, which rolls back.
TEST_F(JobControlStart, StopDuringTheUploadEndsTheStart) {
  std::atomic<bool> sawStop{false};
  JobControlConfig config;
  config.dataPath = m_tmp.path() + QStringLiteral("/data");
  config.freeSpace = [](const QString&, std::uint64_t* free) {
    *free = std::uint64_t{1} << 40;
    return true;
  };
  config.uploadDrivingLogs = [&](const QString&, const QString&, int, const std::atomic<bool>* stop) {
    while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sawStop = true;
    return 0;
  };
  m_job = std::make_unique<JobControl>(config, &m_questions);
  m_job->SetProduct(&m_product);
  StorageDrive drive;
  drive.m_strCardFolder = m_tmp.path() + QStringLiteral("/card");
  m_job->SetDrive(drive);
  m_job->SetTrafficConsent(1);
  int second = -1;
  QStringList pagesDuring;
  QTimer::singleShot(50, [&] {
    EXPECT_TRUE(m_job->IsUploading());
    pagesDuring = m_questions.Pages();
    second = m_job->Start(0);
    EXPECT_EQ(m_questions.Pages(), pagesDuring);
    EXPECT_EQ(m_job->Stop(), 1);
  });
  EXPECT_EQ(m_job->Start(0), 2);
  EXPECT_EQ(second, 0);
  EXPECT_TRUE(sawStop.load());
  ExpectIdle();
  EXPECT_EQ(m_questions.Pages(), (QStringList{QStringLiteral("watcher paused"), QStringLiteral("progress closed"),
                                              QStringLiteral("watcher resumed")}));
  EXPECT_FALSE(m_job->IsBusy());
}

// A close that begins while one of the start's questions is open (a
// signal: the frame ends the question's popup) ends the start there,
// whatever the question returned: no driving-log upload after it, no
// engine thread, no backup, and the card stays as it was.
TEST_F(JobControlStart, CloseDuringAStartQuestionStartsNoJob) {
  struct Case {
    const char* name;
    const char* closeDuring;  // the question open when the close begins
    bool notice;              // the product has a notice
    bool cameraFilesDiffer;   // only the camera files differ on the card
    int uploads;              // driving-log uploads before that question
  };
  const Case cases[] = {
      {"the notice", "notice: ", true, false, 0},
      {"the format question", "camera only", false, true, 1},
      {"the large backup", "large backup: ", false, false, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A format job with the backup on a card of 4 GB with 1 GB free: a
    // backup of 3 GB.
    const QString base = m_tmp.path() + QStringLiteral("/close%1").arg(++n);
    const QString data = base + QStringLiteral("/data/");
    const QString card = base + QStringLiteral("/card");
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(QDir().mkpath(card + QStringLiteral("/ZELO_Ver_Info")));
    ASSERT_TRUE(testing_support::WriteAll(card + QStringLiteral("/notes.txt"), "the owner's notes"));
    if (c.cameraFilesDiffer) {
      ASSERT_TRUE(testing_support::WriteAll(card + QStringLiteral("/Vantor_Rolo/OV_K7_ROLO.ver"),
                                            "*|2019010100|0|OV_K7_ROLO|U1|0|0|1\r\nMap|Korea.dp2|6|0\r\n"));
    }
    const QMap<QString, QByteArray> cardBefore = testing_support::ReadTree(card);
    VolumeTable volumes(testing_support::FolderDriveSources(
        base, QStringLiteral("E=") + card + QStringLiteral(":removable:total=4G:free=1G"), data));

    ProductRecord product;
    product.m_strProductCode = QStringLiteral("OV_K7_ROLO");
    product.m_nType = kProductTypeRolo;
    product.m_bUpdateAllowed = 1;
    product.m_nUpdateMode = kUpdateFull;
    product.m_bFormat = 1;
    product.m_bBackup = 1;
    if (c.notice) product.m_strNotifyUrl = QStringLiteral("https://127.0.0.1/notice.html");
    product.m_listFile.emplace_back();
    PackageFile& file = product.m_listFile.back();
    file.m_strFolder = QStringLiteral("Map");
    file.m_strFileName = QStringLiteral("Korea.dp2");
    file.m_nFileSize = 10;
    file.m_bFullSet = 1;
    file.m_nServerVer = 7;
    StorageDrive drive;
    CDriveMonitor monitor(&volumes);
    monitor.SetMarkerList(QString::fromLatin1(kMarkerFolderList));
    ASSERT_EQ(monitor.AnalyzeDrive(drive, u'E', kProductTypeRolo), 1);

    ScriptedQuestions questions;
    questions.Answers().closeDuring = QString::fromLatin1(c.closeDuring);
    int uploads = 0;
    JobControlConfig config;
    config.dataPath = data;
    config.volumes = &volumes;
    config.freeSpace = [](const QString&, std::uint64_t* free) {
      *free = std::uint64_t{1} << 42;
      return true;
    };
    config.uploadDrivingLogs = [&uploads](const QString&, const QString&, int, const std::atomic<bool>*) {
      ++uploads;
      return 1;
    };
    JobControl job(config, &questions);
    job.SetProduct(&product);
    job.SetDrive(drive);
    job.SetTrafficConsent(1);

    EXPECT_EQ(job.Start(0), 2);
    ASSERT_FALSE(questions.Asked().isEmpty());
    EXPECT_TRUE(questions.Asked().last().startsWith(QString::fromLatin1(c.closeDuring)))
        << questions.Asked().join(u'|').toStdString();
    EXPECT_EQ(uploads, c.uploads);
    EXPECT_FALSE(job.IsRunning());
    EXPECT_FALSE(job.IsBusy());
    EXPECT_FALSE(job.Copier().IsRunning());
    EXPECT_FALSE(job.DownloadManager().HasRunningThreads());
    EXPECT_EQ(job.Outcome().result, JobResult::kNotStarted);
    EXPECT_EQ(job.Outcome().errorText, QStringLiteral("the program is closing"));
    EXPECT_EQ(product.m_bJobActive, 0);
    EXPECT_TRUE(BackupSet::List(job.ProductFolder()).isEmpty());
    EXPECT_EQ(testing_support::ReadTree(card), cardBefore);
  }
}

// The download manager's own room check fails (the disk filled up after the
// job's check): its error 102 is the one error the user sees, the start is
// rolled back and the watcher scans again.
TEST_F(JobControlStart, EngineRefusalShowsItsOneError) {
  int calls = 0;
  JobControlConfig config;
  config.dataPath = m_tmp.path() + QStringLiteral("/data");
  config.freeSpace = [&calls](const QString&, std::uint64_t* free) {
    *free = ++calls == 1 ? std::uint64_t{1} << 40 : 0;
    return true;
  };
  m_job = std::make_unique<JobControl>(config, &m_questions);
  m_job->SetProduct(&m_product);
  EXPECT_EQ(m_job->Start(0), 2);
  EXPECT_GE(calls, 2);
  EXPECT_FALSE(m_job->IsRunning());
  EXPECT_EQ(m_product.m_bJobActive, 0);
  EXPECT_EQ(m_product.m_nJobStage, kStageIdle);
  EXPECT_EQ(m_job->Outcome().result, JobResult::kFailed);
  EXPECT_EQ(m_job->Outcome().errorCode, 102);
  EXPECT_EQ(m_questions.Asked(),
            (QStringList{QStringLiteral("download location"), QStringLiteral("job error 102 (0) ")}));
  EXPECT_EQ(m_questions.Pages(), (QStringList{QStringLiteral("watcher paused"), QStringLiteral("progress closed"),
                                              QStringLiteral("watcher resumed")}));
}

}  // namespace
