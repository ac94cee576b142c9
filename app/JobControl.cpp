#include "app/JobControl.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include "app/JobQuestions.h"
#include "common/PathText.h"
#include "engine/UtilManager.h"
#include "engine/ProductPaths.h"
#include "engine/DriveMonitor.h"
#include "engine/JobMessages.h"
#include "platform/SafePath.h"
#include "platform/VolumeTable.h"
#include "server/TraInfoUploader.h"

namespace {

// The window's loop runs (paints, timers, clicks) until done is set by a
// worker of the job control's.
void RunLoopUntil(const std::atomic<bool>& done) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done.load()) loop.quit();
  });
  poll.start(20);
  if (!done.load()) loop.exec();
}

Q_LOGGING_CATEGORY(lcJob, "kv.job")

// The job's times, rates and percentages back to none.
void ClearProgress(ProductRecord& p) {
  p.m_tDownloadStart = 0;
  p.m_tCopyStart = 0;
  p.m_nDownloadLeft = 0;
  p.m_nCopyLeft = 0;
  p.m_dDownloadRate = 0.0;
  p.m_dCopyRate = 0.0;
  p.m_wDownloadPercent = 0;
  p.m_wStagePercent = 0;
}

// The shortfall as the not-enough-space popup writes it.
QString ShortfallText(std::uint64_t kb) {
  if (kb >= 1048576) return QString::asprintf("%.2f GBytes", double(kb) / 1024.0 / 1024.0);
  return QString::asprintf(" %d MBytes", int(kb / 1024));
}

// How a drive's folder and the data folder overlap, with links resolved;
// nothing when each lies apart from the other.
std::optional<DataFolderOverlap> FolderOverlap(const QString& driveFolder, const QString& dataFolder) {
  if (driveFolder.isEmpty() || dataFolder.isEmpty()) return std::nullopt;
  const bool dataInDrive = SafePath::IsUnder(driveFolder, dataFolder);
  const bool driveInData = SafePath::IsUnder(dataFolder, driveFolder);
  if (dataInDrive && driveInData) return DataFolderOverlap::kSame;
  if (dataInDrive) return DataFolderOverlap::kDriveHoldsData;
  if (driveInData) return DataFolderOverlap::kDataHoldsDrive;
  return std::nullopt;
}

// Whether a file can be made in the folder and removed again.
bool CanWriteIn(const QString& folder) {
  QTemporaryFile probe(PathText::WithSlash(folder) + QStringLiteral(".kv-write-XXXXXX"));
  probe.setAutoRemove(false);
  if (!probe.open()) return false;
  probe.close();
  return probe.remove();
}

}  // namespace

const char* JobResultName(JobResult result) {
  switch (result) {
    case JobResult::kNotStarted: return "not started";
    case JobResult::kCompleted: return "completed";
    case JobResult::kFailed: return "failed";
    case JobResult::kStopped: return "stopped";
    case JobResult::kTimedOut: return "timed out";
  }
  return "?";
}

JobControl::JobControl(JobControlConfig config, JobQuestions* questions)
    : m_config(std::move(config)), m_questions(questions) {
  m_config.dataPath = PathText::WithSlash(m_config.dataPath);
  if (!m_config.dataPath.isEmpty()) QDir().mkpath(m_config.dataPath);
  m_downloadManager.SetTimings(m_config.downloadTimings);
  // The download's own room check asks the job's volume table too.
  m_downloadManager.SetFreeSpaceQuery([this](const QString& folder, std::uint64_t* bytes) {
    return FreeBytes(folder, bytes);
  });
  m_downloadManager.m_web.SetExtraCaFile(m_config.servers.extraCaFile);
  m_downloadManager.m_strUpdateHost = m_config.servers.updateHost;
  m_downloadManager.m_strMemberHost = m_config.servers.memberServer;
  m_copyManager.SetTimings(m_config.copyTimings);
  // A file ready to copy ends the copy thread's wait between passes.
  m_downloadManager.SetFileReadyObserver([this] { m_copyManager.Wake(); });
  m_copyManager.SetVolumeTable(m_config.volumes);
  m_copyManager.m_web.SetExtraCaFile(m_config.servers.extraCaFile);
  m_copyManager.SetTelvHost(m_config.telvHost);
}

JobControl::~JobControl() {
  m_bUploadStop = true;
  if (m_uploadThread.joinable()) m_uploadThread.join();
  // Every thread is joined before the targets (their owner windows) go.
  m_downloadManager.Stop();
  m_downloadManager.StopUnzip();
  // A thread inside a system call is waited for here: it uses this object.
  if (!m_copyManager.Stop()) m_copyManager.WaitUntilEnded(std::numeric_limits<int>::max());
  m_target.reset();
  m_retired.clear();
  DestroyWindow();
}

// ---------------------------------------------------------------------------
// The job's product and drive

void JobControl::SetProduct(ProductRecord* product) {
  if (m_bJobRunning) return;
  m_pCurProduct = product;
}

void JobControl::SetDrive(const StorageDrive& drive) {
  if (m_bJobRunning) return;
  m_drive = drive;
  m_pCurDrive = true;
}

void JobControl::ClearDrive() {
  if (m_bJobRunning) return;
  m_pCurDrive = false;
  m_drive = StorageDrive{};
}

void JobControl::SetDataPath(const QString& path) {
  if (IsBusy()) return;
  m_config.dataPath = PathText::WithSlash(path);
}

QString JobControl::ProductFolder() const {
  if (m_pCurProduct == nullptr) return {};
  return PathText::WithSlash(ProductPaths::Folder(m_config.dataPath, m_pCurProduct->m_strProductCode));
}

bool JobControl::DriveSelected() const {
  if (!m_pCurDrive || m_pCurProduct == nullptr) return false;
  // A line-A product whose package starts its own installer is a download only.
  return !(m_pCurProduct->m_nType == kProductTypeFenni && m_pCurProduct->m_bAutoStartInstaller != 0);
}

int JobControl::UpdateStatus() const {
  const ProductRecord* p = m_pCurProduct;
  if (p == nullptr) return kUpdateNone;
  // Nothing is offered from a description that could not be read.
  if (!p->HasUsableDescription()) return kUpdateNone;
  if (!m_pCurDrive) {
    const int mode = p->m_nUpdateMode;
    return mode == kUpdateNone || mode == kUpdateOwnSelection ? kUpdateGrade : mode;
  }
  std::int64_t roomKb = p->m_bBackup != 0
                            ? std::int64_t(m_drive.m_nCardFolderKB) + std::int64_t(m_drive.m_nFreeKB)
                            : std::int64_t(m_drive.m_nTotalKB) - std::int64_t(m_drive.m_nBackupVoiceKB);
  roomKb = std::max<std::int64_t>(roomKb - 100, 0);
  const auto kb = [](std::uint64_t bytes) { return std::int64_t(bytes / 1024); };
  if (roomKb > kb(p->m_nFullSize)) return kUpdateFull;
  if (roomKb > kb(p->m_nGradeSize)) return kUpdateGrade;
  if ((p->m_nType == kProductTypeRolo || p->m_nType == kProductTypeFenni) && p->m_nGrade == 2) {
    return kUpdateOwnSelection;
  }
  if (roomKb > kb(p->m_nMinimalSize)) return kUpdateMinimal;
  return kUpdateNone;
}

bool JobControl::FreeBytes(const QString& folder, std::uint64_t* bytes) const {
  if (m_config.freeSpace) return m_config.freeSpace(folder, bytes);
  VolumeTable& volumes = m_config.volumes != nullptr ? *m_config.volumes : VolumeTable::Instance();
  DiskSpace space;
  if (!volumes.DiskFreeSpace(folder, &space)) return false;
  *bytes = space.freeToCaller;
  return true;
}

void JobControl::ReanalyzeDrive() {
  CDriveMonitor monitor(m_config.volumes);
  monitor.SetMarkerList(QString::fromLatin1(kMarkerFolderList));
  monitor.AnalyzeDrive(m_drive, m_drive.Letter(), m_pCurProduct != nullptr ? m_pCurProduct->m_nType.load() : 0xFF);
}

// ---------------------------------------------------------------------------
// The job's message target

// The engines' owner window for one job: hands each report to the job
// control's handlers while the job is current, and to the observer always.
class JobControl::JobTarget : public CMessageWindow {
 public:
  explicit JobTarget(JobControl* control) : m_control(control) {}
  void Retire() { m_retired = true; }

  LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
    const QVariant payload = MessagePayload();
    if (!m_retired) {
      // Shown also when this report ended the job (the pages close then).
      m_control->OnEngineReport(message, w, l, payload);
      m_control->m_questions->ShowReport(message, w, l);
    }
    if (m_control->m_observer) m_control->m_observer(message, w, l);
    return 0;
  }

 private:
  JobControl* m_control;
  bool m_retired = false;
};

bool JobControl::HandleReport(UINT message, WPARAM w, LPARAM l, const QVariant& payload) {
  m_bRunningMarked = false;
  if (!m_bJobRunning || m_bStopping) return false;
  OnEngineReport(message, w, l, payload);
  m_questions->ShowReport(message, w, l);
  if (m_observer) m_observer(message, w, l);
  return true;
}

void JobControl::NewTarget() {
  if (m_target) {
    // Whatever the last job still has on its way is dropped now.
    m_target->DestroyWindow();
    m_retired.push_back(std::move(m_target));
  }
  m_target = std::make_unique<JobTarget>(this);
}

void JobControl::BeginJob(ProductRecord& p) {
  NewTarget();
  m_bJobRunning = true;
  p.m_bJobActive = 1;
  p.m_nJobStage = kStageCalculate;
  ClearProgress(p);
  const auto lock = p.Lock();
  p.m_strMemberId = m_strUserId;
}

void JobControl::RetireTarget() {
  if (m_target) m_target->Retire();
}

HWND JobControl::TargetHandle() { return m_target ? m_target->GetSafeHwnd() : nullptr; }

// ---------------------------------------------------------------------------
// Start and stop

void JobControl::ResumeWatcher() {
  if (!m_bWatcherPaused) return;
  m_bWatcherPaused = false;
  m_questions->SetDriveScan(true);
}

// A start that was refused or not confirmed: the job back to idle, the
// progress step closed and the drive watcher scanning again.
void JobControl::Refuse(const QString& reason, bool closeProgress, bool refreshStorage) {
  m_outcome.result = JobResult::kNotStarted;
  m_outcome.startResult = 2;
  m_outcome.errorText = reason;
  if (m_pCurProduct != nullptr) {
    m_pCurProduct->m_bJobActive = 0;
    m_pCurProduct->m_nJobStage = kStageIdle;
  }
  RetireTarget();
  m_bJobRunning = false;
  m_bJobEnded = true;
  if (closeProgress) m_questions->CloseProgressStep(refreshStorage);
  ResumeWatcher();
}

// The engines did not start: everything they began is stopped, the job is
// idle again and the user has seen exactly one error (the engine's own
// report when it posted one). reason: the engine's words for why.
void JobControl::RollBackStart(const QString& engineReason) {
  const QString reason = engineReason.isEmpty() ? QStringLiteral("작업을 시작할 수 없습니다.") : engineReason;
  const bool reported = m_bJobEnded;  // the engine's error report has ended the job
  if (m_bJobRunning) {
    if (m_outcome.errorText.isEmpty()) m_outcome.errorText = reason;
    m_bJobEnded = true;
    m_outcome.result = JobResult::kFailed;
    Stop();
  }
  m_outcome.startResult = 2;
  if (!reported) {
    m_outcome.errorText = reason;
    m_questions->ShowStartFailed(reason);
    m_questions->CloseProgressStep(false);
  }
  ResumeWatcher();
}

bool JobControl::IsBusy() const {
  // While a stop waits, the engines belong to its worker.
  if (m_bStopping) return true;
  return m_bJobRunning || m_bUploading || m_bPuttingBack || m_copyManager.IsRunning() ||
         m_downloadManager.HasRunningThreads();
}

// Driving logs of a Rolo card, sent before the job touches the card. The
// upload runs on a worker while this waits in a local event loop, so the
// window stays live and Stop can cancel it. False when it was cancelled.
bool JobControl::UploadDrivingLogs() {
  ProductRecord& p = *m_pCurProduct;
  QString lineFolder;
  switch (p.m_nType) {
    case kProductTypeRolo: lineFolder = QStringLiteral("Vantor_Rolo"); break;
    case kProductTypeFenni: lineFolder = QStringLiteral("Fenni"); break;
    case 4: lineFolder = QStringLiteral("Vantor"); break;
    default: break;
  }
  QString code;
  {
    const auto lock = p.Lock();
    code = p.m_strProductCode;
  }
  const QString cardRoot = m_drive.m_strCardFolder;
  const QString productFolder = m_config.dataPath + code;
  const QString pcRoot =
      productFolder + u'/' + CUtilManager::GetLatestBackupFolder(productFolder) + u'/' + lineFolder;
  const int type = p.m_nType;

  DrivingLogUpload upload = m_config.uploadDrivingLogs;
  if (!upload) {
    upload = [](const QString& card, const QString& pc, int productType, const std::atomic<bool>* stop) {
      CTraInfoUploader uploader;
      uploader.Client().SetStopFlag(stop);
      uploader.Setup(card, pc, productType);
      return uploader.Run();
    };
  }
  m_bUploadStop = false;
  m_bUploading = true;
  std::atomic<bool> done{false};
  if (m_uploadThread.joinable()) m_uploadThread.join();
  m_uploadThread = std::thread([&done, upload, cardRoot, pcRoot, type, stop = &m_bUploadStop] {
    upload(cardRoot, pcRoot, type, stop);
    done = true;
  });
  RunLoopUntil(done);
  m_uploadThread.join();
  m_bUploading = false;
  return !m_bUploadStop.load();
}

// What the start works out on its way through its steps.
struct JobControl::StartPlan {
  ProductRecord* product = nullptr;
  int resume = 0;
  bool askUser = false;
  bool drive = false;
  QString productCode;
  int backupKind = kBackupNone;
  int copyMode = kCopyOverwrite;
  int restoreKind = kBackupNone;
  QString folder;                  // the product's download folder
  std::uint64_t freeBytes = 0;     // free on the PC
  std::uint64_t installedKb = 0;   // the package as it lies on the card
  std::uint64_t roomKb = 0;        // free on the PC less the backup
};

std::variant<JobControl::StartRefusal, JobControl::StartPlan> JobControl::PlanStart(int resume) {
  // Start's steps, in the order they run: each may refuse the start (after
  // its popup); the first refusal ends it. The steps that only prepare (the
  // watcher paused, the job begun, the engines set up) keep their place.
  struct StartStepRow {
    const char* what;
    StartStep step;
  };
  static const StartStepRow kStartSteps[] = {
      {"the product's description is usable", &JobControl::CheckDescription},
      {"the drive and the download folder lie apart", &JobControl::CheckDriveOverlap},
      {"the download location is confirmed (no drive)", &JobControl::CheckDownloadLocation},
      {"the update is allowed", &JobControl::CheckUpdateAllowed},
      {"the notice is confirmed", &JobControl::CheckNotice},
      {"the driving logs are uploaded", &JobControl::CheckDrivingLogs},
      {"the job begins with its settings", &JobControl::BeginPlannedJob},
      {"the download folder exists", &JobControl::CheckDataFolderExists},
      {"the download folder can be written", &JobControl::CheckDataFolderWritable},
      {"the card holds the smallest update", &JobControl::CheckSmallestSetFits},
      {"the PC has room", &JobControl::CheckRoomOnPc},
      {"the card has room", &JobControl::CheckRoomOnCard},
      {"the engines are set up", &JobControl::SetUpEngines},
      {"a large backup is confirmed", &JobControl::CheckLargeBackup},
      {"backups of an unknown card are asked about", &JobControl::AskAboutStrayBackups},
  };
  StartPlan plan;
  plan.product = m_pCurProduct;
  plan.resume = resume;
  plan.askUser = resume == 0;
  plan.drive = DriveSelected();
  for (const StartStepRow& row : kStartSteps) {
    if (std::optional<StartRefusal> refusal = (this->*row.step)(plan)) {
      qCDebug(lcJob) << "start refused at:" << row.what;
      return *std::move(refusal);
    }
  }
  return plan;
}

bool JobControl::ResetForStart() {
  m_bRunningMarked = false;
  m_bDownloadErrorPopup = true;
  // Nothing to start, or a job is still on: nothing changes.
  if (m_pCurProduct == nullptr || IsBusy()) return false;
  m_outcome = JobOutcome{};
  m_bJobEnded = false;
  m_bFinishing = false;
  m_strCurFile.clear();
  return true;
}

int JobControl::Start(int resume) {
  if (!ResetForStart()) return 0;
  std::variant<StartRefusal, StartPlan> planned = PlanStart(resume);
  if (const StartRefusal* refusal = std::get_if<StartRefusal>(&planned)) {
    if (refusal->rollBack)
      RollBackStart(refusal->reason);
    else
      Refuse(refusal->reason, refusal->closeProgress, refusal->refreshStorage);
    return 2;
  }
  return Launch(std::get<StartPlan>(planned));
}

// A product whose description could not be read (or makes no sense) has no
// package: the job does not start and the card is not touched.
std::optional<JobControl::StartRefusal> JobControl::CheckDescription(StartPlan& plan) {
  QString unusable;
  if (!plan.product->HasUsableDescription(&unusable)) return StartRefusal{unusable};
  return std::nullopt;
}

// A drive whose folder is, holds or lies in the data folder would take the
// downloads and the backups with it when it is cleared: refused before
// anything else is asked or counted.
std::optional<JobControl::StartRefusal> JobControl::CheckDriveOverlap(StartPlan& plan) {
  if (!plan.drive) return std::nullopt;
  for (const QString& driveFolder : {m_drive.m_strRootPath, m_drive.m_strCardFolder}) {
    const std::optional<DataFolderOverlap> how = FolderOverlap(driveFolder, m_config.dataPath);
    if (!how) continue;
    static const char* const kHow[] = {"is", "holds", "lies in"};
    const QChar letter = m_drive.Letter();
    m_questions->ShowDriveOverlapsDataFolder(letter, m_config.dataPath, *how);
    return StartRefusal{QStringLiteral("the folder of the drive %1 %2 the download folder: ")
                            .arg(letter)
                            .arg(QLatin1String(kHow[int(*how)])) +
                        m_config.dataPath};
  }
  return std::nullopt;
}

// Without a drive the job goes into the download folder: the user confirms
// its place first. Past this, no drive letter comes or goes while the job
// is set up.
std::optional<JobControl::StartRefusal> JobControl::CheckDownloadLocation(StartPlan& plan) {
  if (!m_pCurDrive && m_nProgressPhase == 0 && plan.askUser && !m_questions->ConfirmDownloadLocation())
    return StartRefusal{QStringLiteral("the download location was not confirmed"), true, true};
  m_questions->SetDriveScan(false);
  m_bWatcherPaused = true;
  return std::nullopt;
}

std::optional<JobControl::StartRefusal> JobControl::CheckUpdateAllowed(StartPlan& plan) {
  ProductRecord& p = *plan.product;
  if (p.m_bUpdateAllowed != 0) return std::nullopt;
  QString deny;
  {
    const auto lock = p.Lock();
    deny = p.m_strDenyMessage;
  }
  m_questions->CloseProgressStep(false);
  m_questions->ShowUpdateDenied(deny);
  return StartRefusal{deny, false};
}

std::optional<JobControl::StartRefusal> JobControl::CheckNotice(StartPlan& plan) {
  QString notifyUrl;
  {
    const auto lock = plan.product->Lock();
    notifyUrl = plan.product->m_strNotifyUrl;
  }
  if (!notifyUrl.isEmpty() && !m_questions->ConfirmNotice(notifyUrl))
    return StartRefusal{QStringLiteral("the notice was not confirmed")};
  return std::nullopt;
}

// The card's driving logs, only with the member's consent and only once the
// job is allowed and confirmed.
std::optional<JobControl::StartRefusal> JobControl::CheckDrivingLogs(StartPlan& plan) {
  if (plan.drive && m_nTraffic == 1 && plan.product->m_nType == kProductTypeRolo && !UploadDrivingLogs())
    return StartRefusal{QStringLiteral("stopped during the driving-log upload")};
  return std::nullopt;
}

// The three job settings (a resumed job of the same product keeps those it
// started with), the job begun, and the camera-only question.
std::optional<JobControl::StartRefusal> JobControl::BeginPlannedJob(StartPlan& plan) {
  ProductRecord& p = *plan.product;
  const bool drive = plan.drive;
  {
    const auto lock = p.Lock();
    plan.productCode = p.m_strProductCode;
  }
  const bool prepare = drive && p.m_nUpdateMode != kUpdateSafetyData && p.m_bFormat != 0;
  plan.backupKind = prepare && p.m_bBackup != 0 ? kBackupWithoutLine : kBackupNone;
  plan.copyMode = prepare ? kCopyFormat : kCopyOverwrite;
  plan.restoreKind = plan.backupKind;
  const bool keepSettings = plan.resume != 0 && drive && m_settings.productCode == plan.productCode;
  if (keepSettings) {
    plan.backupKind = m_settings.backupKind;
    plan.copyMode = m_settings.copyMode;
    plan.restoreKind = m_settings.restoreKind;
  }

  BeginJob(p);
  plan.folder = ProductFolder();
  if (drive) CUtilManager::ReadCardVerFile(m_nCardCurrentBytes, &p, &m_drive);
  // Only the camera files differ: the user may skip the format.
  if (drive && p.m_bFormat != 0 && CUtilManager::CheckCardCameraFiles(&p, &m_drive) == 1 &&
      m_questions->AskCameraOnly()) {
    p.m_bFormat = 0;
    p.m_bBackup = 0;
    plan.backupKind = kBackupNone;
    plan.copyMode = kCopyOverwrite;
    plan.restoreKind = kBackupNone;
    CUtilManager::LoadPcVerFile(&p, plan.folder);
    std::uint64_t current = 0;
    CUtilManager::CheckCardVerFile(current, &p, &m_drive);
  }
  return std::nullopt;
}

std::optional<JobControl::StartRefusal> JobControl::CheckDataFolderExists(StartPlan&) {
  if (QFileInfo(m_config.dataPath).isDir()) return std::nullopt;
  m_questions->ShowDataFolderMissing(m_config.dataPath);
  return StartRefusal{QStringLiteral("the download folder does not exist: ") + m_config.dataPath};
}

// A folder nothing can be written into is no download folder, however much
// room its disk has (or however its free-space query fails).
std::optional<JobControl::StartRefusal> JobControl::CheckDataFolderWritable(StartPlan&) {
  if (CanWriteIn(m_config.dataPath)) return std::nullopt;
  m_questions->ShowDataFolderNotWritable(m_config.dataPath);
  return StartRefusal{QStringLiteral("the download folder cannot be written: ") + m_config.dataPath};
}

// Free space on the PC (a query that fails is tried again a few times), the
// version files and the plan. Not even the smallest set fits the card: no
// map would reach it, yet the card would be cleared and the job end as a
// success. It does not start.
std::optional<JobControl::StartRefusal> JobControl::CheckSmallestSetFits(StartPlan& plan) {
  ProductRecord& p = *plan.product;
  const bool drive = plan.drive;
  for (int tries = std::max(m_config.freeSpaceTries, 1); tries > 0; --tries) {
    if (FreeBytes(m_config.dataPath, &plan.freeBytes)) break;
    plan.freeBytes = 0;
    if (tries > 1) QThread::msleep(250);
  }
  CUtilManager::LoadPcVerFile(&p, plan.folder);
  if (drive) CUtilManager::ReadCardVerFile(m_nCardCurrentBytes, &p, &m_drive);
  if (m_downloadManager.m_bPauseUnzip == 0) {
    CUtilManager updatePlan;
    CUtilManager::BuildUpdatePlan(&updatePlan, plan.folder, &p);
  }

  // Less than the whole package because the card has no room for it.
  const int mode = p.m_nUpdateMode;
  m_outcome.reducedUpdate = drive && (mode == kUpdateMinimal || mode == kUpdateGrade) && UpdateStatus() != kUpdateFull;
  if (!(drive && mode == kUpdateNone)) return std::nullopt;
  const std::uint64_t cardKb = p.m_bFormat != 0 ? m_drive.m_nTotalKB : m_drive.m_nFreeKB;
  const double freeGb = double(cardKb) / 1024.0 / 1024.0;
  const double neededGb = double(p.m_nMinimalSize / 1024 / 1024) / 1024.0;
  const QChar letter = m_drive.Letter();
  m_questions->ShowCardTooSmall(letter, freeGb, neededGb);
  return StartRefusal{QString::asprintf("the drive %c cannot hold even the smallest update (%.2fGB free, %.2fGB needed)",
                                        char(letter.unicode()), freeGb, neededGb)};
}

// Room on the PC: the package, a working margin and the backup.
std::optional<JobControl::StartRefusal> JobControl::CheckRoomOnPc(StartPlan& plan) {
  ProductRecord& p = *plan.product;
  plan.installedKb = p.m_nCopyTotal / 1024;
  m_nCopyTotalMb = plan.installedKb / 1024;
  std::int64_t backupKb = 0;
  if (plan.drive && plan.backupKind == kBackupWithoutLine) {
    backupKb = std::int64_t(m_drive.m_nBackupVoiceKB) - std::int64_t(m_drive.m_nCardFolderKB) -
               std::int64_t(m_drive.m_nFreeKB) + std::int64_t(m_drive.m_nTotalKB);
    backupKb = std::max<std::int64_t>(backupKb, 0);
  }
  const std::uint64_t freeBytes = plan.freeBytes;
  plan.roomKb = 0;
  if (freeBytes > std::uint64_t(backupKb) * 1024) plan.roomKb = (freeBytes - std::uint64_t(backupKb) * 1024) / 1024;
  const std::uint64_t neededKb =
      p.m_nUpdateMode == kUpdateSafetyData ? plan.installedKb * 5 : plan.installedKb + 2048000;
  if (plan.roomKb > neededKb) return std::nullopt;
  const std::uint64_t shortfall =
      plan.roomKb > 0 ? neededKb - plan.roomKb
                      : neededKb - freeBytes / 1024 + (p.m_bBackup != 0 ? std::uint64_t(backupKb) : 0);
  const QString text = ShortfallText(shortfall);
  m_questions->ShowNotEnoughSpace(text);
  return StartRefusal{QStringLiteral("not enough space on the PC:") + text, true, true};
}

// Room on the card, asked only of a start the user made.
std::optional<JobControl::StartRefusal> JobControl::CheckRoomOnCard(StartPlan& plan) {
  if (!plan.askUser) return std::nullopt;
  ProductRecord& p = *plan.product;
  std::uint64_t cardKb = plan.roomKb;
  if (plan.drive) {
    ReanalyzeDrive();
    cardKb = p.m_bFormat != 0 ? m_drive.m_nTotalKB : m_drive.m_nFreeKB;
  }
  const bool sameComplete = plan.copyMode == kCopyOverwrite && p.m_nMapVersion == m_drive.m_nMapVersion &&
                            plan.productCode == m_drive.m_strProductName && m_drive.m_nComplete == 1;
  if (cardKb > plan.installedKb || sameComplete) return std::nullopt;
  const QChar letter = m_drive.Letter();
  const double freeGb = double(cardKb) / 1024.0 / 1024.0;
  const double neededGb = double(p.m_nCopyTotal / 1024 / 1024) / 1024.0;
  m_questions->ShowCardTooSmall(letter, freeGb, neededGb);
  return StartRefusal{QString::asprintf("the drive %c is too small (%.2fGB free, %.2fGB needed)",
                                        char(letter.unicode()), freeGb, neededGb)};
}

std::optional<JobControl::StartRefusal> JobControl::SetUpEngines(StartPlan& plan) {
  const HWND owner = TargetHandle();
  m_downloadManager.Init(plan.product, owner, plan.folder, QStringLiteral("ZipModule.exe"));
  if (!m_copyManager.Init(owner, m_config.dataPath, plan.product, plan.drive ? &m_drive : nullptr))
    return StartRefusal{m_copyManager.StartFailure(), true, false, true};
  return std::nullopt;
}

// A backup of 2 GB or more: without the user's OK the job does not start
// (the card is never cleared without the backup the user was asked about).
std::optional<JobControl::StartRefusal> JobControl::CheckLargeBackup(StartPlan& plan) {
  if (plan.product->m_bBackup == 0 || plan.backupKind == kBackupNone) return std::nullopt;
  const double backupGb = double(m_copyManager.ChkBackupSize(plan.backupKind)) / 1024.0 / 1024.0;
  if (backupGb >= 2.0 && !m_questions->ConfirmLargeBackup(backupGb))
    return StartRefusal{QStringLiteral("the large backup was not confirmed")};
  return std::nullopt;
}

// A backup at risk whose card was formatted and never seen again goes onto
// the card at hand only when the owner says so; a "no" keeps it for its own
// card and the job goes on. Asked only of a start the user made.
std::optional<JobControl::StartRefusal> JobControl::AskAboutStrayBackups(StartPlan& plan) {
  if (!plan.drive || !plan.askUser) return std::nullopt;
  for (const CopyManager::StrayBackup& stray : m_copyManager.StrayBackups()) {
    if (m_questions->ConfirmStrayBackup(stray.time, m_drive.Letter())) m_copyManager.AllowStrayBackup(stray.stamp);
  }
  return std::nullopt;
}

// The job that passed every step: its settings kept, the download started
// and, with a drive, the copy side.
int JobControl::Launch(StartPlan& plan) {
  m_settings = JobSettings{plan.productCode, plan.backupKind, plan.copyMode, plan.restoreKind};
  plan.product->m_bCopyStarted = 0;
  const int started = m_downloadManager.Start();
  m_outcome.startResult = 1;
  if (started == 0) {
    // The manager posts its reason (too little room) before it returns: it
    // is handled now, so that the user sees that one error.
    QCoreApplication::sendPostedEvents();
    RollBackStart(m_downloadManager.StartFailure());
    return 2;
  }
  if (plan.drive) StartCopyJob(plan.backupKind, plan.copyMode, plan.restoreKind, plan.resume);
  if (m_bJobEnded && m_outcome.startResult == 2) return 2;
  return 1;
}

int JobControl::StartDownloadOnly() {
  if (!ResetForStart()) return 0;
  ProductRecord& p = *m_pCurProduct;
  QString unusable;
  if (!p.HasUsableDescription(&unusable)) {
    Refuse(unusable, false);
    return 2;
  }
  if (DriveSelected()) {
    Refuse(QStringLiteral("a drive is chosen"), false);
    return 2;
  }
  const QString folder = ProductFolder();
  if (!CUtilManager::CreateFolderPath(folder)) {
    Refuse(QStringLiteral("the download folder cannot be made: ") + folder, false);
    return 2;
  }
  BeginJob(p);
  CUtilManager::LoadPcVerFile(&p, folder);
  if (m_downloadManager.m_bPauseUnzip == 0) {
    CUtilManager plan;
    CUtilManager::BuildUpdatePlan(&plan, folder, &p);
  }
  const HWND owner = TargetHandle();
  if (!m_downloadManager.Init(&p, owner, folder, QStringLiteral("ZipModule.exe"))) {
    m_bJobEnded = true;
    m_outcome.result = JobResult::kFailed;
    m_outcome.errorText = QStringLiteral("the download of the last job has not ended");
    Stop();
    m_outcome.startResult = 2;
    return 2;
  }
  p.m_bCopyStarted = 0;
  m_outcome.startResult = 1;
  if (m_downloadManager.Start() == 0) {
    // The manager's own reason (too little room) is handled now.
    QCoreApplication::sendPostedEvents();
    if (m_bJobRunning) {
      m_bJobEnded = true;
      m_outcome.result = JobResult::kFailed;
      if (m_outcome.errorText.isEmpty()) m_outcome.errorText = m_downloadManager.StartFailure();
      Stop();
    }
    m_outcome.startResult = 2;
    return 2;
  }
  return 1;
}

// The copy side of a job with a drive: the preparation (driving-log backup,
// backup, clearing, restore) and the copy thread, which waits on the
// preparation's go-ahead, for every product type.
int JobControl::StartCopyJob(int backupKind, int copyMode, int restoreKind, int resume) {
  m_bRunningMarked = false;
  CopyJobSettings settings;
  settings.backupKind = backupKind;
  settings.restoreKind = restoreKind;
  settings.copyMode = copyMode;
  settings.askMode = resume;
  m_pCurProduct->m_wStagePercent = 0;
  const int copy = m_copyManager.Start(QStringLiteral("Vantor_Rolo/"), QStringLiteral("BackUp/"), settings);
  if (copy != 1) RollBackStart(m_copyManager.StartFailure());
  return 0;
}

int JobControl::Stop() {
  m_bRunningMarked = false;
  if (m_pCurProduct == nullptr) return 0;
  if (m_bUploading) {
    // Start is waiting for the driving-log upload: it ends the start.
    m_bUploadStop = true;
    return 1;
  }
  if (!m_bJobRunning) return 0;
  if (m_bStopping) {
    // A stop already waits for the engines (asked again from a message its
    // wait let through): this one waits for the same end, so that the job
    // has stopped when either returns. When the program's loop is told to
    // end the local loop returns early; the engines' bounded stop is then
    // waited for here.
    RunLoopUntil(m_bEnginesStopped);
    while (!m_bEnginesStopped.load()) QThread::msleep(kStopPollMs);
    EndStop();
    return 1;
  }
  m_downloadManager.m_bCancelFlag = true;
  m_downloadManager.m_web.SetStopFlag(true);
  KillTimer(kTimerCopyRetry);
  KillTimer(kTimerFinish);
  m_bFinishing = false;
  // Reports on their way from here on are dropped.
  RetireTarget();
  if (!WaitForEngines(m_bEnding)) qCInfo(lcJob) << "the card preparation ends in the background";
  EndStop();
  return 1;
}

void JobControl::EndStop() {
  // A stop asked again during the wait may have done it already.
  if (!m_bJobRunning) return;
  ProductRecord& p = *m_pCurProduct;
  m_bJobRunning = false;
  p.m_bJobActive = 0;
  p.m_nJobStage = kStageIdle;
  ClearProgress(p);
  // The user's format and backup choices stay for the next start: a resumed
  // job must still put back what its backup took off the card.
  CUtilManager::LoadPcVerFile(&p, ProductFolder());
  if (m_pCurDrive) {
    CUtilManager::ReadCardVerFile(m_nCardCurrentBytes, &p, &m_drive);
    ReanalyzeDrive();
  }
  if (!m_bJobEnded) {
    m_bJobEnded = true;
    m_outcome.result = JobResult::kStopped;
  }
}

// The engines end on a worker while this thread's loop goes on (it paints
// and takes its timers; user input waits until the end): a file being
// written by the extraction is finished first (within its bound), then the
// download and copy sides stop. False when a card format still under way
// ends in the background (it writes nothing more to the card; the next
// start waits for it).
// At the program's end (inPlace) no loop runs any more: the same steps run
// on this thread.
bool JobControl::WaitForEngines(bool inPlace) {
  const auto stopEngines = [this, waitMs = m_config.stopExtractionWaitMs](std::atomic<int>&) {
    const QDeadlineTimer deadline(waitMs);
    while (m_downloadManager.m_bExtracting.load() && !deadline.hasExpired()) QThread::msleep(kStopPollMs);
    m_downloadManager.Stop();
    m_downloadManager.StopUnzip();
    const bool copyEnded = m_copyManager.Stop();
    m_bEnginesStopped = true;
    return copyEnded;
  };
  if (inPlace) {
    std::atomic<int> never{0};
    return stopEngines(never);
  }
  m_bStopping = true;
  m_bEnginesStopped = false;
  TaskLoop loop;
  WindowTask<bool> engines(stopEngines, loop.Target(), TaskLoop::kDoneMessage);
  loop.Run();
  const std::optional<bool> copyEnded = engines.Take();
  m_bStopping = false;
  return copyEnded.value_or(true);
}

int JobControl::StopForEnd() {
  m_bEnding = true;
  return Stop();
}

void JobControl::CaptureFiles() {
  m_outcome.files.clear();
  if (m_pCurProduct == nullptr) return;
  ProductRecord& p = *m_pCurProduct;
  const auto lock = p.Lock();
  const QString folder = ProductFolder();
  for (const PackageFile& entry : p.m_listFile) {
    JobFileOutcome f;
    f.folder = entry.m_strFolder;
    f.name = entry.m_strFileName;
    f.state = entry.State();
    f.pcPath = CUtilManager::GetPcFilePath(&p, folder, entry);
    if (DriveSelected()) f.cardPath = CUtilManager::GetCardFilePath(&p, &m_drive, entry);
    m_outcome.files.append(f);
  }
}

void JobControl::EndJob() {
  m_bRunningMarked = false;
  EndJobAs(JobResult::kCompleted);
}

void JobControl::EndJobAs(JobResult result) {
  if (m_bJobEnded) return;
  m_bJobEnded = true;
  m_outcome.result = result;
  if (m_pCurProduct != nullptr) {
    m_outcome.stage = m_pCurProduct->m_nJobStage;
    if (result == JobResult::kCompleted) {
      m_pCurProduct->m_nJobStage = kStageIdle;
      m_pCurProduct->m_wStagePercent = 100;
      m_pCurProduct->m_nCopyLeft = 0;
    }
  }
  CaptureFiles();
  Stop();
  if (result == JobResult::kFailed) PutBackOwnerData();
  if (result == JobResult::kCompleted) {
    if (m_questions->HoldsJobPopups()) {
      m_bFinishHeld = true;
    } else {
      m_questions->ShowFinished();
    }
  }
  m_questions->JobEnded();
}

QString OwnerDataKeptText(const QString& folder) {
  return QStringLiteral("고객님의 데이터는 '%1' 폴더에 보관되어 있습니다.").arg(folder);
}

bool JobControl::PutBackOwnerData() {
  if (m_bJobRunning || m_bPuttingBack) return false;
  // Nothing was taken off the card by the last job: nothing to wait for.
  if (!m_copyManager.OwnerDataAtRisk() && !m_copyManager.IsRunning()) {
    m_outcome.ownerDataFolder.clear();
    return true;
  }
  m_bPuttingBack = true;
  std::atomic<bool> done{false};
  CopyResult result = CopyResult::kFailed;
  std::thread worker([this, &done, &result] {
    // A preparation still ending after the stop (a format under way) goes
    // first: the card is only written by one of them at a time.
    m_copyManager.WaitUntilEnded(std::numeric_limits<int>::max());
    result = m_copyManager.PutBackOwnerData();
    done = true;
  });
  RunLoopUntil(done);
  worker.join();
  m_bPuttingBack = false;
  const bool back = result == CopyResult::kDone;
  m_outcome.ownerDataFolder = back ? QString() : m_copyManager.OwnerBackupFolder();
  if (!back && m_outcome.ownerDataFolder.isEmpty()) m_outcome.ownerDataFolder = ProductFolder();
  if (!back) qCWarning(lcJob) << "the owner's data could not be put back; it is kept in" << m_outcome.ownerDataFolder;
  if (m_pCurDrive) ReanalyzeDrive();
  return back;
}

void JobControl::ReleaseHeldPopups() {
  const QList<JobErrorReport> held = std::exchange(m_heldErrors, {});
  for (const JobErrorReport& error : held) OnJobError(error);
  if (std::exchange(m_bFinishHeld, false)) m_questions->ShowFinished();
}

void JobControl::GiveUp() {
  if (m_bJobEnded) return;
  m_outcome.stage = m_pCurProduct != nullptr ? m_pCurProduct->m_nJobStage.load() : 0;
  CaptureFiles();
  m_bJobEnded = true;
  m_outcome.result = JobResult::kTimedOut;
  Stop();
  m_questions->JobEnded();
}

// The job is complete (the card, or without a card the download). The
// download side posts WM_DOWNLOAD_COMPLETE before the end of its pass, which
// sends the download report to the server: stopping it at once would lose the
// report, so the job ends once its threads are done, or after finishWaitMs at
// the latest.
void JobControl::FinishJob(bool first) {
  if (first) {
    m_bFinishing = true;
    m_finishDeadline.setRemainingTime(m_config.finishWaitMs);
  }
  if (!m_bJobRunning || !m_bFinishing) {
    KillTimer(kTimerFinish);
    return;
  }
  if (m_downloadManager.HasRunningThreads() && !m_finishDeadline.hasExpired()) {
    SetTimer(kTimerFinish, kFinishPollMs);
    return;
  }
  KillTimer(kTimerFinish);
  EndJob();
}

LRESULT JobControl::WindowProc(UINT message, WPARAM w, LPARAM) {
  if (message != WM_TIMER) return 0;
  if (w == kTimerCopyRetry) {
    KillTimer(kTimerCopyRetry);
    m_copyManager.ClearErrorPending();
  } else if (w == kTimerFinish) {
    FinishJob(false);
  }
  return 0;
}
