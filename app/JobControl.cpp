// The job control's core: the job's product and drive, the update status,
// the engines' message target, the driving-log upload, the stop, the end of a
// job and the put-back of the owner's data. All run on the owner thread; the
// upload, the stop's wait and the put-back run their work on a worker while
// the owner's loop goes on.
#include "app/JobControl.h"

#include <QDir>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "app/JobQuestions.h"
#include "common/PathText.h"
#include "engine/UtilManager.h"
#include "engine/ProductPaths.h"
#include "engine/DriveMonitor.h"
#include "engine/JobMessages.h"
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
