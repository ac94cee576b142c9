#pragma once
// CopyManager: writes a product to the navigation card.
//
// One instance, reused for every job. A run has two worker threads, both
// started by Start() and both joined by Stop():
//  - the preparation thread: vehicle-log backup and upload, backup of the
//    owner's data, delete or format of the card, restore;
//  - the copy thread: waits until the preparation has succeeded (it never
//    touches the card after a failed or cancelled preparation), then runs
//    SDCopy, which copies every file of the product as soon as the download
//    and unzip threads have made it ready (state 5), verifies each copy on
//    the card (size and CRC-32 read back with the page cache dropped), writes
//    the card's version file (complete flag 0 first, 1 once every planned file
//    is on the card) and posts WM_COPY_COMPLETE.
//
// Before each write to the card (and once more after the restore's and each
// copy's writes) the threads check that the card is still the volume the job
// began on (CardStillThere): a pulled card whose folder stays behind on the
// PC's disk is never written to nor reported finished. A card that went away
// ends the preparation with its step's error, or the copy with 401, and the
// cause kCardRemovedText.
//
// The threads never touch windows: they post to the owner window. The copy
// errors 401 to 403 and WM_COPY_REMAINING_TIME are sent with the stop flag as
// the bound, and after an error the copy thread waits for the user's answer
// (AnswerCopyError, or the frame clearing the pending flag); a stop ends
// every wait, so a stop can never deadlock.
//
// Messages (numbers in engine/JobMessages.h):
//   preparation: WM_TELV_BACKUP_PROGRESS, WM_BACKUP_PROGRESS, WM_BACKUP_DONE,
//     WM_FORMAT_PROGRESS, WM_FORMAT_DONE, WM_RESTORE_PROGRESS,
//     WM_RESTORE_DONE (all posted, (0, 0) for the "done" messages);
//     WM_JOB_ERROR (103 backup, 201 format, 3 restore; lParam 0; posted;
//     payload: why (Korean), e.g. "notes.txt: PC에 백업하지 못했습니다: No space left on device").
//   copy: WM_COPY_REMAINING_TIME (sent; KB total, 0), WM_MAP_COPIED (1, 0;
//     payload QStringList {file name, folder}), WM_COPY_TICK (entries
//     handled, percent), WM_COPY_PROGRESS (KB done, copy total KB),
//     WM_JOB_ERROR 401/402/403 (sent; lParam 0; payload: the text for the
//     popup's "%s": the file, " : " and the reason - the system's for a
//     failed write, the sizes or CRCs for a failed check), WM_COPY_COMPLETE (0, 0).
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/CardDir.h"
#include "engine/CardPrepBackupSet.h"
#include "common/WebPost.h"
#include "engine/JobMessages.h"
#include "platform/Event.h"
#include "platform/MessageWindow.h"
#include "platform/WinTypes.h"

struct PackageFile;
class ProductRecord;
struct StorageDrive;
class VolumeTable;

// CopyManager::m_nCopyMode: how the old data on the card goes.
enum CopyMode : int {
  kCopyOverwrite = 0,      // nothing is deleted; the copy overwrites
  kCopyFormat = 1,         // the card is formatted
  kCopyDeleteAll = 2,      // delete step with the card root (the frame never sets it)
  kCopyDeletePackage = 3,  // delete step without the card root (the frame never sets it)
};

// CopyManager::m_nBackupKind / m_nRestoreKind: what the backup saves.
enum BackupKind : int {
  kBackupNone = 0,
  kBackupWholeCard = 1,      // every entry at the card root
  kBackupWithoutLine = 2,    // the root except the line folder, plus its "BackUp" entries
  kBackupLineOnly = 3,       // only the line folder's "BackUp" entries
};

// Outcome of a copy or of a preparation step. A cancelled copy is never a
// success.
enum class CopyResult { kDone, kFailed, kCancelled };

// Why a card stage stopped when the card was no longer the one the job began
// on (pulled, or another card or folder in its place): the cause of the
// preparation's error, the reason in a copy error's text.
inline const QString kCardRemovedText = QStringLiteral("메모리카드가 제거되었습니다.");

// Exit codes of the two threads.
enum CopyThreadCode : int {
  kThreadDone = 0,
  kThreadBackupFailed = -1,
  kThreadFormatFailed = -2,
  kThreadNotReleased = -3,   // copy thread: the preparation failed, the card was not touched
  kThreadRestoreFailed = -4,
  kThreadCancelled = -100,
};

// One vehicle-log file taken from the card.
struct TelvFileEntry {
  std::uint64_t m_nSize = 0;  // the card file's size in bytes
  QString m_strFileName;      // lower-cased card name with ".aaa" made ".zip"
  QString m_strLocalPath;     // where the PC copy lies
};

// The waits of the copy, in milliseconds. The defaults are the program's;
// tests shorten them. The pacing and the wait between passes end as soon as
// what they wait for has happened (Wake: a file ready, the download's
// progress; or a stop); the time here is their upper bound.
struct CopyTimings {
  int retryWaitMs = 3000;        // between silent retries of one file
  int paceWaitMs = 10000;        // a paced entry waits for the download (ends once the pacing no longer holds)
  int passWaitMs = 300;          // between passes (ends once a file is ready to copy)
  int formatRetryWaitMs = 3000;  // between format attempts
  int startWaitMs = 10000;       // Start() waits this long for a previous run's threads
  int stopWaitMs = 6000;         // Stop() waits this long for the threads to end
};

// Test seams. Each is optional and called on the worker thread.
struct CopyTestHooks {
  // Before each file copy to or from the card: a non-zero errno makes the
  // copy fail with it without touching the target.
  std::function<int(const QString& source, const QString& target)> beforeCopy;
  // After each block written (bytes written so far, file size).
  std::function<void(std::int64_t done, std::int64_t total)> afterBlock;
  // Between the card check and each write of the card's version file.
  std::function<void()> beforeVerFile;
  // The clock that spaces the progress messages (empty: steady_clock).
  std::function<std::chrono::steady_clock::time_point()> clock;
  // Preparation steps, before each runs: return kDone to run the step, or
  // the result the step is to have without running it.
  enum class Step { kTelv, kBackup, kFormat, kDelete, kRestore };
  std::function<CopyResult(Step)> prepareStep;
  // After prepareStep: true to count the step as done without running it.
  std::function<bool(Step)> skipStep;
  // With each progress report of a card format (percent), on the
  // preparation thread.
  std::function<void(int percent)> formatProgress;
};

// Size of a file for the card's file system: FAT32 cannot hold 4 GiB or more.
bool FileTooLargeForCard(const QString& fileSystem, std::int64_t size);

// What the frame works out before each run (its three job settings and the
// resume flag), handed to Start.
struct CopyJobSettings {
  int backupKind = 0;   // BackupKind of the backup step
  int restoreKind = 0;  // BackupKind of the restore step
  int copyMode = 0;     // CopyMode
  int askMode = 0;      // 1: a job resumed after a pause
};

class CopyManager {
 public:
  CopyManager();
  ~CopyManager();
  CopyManager(const CopyManager&) = delete;
  CopyManager& operator=(const CopyManager&) = delete;

  // ---- Control (user-interface thread) ----

  // Owner window, data folder (the parent of the product folders), product
  // and target drive (may be null). Clears the drive root and card folder
  // and sets them from the drive. False, with nothing changed, while the
  // threads of an earlier run have not ended within CopyTimings::startWaitMs.
  bool Init(HWND owner, const QString& dataPath, ProductRecord* product, StorageDrive* drive);
  // Starts a run with the line folder ("Vantor_Rolo/") and the card backup
  // folder ("BackUp/"). Without a drive: posts WM_COPY_COMPLETE (0, 0) and
  // starts nothing (1). Without a product, or for a product without a usable
  // description (ProductRecord::HasUsableDescription): 0. While the threads of an earlier
  // run have not ended within CopyTimings::startWaitMs: refused, -1.
  // Otherwise both threads are started: 1. settings: the job's backup and
  // restore kinds, copy mode and resume flag.
  int Start(const QString& lineFolder, const QString& cardBackupFolder, const CopyJobSettings& settings = {});
  // Why the last Init or Start refused, in the user's words; empty when it
  // did not. User-interface thread.
  const QString& StartFailure() const { return m_strStartFailure; }
  // Sets the stop and cancel flags, ends every wait and joins both threads
  // once they have ended, waiting at most CopyTimings::stopWaitMs. A thread
  // still inside a system call (a format of the card, a remount) ends in
  // the background: it touches the card no more, and the next Init or Start
  // joins it. True when both threads have ended; false while one still runs
  // (IsRunning, WaitUntilEnded tell when it is over).
  bool Stop();
  // A job that ends for good (a cancel, an error or a close, not a pause)
  // after the card was cleared or formatted: once its threads have ended,
  // puts back the owner's data from this card's checked backups at risk,
  // as the restore step does. Blocks; call it off the user-interface thread.
  // kDone when nothing was at risk or everything is back and verified;
  // otherwise the data stays in OwnerBackupFolder() (and the next job on
  // the card restores it).
  CopyResult PutBackOwnerData();
  // The folder on the PC that holds the last job's backup; empty when the
  // job made none.
  QString OwnerBackupFolder() const;
  // What of the owner's stood where the last job writes (its version file,
  // its files and folders) and was moved aside on the card: the new card
  // paths, relative to the card root.
  QStringList KeptAside() const { return m_listKeptAside; }
  // Older copies of the owner's data that went back beside the newer copy
  // of the same card path, as "<name>.owner" (or .owner2, ...): the unit's
  // voice and traffic data kept in two places on the card. Card paths,
  // relative to the card root.
  QStringList KeptBeside() const { return m_listKeptBeside; }
  // A backup at risk of the product whose card is on no drive and may carry
  // an identity no manifest names (a format began on it and its new
  // identity was never read), or whose identity cannot tell the card at
  // hand from another card of its reader (no serial read, or a backup of an
  // earlier version that noted none: CardFormat::IdentityMatch::kUnsure):
  // it may be the card at hand. Such a backup goes onto the card at hand
  // only when the owner has said so (AllowStrayBackup); otherwise it stays
  // at risk for its own card. The backup a run made itself goes back after
  // a stop (PutBackOwnerData) without asking.
  struct StrayBackup {
    QString stamp;
    QDateTime time;  // when it was made
  };
  // The stray backups for the drive and product of the last Init, oldest
  // first. User-interface thread, between Init and Start.
  QList<StrayBackup> StrayBackups() const;
  // The owner said yes: the stray backup goes onto the card at hand in this
  // run (and in its put-back). Init forgets every such answer.
  void AllowStrayBackup(const QString& stamp) { m_setStraysAllowed.insert(stamp); }
  // The last job's backup is at risk: the card was cleared or formatted and
  // the data is not back yet.
  bool OwnerDataAtRisk() const { return m_bJobBackupAtRisk.load(); }
  // Sets the stop and cancel flags and ends every wait; returns at once.
  // The threads end by themselves; the next Start or Stop joins them.
  void StopByForce();
  // The user's answer to a copy error 401-403: retry (OK) clears the pending
  // flag and the same file is tried again; end (the second button) stops the
  // run like StopByForce.
  void AnswerCopyError(bool retry);
  // Clears the pending copy error (the frame's timer after OK does this).
  void ClearErrorPending();
  bool IsErrorPending() const { return m_bErrorPending.load(); }
  // True while a thread of a run has not ended.
  bool IsRunning() const;
  // Waits up to timeoutMs for both threads to end (does not join).
  bool WaitUntilEnded(int timeoutMs);

  // The exit codes of the last run's threads (CopyThreadCode); 1 while running.
  int PrepareExitCode() const { return m_nPrepareExit.load(); }
  int CopyExitCode() const { return m_nCopyExit.load(); }

  // Name and folder of the file being copied (the frame reads them on
  // WM_MAP_COPIED) and the text of the last copy error.
  QString CurFile() const;
  QString CurFolder() const;
  QString ErrorFile() const;

  void SetTimings(const CopyTimings& timings) { m_timings = timings; }
  void SetTestHooks(CopyTestHooks hooks) { m_hooks = std::move(hooks); }

  // ---- Thread bodies ----
  int PrepareCopyThreadFunc();
  int CopyThreadFunc();

  // ---- Copy to the card (CopyManager.cpp, CopyManagerCopy.cpp) ----

  // The copy loop. kDone after WM_COPY_COMPLETE; kCancelled on a stop.
  CopyResult SDCopy();
  // KB to copy: the sum of installed size / 1024 over the counted entries.
  std::uint64_t ChkCopySize();
  // Copies one file to the card, making the target's folders first and
  // replacing the target; reports through the progress routine. errorCode
  // (when given) receives errno of a failure.
  CopyResult CopyFileToSD(const QString& source, const QString& target, int* errorCode = nullptr,
                          std::uint32_t* sourceCrc = nullptr, std::int64_t* bytes = nullptr);
  // Copies a file, or a folder with all it holds, reporting through the
  // progress routine; stops at once when *cancel (or the manager's cancel
  // flag) is set. Each file is flushed to its medium; a partial target is
  // removed. Used by the preparation steps too.
  // errorCode (when given) receives errno of a failure.
  CopyResult ZQV_CopyFileEx(const QString& source, const QString& target, const std::atomic<bool>* cancel,
                            DWORD copyFlags = 0, int* errorCode = nullptr);
  // Creates the folders of a path: with isFolder the whole path, else the
  // path up to its last separator; a drive path is looked up in this
  // manager's volume table. FALSE when a folder cannot be made.
  BOOL CheckAndMakeFolder(const QString& path, int isFolder) const;
  // The first "/" or "\" at or after start; -1 when there is none.
  static int FindDelimeter(const QString& path, int start);
  // Deletes base.000 ... base.(n-2) and path itself; false at the first
  // missing one.
  static bool DeleteSplitParts(const QString& path, const QString& unused, int count);
  // The progress of every copy: cancel -> false; posts the running step's
  // message. transferred and total are byte counts.
  // The messages go out at most every 20 ms, and always for a transfer's
  // last block, so that the owner window's thread is never flooded.
  bool CopyProgressRoutine(std::int64_t transferred, std::int64_t total);
  // Something the copy thread may be waiting for has happened: a file has
  // become ready to copy, or the download's progress has moved (any thread).
  void Wake() { m_hWakeEvent.Set(); }

  // ---- Card preparation: defined in CopyManagerPrepare*.cpp ----
  // (The preparation's owner may add members to this section.)

  // Vehicle-log backup and upload.
  BOOL IsSendingTELV();
  void RequestTELVPath();
  BOOL BackupTELVData(const QString& cardRoot);
  int SendTELVData();
  void RemoveBackupTELV();
  // Backup, delete, restore.
  std::uint64_t ChkBackupSize();
  std::uint64_t ChkBackupSize(int kind);
  std::uint64_t ChkRestoreSize();
  void SetBRConfig(const QString& pcBackupFolder, const QString& lineFolder, const QString& cardBackupFolder);
  CopyResult Backup(int kind, const QString& cardRoot);
  CopyResult BeginBackup();
  BOOL BackupNaviUsrData(const QString& linePath);
  int GetBackupDateList(const QString& folder, QStringList& out);
  BOOL ChangeSourceFolder(const QString& folder);
  void GetSubList();
  CopyResult DelProcess();
  BOOL DelFileOfFolder(const QString& folder, const QString& subPath, int depth);
  CopyResult Restore(int kind, const QString& cardRoot, int arg);
  CopyResult BeginRestore();
  static QString MakeBackupFolderName(const QDateTime& when);
  // Format: kDone only when the card was formatted.
  CopyResult doFormat(const QString& cardRoot, int platformType);

  // Where the drives are looked up (null: the system's volume table).
  void SetVolumeTable(VolumeTable* volumes) { m_pVolumes = volumes; }
  // The clock that names the backups (local time; empty: the system's).
  void SetClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
  // The vehicle-log service host (a host setting); empty: the profile's
  // "Settings"/"TelvHost" value.
  void SetTelvHost(const QString& host) { m_strTelvHost = host; }

  // ---- State the tests and the frame read ----
  // The card's file-system identity, taken when the run starts; a format
  // refuses a card that no longer has it, and a backup at risk is restored
  // by the next run on the card that has it.
  QString m_strCardIdentity;
  QString m_strDriveRoot;    // "X:\"
  std::atomic<bool> m_bCancel{false};
  std::atomic<int> m_bFormatOk{0};
  std::atomic<bool> m_bFormat{false};
  std::atomic<std::uint64_t> m_nTotalKB{0};
  std::atomic<std::uint64_t> m_nDoneKB{0};
  std::atomic<UINT> m_nProgressMsg{0};
  int m_nBackupKind = 0;
  int m_nRestoreKind = 0;
  CWebPOST m_web;

 private:
  // Preparation helpers (CopyManagerPrepare*.cpp).
  struct BackupWalk;
  VolumeTable& Volumes() const;
  QDateTime Now() const;
  // Each saves under wanted in the backup, or under a path of its own when
  // another record holds wanted or the PC cannot hold its names.
  CopyResult BackupEntry(BackupWalk& walk, const QString& source, const QString& cardPath,
                         const QString& wanted, char origin);
  CopyResult BackupFile(BackupWalk& walk, const QString& source, const QString& cardPath,
                        const QString& wanted, char origin);
  CopyResult BackupLink(BackupWalk& walk, const QString& source, const QString& cardPath,
                        const QString& wanted, char origin);
  // An entry no backup can hold (a pipe, socket or device): fails with its
  // name in the cause when the card is to be formatted; else it stays.
  CopyResult Unkeepable(const QString& cardPath);
  CopyResult Unreadable(const QString& cardPath);
  // Copies an owner's file to base + "/" + rel (names as held, no link
  // followed), making rel's folders; reports through the progress routine.
  // With card, rel is written relative to the card's open folder instead
  // (base is then the card's root, for the test hooks). Nothing is flushed:
  // the caller flushes once and reads the copies back (CheckBackupCopies,
  // CheckWrittenBack).
  CopyResult CopyOwnerFile(const QString& source, const QString& base, const QString& rel, int* error,
                           std::uint32_t* crc, std::int64_t* bytes, const CardDir* card = nullptr);
  // The backup's copies on the PC, flushed once and each read back against
  // the size and CRC-32 taken from the card (CopyManagerPrepareCheck.cpp).
  CopyResult CheckBackupCopies(const QString& work, const BackupManifest& manifest);
  // The files a restore put back: the card flushed once, then each read
  // back from it against its backup record; one that differs is removed.
  struct WrittenBack {
    const BackupRecord* record;
    QString rel;  // below the card's root
  };
  CopyResult CheckWrittenBack(const QList<WrittenBack>& written);
  // Moves aside what stands where the job writes (see KeptAside).
  CopyResult ClearJobPaths();
  // The card paths the copy writes (is a file: true) and the move of what
  // stands at one of them to "<name>.owner" (or .owner2, ...).
  QList<QPair<QString, bool>> JobPaths() const;
  CopyResult MoveAside(const QString& root, const QString& blocking, const QString& rel);
  QStringList m_listKeptAside;
  QStringList m_listKeptBeside;  // see KeptBeside
  CopyResult MarkJobBackupAtRisk();
  // The backup's steps: what it saves (PlanBackup), the saving, and the
  // checks before it gets its final name: before a format everything else
  // the package does not own, and only what the new file system can hold.
  struct BackupPlan;
  void PlanBackup(const QString& root, BackupPlan& plan) const;
  CopyResult SaveBackupPlan(BackupWalk& walk, const QString& root, const BackupPlan& plan);
  CopyResult CheckBackupWhole(BackupWalk& walk, const QString& root);
  // Before a real card's format, before the backup copies anything: no
  // file that goes back is one the new file system cannot hold (4 GiB or
  // more on vfat), and what goes back (ownerBack) and the package fit the
  // formatted card in whole clusters (CopyManagerPrepareRoom.cpp).
  CopyResult CheckFormatRoom(bool ownerBack);
  // Gives a backup being written its manifest and final name.
  bool FinishBackupSet(BackupWalk& walk, const QString& productFolder, const QString& stamp,
                       BackupState state = BackupState::kComplete);
  // Before a format: saves every card file that neither the backup so far
  // nor the package (old version file, new plan) holds.
  CopyResult BackupUnlisted(BackupWalk& walk, const QString& root);
  // Makes the records that go back to one card path one (see the
  // definition); files it drops leave the backup.
  CopyResult MergeSharedPaths(BackupWalk& walk, const QString& root);
  // Saves the given card files (paths relative to root) into a new
  // complete backup of the product folder, each read back and checked.
  CopyResult SaveCardFiles(const QString& productFolder, const QString& root, const QStringList& cardPaths);
  QStringList CardPackagePaths() const;
  QString CardVerFileRel() const;
  std::uint64_t RestoreBytes(const QString& productFolder, const QString& stamp) const;
  // skipDamaged: an earlier job's backup; what cannot go back (see the
  // definition) is left out and counted in *leftOut.
  CopyResult RestoreBackupSet(const QString& productFolder, const QString& stamp, bool skipDamaged,
                              int* leftOut = nullptr);
  // The put-back's steps, in order (see RestoreRun).
  struct RestoreRun;
  CopyResult RestoreFolders(RestoreRun& run);
  CopyResult SaveDifferingCardFiles(RestoreRun& run, const QString& productFolder);
  CopyResult RestoreFiles(RestoreRun& run, QList<WrittenBack>& written);
  CopyResult RestoreLinks(RestoreRun& run);
  CopyResult RestorePendingBackups();
  // The backups at risk that may go onto the card with this identity, oldest
  // first: the card's own in every product folder, and the product's strays
  // (see StrayBackup).
  struct PendingBackup {
    QString productFolder;
    QString stamp;
    QDateTime time;
    bool stray = false;  // goes back only with the owner's yes (see StrayBackup)
  };
  QList<PendingBackup> PendingBackups(const QString& cardIdentity, const QString& productFolder) const;
  // After a format: the card's folder and identity as the format left them
  // (either may be empty: unchanged, unknown).
  void TakeFormattedCard(const QString& folder, const QString& identity);
  QString DriveIdentity() const;  // of the drive given to Init, as the volume table shows it now
  QSet<QString> m_setStraysAllowed;  // see AllowStrayBackup
  // Before a card stage writes: kDone while the card is the job's
  // (CardStillThere); otherwise kFailed, and the cause says the card was
  // removed.
  CopyResult CheckCard();
  QString TelvFolder() const;
  // Records why the running preparation step failed (the file and the
  // system's reason), in the program's Korean: the step's WM_JOB_ERROR
  // carries it to the error popup's cause line.
  void NoteCause(const QString& cause);
  QString m_strPrepareCause;
  QString m_strStartFailure;  // see StartFailure
  VolumeTable* m_pVolumes = nullptr;
  std::function<QDateTime()> m_clock;
  BackupWalk* m_pWalk = nullptr;    // the backup being written
  // Lower-case card paths the delete step removes -> the paths as written.
  QHash<QString, QStringList> m_setDeletePaths;

 private:
  // ---- The run's settings and preparation results ----
  std::atomic<int> m_nCopyMode{0};
  std::atomic<int> m_nAskMode{0};
  QString m_strTelvHost;
  QString m_strProductFolder;      // data folder + product code (no trailing "/")
  QString m_strJobBackupStamp;     // this run's complete backup; empty: none
  bool m_bBackupDone = false;      // this run's backup step succeeded
  bool m_bFormatRefused = false;   // the last format was refused by the drive guard
  std::atomic<bool> m_bJobBackupAtRisk{false};  // a delete or format has begun since this run's backup
  QStringList m_listTelvCardFiles; // card file of each m_listTelvFiles entry; "" for none


  // ---- Run state (the worker threads and the UI thread) ----
  HWND m_pOwner = nullptr;
  CEvent m_hWakeEvent{EventReset::Auto};
  QString m_strCardFolder;   // folder of the card's version file (local path)
  QString m_strRootFolder;   // the folder the drive root stands for (local path, ends in "/")
  QString m_strDataPath;     // the data folder given to Init
  ProductRecord* m_pProduct = nullptr;
  StorageDrive* m_pDrive = nullptr;
  std::atomic<bool> m_bVerStarted{false};
  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bKeepRoot{true};
  std::atomic<bool> m_bErrorPending{false};
  std::atomic<PackageFile*> m_pCurEntry{nullptr};
  std::atomic<int> m_nHandledCount{0};
  std::atomic<int> m_nSkipAccount{-1};

  // Preparation state (used by CopyManagerPrepare*.cpp).
  QString m_strPcBackupFolder;
  QString m_strBackupWork;
  QString m_strLineFolder;
  std::atomic<bool> m_bTelvCancel{false};
  QString m_strBackupRoot;
  QStringList m_listSubFolders;
  int m_nActiveBackupKind = 0;
  QString m_strCardBackupName;
  QString m_strLineArg;
  QString m_strBackupArg;
  QString m_strPlatformCode = QStringLiteral("00");
  std::vector<TelvFileEntry> m_listTelvFiles;
  QStringList m_listTelvSources;

  enum class Gate { kClosed, kOpen, kRefused };

  int RunPreparation();
  CopyResult PrepareStep(CopyTestHooks::Step step, const std::function<CopyResult()>& run);
  void OpenGate(Gate gate);
  bool WaitForGate();
  void WakeAll();
  void ThreadEnded();
  bool ReapThreads(int timeoutMs);  // false while a thread still runs after the wait
  void JoinThreads();
  void Post(UINT msg, WPARAM w, LPARAM l, QVariant payload = {});
  // Sends with the cancel flag as the bound; false when not handled.
  bool Send(UINT msg, WPARAM w, LPARAM l, QVariant payload = {});
  bool Cancelled() const { return m_bCancel.load() || m_bStop.load(); }
  bool Pause(int ms);  // false when stopped

  // Copy helpers (CopyManagerCopy.cpp).
  struct Expected {
    bool fromSource = false;  // compare with the source as read while copying
    std::int64_t size = 0;
    std::uint32_t crc = 0;
  };
  // What a package file's copy takes from its entry under the product's
  // lock: name and folder, its place on the PC (the file, or for a folder
  // package the folder of its extracted folders) and its path on the card.
  // The entry becomes the one shown as copied (posted, but never for
  // "MAP.exe"'s folders).
  struct EntryPlaces {
    QString name;
    QString folder;
    QString pcPath;
    QString cardRel;
  };
  EntryPlaces BeginEntry(const PackageFile& entry, bool folderPackage);
  CopyResult CopyEntry(PackageFile& entry);
  CopyResult CopyFolderPackage(PackageFile& entry, const QStringList& subFolders);
  CopyResult CopyVerified(PackageFile& entry, const QString& source, const QString& target,
                          const QString& reportName, const Expected& expected);
  // Sends the copy error and waits for the answer, with the card's folder
  // closed: kDone to retry (the next write opens the card again, OpenCard),
  // kCancelled on a stop.
  CopyResult ReportCopyError(int code, const QString& text);
  CopyResult WriteCardVerFile(int mode);
  void SetCurrent(const QString& file, const QString& folder, bool post);
  bool PaceAgainstDownload() const;
  void EndOfPassCleanup();
  void SyncCard() const;
  QString CardFileSystem() const;
  // The card is still the volume the job began on. While a card stage
  // holds the card's folder open (m_cardDir), the handle is still the
  // folder that stands at the card's root (two system calls); otherwise a
  // volume of the table has the card's folder as its root and the identity
  // taken when the job began (m_strCardIdentity). False once the card was
  // pulled, its mount gone and its folder left bare on the PC's disk, or
  // another card or folder stands in its place. (CopyManagerCard.cpp; the
  // running worker thread.)
  bool CardStillThere() const;
  // The volume table's side of that check; with held, the listed volume's
  // folder must also be the folder the handle holds.
  bool CardListed(const CardDir* held) const;
  // Opens the card's folder for a card stage, once the volume table lists
  // the card: kDone, or kFailed with the cause kCardRemovedText.
  CopyResult OpenCard();
  // The card's folder is held and still the card's, or opened anew through
  // OpenCard (at the copy's start, and after a copy error's question, which
  // lets the folder go).
  bool HoldCard();
  // The card's folder, held open for the running card stage: every write of
  // the stage goes relative to it (CardDir.h), never beside a pulled card.
  CardDir m_cardDir;
  // target's path below the card's root while the card's folder is held;
  // empty otherwise, or when target is not below it.
  QString CardRel(const QString& target) const;
  // Removes a file the job wrote: through the handle when it is the card's.
  void RemoveCardFile(const QString& target) const;
  QString ProductFolder() const;  // data folder + product code + "/"; empty when the code is no plain name

  CopyTimings m_timings;
  CopyTestHooks m_hooks;
  // When the last progress message went out (clock ticks; the threads of a
  // run report one after the other).
  std::atomic<std::int64_t> m_nLastProgressTicks{0};
  std::atomic<bool> m_bProgressSent{false};  // a progress message has gone out in this run
  bool AnyEntryToCopy() const;  // an entry is ready to copy (state 5)
  QString m_strCardFileSystem;  // of the card, read when the copy begins

  std::thread m_prepThread;
  std::thread m_copyThread;
  std::atomic<int> m_nRunning{0};
  std::atomic<int> m_nPrepareExit{kThreadDone};
  std::atomic<int> m_nCopyExit{kThreadDone};

  mutable std::mutex m_lock;            // gate, end of threads, current texts, error answer
  std::condition_variable m_cond;
  Gate m_gate = Gate::kClosed;
  QString m_strCurFile;
  QString m_strCurFolder;
  QString m_strErrorFile;
};
