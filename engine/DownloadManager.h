#pragma once
// CDownloadManager: fetches a product's update package into the product's
// download folder on the PC and extracts it there, so that the copy engine
// can write the package to the card.
//
// Threads, all owned by the manager and joined (none is ever killed):
//  - the download thread: runs DownloadFile until every planned file has
//    arrived (re-run at once when the unzip pass sends a file back, else
//    200 ms later while a pass is unfinished); while the unzip thread runs
//    it sleeps, and fetches any file that the unzip pass sends back;
//  - up to three part threads (ThreadMultiDownloadFunc), one per slot; part
//    i of a file goes to slot i % 3;
//  - the unzip thread: runs UnzipFile until every file is ready (re-run
//    as soon as a file has arrived, at the latest after 1000 ms).
// Every blocking step checks the cancel flag (transfers through the
// client's stop flag, waits through SleepFor or WaitUntil), so Stop and
// StopUnzip return within a short, bounded time with their threads joined.
// Where a thread waits for another one's work (a free slot, an arrived
// file, the end of a pass) it waits on the event that the other thread
// sets, with the fixed time of DownloadTimings as the upper bound; the
// order of the work, the requests and the messages do not depend on it.
//
// The threads report to the owner window only by posted messages
// (engine/EngineMessages.h, WM_DOWNLOAD_PROGRESS from common/WebPost.h):
//   WM_JOB_ERROR (102, 0)    Start: too little free space;
//   WM_JOB_ERROR (301, 6)    a part failed in every try (once per job; never
//                            after a stop);
//   WM_JOB_ERROR (301, 1)    a file's parts never added up to its size;
//   WM_JOB_ERROR (301, 4)    a file's parts could not be renamed;
//   WM_DOWNLOAD_FILE_START (1, 0), payload: the file's name (QString);
//   WM_DOWNLOAD_COMPLETE (0, 0)  every file ready, or a copy resume.
//
// Split archives: an archive "Map.zip" of three parts is fetched as
// "Map001.zip", "Map002.zip", "Map003.zip" and renamed, once their sizes add
// up, to "Map.000", "Map.001" and "Map.zip", the names the ZIP reader opens.
//
// Files: DownloadManager.cpp (object, control, download and part threads),
// DownloadManagerNames.cpp (split-archive names and folders),
// DownloadManagerUnzip.cpp (the unzip pass, extraction, clean-up).
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/WebPost.h"
#include "engine/EngineMessages.h"
#include "platform/Event.h"
#include "platform/MessageWindow.h"
#include "platform/WinTypes.h"

class CDownloadManager;
class ProductRecord;
struct PackageFile;

Q_DECLARE_LOGGING_CATEGORY(lcDownload)

// The waits and tries of the engine. The defaults are the program's; tests
// shorten them (CDownloadManager::SetTimings). A wait for another thread's
// work ends as soon as that work is done (the event its producer sets, or a
// stop); the time here is its upper bound.
struct DownloadTimings {
  // Download thread.
  int passRetryMs = 200;          // between passes while one is unfinished (ends when a file is sent back)
  int partGapMs = 100;            // before each part, for its slot to be free (ends when it is)
  int fileSettleMs = 500;         // after a file's last part was started (ends when its parts have ended)
  int busyPollMs = 100;           // slot busy checks (a part's end wakes them)
  int threadStartTries = 6;       // attempts to start a part thread
  int threadStartRetryMs = 1000;
  int passEndMs = 1000;           // after a finished pass (ends when the unzip pass sends a file back or ends)
  int fileFetchLimit = 3;         // failed size or rename checks of one file per job
  // Part threads.
  int partTries = 20;
  int partRetryMs = 3000;
  // Start.
  int copyResumeMs = 1000;        // before WM_DOWNLOAD_COMPLETE of a copy resume
  int unzipResumeMs = 2000;       // before the unzip thread of an unzip resume
  int capacityTries = 5;          // free-space queries
  int capacityRetryMs = 250;
  int earlierJobWaitMs = 10000;   // Init/Start wait this long for an earlier job's threads to end
  // Unzip thread (DownloadManagerUnzip.cpp).
  int unzipPassRetryMs = 1000;    // between unzip passes (ends when a file arrives)
  int extractRetryMs = 1000;      // between extraction tries
  int presenceCheckMs = 100;      // between clean-up tries and between presence checks
  int unzipEndMs = 1000;          // the two waits at the end of the unzip pass (end once the copy has started)
};

// One part download. The slots are reused part after part; the download
// thread fills a slot and marks it busy before its thread starts, and reads
// the result only after the thread has been joined.
struct DownloadSlot {
  CWebPOST* m_pWeb = nullptr;          // always the manager's client
  QString m_strUrl;                    // URL of the part
  QString m_strPath;                   // local path of the part
  std::uint64_t m_nDoneBefore = 0;     // bytes of the file that had arrived when the part started
  std::uint64_t m_nCounter = 0;        // the transfer's own byte counter
  std::int32_t m_nIndex = 0;           // slot number 0 to 2
  std::int32_t m_nPart = 0;            // part number from 1
  std::atomic<std::int32_t> m_nResult{0};  // non-zero: the part arrived
  std::atomic<std::int32_t> m_bBusy{0};    // 1 from the fill until the thread's last step
  // CRC-32 of the part as it arrived (computed while it was written),
  // valid when m_bCrcKnown is set; read after the thread has been joined.
  std::uint32_t m_nCrc = 0;
  bool m_bCrcKnown = false;
  // Why the part's last try failed (the client's words); the part thread's own.
  QString m_strFailure;
  PackageFile* m_pEntry = nullptr;     // the package file the part belongs to
  CDownloadManager* m_pManager = nullptr;
};

class CDownloadManager {
 public:
  CDownloadManager();
  // Stops and joins every thread.
  ~CDownloadManager();
  CDownloadManager(const CDownloadManager&) = delete;
  CDownloadManager& operator=(const CDownloadManager&) = delete;

  // Sets up the next job: the product, the owner window (every message goes
  // there), the download folder (data folder + product folder + "/"; "\"
  // becomes "/") and the helper program path (kept, not used). Waits up to
  // earlierJobWaitMs for threads of an earlier job to end. While a job still
  // runs the new job is refused: FALSE, and the manager then holds no job,
  // so a Start that follows returns 0 instead of running the old product
  // again (the running job's threads keep theirs). TRUE when set up.
  bool Init(ProductRecord* product, HWND owner, const QString& folder, const QString& programPath);
  // 1 started or resumed; 0 not started (no product, too little room: posts
  // WM_JOB_ERROR (102, 0); download not allowed; the download thread did
  // not start; a job still running; a Stop during a resume's wait: nothing
  // is posted and the resume request stays); 2 the download thread runs but
  // the unzip thread did not start.
  int Start();
  // Why the last Init refused or Start returned 0 without posting a report,
  // in the user's words; empty when it did not. Caller's thread.
  const QString& StartFailure() const { return m_strStartFailure; }
  // 1 when the download folder's disk has too little free space, else 0.
  int CheckCapacity();
  // Sets the cancel and stop flags and joins the download thread and its
  // part threads. On an idle manager only the flags are set.
  void Stop();
  // Sets the cancel and stop flags and joins the unzip thread, if there is
  // one.
  void StopUnzip();

  // ---- Download pass (DownloadManager.cpp) ----
  // 1 pass finished (every planned file in state 3 or beyond); 0 cancelled
  // or ended by a job error; -1 not finished yet (called again when a file is
  // sent back, else 200 ms later).
  int DownloadFile(ProductRecord* product, const QString& folder);
  // Body of a part thread: up to partTries transfers of the slot's part,
  // the part file deleted before each. Non-zero when the part arrived.
  static int ThreadMultiDownloadFunc(DownloadSlot* slot);
  // 1 when the parts "base001.ext" ... of archiveName lie in folder and
  // their sizes add up to archiveSize, else 0.
  static int CheckZipFile(const QString& archiveName, int partCount, std::int64_t archiveSize,
                          const QString& folder);
  // Renames the parts to "base.000" ... and the last to archiveName.
  // 1 done with sizes right; 0 a part found under neither name; -1 the sizes
  // were right before but not after; -2 the sizes did not add up before.
  static int RenameZipFile(const QString& archiveName, int partCount, std::int64_t archiveSize,
                           const QString& folder);
  // Download name of part i (from 1) of a split archive: "Map.zip" part 2
  // is "Map002.zip".
  static QString DownloadPartName(const QString& archiveName, int part);
  // Deletes "base.000" ... and the archive itself (archivePath is the last
  // part). False at the first file missing; part count 0 deletes nothing.
  static bool DelZipFile(const QString& archivePath, const QString& unused, int partCount);
  // Creates the folder and every folder above it ("/" and "\" alike).
  // 1 when the folder exists at the end, 0 when not or the path is empty.
  static int MyCreateDirectoryA(const QString& path);

  // ---- Unzip pass (defined in DownloadManagerUnzip.cpp) ----
  // 1 every file ready or done; 0 cancelled or failed; -1 files pending.
  int UnzipFile(ProductRecord* product, const QString& folder);
  // The pass's steps: how each file came out (the pass goes on or ends),
  // the pass left on a stop or an error, and the end of a complete pass.
  struct UnzipStep;
  struct ArchiveExtraction;
  UnzipStep UnzipOne(ProductRecord* product, const QString& folder, PackageFile& entry);
  UnzipStep UnzipPlainFile(ProductRecord* product, PackageFile& entry, const QString& fileFolder,
                           const QString& filePath);
  UnzipStep UnzipArchive(ProductRecord* product, PackageFile& entry, const QString& fileFolder,
                         const QString& filePath);
  UnzipStep ExtractPackageArchive(PackageFile& entry, ArchiveExtraction& x);
  void MarkUnzipReady(ProductRecord* product, PackageFile& entry);
  bool SendBackForDownload(ProductRecord* product, PackageFile& entry);
  int LeaveUnzip(const UnzipStep& step);
  int FinishUnzip(ProductRecord* product, const QString& folder);
  // 1 extracted; 0 an entry failed; -2 CRC mismatch; -3 the archive cannot
  // be opened or read; kExtractCancelled (engine/zip/ZipReader.h) stopped.
  int ExtractZip(const QString& archivePath, const QString& destFolder, const QString& fileName,
                 const QString& crcText);
  void DeletePackageZips(ProductRecord* product, const QString& folder);

  // ---- Shared by the two passes ----
  // Writes the PC version file (mode 0 while files are outstanding, 1 when
  // complete): one writer at a time. Once the complete file has been
  // written in a job, a mode-0 write is refused (0), so the complete file
  // stays the job's last. 1 written, 0 not.
  int WritePcVerFile(int mode);
  // The unzip pass sends a file back for a new download: it moves the file
  // to state 1 (percent 0) first, then calls this. Sets m_bReplan and wakes
  // the download thread.
  void RequestDownloadAgain();
  // Name of the file being downloaded / extracted (any thread).
  QString CurDownloadFile() const;
  QString CurUnzipFile() const;
  void SetCurUnzipFile(const QString& name);
  // Posts to the owner window; false when there is none or it is gone.
  bool PostToOwner(UINT msg, WPARAM w, LPARAM l, const QVariant& payload = {}) const;
  // Posts WM_JOB_ERROR (code, detail) with the cause (the file, and why
  // when known: "<file>: <why>") as its text, unless the job was cancelled or an error was already posted in
  // this job. True when posted.
  bool PostJobError(WPARAM code, LPARAM detail, const QString& cause = {});
  bool IsCancelled() const { return m_bCancelFlag.load(); }

  // ---- Test seams ----
  void SetTimings(const DownloadTimings& timings) { m_timings = timings; }
  const DownloadTimings& Timings() const { return m_timings; }
  // Free bytes available to the user on the disk holding folder (the
  // nearest existing folder of it); false when unreadable.
  using FreeSpaceQuery = std::function<bool(const QString& folder, std::uint64_t* freeBytes)>;
  void SetFreeSpaceQuery(FreeSpaceQuery query) { m_freeSpaceQuery = std::move(query); }
  // Replaces the unzip thread's pass (UnzipFile) for tests of the download
  // side; same results.
  using UnzipPass = std::function<int(CDownloadManager& manager)>;
  void SetUnzipPass(UnzipPass pass) { m_unzipPass = std::move(pass); }
  // Called on a part thread when it begins (started true) and as its last
  // step (false).
  using PartObserver = std::function<void(int part, int slot, bool started)>;
  void SetPartObserver(PartObserver observer) { m_partObserver = std::move(observer); }
  // Called on the unzip thread each time a file has become ready to copy
  // (state 5), so that the copy thread need not wait for its next look.
  void SetFileReadyObserver(std::function<void()> observer) { m_fileReadyObserver = std::move(observer); }
  // Called on the thread that extracts (the unzip thread, or the caller of
  // ExtractZip) once per extracted file, as soon as afterBytes of it are
  // written; it may block, holding the extraction there. Set it while no
  // thread of the manager runs.
  struct ExtractHook {
    qint64 afterBytes = 0;
    std::function<void(const QString& path, qint64 written)> reached;  // (the file, bytes written so far)
  };
  void SetExtractHook(ExtractHook hook) { m_extractHook = std::move(hook); }
  // Whether a thread of the manager (download, part or unzip) still runs.
  bool HasRunningThreads() const;

  // ---- Members ----
  QString m_strProductFolder;   // the product's folder name (product code)
  QString m_strHelperPath;      // kept with the object, read by no operation
  CWebPOST m_web;               // shared by the part threads and the download report
  // Cancel request: set by Stop (or the frame), cleared by Start, polled by
  // every thread of the manager.
  std::atomic<bool> m_bCancelFlag{false};
  CEvent m_hDownloadEnded{EventReset::Auto};      // the download pass ended for good
  CEvent m_hUnzipEnded{EventReset::Auto};         // the unzip pass ended for good
  CEvent m_hDownloadVerWritten{EventReset::Auto}; // the download thread wrote the version file
  CEvent m_hUnzipVerWritten{EventReset::Auto};    // the unzip thread wrote the version file
  std::atomic<std::int32_t> m_bReplan{0};         // plan again and fetch a file anew
  std::atomic<std::int32_t> m_bDownloadWritingVer{0};
  std::atomic<std::int32_t> m_bUnzipWritingVer{0};
  std::atomic<std::int32_t> m_bUnzipDone{0};      // an unzip pass of this job finished every file
  std::atomic<std::int32_t> m_bPauseUnzip{0};     // resume request: paused while extracting
  std::atomic<std::int32_t> m_bPauseCopy{0};      // resume request: paused while copying
  // The settings step's check just before a start: the PC download folder
  // already holds every file of its version file at its size.
  std::atomic<std::int32_t> m_bPackageReady{0};
  std::atomic<std::int32_t> m_bUnzipRunning{0};   // from the unzip thread's start until its pass ends
  // An extraction-only resume: the download thread only stands by for a file
  // the extraction sends back (set by Start, read by the download thread).
  std::atomic<bool> m_bDownloadStandby{false};
  // m_bPauseUnzip as Start found it; read by the unzip pass.
  std::atomic<std::int32_t> m_bResumeUnzip{0};
  // Bytes received by the part transfers of this run of the download
  // thread, those of the parts still arriving included; each file counts
  // with its last fetch only. Reset only while no part thread runs.
  std::atomic<std::uint64_t> m_nPartBytes{0};
  // Set by the extraction while it writes an extracted file
  // (DownloadManagerUnzip.cpp); the frame waits for it to clear before it stops the job.
  std::atomic<bool> m_bExtracting{false};
  HWND m_pOwner = nullptr;
  QString m_strFolder;          // the download folder, "/" separated
  ProductRecord* m_pProduct = nullptr;
  // Host settings the download report goes to once every file is ready
  // (DownloadManagerUnzip.cpp): the update host for products of types 1
  // and 2, the member server for type 8. Set before Start; empty: no report.
  QString m_strUpdateHost;
  QString m_strMemberHost;

 private:
  void ThreadDownloadFunc();
  void ThreadUnzipFunc();
  void ResetDownloadCounters(ProductRecord* product);
  void ResetJob();
  bool WaitForEarlierJob();
  bool StartThread(std::unique_ptr<std::thread>& slot, std::atomic<bool>& ended, void (CDownloadManager::*body)());
  static void JoinThread(std::unique_ptr<std::thread>& thread);
  bool AnyFileToFetch(ProductRecord* product) const;
  // One file: its parts fetched, checked and renamed, again while the check
  // fails (a bounded number of times per job).
  enum class FileResult { Fetched, Cancelled, Failed };
  FileResult FetchFile(ProductRecord* product, const QString& folder, PackageFile& entry);
  // One fetch of every part of a file; returns once all its part threads
  // have been joined.
  enum class FetchResult { Ok, Cancelled, PartFailed };
  FetchResult FetchParts(PackageFile& entry, const QString& fileFolder, const QStringList& partNames);
  bool StartPart(int slotIndex);
  void JoinSlot(int slotIndex);
  void JoinAllSlots();
  void CancelFile(ProductRecord* product, PackageFile& entry);
  // A file about to be fetched again: the bytes it has in the figures (its
  // earlier fetch in this run, or its arrival before the run) are taken out.
  void UncountFile(ProductRecord* product, const PackageFile& entry);
  // A file has arrived whole (state 3): wakes the unzip thread.
  void NoteArrival();
  // The CRC-32 the download computed for a plain file, taken once.
  std::optional<std::uint32_t> TakeArrivedCrc(const PackageFile* entry);
  // WaitUntil (platform/Event.h) with the manager's cancel flag.
  bool WaitFor(CEvent* wake, int boundMs, const std::function<bool()>& ready);

  DownloadTimings m_timings;
  FreeSpaceQuery m_freeSpaceQuery;
  UnzipPass m_unzipPass;
  PartObserver m_partObserver;
  std::function<void()> m_fileReadyObserver;
  ExtractHook m_extractHook;

  std::unique_ptr<std::thread> m_pDownloadThread;
  std::unique_ptr<std::thread> m_pUnzipThread;
  std::atomic<bool> m_bDownloadThreadEnded{true};
  std::atomic<bool> m_bUnzipThreadEnded{true};
  std::array<DownloadSlot, 3> m_slot;
  std::array<std::unique_ptr<std::thread>, 3> m_pSlotThread;

  CEvent m_hDownloadWake{EventReset::Auto};  // a file sent back, or the unzip pass ended
  CEvent m_hPartEnded{EventReset::Auto};     // a part thread has ended (its slot is free)
  CEvent m_hUnzipWake{EventReset::Auto};     // a file has arrived for the unzip pass
  std::atomic<std::uint64_t> m_nArrivals{0}; // files that arrived whole in this manager's life
  // CRC-32 of plain files as they arrived, by package file: the unzip pass
  // takes it instead of reading the file again.
  std::mutex m_crcMutex;
  std::map<const PackageFile*, std::uint32_t> m_arrivedCrc;  // under m_crcMutex
  std::atomic<bool> m_bDownloadFailed{false};    // a job error ended the download pass
  std::atomic<bool> m_bJobErrorPosted{false};
  std::atomic<std::uint64_t> m_nFileBytes{0};    // bytes of the current file's finished parts
  std::map<const PackageFile*, int> m_checkFailures;  // download thread only
  // Bytes each file has in the figures of this run: in the product's resume
  // bytes (arrived before the run) or in m_nPartBytes (its last fetch).
  // Download thread only.
  std::map<const PackageFile*, std::uint64_t> m_resumeCounted;
  std::map<const PackageFile*, std::uint64_t> m_fetchCounted;

  std::mutex m_verFileMutex;
  bool m_bVerCompleteWritten = false;  // under m_verFileMutex

  mutable std::mutex m_nameMutex;
  QString m_strCurDownloadFile;  // under m_nameMutex
  QString m_strCurUnzipFile;     // under m_nameMutex

  std::mutex m_controlMutex;     // Init, Start, Stop, StopUnzip against each other
  bool m_bInitRefused = false;   // the last Init was refused: Start has no job (under m_controlMutex)
  QString m_strStartFailure;      // see StartFailure
};
