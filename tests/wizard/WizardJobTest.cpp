// Whole update jobs driven through the wizard against the reference servers
// and a folder-backed card: the settings step, START, the progress step's
// phases, pause and resume, cancel, and the finish step.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>

#include <chrono>
#include <ctime>
#include <thread>

#include "WizardTestSupport.h"
#include "engine/DriveMonitor.h"
#include "wizard/DlgSelectCar.h"
#include "platform/Profile.h"
#include "platform/VolumeTable.h"
#include "server/MemberRegist.h"
#include "testing/JobSetup.h"
#include "testing/RefServer.h"
#include "testing/ReplyGate.h"
#include "testing/SampleCatalog.h"
#include "ui/ListWnd.h"
#include "ui/NoFlickerWnd.h"
#include "ui/PngButton.h"
#include "wizard/DlgStep2.h"
#include "wizard/DlgStep3.h"
#include "wizard/DlgEasy22.h"
#include "wizard/DlgStep4.h"
#include "wizard/GuestSearch.h"
#include "ui/UiMessages.h"
#include "wizard/StorageChoice.h"

namespace {

using wiztest::PopupScript;

constexpr char kProduct[] = "OV_S3_FENNI";

class WizardJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wiztest::EnsureApplication();
    ASSERT_TRUE(m_tmp.isValid());
    m_base = QFileInfo(m_tmp.path()).canonicalFilePath();
    m_dataPath = m_base + QStringLiteral("/data/");
    m_cardRoot = m_base + QStringLiteral("/card");
    ASSERT_TRUE(QDir().mkpath(m_cardRoot));
    ASSERT_TRUE(QDir().mkpath(m_dataPath));
    ASSERT_TRUE(m_server.Start()) << m_server.ErrorText().toStdString();
    ASSERT_TRUE(m_catalog.Install(m_server, m_base + QStringLiteral("/served")))
        << m_catalog.ErrorText().toStdString();
    m_savedConfig = qgetenv("KV_CONFIG_DIR");
    QDir().mkpath(m_base + QStringLiteral("/config"));
    qputenv("KV_CONFIG_DIR", QFile::encodeName(m_base + QStringLiteral("/config")));
    {
      CProfile profile;
      for (const char* key : {"MemberServer", "UpdateHost", "VersionHost", "TelvHost"})
        profile.WriteString(QStringLiteral("Settings"), QString::fromLatin1(key), m_server.HostSetting());
      profile.WriteString(QStringLiteral("Settings"), QStringLiteral("ExtraCaFile"), m_server.CaFile());
      profile.Sync();
    }
    m_volumes = std::make_unique<VolumeTable>(testing_support::FolderDriveSources(
        m_base, QStringLiteral("E=") + m_cardRoot + QStringLiteral(":removable:total=2G:free=1G"), m_dataPath));
    m_frame = std::make_unique<CMainFrame>(m_volumes.get());
    m_frame->m_strDataPath = m_dataPath;
    m_frame->m_strCompanyCur = QStringLiteral("OV");

    // The member's products, as the sign-in leaves them in the frame.
    const SampleMember* member = m_catalog.Member(QStringLiteral("orvane01"));
    ASSERT_NE(member, nullptr);
    MemberInfo info;
    std::list<PackageExtraEntry> extras;
    ASSERT_EQ(CheckMemberRegist(&info, m_frame->GetSafeHwnd(), &m_frame->m_listProduct, &extras, member->id,
                                member->brand, member->password, m_dataPath + QStringLiteral("Image/"), nullptr,
                                ServerSettings::Load()),
              TRUE)
        << info.GetResultMessage().toStdString();
    m_frame->m_strUserId = member->id;
    for (ProductRecord& p : m_frame->m_listProduct)
      if (p.m_strProductCode == QLatin1String(kProduct)) m_frame->m_pCurProduct = &p;
    ASSERT_NE(m_frame->m_pCurProduct, nullptr);
    AnalyseCard();
  }
  void TearDown() override {
    m_script.reset();
    CDialog::SetModalHook({});
    DropCopyHooks();  // the frame's end joins a copy that may still be in the hook
    m_frame.reset();
    wiztest::Settle();
    m_server.Stop();
    if (m_savedConfig.isNull())
      qunsetenv("KV_CONFIG_DIR");
    else
      qputenv("KV_CONFIG_DIR", m_savedConfig);
  }

  // The card as the drive watcher leaves it in the frame's drive map.
  void AnalyseCard() {
    CDriveMonitor monitor(m_volumes.get());
    monitor.SetMarkerList(QString::fromLatin1(kMarkerFolderList));
    StorageDrive drive;
    ASSERT_EQ(monitor.AnalyzeDrive(drive, u'E', 0xFF), 1);
    m_frame->m_mapDrive[u'E'] = drive;
  }

  // The vehicle page with the settings step on the card.
  CDlgStep2* OpenSettings() {
    m_script = std::make_unique<PopupScript>();  // every question answered OK
    const QString vehicle = m_frame->m_pCurProduct != nullptr ? m_frame->m_pCurProduct->m_strCarName : QString();
    if (m_frame->m_pDlgSelectCar == nullptr) m_frame->ShowPage(5, 1);
    m_page = m_frame->m_pDlgSelectCar;
    // The member picks the product's vehicle in the page's list.
    m_page->m_pListVehicle->SelectItemByText(vehicle);
    m_page->SendMessage(WM_LIST_REFRESH, 0, 0);
    m_page->ShowSettingsPage();
    CDlgStep2* step = m_page->m_pDlgStep2;
    EXPECT_TRUE(wiztest::PumpUntil([step] { return step->m_bNotesShown == 0; }, 10000));
    EXPECT_EQ(step->SelectedRow().left(1), QStringLiteral("E"));
    EXPECT_NE(m_frame->m_pCurDrive, nullptr);
    return step;
  }
  // Each file's copy takes 150 ms; while the gate is armed (ArmCopyGate)
  // each file copied onto the card is also held (at most a minute) until the test lets it
  // go (ReleaseCopy): the test then knows where the copy is, however busy
  // the machine.
  void GateTheCopy() {
    CopyTestHooks hooks;
    hooks.beforeCopy = [this](const QString&, const QString& target) {
      if (m_copyHooksOff.load()) return 0;
      if (m_copyGateArmed.load() && target.startsWith(m_cardRoot)) {
        m_copyHeld.store(true);
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!m_copyReleased.load() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      return 0;
    };
    m_frame->m_copyManager.SetTestHooks(hooks);
  }
  // Holds the download at the update host: the package's last file until
  // the test lets it go (so the download cannot end), and the two files
  // before it until DownloadShown releases them.
  struct HeldDownload {
    std::shared_ptr<ReplyGate> late[2] = {std::make_shared<ReplyGate>(), std::make_shared<ReplyGate>()};
    std::shared_ptr<ReplyGate> last = std::make_shared<ReplyGate>();
  };
  HeldDownload HoldTheDownload() {
    HeldDownload held;
    const SampleProduct* served = m_catalog.Product(QString::fromLatin1(kProduct));
    EXPECT_TRUE(served != nullptr && served->files.size() >= 4);
    if (served == nullptr || served->files.size() < 4) return held;
    const auto hold = [&](qsizetype fromEnd, const std::shared_ptr<ReplyGate>& gate) {
      Fault fault;
      fault.gate = gate;
      m_server.SetFault(QLatin1String(SampleCatalog::kUpdateRoot) + QStringLiteral("/Package/") + served->code +
                            u'/' + served->files.at(served->files.size() - fromEnd).partNames.last(),
                        fault);
    };
    hold(3, held.late[0]);
    hold(2, held.late[1]);
    hold(1, held.last);
    return held;
  }
  // Pumps until the step shows the download. The job counts the download's
  // progress at most once a second and shows the download from its third
  // count on: the rest of the package comes at once, each held file before
  // the last once the clock has passed the second of the count before it.
  ::testing::AssertionResult DownloadShown(const QPointer<CDlgStep3>& progress, const HeldDownload& held) {
    const ProductRecord* product = m_frame->m_pCurProduct;
    const auto failure = [&](const char* what) {
      return ::testing::AssertionFailure()
             << what << " (held: " << held.late[0]->Reached() << "+" << held.late[1]->Reached() << "+"
             << held.last->Reached() << ", status: "
             << (progress ? progress->Status().toStdString() : std::string("(gone)")) << ")";
    };
    const auto passSecond = [](std::int64_t second) {
      return wiztest::PumpUntil([second] { return std::int64_t(std::time(nullptr)) > second; }, 10000);
    };
    if (!wiztest::PumpUntil([&] { return product->m_tDownloadStart != 0 && held.late[0]->Reached() > 0; }, 60000))
      return failure("the download was never counted");
    if (!passSecond(product->m_tDownloadStart)) return failure("the clock stood still");
    held.late[0]->Open();
    if (!wiztest::PumpUntil([&] { return product->m_wDownloadPercent > 0 && held.late[1]->Reached() > 0; }, 60000))
      return failure("the download was counted only once");
    if (!passSecond(std::time(nullptr))) return failure("the clock stood still");
    held.late[1]->Open();
    if (!wiztest::PumpUntil(
            [&] { return held.last->Reached() > 0 && progress && progress->Status().startsWith(QStringLiteral("다운로드")); },
            60000))
      return failure("the download was never shown");
    return ::testing::AssertionSuccess();
  }
  // Lets the held files go, and the later requests pass untouched.
  void ReleaseTheDownload(const HeldDownload& held) {
    m_server.ClearFaults();
    for (const std::shared_ptr<ReplyGate>& gate : held.late) gate->Open();
    held.last->Open();
  }
  void ArmCopyGate() { m_copyGateArmed.store(true); }
  bool CopyHeld() const { return m_copyHeld.load(); }
  void ReleaseCopy() { m_copyReleased.store(true); }
  // Copies at full speed from now on. The hooks stay set: a stopped job's
  // copy thread may still be inside one, so they are never swapped under it.
  void DropCopyHooks() {
    m_copyHooksOff.store(true);
    ReleaseCopy();
  }
  // Pumps until the finish step is up.
  bool WaitFinished(int timeoutMs = 180000) {
    return wiztest::PumpUntil([this] { return m_page != nullptr && m_page->m_pDlgStep4 != nullptr; }, timeoutMs);
  }
  QString CardVerFile() const {
    const QString code = QString::fromLatin1(kProduct);
    for (const QString& folder : {m_cardRoot, m_cardRoot + QStringLiteral("/ZELO_Ver_Info"), m_cardRoot + QStringLiteral("/Fenni")}) {
      const QString path = folder + QLatin1Char('/') + code + QStringLiteral(".ver");
      if (QFileInfo::exists(path)) return path;
    }
    return {};
  }

  QTemporaryDir m_tmp;
  QString m_base;
  QString m_dataPath;
  QString m_cardRoot;
  QByteArray m_savedConfig;
  RefServer m_server;
  SampleCatalog m_catalog;
  std::unique_ptr<VolumeTable> m_volumes;
  // GateTheCopy's flags, also read and set on the copy thread.
  std::atomic<bool> m_copyGateArmed{false};
  std::atomic<bool> m_copyHeld{false};
  std::atomic<bool> m_copyReleased{false};
  std::atomic<bool> m_copyHooksOff{false};
  std::unique_ptr<CMainFrame> m_frame;
  std::unique_ptr<PopupScript> m_script;
  QPointer<CDlgSelectCar> m_page;
};

TEST_F(WizardJobTest, AWholeJobEndsInTheFinishStepAndTheCardIsThenUpToDate) {
  // The first card copy is held until the step has shown the copy phase,
  // however fast the rest of the job runs.
  GateTheCopy();
  ArmCopyGate();
  CDlgStep2* step = OpenSettings();
  step->m_btnStart->click();
  ASSERT_NE(step->m_pDlgStep3, nullptr);
  QPointer<CDlgStep3> progress(step->m_pDlgStep3);
  QStringList phases;
  ASSERT_TRUE(wiztest::PumpUntil(
      [&] {
        if (progress) {
          const QString word = progress->Status().section(QLatin1Char(' '), 0, 0);
          if (phases.isEmpty() || phases.back() != word) phases << word;
          if (CopyHeld() && word.startsWith(QStringLiteral("복사"))) ReleaseCopy();
        }
        return m_page->m_pDlgStep4 != nullptr;
      },
      180000))
      << phases.join(QLatin1Char(',')).toStdString();
  // The refresh runs every 100 ms: a fast phase may pass between two ticks,
  // but the step starts with the preparation and shows the copy.
  EXPECT_EQ(phases.value(0), QStringLiteral("준비중"));
  EXPECT_TRUE(std::any_of(phases.begin(), phases.end(),
                          [](const QString& word) { return word.startsWith(QStringLiteral("복사")); }))
      << phases.join(QLatin1Char(',')).toStdString();
  DropCopyHooks();
  EXPECT_EQ(m_frame->m_bJobRunning, 0);
  ASSERT_FALSE(CardVerFile().isEmpty());
  EXPECT_EQ(m_page->m_pDlgStep4->m_bCardCopyNeeded, 0);
  EXPECT_TRUE(std::find(m_script->modes.begin(), m_script->modes.end(), POPUP_DOWNLOAD_DONE_HELP) !=
              m_script->modes.end());
  m_page->grab().save(wiztest::ShotsDir() + QStringLiteral("/job-finished.png"));

  // Back in the settings step the card already holds the newest map.
  AnalyseCard();
  CDlgStep2* again = OpenSettings();
  EXPECT_EQ(again->m_bNewestMapPresent, 1);
  EXPECT_EQ(again->QuestionLines().value(0), QStringLiteral("이미 최신 지도가 있습니다."));
  m_page->grab().save(wiztest::ShotsDir() + QStringLiteral("/job-up-to-date.png"));
}

TEST_F(WizardJobTest, PauseAndResumeWhileDownloading) {
  // The download is held at the host until the job is paused.
  const HeldDownload held = HoldTheDownload();
  CDlgStep2* step = OpenSettings();
  step->m_btnStart->click();
  QPointer<CDlgStep3> progress(step->m_pDlgStep3);
  ASSERT_TRUE(progress);

  ASSERT_TRUE(DownloadShown(progress, held));
  progress->OnBnClickedPause();
  EXPECT_EQ(progress->m_bPausedView, 1);
  EXPECT_EQ(m_frame->m_bJobRunning, 0) << "stopped";
  EXPECT_EQ(m_frame->m_downloadManager.m_bPauseUnzip.load(), 0);
  EXPECT_EQ(m_frame->m_downloadManager.m_bPauseCopy.load(), 0);
  EXPECT_FALSE(m_page->m_btnSetting->isHidden());
  progress->grab().save(wiztest::ShotsDir() + QStringLiteral("/job-paused-download.png"));
  ReleaseTheDownload(held);
  progress->OnBnClickedResume();
  EXPECT_EQ(progress->m_bPausedView, 0);
  EXPECT_EQ(m_frame->m_bJobRunning, 1) << "running again";
  EXPECT_TRUE(m_page->m_btnSetting->isHidden());
  ASSERT_TRUE(WaitFinished());
  EXPECT_FALSE(CardVerFile().isEmpty());
}

TEST_F(WizardJobTest, PauseAndResumeWhileCopying) {
  // The first card copy is held, so the step shows the copy phase.
  GateTheCopy();
  ArmCopyGate();
  CDlgStep2* step = OpenSettings();
  step->m_btnStart->click();
  QPointer<CDlgStep3> progress(step->m_pDlgStep3);
  ASSERT_TRUE(wiztest::PumpUntil(
      [&] { return (progress && progress->Status().startsWith(QStringLiteral("복사"))) || m_page->m_pDlgStep4; },
      120000));
  ASSERT_TRUE(progress && m_page->m_pDlgStep4 == nullptr) << "the copy was seen";
  ReleaseCopy();
  progress->OnBnClickedPause();
  EXPECT_EQ(progress->m_bPausedView, 1);
  EXPECT_EQ(m_frame->m_bJobRunning, 0) << "stopped";
  progress->grab().save(wiztest::ShotsDir() + QStringLiteral("/job-paused-copy.png"));
  DropCopyHooks();
  progress->OnBnClickedResume();
  EXPECT_EQ(m_frame->m_bJobRunning, 1) << "running again";
  ASSERT_TRUE(WaitFinished());
  EXPECT_FALSE(CardVerFile().isEmpty());
}

TEST_F(WizardJobTest, SecondPauseWhileCopyingAfterAPausedDownloadStillFinishes) {
  // A held download first, then a held copy: the job is paused once in each phase.
  const HeldDownload held = HoldTheDownload();
  GateTheCopy();
  CDlgStep2* step = OpenSettings();
  step->m_btnStart->click();
  QPointer<CDlgStep3> progress(step->m_pDlgStep3);
  ASSERT_TRUE(progress);
  ASSERT_TRUE(DownloadShown(progress, held));
  progress->OnBnClickedPause();
  ReleaseTheDownload(held);
  ArmCopyGate();
  progress->OnBnClickedResume();
  ASSERT_TRUE(wiztest::PumpUntil(
      [&] { return (progress && progress->Status().startsWith(QStringLiteral("복사"))) || m_page->m_pDlgStep4; },
      120000));
  ASSERT_TRUE(progress && m_page->m_pDlgStep4 == nullptr) << "the copy was seen";
  ReleaseCopy();
  progress->OnBnClickedPause();
  EXPECT_EQ(m_frame->m_bJobRunning, 0) << "stopped";
  DropCopyHooks();
  progress->OnBnClickedResume();
  EXPECT_EQ(m_frame->m_bJobRunning, 1) << "running again";
  ASSERT_TRUE(WaitFinished());
  EXPECT_FALSE(CardVerFile().isEmpty());
}

TEST_F(WizardJobTest, AResumeWhileThePausedRunIsStillEndingKeepsTheStepPausedAndALaterResumeFinishes) {
  // A card copy is held past the pause's bounded wait, so the paused run
  // is still ending when the user presses Resume.
  CopyTimings timings;
  timings.stopWaitMs = 50;
  m_frame->m_copyManager.SetTimings(timings);
  GateTheCopy();
  ArmCopyGate();
  CDlgStep2* step = OpenSettings();
  step->m_btnStart->click();
  QPointer<CDlgStep3> progress(step->m_pDlgStep3);
  ASSERT_TRUE(progress);
  ASSERT_TRUE(wiztest::PumpUntil([&] { return CopyHeld() || m_page->m_pDlgStep4; }, 120000));
  ASSERT_TRUE(progress && m_page->m_pDlgStep4 == nullptr) << "a card copy is held";
  progress->OnBnClickedPause();
  EXPECT_EQ(m_frame->m_bJobRunning, 0);
  ASSERT_TRUE(m_frame->m_jobControl.IsBusy()) << "the held copy keeps the paused run ending";
  progress->OnBnClickedResume();
  ASSERT_TRUE(progress);
  EXPECT_EQ(m_frame->m_bJobRunning, 0) << "nothing started";
  EXPECT_EQ(progress->m_bPausedView, 1) << "the step is paused again (Resume offered), not shown running";
  ReleaseCopy();
  ASSERT_TRUE(wiztest::PumpUntil([&] { return !m_frame->m_jobControl.IsBusy(); }, 60000));
  progress->OnBnClickedResume();
  EXPECT_EQ(m_frame->m_bJobRunning, 1) << "running again";
  ASSERT_TRUE(WaitFinished());
  EXPECT_FALSE(CardVerFile().isEmpty());
}

TEST_F(WizardJobTest, TheStepShowsTheCopyOnceEveryFileIsOnThePcWhileTheDownloadReportIsOnItsWay) {
  // The extraction's end reports the download to the server after the copy
  // has started: that report is held, and so is the copy's first file.
  const auto report = std::make_shared<ReplyGate>();
  Fault held;
  held.gate = report;
  m_server.SetFault(QStringLiteral("/QRD/fenniQRDChkDown.mms"), held);
  GateTheCopy();
  ArmCopyGate();
  CDlgStep2* step = OpenSettings();
  step->m_btnStart->click();
  QPointer<CDlgStep3> progress(step->m_pDlgStep3);
  ASSERT_TRUE(progress);
  ASSERT_TRUE(wiztest::PumpUntil([&] { return (report->Reached() > 0 && CopyHeld()) || m_page->m_pDlgStep4; }, 120000));
  ASSERT_TRUE(progress && m_page->m_pDlgStep4 == nullptr) << "the report and a card copy are held";
  const bool shown =
      wiztest::PumpUntil([&] { return progress && progress->Status().startsWith(QStringLiteral("복사")); }, 30000);
  EXPECT_TRUE(shown) << "the step shows: " << (progress ? progress->Status().toStdString() : std::string("(gone)"));
  report->Open();
  DropCopyHooks();
  ASSERT_TRUE(WaitFinished());
  EXPECT_FALSE(CardVerFile().isEmpty());
}

TEST_F(WizardJobTest, CancelAfterAPauseLeavesTheFrameIdleAndTheStepUsable) {
  // The download is held at the host until the job is paused.
  const HeldDownload held = HoldTheDownload();
  CDlgStep2* step = OpenSettings();
  step->m_btnStart->click();
  QPointer<CDlgStep3> progress(step->m_pDlgStep3);
  ASSERT_TRUE(DownloadShown(progress, held));
  progress->OnBnClickedPause();
  ReleaseTheDownload(held);
  progress->OnBnClickedCancel();  // both questions answered OK
  EXPECT_EQ(step->m_pDlgStep3, nullptr);
  EXPECT_EQ(step->m_bJobStarted, 0);
  EXPECT_EQ(m_frame->m_bJobRunning, 0);
  EXPECT_FALSE(m_frame->m_jobControl.IsRunning());
  EXPECT_TRUE(step->m_pListStorage->isEnabled());
  EXPECT_EQ(m_page->m_bDim, 0);
  EXPECT_TRUE(wiztest::PumpUntil([&] { return progress.isNull(); }, 5000));
  EXPECT_FALSE(step->m_btnStart->isHidden()) << "START is offered again";
}

// The member's other vehicle, whose package has a big map archive (six
// parts, fetched three at a time), from a server that sends at a fixed rate.
class WizardProgressFiguresTest : public WizardJobTest {
 protected:
  static constexpr char kBigProduct[] = "OV_K7_ROLO";
  static constexpr int kMapMib = 24;
  static constexpr qint64 kServerRate = 3 << 20;
  void SetUp() override {
    m_catalog.SetLargeMap(kMapMib, QString::fromLatin1(kBigProduct));
    WizardJobTest::SetUp();
    for (ProductRecord& p : m_frame->m_listProduct)
      if (p.m_strProductCode == QLatin1String(kBigProduct)) m_frame->m_pCurProduct = &p;
    ASSERT_EQ(m_frame->m_pCurProduct->m_strProductCode, QLatin1String(kBigProduct));
  }
};

TEST_F(WizardProgressFiguresTest, TheStepShowsTheRateAndAmountOfTheWholeDownload) {
  CDlgStep2* step = OpenSettings();
  ProductRecord* product = m_frame->m_pCurProduct;
  m_server.SetRateLimit(kServerRate);
  QElapsedTimer clock;
  clock.start();
  const qint64 before = m_server.SentBytes();
  // At each report the job takes (one a second), the step's texts as its
  // next tick makes them, with the test's clock and the bytes the server
  // had sent by then.
  struct Shown {
    double seconds;
    qint64 sent;
    QString status;
    QString amount;
    QString speed;
  };
  std::vector<Shown> shown;
  QPointer<CDlgStep3> progress;
  double lastRate = -1.0;
  bool grabbed = false;
  m_frame->m_jobControl.SetReportObserver([&](UINT msg, WPARAM, LPARAM) {
    if (msg != WM_DOWNLOAD_PROGRESS || !progress || product->m_tDownloadStart == 0) return;
    if (product->m_dDownloadRate == lastRate) return;  // a report the job did not take
    lastRate = product->m_dDownloadRate;
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const qint64 sent = m_server.SentBytes() - before;
    progress->RefreshProgress();  // the step's timer tick, now
    shown.push_back({seconds, sent, progress->Status(), progress->AmountLine(), progress->PaintedSpeed()});
    if (!grabbed && progress->Status().startsWith(QStringLiteral("다운로드 중")) &&
        double(sent) > double(product->m_nDownloadTotal.load()) / 2) {
      grabbed = true;
      progress->grab().save(wiztest::ShotsDir() + QStringLiteral("/step3-download-figures.png"));
    }
  });
  step->m_btnStart->click();
  progress = step->m_pDlgStep3;
  ASSERT_TRUE(progress);
  ASSERT_TRUE(WaitFinished());
  m_frame->m_jobControl.SetReportObserver({});

  const double totalMb = double(product->m_nDownloadTotal.load()) / 1048576.0;
  ASSERT_GT(totalMb, double(kMapMib));
  ASSERT_FALSE(shown.empty());
  const Shown& first = shown.front();  // the job's rate counts from its first report
  QStringList seen;
  int checked = 0;
  for (const Shown& s : shown) {
    seen << s.status + u' ' + s.amount + u' ' + s.speed;
    const double realMb = double(s.sent) / 1048576.0;
    if (!s.status.startsWith(QStringLiteral("다운로드 중")) || realMb < totalMb / 4 || realMb > totalMb * 0.95) continue;
    ++checked;
    SCOPED_TRACE(QStringLiteral("%1 s: %2 | %3 | %4").arg(s.seconds).arg(s.status, s.amount, s.speed).toStdString());
    // "다운로드 속도:  3072.00 KB/sec"
    ASSERT_TRUE(s.speed.endsWith(QStringLiteral(" KB/sec")));
    const double rate = s.speed.chopped(7).trimmed().toDouble();
    const double realRate = double(s.sent - first.sent) / 1024.0 / (s.seconds - first.seconds);
    EXPECT_NEAR(rate, realRate, realRate * 0.10);
    // "용량: 12 / 24 (MB)": whole MB, so the real amount lies within 10 %
    // of [shown, shown + 1).
    const QStringList amount = s.amount.split(QLatin1Char(' '));
    ASSERT_EQ(amount.size(), 4);
    const double amountMb = amount.at(0).toDouble();
    EXPECT_EQ(amount.at(2).toInt(), int(totalMb));
    EXPECT_LE(amountMb, realMb * 1.10);
    EXPECT_GE(amountMb + 1.0, realMb * 0.90);
    // "다운로드 중.. 50%"
    const int percent = s.status.section(QLatin1Char(' '), -1).chopped(1).toInt();
    EXPECT_NEAR(percent, realMb * 100.0 / totalMb, 1.0 + realMb * 10.0 / totalMb);
  }
  EXPECT_GE(checked, 2) << seen.join(QStringLiteral("; ")).toStdString();
}

TEST_F(WizardJobTest, AGuestFindsTheVehicleOnTheGuestPageAndUpdatesTheCard) {
  m_script = std::make_unique<PopupScript>();  // every question answered OK
  const QString code = m_frame->m_pCurProduct->m_strProductCode;
  const QString group = GuestModelGroup(*m_frame->m_pCurProduct, m_frame->m_strCompany);
  QString row = m_frame->m_pCurProduct->m_strCarName;
  row.remove(QLatin1Char('*'));
  m_frame->m_pCurProduct = nullptr;
  m_frame->m_strCustomerName = QStringLiteral("비회원");
  m_frame->ShowPage(22, 1);
  CDlgEasy22* page = m_frame->m_pDlgEasy22;
  ASSERT_NE(page, nullptr);

  page->m_btnFindByVehicle->click();
  ASSERT_TRUE(wiztest::PumpUntil([page] { return page->m_bVehicleShown == 1; }, 10000));
  ASSERT_TRUE(page->m_pListModel->SelectItemByText(group));
  page->SendMessage(WM_LIST_REFRESH, 0, 0);
  ASSERT_TRUE(page->m_pListVehicle->SelectItemByText(row));
  page->SendMessage(WM_LIST_REFRESH, 1, 0);
  ASSERT_NE(m_frame->m_pCurProduct, nullptr);
  EXPECT_EQ(m_frame->m_pCurProduct->m_strProductCode, code);
  page->m_btnSelectVehicle->click();
  CDlgStep2* step = page->m_pDlgStep2;
  ASSERT_NE(step, nullptr);
  ASSERT_TRUE(wiztest::PumpUntil([step] { return step->m_bNotesShown == 0; }, 10000));
  EXPECT_EQ(step->SelectedRow().left(1), QStringLiteral("E"));

  step->m_btnStart->click();
  ASSERT_TRUE(wiztest::PumpUntil([page] { return page->m_pDlgStep4 != nullptr; }, 180000));
  EXPECT_EQ(m_frame->m_bJobRunning, 0);
  EXPECT_FALSE(CardVerFile().isEmpty());
  EXPECT_EQ(page->m_pDlgStep4->m_bCardCopyNeeded, 0);
  EXPECT_TRUE(page->m_wndPicture->isHidden());
  page->grab().save(wiztest::ShotsDir() + QStringLiteral("/guest-job-finished.png"));
}

}  // namespace
