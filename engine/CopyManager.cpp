// CopyManager: object, threads and control, and the preparation sequence.
#include "common/PathText.h"
#include "engine/CopyManager.h"
#include "engine/ProductPaths.h"

#include <QLoggingCategory>
#include <system_error>

#include "engine/UtilManager.h"
#include "model/PackageFile.h"
#include "model/ProductRecord.h"
#include "model/StorageDrive.h"

namespace {

// Category "kv.copy" for this file's log lines.
Q_LOGGING_CATEGORY(lcCopyManager, "kv.copy")

}  // namespace

CopyManager::CopyManager() = default;

CopyManager::~CopyManager() {
  // StopByForce only sets the flags and wakes the threads; the join that follows has no timeout,
  // so destruction waits until both threads are out of their system calls.
  StopByForce();
  JoinThreads();  // the threads use this object: they must end before it goes
}

bool CopyManager::Init(HWND owner, const QString& dataPath, ProductRecord* product, StorageDrive* drive) {
  // A run that was stopped without waiting must be over before its
  // pointers change under it.
  m_strStartFailure.clear();
  // Waits up to startWaitMs for an earlier run; its threads are joined only once both have ended.
  if (!ReapThreads(m_timings.startWaitMs)) {
    m_strStartFailure = QStringLiteral("이전 작업의 복사가 아직 끝나지 않았습니다. 잠시 후 다시 시도해 주십시오.");
    return false;
  }
  m_pOwner = owner;
  m_strDataPath = dataPath;
  m_pProduct = product;
  m_pDrive = drive;
  // Cleared first, so a null drive leaves every path empty rather than the previous drive's.
  m_setStraysAllowed.clear();
  m_strDriveRoot.clear();
  m_strCardFolder.clear();
  m_strRootFolder.clear();
  if (drive != nullptr) {
    m_strDriveRoot = drive->m_strRoot;
    m_strRootFolder = PathText::WithSlash(drive->m_strRootPath);
    m_strCardFolder = CUtilManager::GetCardVerFolder(product, drive);
  }
  return true;
}

// Returns -1 when the earlier run is still going, 0 when refused (m_strStartFailure says why), and
// 1 when started, or finished at once because there is no drive.
int CopyManager::Start(const QString& lineFolder, const QString& cardBackupFolder, const CopyJobSettings& settings) {
  m_strStartFailure.clear();
  if (!ReapThreads(m_timings.startWaitMs)) {
    m_strStartFailure = QStringLiteral("이전 작업의 복사가 아직 끝나지 않았습니다. 잠시 후 다시 시도해 주십시오.");
    return -1;
  }
  m_nCopyMode = settings.copyMode;
  m_nAskMode = settings.askMode;
  m_listSubFolders.clear();
  if (m_pDrive == nullptr) {
    // Without a drive, completion is posted at once and no thread starts.
    Post(WM_COPY_COMPLETE, 0, 0);
    return 1;
  }
  if (m_pProduct == nullptr) {
    m_strStartFailure = QStringLiteral("복사할 제품이 정해지지 않았습니다.");
    return 0;
  }
  // Without a usable description there is no package to put on the card:
  // the card is not touched.
  if (!m_pProduct->HasUsableDescription()) {
    m_strStartFailure = QStringLiteral("제품 설명(.inf)을 사용할 수 없어 카드에 복사할 파일을 알 수 없습니다.");
    return 0;
  }

  // The mode decides formatting and whether the root is kept. An unknown mode leaves both flags
  // from the previous run.
  switch (m_nCopyMode.load()) {
    case kCopyOverwrite: m_bFormat = false; m_bKeepRoot = true; break;
    case kCopyFormat: m_bFormat = true; m_bKeepRoot = true; break;
    case kCopyDeleteAll: m_bFormat = false; m_bKeepRoot = false; break;
    case kCopyDeletePackage: m_bFormat = false; m_bKeepRoot = true; break;
    default: break;
  }
  m_bCancel = false;
  m_bStop = false;
  m_web.SetStopFlag(false);
  m_bVerStarted = false;
  m_bErrorPending = false;
  m_bFormatOk = 0;
  if (m_pProduct->m_nUpdateMode == kUpdateSafetyData) {
    // Safety data only: nothing is backed up, deleted, formatted or restored.
    m_bFormat = false;
    m_bKeepRoot = true;
    m_nCopyMode = kCopyOverwrite;
    m_nBackupKind = kBackupNone;
    m_nRestoreKind = kBackupNone;
  } else {
    m_nBackupKind = settings.backupKind;
    m_nRestoreKind = settings.restoreKind;
    m_strLineArg = lineFolder;
    m_strBackupArg = cardBackupFolder;
  }
  SetBRConfig(ProductPaths::Folder(m_strDataPath, m_pProduct->m_strProductCode) + QStringLiteral("/Backup/"), m_strLineArg,
              m_strBackupArg);

  m_nHandledCount = 0;
  m_nTotalKB = 0;
  m_nDoneKB = 0;
  m_nProgressMsg = 0;
  m_bProgressSent = false;
  m_nSkipAccount = -1;
  m_pCurEntry = nullptr;
  m_hWakeEvent.Reset();
  {
    std::lock_guard lock(m_lock);
    // Closed under the lock, so the copy thread blocks until the preparation opens or refuses the
    // gate.
    m_gate = Gate::kClosed;
    m_strCurFile.clear();
    m_strCurFolder.clear();
    m_strErrorFile.clear();
  }
  m_nPrepareExit = 1;
  m_nCopyExit = 1;

  // Set to 2 before either thread starts, so each ThreadEnded counts one down and waiters see 0
  // only when both are over.
  m_nRunning = 2;
  try {
    m_prepThread = std::thread([this] {
      m_nPrepareExit = PrepareCopyThreadFunc();
      ThreadEnded();
    });
  } catch (const std::system_error&) {
    m_nRunning = 0;
    m_nPrepareExit = kThreadCancelled;
    m_nCopyExit = kThreadCancelled;
    m_strStartFailure = QStringLiteral("복사를 시작할 수 없습니다. (작업 스레드를 만들 수 없습니다)");
    return 0;
  }
  try {
    m_copyThread = std::thread([this] {
      m_nCopyExit = CopyThreadFunc();
      ThreadEnded();
    });
  } catch (const std::system_error&) {
    m_nCopyExit = kThreadCancelled;
    // The copy thread never ran, so its count is taken off here; Stop then cancels the preparation
    // thread and waits up to stopWaitMs for it.
    ThreadEnded();
    Stop();
    m_strStartFailure = QStringLiteral("복사를 시작할 수 없습니다. (작업 스레드를 만들 수 없습니다)");
    return 0;
  }
  return 1;
}

// Returns true when both threads ended and were joined within stopWaitMs. On false they keep
// running with the flags set and are reaped by a later Init, Start or the destructor.
bool CopyManager::Stop() {
  m_bCancel = true;
  m_bStop = true;
  m_web.SetStopFlag(true);  // ends a vehicle-log upload under way
  m_bErrorPending = false;
  WakeAll();
  if (ReapThreads(m_timings.stopWaitMs)) return true;
  qCInfo(lcCopyManager) << "CopyManager::Stop() - a thread is still in a system call; it ends in the background";
  return false;
}

void CopyManager::StopByForce() {
  m_bCancel = true;
  m_bStop = true;
  m_web.SetStopFlag(true);  // ends a vehicle-log upload under way
  m_bErrorPending = false;
  WakeAll();
}

void CopyManager::AnswerCopyError(bool retry) {
  if (retry) {
    ClearErrorPending();
  } else {
    StopByForce();
  }
}

void CopyManager::ClearErrorPending() {
  m_bErrorPending = false;
  WakeAll();
}

bool CopyManager::IsRunning() const { return m_nRunning.load() > 0; }

bool CopyManager::WaitUntilEnded(int timeoutMs) {
  std::unique_lock lock(m_lock);
  // A negative timeout is treated as 0, so the condition is checked without waiting.
  return m_cond.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                         [this] { return m_nRunning.load() == 0; });
}

QString CopyManager::CurFile() const {
  std::lock_guard lock(m_lock);
  return m_strCurFile;
}

QString CopyManager::CurFolder() const {
  std::lock_guard lock(m_lock);
  return m_strCurFolder;
}

QString CopyManager::ErrorFile() const {
  std::lock_guard lock(m_lock);
  return m_strErrorFile;
}

// ---- Threads ----

void CopyManager::ThreadEnded() {
  // The decrement happens under m_lock, so a waiter cannot miss the notify between checking its
  // predicate and starting to wait.
  std::lock_guard lock(m_lock);
  --m_nRunning;
  if (m_nRunning.load() == 0 && m_bStop.load()) qCInfo(lcCopyManager) << "CopyManager: the stopped run has ended";
  m_cond.notify_all();
}

bool CopyManager::ReapThreads(int timeoutMs) {
  if (IsRunning() && !WaitUntilEnded(timeoutMs)) return false;
  JoinThreads();
  return true;
}

void CopyManager::JoinThreads() {
  // A worker never joins itself (a stop asked from inside a worker only
  // sets the flags).
  const auto self = std::this_thread::get_id();
  if (m_prepThread.joinable() && m_prepThread.get_id() != self) m_prepThread.join();
  if (m_copyThread.joinable() && m_copyThread.get_id() != self) m_copyThread.join();
}

void CopyManager::WakeAll() {
  {
    std::lock_guard lock(m_lock);
    m_cond.notify_all();
  }
  m_hWakeEvent.Set();
}

void CopyManager::OpenGate(Gate gate) {
  std::lock_guard lock(m_lock);
  m_gate = gate;
  m_cond.notify_all();
}

bool CopyManager::WaitForGate() {
  std::unique_lock lock(m_lock);
  // Returns true only for kOpen without a cancel; a refused gate or a cancel ends the wait with
  // false.
  m_cond.wait(lock, [this] { return m_gate != Gate::kClosed || Cancelled(); });
  return m_gate == Gate::kOpen && !Cancelled();
}

bool CopyManager::Pause(int ms) {
  // A wait that SleepFor reports cut short gives false at once; otherwise cancellation is checked
  // after the pause.
  if (ms > 0 && !SleepFor(ms, m_bCancel)) return false;
  return !Cancelled();
}

void CopyManager::Post(UINT msg, WPARAM w, LPARAM l, QVariant payload) {
  if (m_pOwner != nullptr) PostMessageA(m_pOwner, msg, w, l, std::move(payload));
}

bool CopyManager::Send(UINT msg, WPARAM w, LPARAM l, QVariant payload) {
  if (m_pOwner == nullptr) return false;
  LRESULT result = 0;
  return SendMessageBoundedA(m_pOwner, msg, w, l, &m_bCancel, -1, &result, std::move(payload)) != FALSE;
}

int CopyManager::PrepareCopyThreadFunc() {
  const int code = RunPreparation();
  // The card folder is closed before the gate opens, so the copy thread never shares it with the
  // preparation.
  m_cardDir.Close();  // before the copy thread takes the card
  // The copy thread goes on only after a preparation that succeeded.
  OpenGate(code == kThreadDone ? Gate::kOpen : Gate::kRefused);
  // A cancelled preparation also sets the wake event, besides the gate's notify.
  if (code == kThreadCancelled) m_hWakeEvent.Set();
  return code;
}

int CopyManager::CopyThreadFunc() {
  // kThreadNotReleased marks a preparation that refused the gate without a cancel.
  if (!WaitForGate()) return Cancelled() ? kThreadCancelled : kThreadNotReleased;
  m_nTotalKB = ChkCopySize();
  m_nDoneKB = 0;
  m_nProgressMsg = WM_COPY_PROGRESS;
  if (m_pProduct == nullptr) return kThreadDone;
  const CopyResult r = SDCopy();
  m_cardDir.Close();
  // Every result but kDone is reported as cancelled.
  return r == CopyResult::kDone ? kThreadDone : kThreadCancelled;
}

CopyResult CopyManager::PrepareStep(CopyTestHooks::Step step, const std::function<CopyResult()>& run) {
  // A test hook may inject a result other than kDone, which replaces the step; skipStep reports
  // kDone without running the step.
  if (m_hooks.prepareStep) {
    const CopyResult injected = m_hooks.prepareStep(step);
    if (injected != CopyResult::kDone) return injected;
  }
  if (m_hooks.skipStep && m_hooks.skipStep(step)) return CopyResult::kDone;
  return run();
}

int CopyManager::RunPreparation() {
  m_strPrepareCause.clear();
  if (Cancelled()) return kThreadCancelled;
  const QString root = m_strDriveRoot;

  // Vehicle logs: their outcome does not stop the preparation.
  CopyResult r = PrepareStep(CopyTestHooks::Step::kTelv, [&] {
    if (!IsSendingTELV()) return CopyResult::kDone;
    m_nTotalKB = ChkBackupSize(m_nBackupKind);
    m_nDoneKB = 0;
    m_nProgressMsg = WM_TELV_BACKUP_PROGRESS;
    Post(WM_TELV_BACKUP_PROGRESS, 0, LPARAM(std::uint32_t(m_nTotalKB.load())));
    RequestTELVPath();
    if (BackupTELVData(root)) SendTELVData();
    return CopyResult::kDone;
  });
  // Only a cancel ends the preparation here; the step's other results are ignored.
  if (r == CopyResult::kCancelled || Cancelled()) return kThreadCancelled;

  // Backup of the owner's data. A cancelled backup is not a backup.
  m_nTotalKB = ChkBackupSize(m_nBackupKind);
  m_nDoneKB = 0;
  m_nProgressMsg = WM_BACKUP_PROGRESS;
  r = PrepareStep(CopyTestHooks::Step::kBackup, [&] { return Backup(m_nBackupKind, root); });
  if (r == CopyResult::kFailed) {
    Post(WM_JOB_ERROR, kJobErrorBackup, 0, m_strPrepareCause);
    return kThreadBackupFailed;
  }
  if (r == CopyResult::kCancelled || Cancelled()) return kThreadCancelled;
  Post(WM_BACKUP_DONE, 0, 0);
  if (Cancelled()) return kThreadCancelled;

  // Format, or delete the old data.
  if (m_bFormat) {
    m_nProgressMsg = 0;
    const int platform = m_pProduct != nullptr ? m_pProduct->m_nPlatformType.load() : 0;
    constexpr int kFormatCalls = 4;
    // Up to four calls. It stops early on success, on a cancel, or once m_bFormatRefused is set;
    // between calls it waits formatRetryWaitMs, and a cancel ends that wait.
    for (int call = 1;; ++call) {
      r = PrepareStep(CopyTestHooks::Step::kFormat, [&] { return doFormat(root, platform); });
      if (r != CopyResult::kFailed) break;
      if (call == kFormatCalls || m_bFormatRefused) break;
      if (!Pause(m_timings.formatRetryWaitMs)) return kThreadCancelled;
    }
    if (r == CopyResult::kCancelled || Cancelled()) return kThreadCancelled;
    if (r == CopyResult::kFailed) {
      Post(WM_JOB_ERROR, kJobErrorFormat, 0, m_strPrepareCause);
      return kThreadFormatFailed;
    }
  } else {
    r = PrepareStep(CopyTestHooks::Step::kDelete, [&] { return DelProcess(); });
    // A failed delete does not stop the preparation; only a cancel does.
    if (r == CopyResult::kCancelled) return kThreadCancelled;
  }
  if (Cancelled()) return kThreadCancelled;
  Post(WM_FORMAT_DONE, 0, 0);

  // Restore.
  m_nTotalKB = ChkRestoreSize();
  m_nDoneKB = 0;
  m_nProgressMsg = WM_RESTORE_PROGRESS;
  r = PrepareStep(CopyTestHooks::Step::kRestore, [&] { return Restore(m_nRestoreKind, root, -1); });
  if (r == CopyResult::kFailed) {
    Post(WM_JOB_ERROR, kJobErrorRestore, 0, m_strPrepareCause);
    return kThreadRestoreFailed;
  }
  if (r == CopyResult::kCancelled || Cancelled()) return kThreadCancelled;
  Post(WM_RESTORE_DONE, 0, 0);
  return kThreadDone;
}
