#pragma once
// JobControl: the main frame's control of one update job, without windows.
//
// It holds the job's product and target drive (the frame's current product
// and drive), works out the update status and the three job settings, checks
// the room on the PC and on the card, starts CDownloadManager and CopyManager
// side by side (Start), stops them (Stop), ends a finished job (EndJob), and
// turns every engine report into the product's job fields: stages, percents,
// rates and remaining times. Where the user would be asked, it asks its
// JobQuestions (the frame's popups, or a script).
//
// Threads: make it, and call everything, on one thread with a Qt event loop
// (the owner thread; a QCoreApplication must exist). The engines' threads
// report only through window messages: each job gets a message target of its
// own, handed to the engines as their owner window. When the job ends (Stop,
// EndJob) the target is retired: reports still on their way reach only the
// report observer, never a handler, and when the next job starts the old
// target is destroyed, so a late report of one job never moves the next.
#include <QDeadlineTimer>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "app/EngineReports.h"
#include "engine/CopyManager.h"
#include "engine/DownloadManager.h"
#include "model/ProductRecord.h"
#include "model/StorageDrive.h"
#include "platform/MessageWindow.h"
#include "platform/WindowTask.h"
#include "server/ServerSettings.h"

class JobQuestions;
class VolumeTable;

// Sends the driving logs of a card to the traffic-information service:
// (card folder, the same line folder in the latest backup on the PC,
// product type, stop flag) -> the uploader's result. Runs on a worker
// thread of its own; it ends early once the stop flag rises.
using DrivingLogUpload =
    std::function<int(const QString& cardRoot, const QString& pcRoot, int productType, const std::atomic<bool>* stop)>;

struct JobControlConfig {
  ServerSettings servers;       // member server, update host, extra CA file
  QString telvHost;             // vehicle-log service (host setting); empty: the profile's
  QString dataPath;             // the data folder; the product folders lie below it
  VolumeTable* volumes = nullptr;  // drives; null: the system's volume table
  DownloadTimings downloadTimings;
  CopyTimings copyTimings;
  // Free bytes on the disk holding a folder; empty: the volume table's.
  CDownloadManager::FreeSpaceQuery freeSpace;
  // How long a stop waits for an extraction to finish writing its file.
  int stopExtractionWaitMs = 60000;
  // How long a complete job waits for the download side to end its pass
  // (the download report) before it is stopped.
  int finishWaitMs = 30000;
  // The driving-log upload before a job of the Rolo line; empty: a
  // CTraInfoUploader with its own host setting.
  DrivingLogUpload uploadDrivingLogs;
  // Calls of the free-space query, 250 ms apart, before it counts as 0.
  int freeSpaceTries = 6;
  // Milliseconds on a monotonic clock, for the progress reports' once-a-
  // second gate and their rates; empty: the system's monotonic clock.
  std::function<std::int64_t()> monotonicMs;
};

// How a job ended.
enum class JobResult {
  kNotStarted,  // Start refused it (see JobOutcome::errorText)
  kCompleted,   // WM_COPY_COMPLETE (with a drive) or WM_DOWNLOAD_COMPLETE (without)
  kFailed,      // WM_JOB_ERROR, or a copy error the user ended
  kStopped,     // Stop() while it ran
  kTimedOut,    // the caller gave up waiting (GiveUp); the job was stopped
};

const char* JobResultName(JobResult result);

struct JobFileOutcome {
  QString folder;
  QString name;
  std::int32_t state = 0;   // PackageFileState when the job ended
  QString pcPath;           // where the extracted file lies on the PC
  QString cardPath;         // where it goes on the card (empty without a drive)
};

struct JobOutcome {
  JobResult result = JobResult::kNotStarted;
  int startResult = 0;      // what Start returned
  int errorCode = 0;        // the first WM_JOB_ERROR code of the job; 0 none
  int errorDetail = 0;      // its detail (code 301)
  QString errorText;        // the file text of 401 to 403, the cause of 103, 201 and 3, or why the job did not start
  int stage = 0;            // JobStage when the job ended
  // The card's room allowed only part of the package (the minimal or the
  // grade set): a success that did not install everything. The finish popup
  // says so.
  bool reducedUpdate = false;
  // The job ended for good after the card was cleared or formatted and the
  // owner's data could not be put back: the folder on the PC that keeps it.
  QString ownerDataFolder;
  QList<JobFileOutcome> files;
};

// The line that tells the owner where the data taken off the card is kept
// when it could not be put back.
QString OwnerDataKeptText(const QString& folder);

class JobControl : public CMessageWindow {
 public:
  // questions must outlive the job control.
  JobControl(JobControlConfig config, JobQuestions* questions);
  ~JobControl() override;

  // ---- The job's product and drive ----
  // Not while a job runs (then ignored).
  void SetProduct(ProductRecord* product);
  ProductRecord* CurrentProduct() const { return m_pCurProduct; }
  void SetDrive(const StorageDrive& drive);
  void ClearDrive();
  const StorageDrive* CurrentDrive() const { return m_pCurDrive ? &m_drive : nullptr; }
  // The member whose job this is (written into the product at Start).
  void SetUserId(const QString& id) { m_strUserId = id; }
  // The member's traffic consent: -1 not yet known, 0 no, 1 yes. Driving
  // logs leave the card only with 1.
  void SetTrafficConsent(int consent) { m_nTraffic = consent; }
  const QString& DataPath() const { return m_config.dataPath; }
  // The data folder (the frame's, which the user may move). Not while a job
  // runs (then ignored).
  void SetDataPath(const QString& path);
  VolumeTable* Volumes() const { return m_config.volumes; }
  // The data path + the product code + "/"; empty without a product.
  QString ProductFolder() const;
  // A drive is chosen and the job copies to it (a line-A product whose
  // package starts its own installer is a download only).
  bool DriveSelected() const;
  // The UpdateMode the chosen drive has room for (kUpdateNone ... kUpdateFull).
  int UpdateStatus() const;

  // ---- The job ----
  // 1 started; 2 refused or not confirmed (Outcome().errorText says why);
  // 0 no product or a job already runs. resume 1 continues a paused job.
  int Start(int resume = 0);
  // The copy side of a job with a drive (Start calls it): the copy manager
  // gets the job's settings and starts its preparation and copy threads.
  // Always 0; a copy that cannot start rolls the job back.
  int StartCopyJob(int backupKind, int copyMode, int restoreKind, int resume);
  // A download of the current product into ProductFolder() without a drive
  // and without any question (the service menu's bulk download): the
  // description check, the PC version file and the plan, then the download
  // manager. It ends as a job without a drive does (JobQuestions::JobEnded).
  // As Start: 1 started, 2 refused (Outcome().errorText says why), 0 no
  // product or a job busy.
  int StartDownloadOnly();
  // Stops every engine; 1 when a job was running (or its driving-log
  // upload, which then ends the start). Returns once the engines have
  // stopped, within their short stop bounds; they end on a worker while
  // this thread's event loop goes on (reports meanwhile are dropped). A
  // Stop asked again from that loop waits for the same end: whichever
  // returns first, the job has stopped.
  int Stop();
  // Stop at the program's end, when no event loop runs any more: the
  // engines are waited for on this thread. Every later Stop does the same.
  int StopForEnd();
  // The job is complete: the product's stage back to idle at 100 %, the
  // engines stopped, the finish step shown.
  void EndJob();
  // The caller stops waiting: the job is stopped and counts as timed out.
  void GiveUp();
  // A job that ends for good (cancelled after a pause, ended by an error or
  // a close; not a pause) puts back the owner's data its preparation took
  // off the card (CopyManager::PutBackOwnerData). The restore runs on a
  // worker while this pumps the caller's event loop. True when nothing was
  // at risk or everything is back; else Outcome().ownerDataFolder names
  // where the data is kept. Nothing while a job runs.
  bool PutBackOwnerData();
  // The question that held the job's popups (JobQuestions::HoldsJobPopups)
  // is answered: the held error popups and the finish step are shown now.
  void ReleaseHeldPopups();
  bool IsRunning() const { return m_bJobRunning; }
  // The windows' running flag (the frame's m_bJobRunning): true while a job
  // runs, or once a window has marked a job as running (a page shown as a
  // job's) until the job control next starts, stops or ends a job or
  // handles a report. Marking changes no engine.
  bool RunningShown() const { return m_bJobRunning || m_bRunningMarked; }
  void MarkRunning(bool running) { m_bRunningMarked = running; }
  // A job is being set up (Start waits for the driving-log upload), runs,
  // or its engine threads have not ended since it was stopped: no new job
  // may start.
  bool IsBusy() const;
  // A stop or a put-back waits for the engines while this thread's loop
  // goes on: what would act on the job meanwhile (a close, a drive
  // change's match) waits until it has ended.
  bool WaitsForEngines() const { return m_bStopping || m_bPuttingBack; }
  // The job's three settings, as Start worked them out. A resumed job of
  // the same product keeps them, so a job paused after the card was
  // cleared still puts back what its backup took.
  struct JobSettings {
    QString productCode;
    int backupKind = 0;
    int copyMode = 0;
    int restoreKind = 0;
  };
  const JobSettings& Settings() const { return m_settings; }
  // Start waits for the driving-log upload (Stop cancels it).
  bool IsUploading() const { return m_bUploading; }
  // The last job has ended (or was refused) and Outcome() is final.
  bool HasEnded() const { return m_bJobEnded; }
  const JobOutcome& Outcome() const { return m_outcome; }

  // Called on the owner thread after each engine report has been handled,
  // and for reports that reach a retired target (handled by nobody).
  using ReportObserver = std::function<void(UINT msg, WPARAM w, LPARAM l)>;
  void SetReportObserver(ReportObserver observer) { m_observer = std::move(observer); }

  CDownloadManager& DownloadManager() { return m_downloadManager; }
  CopyManager& Copier() { return m_copyManager; }
  // The copy total the progress step shows, in MB.
  std::uint64_t CopyTotalMb() const { return m_nCopyTotalMb; }
  // The card bytes already current when the job started.
  std::uint64_t CardCurrentBytes() const { return m_nCardCurrentBytes; }
  // The file being downloaded (WM_DOWNLOAD_FILE_START).
  QString CurrentFile() const { return m_strCurFile; }
  // The last live stream: WM_DOWNLOAD_TICK or WM_COPY_TICK; 0 before either.
  UINT ProgressPhase() const { return m_nProgressPhase; }
  // A page or a popup resets it to 0.
  void SetProgressPhase(UINT phase) { m_nProgressPhase = phase; }
  // ---- The progress step's requests to the engines ----
  // Pause: the next start resumes the extraction (or the copy) where it
  // stopped.
  void RequestPauseUnzip() { m_downloadManager.m_bPauseUnzip = 1; }
  void RequestPauseCopy() { m_downloadManager.m_bPauseCopy = 1; }
  // Both pause requests withdrawn (the progress step closes).
  void ClearPauseRequests() {
    m_downloadManager.m_bPauseUnzip = 0;
    m_downloadManager.m_bPauseCopy = 0;
  }
  // The package lies complete in the PC's download folder (the settings
  // step checks it just before a start).
  void SetPackageReady(bool ready) { m_downloadManager.m_bPackageReady = ready ? 1 : 0; }
  // An engine report that reached the frame's own window: handled as the
  // current job's while a job runs, else dropped. True when handled.
  bool HandleReport(UINT message, WPARAM w, LPARAM l, const QVariant& payload);
  // The last map file copied and its folder (WM_MAP_COPIED).
  QString MapVersion() const { return m_strMapVersion; }
  QString MapVersion2() const { return m_strMapVersion2; }

  // The job control's own timers.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  class JobTarget;
  friend class JobTarget;

  // Timer of the copy-error answer: OK lets the copy thread try the file again.
  static constexpr UINT_PTR kTimerCopyRetry = 10040;
  // Timer that ends a finished job once the download side has ended its pass.
  static constexpr UINT_PTR kTimerFinish = 2;
  static constexpr int kFinishPollMs = 20;

  // ---- Start (JobControlStart.cpp) and stop (JobControl.cpp) ----
  // Why a start does not go on: the reason kept as the job's error, whether
  // the progress step closes and whether the storage list is read again
  // then. rollBack: the engines could not be set up, and what they began is
  // rolled back (RollBackStart) instead.
  struct StartRefusal {
    QString reason;
    bool closeProgress = true;
    bool refreshStorage = false;
    bool rollBack = false;
  };
  // What Start's checks work out on their way: the job to launch once they
  // all pass (JobControlStart.cpp).
  struct StartPlan;
  // One of Start's steps (their table is in PlanStart): nothing, or the
  // refusal that ends the start (the step has shown its popup).
  using StartStep = std::optional<StartRefusal> (JobControl::*)(StartPlan& plan);
  // The opening of Start and StartDownloadOnly: the windows' running mark
  // and the last job's outcome cleared. False without a product or while a
  // job is busy (then only the mark and the error popup's flag change).
  bool ResetForStart();
  // Runs Start's steps in order: the first refusal, or the job to launch.
  std::variant<StartRefusal, StartPlan> PlanStart(int resume);
  int Launch(StartPlan& plan);
  std::optional<StartRefusal> CheckDescription(StartPlan& plan);
  std::optional<StartRefusal> CheckDriveOverlap(StartPlan& plan);
  std::optional<StartRefusal> CheckDownloadLocation(StartPlan& plan);
  std::optional<StartRefusal> CheckUpdateAllowed(StartPlan& plan);
  std::optional<StartRefusal> CheckNotice(StartPlan& plan);
  std::optional<StartRefusal> CheckDrivingLogs(StartPlan& plan);
  std::optional<StartRefusal> BeginPlannedJob(StartPlan& plan);
  std::optional<StartRefusal> CheckDataFolderExists(StartPlan& plan);
  std::optional<StartRefusal> CheckDataFolderWritable(StartPlan& plan);
  std::optional<StartRefusal> CheckSmallestSetFits(StartPlan& plan);
  std::optional<StartRefusal> CheckRoomOnPc(StartPlan& plan);
  std::optional<StartRefusal> CheckRoomOnCard(StartPlan& plan);
  std::optional<StartRefusal> SetUpEngines(StartPlan& plan);
  std::optional<StartRefusal> CheckLargeBackup(StartPlan& plan);
  std::optional<StartRefusal> AskAboutStrayBackups(StartPlan& plan);
  bool FreeBytes(const QString& folder, std::uint64_t* bytes) const;
  void Refuse(const QString& reason, bool closeProgress = true, bool refreshStorage = false);
  void ResumeWatcher();
  bool UploadDrivingLogs();
  void RollBackStart(const QString& engineReason);
  bool WaitForEngines(bool inPlace);
  // The job's fields once its engines have stopped (the end of Stop).
  void EndStop();
  void ReanalyzeDrive();
  void NewTarget();
  // A new job target, the running flags and the product's progress cleared,
  // the member id recorded: the common start of every job.
  void BeginJob(ProductRecord& p);
  void RetireTarget();
  HWND TargetHandle();
  void EndJobAs(JobResult result);
  void CaptureFiles();
  void FinishJob(bool first);

  // ---- Engine reports (JobControlReports.cpp) ----
  void OnEngineReport(UINT message, WPARAM w, LPARAM l, const QVariant& payload);
  void OnJobError(const JobErrorReport& error);
  void OnDownloadTick();
  void OnDownloadProgress(const DownloadProgressReport& r);
  void OnCopyPercent(const StagePercentReport& r);
  void OnCopyTick();
  void OnCopyProgress(const CopyProgressReport& r);
  void OnTelvBackupProgress(const StagePercentReport& r);
  void OnDownloadComplete();
  void OnEnterStage(std::int32_t stage);
  void OnRestoreDone();
  void OnCopyComplete();
  void OnMapCopied(const MapCopiedReport& r);
  void OnDownloadFileStart(const FileStartReport& r);
  void OnCopyRemainingTime();

  JobControlConfig m_config;
  JobQuestions* m_questions;
  ProductRecord* m_pCurProduct = nullptr;
  StorageDrive m_drive;
  bool m_pCurDrive = false;
  QString m_strUserId;
  int m_nTraffic = -1;
  JobSettings m_settings;
  bool m_bWatcherPaused = false;
  // The driving-log upload Start waits for.
  bool m_bUploading = false;
  bool m_bPuttingBack = false;  // PutBackOwnerData runs
  QList<JobErrorReport> m_heldErrors;  // error reports whose popup waits
  bool m_bFinishHeld = false;          // the finish step waits
  std::atomic<bool> m_bUploadStop{false};
  std::thread m_uploadThread;
  // A job-error popup is open: further errors are only recorded.
  bool m_bInErrorPopup = false;

  CDownloadManager m_downloadManager;
  CopyManager m_copyManager;

  // The current job's message target, and the retired ones (kept, so that
  // no new target takes the address of an old one).
  std::unique_ptr<JobTarget> m_target;
  std::vector<std::unique_ptr<JobTarget>> m_retired;

  bool m_bJobRunning = false;
  bool m_bRunningMarked = false;  // see RunningShown
  bool m_bStopping = false;  // Stop waits for the engines
  std::atomic<bool> m_bEnginesStopped{false};  // that wait's worker has stopped them
  bool m_bEnding = false;    // the program ends: no loop runs while Stop waits
  static constexpr int kStopPollMs = 50;
  bool m_bJobEnded = false;
  bool m_bDownloadErrorPopup = false;
  bool m_bFinishing = false;
  QDeadlineTimer m_finishDeadline;
  std::uint64_t m_nCardCurrentBytes = 0;
  std::uint64_t m_nCopyTotalMb = 0;
  UINT m_nProgressPhase = 0;
  QString m_strCurFile;
  QString m_strJobError;
  QString m_strMapVersion;
  QString m_strMapVersion2;
  JobOutcome m_outcome;

  // Rate state of the progress handlers, on the monotonic clock (a clock
  // set back or forward changes nothing): the time of the first report and
  // the second of the last one taken. The download's start amount drops
  // with the bytes taken out of its count (a file fetched again), so that
  // its rate stays that of the transfer.
  std::int64_t MonotonicMs() const;
  std::int64_t m_nDownloadStartMs = 0;
  std::int64_t m_nLastDownloadSecond = 0;
  double m_dDownloadStartKb = 0;
  std::uint32_t m_nLastDownloadKb = 0;
  std::int64_t m_nCopyStartSecond = 0;
  std::int64_t m_nLastCopySecond = 0;
  std::uint32_t m_nCopyStartKb = 0;

  ReportObserver m_observer;
};
