#pragma once
// JobDriver: the main frame's part in one update job, without pages.
//
// It signs a member in against the member server, takes one of the member's
// products and a target drive, plans the job and starts CDownloadManager and
// CopyManager side by side as the frame's job control does, and answers the
// engines' messages as the frame's handlers do: stages, percents, rates and
// remaining times go into the product record; job errors stop the job (the
// copy errors 401 to 403 are answered with "retry" a few times, then with
// "end"); WM_COPY_COMPLETE ends a job with a drive, WM_DOWNLOAD_COMPLETE one
// without, each once the download side has ended its pass (so that its
// report reaches the server). Where the frame would ask the user (notice window, camera-only
// question, large backup) the driver goes on as after OK.
//
// The driver is a message window: make it, and call everything, on a thread
// with a Qt event loop (a QCoreApplication must exist). Wait() pumps that
// loop until the job has ended.
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <list>
#include <optional>

#include "engine/CopyManager.h"
#include "engine/DownloadManager.h"
#include "engine/PackageCatalog.h"
#include "engine/ProductRecord.h"
#include "engine/StorageDrive.h"
#include "platform/MessageWindow.h"
#include "server/ServerSettings.h"

class VolumeTable;

struct JobDriverConfig {
  ServerSettings servers;       // member server, update and version hosts, extra CA file
  QString telvHost;             // vehicle-log service (host setting); empty: the profile's
  QString dataPath;             // the data folder; the product folders lie below it
  QString packageInfoPath;      // the package catalogue ("Info/PackageInfo.txt")
  VolumeTable* volumes = nullptr;  // drives; null: the system's volume table
  DownloadTimings downloadTimings;
  CopyTimings copyTimings;
  // Free bytes on the disk holding a folder; empty: the volume table's.
  CDownloadManager::FreeSpaceQuery freeSpace;
  // A copy error (401 to 403) is answered with "retry" this often in a job,
  // then with "end".
  int copyErrorRetries = 2;
  // How long a stop waits for an extraction to finish writing its file.
  int stopExtractionWaitMs = 60000;
  // How long a complete job waits for the download side to end its pass
  // (the download report) before it is stopped.
  int finishWaitMs = 30000;
};

// How a job ended.
enum class JobResult {
  kNotStarted,  // Start refused it (see JobOutcome::reason)
  kCompleted,   // WM_COPY_COMPLETE (with a drive) or WM_DOWNLOAD_COMPLETE (without)
  kFailed,      // WM_JOB_ERROR, or a copy error the driver ended
  kStopped,     // Stop() while it ran
  kTimedOut,    // Wait() gave up; the job was stopped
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
  QString errorText;        // the file text of 401 to 403, or why the job did not start
  int stage = 0;            // JobStage when the job ended
  QList<JobFileOutcome> files;
};

class JobDriver : public CMessageWindow {
 public:
  explicit JobDriver(JobDriverConfig config);
  ~JobDriver() override;

  // ---- Before a job ----
  // The member registration check (empty id and password: the brand's
  // catalogue as a guest). True when the member has at least one product;
  // else MemberMessage() says why.
  bool SignIn(const QString& id, const QString& brand, const QString& password);
  QString MemberMessage() const { return m_strMemberMessage; }
  ProductList& Products() { return m_listProduct; }
  // Adds a product described without the member check (its file list
  // already filled) and makes it current.
  ProductRecord* AddProduct(const ProductRecord& product);
  // Makes a product of the list current (empty code: the first). Null when
  // there is none.
  ProductRecord* SelectProduct(const QString& code = {});
  ProductRecord* CurrentProduct() const { return m_pCurProduct; }
  // Analyses the drive and makes it the target; sets the product's format
  // and backup choices and its update mode as the page switch does. False
  // when the drive cannot be read.
  bool SelectDrive(QChar letter);
  void ClearDrive();
  const StorageDrive* CurrentDrive() const { return m_pCurDrive ? &m_drive : nullptr; }
  QString ProductFolder() const;

  // ---- The job ----
  // 1 started; 2 refused (Outcome().errorText says why); 0 no
  // product or a job already runs. resume 1 continues a paused job.
  int Start(int resume = 0);
  // Stops every engine; 1 when a job was running.
  int Stop();
  // Pumps the event loop until the job has ended or timeoutMs has passed
  // (then the job is stopped and counts as timed out).
  JobOutcome Wait(int timeoutMs);
  // Start, then Wait.
  JobOutcome Run(int timeoutMs);
  bool IsRunning() const { return m_bJobRunning; }
  const JobOutcome& Outcome() const { return m_outcome; }

  // Called on this thread after each engine message has been handled.
  using MessageHook = std::function<void(UINT msg, WPARAM w, LPARAM l)>;
  void SetMessageHook(MessageHook hook) { m_hook = std::move(hook); }
  // Called every intervalMs while a job runs (0: never).
  using ProgressHook = std::function<void(const ProductRecord& product)>;
  void SetProgressHook(ProgressHook hook, int intervalMs);

  CDownloadManager& DownloadManager() { return m_downloadManager; }
  CopyManager& Copier() { return m_copyManager; }
  // The copy total the progress step shows, in MB.
  std::uint64_t CopyTotalMb() const { return m_nCopyTotalMb; }
  // The card bytes already current when the job started.
  std::uint64_t CardCurrentBytes() const { return m_nCardCurrentBytes; }
  QString CurrentFile() const { return m_strCurFile; }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  bool DriveSelected() const;
  int UpdateStatus() const;
  bool FreeBytes(const QString& folder, std::uint64_t* bytes) const;
  void EndJob(JobResult result);
  void Refuse(const QString& reason);
  void CaptureFiles();
  void FinishJob(bool first);

  void OnJobError(WPARAM code, LPARAM detail);
  void OnDownloadProgress(WPARAM w, LPARAM l);
  void OnCopyProgress(WPARAM w, LPARAM l);
  void OnStagePercent(WPARAM w, LPARAM l);

  JobDriverConfig m_config;
  std::list<PackageEntry> m_catalogue;
  std::list<PackageExtraEntry> m_extras;
  ProductList m_listProduct;
  ProductRecord* m_pCurProduct = nullptr;
  StorageDrive m_drive;
  bool m_pCurDrive = false;
  QString m_strUserId;
  QString m_strMemberMessage;

  CDownloadManager m_downloadManager;
  CopyManager m_copyManager;

  bool m_bJobRunning = false;
  bool m_bJobEnded = false;
  bool m_bDownloadErrorPopup = false;
  bool m_bFinishing = false;
  QDeadlineTimer m_finishDeadline;
  int m_nCopyErrorAnswers = 0;
  std::uint64_t m_nCardCurrentBytes = 0;
  std::uint64_t m_nCopyTotalMb = 0;
  QString m_strCurFile;
  JobOutcome m_outcome;

  // Rate state of the progress handlers.
  std::int64_t m_tLastDownload = 0;
  double m_dDownloadStartKb = 0;
  std::int64_t m_tLastCopy = 0;
  std::uint32_t m_nCopyStartKb = 0;

  MessageHook m_hook;
  ProgressHook m_progressHook;
  int m_nProgressIntervalMs = 0;
};
