// The download manager's object and control, the download thread's pass and
// the part threads. The unzip pass is in DownloadManagerUnzip.cpp.
#include "engine/DownloadManager.h"

#include "engine/PcFile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <vector>

#include "engine/UtilManager.h"
#include "model/PackageFile.h"
#include "common/PathText.h"
#include "model/ProductRecord.h"
#include "platform/SafePath.h"
#include "platform/VolumeTable.h"

Q_LOGGING_CATEGORY(lcDownload, "kv.download", QtWarningMsg)

namespace {

using PathText::Slashed;

// A name that stands for one file in one folder: no separators, no ".",
// "..", drive letters or control characters.
bool IsBareName(const QString& name) { return SafePath::IsPlainName(name); }

std::uint64_t NonNegative(std::int64_t v) { return v > 0 ? std::uint64_t(v) : 0; }

const QString kStoppedWhileStarting = QStringLiteral("시작하는 중에 작업이 중지되었습니다.");

bool IsToFetch(std::int32_t state) {
  return state == kStateToDownload || state == kStateDownloading || state == kStateReconnecting;
}

// What a part transfer reports about the package file it belongs to.
class PartTarget final : public DownloadPartTarget {
 public:
  explicit PartTarget(DownloadSlot* slot) : m_slot(slot) {}
  void SetDownloadState(int state) override { m_slot->m_pEntry->SetState(state); }
  void SetDownloadPercent(int percent) override { m_slot->m_pEntry->m_nPercent = percent; }
  std::uint64_t BytesDoneBefore() const override { return m_slot->m_nDoneBefore; }
  std::uint64_t DownloadSize() const override { return NonNegative(m_slot->m_pEntry->DownloadSize()); }
  bool WantsCrc() const override { return true; }
  void SetArrivedCrc(std::uint32_t crc) override {
    m_slot->m_nCrc = crc;
    m_slot->m_bCrcKnown = true;
  }
  void SetFailureCause(const QString& cause) override { m_slot->m_strFailure = cause; }

 private:
  DownloadSlot* m_slot;
};

bool DefaultFreeSpace(const QString& folder, std::uint64_t* freeBytes) {
  DiskSpace space;
  if (!VolumeTable::Instance().DiskFreeSpace(folder, &space)) return false;
  *freeBytes = space.freeToCaller;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Object and control

CDownloadManager::CDownloadManager() : m_freeSpaceQuery(DefaultFreeSpace) {
  for (int i = 0; i < 3; ++i) {
    m_slot[i].m_nIndex = i;
    m_slot[i].m_pManager = this;
    m_slot[i].m_pWeb = &m_web;
  }
}

CDownloadManager::~CDownloadManager() {
  Stop();
  StopUnzip();
  std::lock_guard lock(m_controlMutex);
  JoinThread(m_pDownloadThread);
  JoinThread(m_pUnzipThread);
  JoinAllSlots();
}

bool CDownloadManager::Init(ProductRecord* product, HWND owner, const QString& folder,
                            const QString& programPath) {
  std::lock_guard lock(m_controlMutex);
  m_strStartFailure.clear();
  if (!WaitForEarlierJob()) {
    // The running job's threads keep the product they work on; the manager
    // takes no new job, so the next Start has none to start.
    qCWarning(lcDownload) << "CDownloadManager::Init() - a job is still running; refused";
    m_bInitRefused = true;
    m_strStartFailure = QStringLiteral("이전 작업의 다운로드가 아직 끝나지 않았습니다. 잠시 후 다시 시도해 주십시오.");
    return false;
  }
  m_bInitRefused = false;
  m_pOwner = owner;
  m_pProduct = product;
  m_strFolder = Slashed(folder);
  m_strProductFolder = product != nullptr ? product->m_strProductCode : QString();
  m_strHelperPath = programPath;
  return true;
}

int CDownloadManager::CheckCapacity() {
  qCDebug(lcDownload) << "CDownloadManager::CheckCapacity()";
  std::uint64_t freeBytes = 0;
  bool known = false;
  const std::atomic<bool> never{false};
  for (int i = 0; i < std::max(1, m_timings.capacityTries) && !known; ++i) {
    if (i > 0) SleepFor(m_timings.capacityRetryMs, never);
    std::uint64_t value = 0;
    if (m_freeSpaceQuery && m_freeSpaceQuery(m_strFolder, &value)) {
      freeBytes = value;
      known = true;
    }
  }
  const std::uint64_t copyTotal = m_pProduct != nullptr ? m_pProduct->m_nCopyTotal.load() : 0;
  std::uint64_t needKb = copyTotal / 1024;
  if (m_pProduct != nullptr && m_pProduct->m_nUpdateMode == kUpdateSafetyData) {
    needKb *= 5;
  } else {
    needKb += 2048000;
  }
  const std::uint64_t freeKb = known ? freeBytes / 1024 : 0;
  return freeKb > needKb ? 0 : 1;
}

bool CDownloadManager::WaitForEarlierJob() {
  // Threads of an earlier job that are finishing their last steps are
  // waited for; a job still at work is not disturbed.
  const auto waitEnded = [this](std::unique_ptr<std::thread>& thread, const std::atomic<bool>& ended) {
    if (!thread) return true;
    const std::atomic<bool> never{false};
    for (int waited = 0; !ended.load() && waited < m_timings.earlierJobWaitMs; waited += 10) {
      SleepFor(10, never);
    }
    if (!ended.load()) return false;
    JoinThread(thread);
    return true;
  };
  if (!waitEnded(m_pDownloadThread, m_bDownloadThreadEnded)) return false;
  if (!waitEnded(m_pUnzipThread, m_bUnzipThreadEnded)) return false;
  // The download thread joins its part threads before it ends.
  JoinAllSlots();
  return true;
}

void CDownloadManager::ResetJob() {
  m_bCancelFlag = false;
  m_bResumeUnzip = m_bPauseUnzip.load();
  m_bUnzipDone = 0;
  m_bReplan = 0;
  m_bUnzipRunning = 0;
  m_bDownloadStandby = false;
  m_bDownloadWritingVer = 0;
  m_bUnzipWritingVer = 0;
  m_bExtracting = false;
  m_bDownloadFailed = false;
  m_bJobErrorPosted = false;
  m_nPartBytes = 0;
  m_nFileBytes = 0;
  m_checkFailures.clear();
  {
    std::lock_guard lock(m_verFileMutex);
    m_bVerCompleteWritten = false;
  }
  m_hDownloadEnded.Reset();
  m_hUnzipEnded.Reset();
  m_hDownloadVerWritten.Reset();
  m_hUnzipVerWritten.Reset();
  m_hDownloadWake.Reset();
  m_hPartEnded.Reset();
  m_hUnzipWake.Reset();
  {
    std::lock_guard lock(m_crcMutex);
    m_arrivedCrc.clear();
  }
  if (m_pProduct != nullptr) {
    auto lock = m_pProduct->Lock();
    for (PackageFile& entry : m_pProduct->m_listFile) entry.m_bExtractRetried = 0;
  }
}

int CDownloadManager::Start() {
  qCDebug(lcDownload) << "CDownloadManager::Start()";
  std::lock_guard lock(m_controlMutex);
  ProductRecord* product = m_pProduct;
  // Why a start below ends without a report (in the user's words).
  const auto refuse = [this](const QString& why) {
    m_strStartFailure = why;
    return 0;
  };
  if (m_bInitRefused) return refuse(QStringLiteral("이전 작업의 다운로드가 아직 끝나지 않았습니다. 잠시 후 다시 시도해 주십시오."));
  m_strStartFailure.clear();
  if (product == nullptr) return refuse(QStringLiteral("다운로드할 제품이 정해지지 않았습니다."));
  if (!WaitForEarlierJob()) {
    qCWarning(lcDownload) << "CDownloadManager::Start() - a job is still running";
    return refuse(QStringLiteral("이전 작업의 다운로드가 아직 끝나지 않았습니다. 잠시 후 다시 시도해 주십시오."));
  }
  if (CheckCapacity() == 1) {
    PostToOwner(WM_JOB_ERROR, kJobErrorDiskFull, 0);
    return 0;
  }
  if (product->m_bUpdateAllowed == 0) {
    // Taken back since the job was asked for (the member's products were
    // read again meanwhile): the server's word, when it gave one.
    QString deny;
    {
      const auto productLock = product->Lock();
      deny = product->m_strDenyMessage;
    }
    return refuse(deny.isEmpty() ? QStringLiteral("선택하신 제품은 지금 업데이트할 수 없습니다.") : deny);
  }
  if (m_bPauseUnzip == 0) {
    CUtilManager plan;
    CUtilManager::BuildUpdatePlan(&plan, m_strFolder, product);
  }
  ResetJob();
  const bool pauseUnzip = m_bPauseUnzip != 0;
  const bool pauseCopy = m_bPauseCopy != 0;
  const auto clearPauses = [this] {
    m_bPauseUnzip = 0;
    m_bPauseCopy = 0;
  };

  // A copy resume takes everything as on the PC; a file that had not come
  // out of its archive yet (or is to be fetched again) makes it a whole job,
  // or the copy would wait for that file for ever.
  const bool allReady = [product] {
    auto lock = product->Lock();
    return std::none_of(product->m_listFile.begin(), product->m_listFile.end(), [](const PackageFile& e) {
      return e.IsStateIn(kStateToDownload, kStateExtracting) || e.State() == kStateReconnecting;
    });
  }();
  if (product->m_bDownloadDone == 1 && product->m_nPlatformType != 5) {
    if (!pauseUnzip && pauseCopy && allReady) {
      // Copy resume: everything is on the PC; the frame carries on with the copy.
      // A Stop during the wait ends the start: nothing is reported.
      if (!SleepFor(m_timings.copyResumeMs, m_bCancelFlag) || m_bCancelFlag) return refuse(kStoppedWhileStarting);
      PostToOwner(WM_DOWNLOAD_COMPLETE, 0, 0);
      clearPauses();
      return 1;
    }
    if (pauseUnzip && !pauseCopy) {
      // Unzip resume: only the extraction goes on, unless a Stop came
      // during the wait.
      if (!SleepFor(m_timings.unzipResumeMs, m_bCancelFlag) || m_bCancelFlag) return refuse(kStoppedWhileStarting);
      m_hDownloadEnded.Set();
      m_web.SetStopFlag(false);
      m_bUnzipRunning = 1;
      const bool started = StartThread(m_pUnzipThread, m_bUnzipThreadEnded, &CDownloadManager::ThreadUnzipFunc);
      clearPauses();
      if (!started) {
        m_bUnzipRunning = 0;
        qCWarning(lcDownload) << "CDownloadManager::Start() - ThreadUnzipFunc FAIL";
        return 2;
      }
      qCDebug(lcDownload) << "CDownloadManager::Start() - ThreadUnzipFunc RUN";
      // A file the extraction finds damaged or gone (its archive was removed
      // when the stopped run had already taken it out) goes back to the
      // download: a thread stands by for it, or the extraction would wait
      // for it for ever.
      m_bDownloadStandby = true;
      if (!StartThread(m_pDownloadThread, m_bDownloadThreadEnded, &CDownloadManager::ThreadDownloadFunc)) {
        m_bDownloadStandby = false;
        qCWarning(lcDownload) << "CDownloadManager::Start() - standby ThreadDownloadFunc FAIL";
      }
      return 1;
    }
  }

  m_web.SetStopFlag(false);
  // Counted as running from here, so that the download thread stays for
  // files the unzip pass may send back.
  m_bUnzipRunning = 1;
  if (!StartThread(m_pDownloadThread, m_bDownloadThreadEnded, &CDownloadManager::ThreadDownloadFunc)) {
    m_bUnzipRunning = 0;
    clearPauses();
    qCWarning(lcDownload) << "CDownloadManager::Start() - ThreadDownloadFunc FAIL";
    return refuse(QStringLiteral("다운로드를 시작할 수 없습니다. (작업 스레드를 만들 수 없습니다)"));
  }
  qCDebug(lcDownload) << "CDownloadManager::Start() - ThreadDownloadFunc RUN";
  if (!StartThread(m_pUnzipThread, m_bUnzipThreadEnded, &CDownloadManager::ThreadUnzipFunc)) {
    m_bUnzipRunning = 0;
    m_hDownloadWake.Set();
    clearPauses();
    qCWarning(lcDownload) << "CDownloadManager::Start() - ThreadUnzipFunc FAIL";
    return 2;
  }
  qCDebug(lcDownload) << "CDownloadManager::Start() - ThreadUnzipFunc RUN";
  clearPauses();
  return 1;
}

void CDownloadManager::Stop() {
  qCDebug(lcDownload) << "CDownloadManager::Stop()";
  // The flags first, so that a Start sleeping under the lock is cut short.
  m_web.SetStopFlag(true);
  m_bCancelFlag = true;
  m_hDownloadWake.Set();
  m_hPartEnded.Set();
  m_hUnzipWake.Set();
  std::lock_guard lock(m_controlMutex);
  JoinThread(m_pDownloadThread);
  JoinAllSlots();
}

void CDownloadManager::StopUnzip() {
  qCDebug(lcDownload) << "CDownloadManager::StopUnzip()";
  std::lock_guard lock(m_controlMutex);
  if (!m_pUnzipThread) return;
  // The extraction checks the flag per block and the download report
  // the client's stop flag, so the join is short.
  m_bCancelFlag = true;
  m_web.SetStopFlag(true);
  m_hUnzipWake.Set();
  JoinThread(m_pUnzipThread);
  // The download thread of an extraction-only resume ends with it.
  if (m_bDownloadStandby) {
    m_hDownloadWake.Set();
    JoinThread(m_pDownloadThread);
    JoinAllSlots();
  }
}

bool CDownloadManager::HasRunningThreads() const {
  if (!m_bDownloadThreadEnded || !m_bUnzipThreadEnded) return true;
  return std::any_of(m_slot.begin(), m_slot.end(), [](const DownloadSlot& s) { return s.m_bBusy != 0; });
}

bool CDownloadManager::StartThread(std::unique_ptr<std::thread>& thread, std::atomic<bool>& ended,
                                   void (CDownloadManager::*body)()) {
  JoinThread(thread);
  ended = false;
  try {
    thread = std::make_unique<std::thread>([this, body, &ended] {
      (this->*body)();
      ended = true;
    });
    return true;
  } catch (const std::exception& e) {
    qCWarning(lcDownload) << "cannot start a thread:" << e.what();
    thread.reset();
    ended = true;
    return false;
  }
}

void CDownloadManager::JoinThread(std::unique_ptr<std::thread>& thread) {
  if (!thread) return;
  if (thread->joinable()) thread->join();
  thread.reset();
}

bool CDownloadManager::PostToOwner(UINT msg, WPARAM w, LPARAM l, const QVariant& payload) const {
  if (m_pOwner == nullptr) return false;
  return PostMessageA(m_pOwner, msg, w, l, payload) != FALSE;
}

bool CDownloadManager::PostJobError(WPARAM code, LPARAM detail, const QString& cause) {
  if (m_bCancelFlag.load()) return false;
  if (m_bJobErrorPosted.exchange(true)) return false;
  qCWarning(lcDownload) << "job error" << code << detail << cause;
  return PostToOwner(WM_JOB_ERROR, code, detail, cause);
}

QString CDownloadManager::CurDownloadFile() const {
  std::lock_guard lock(m_nameMutex);
  return m_strCurDownloadFile;
}

QString CDownloadManager::CurUnzipFile() const {
  std::lock_guard lock(m_nameMutex);
  return m_strCurUnzipFile;
}

void CDownloadManager::SetCurUnzipFile(const QString& name) {
  std::lock_guard lock(m_nameMutex);
  m_strCurUnzipFile = name;
}

int CDownloadManager::WritePcVerFile(int mode) {
  std::lock_guard lock(m_verFileMutex);
  if (m_pProduct == nullptr || m_strFolder.isEmpty()) return 0;
  if (mode != 1 && m_bVerCompleteWritten) return 0;
  std::atomic<std::int32_t>& writing = mode == 1 ? m_bUnzipWritingVer : m_bDownloadWritingVer;
  writing = 1;
  const int result = CUtilManager::WriteVerFile(m_strFolder, m_pProduct, nullptr, mode);
  if (mode == 1 && result != 0) m_bVerCompleteWritten = true;
  (mode == 1 ? m_hUnzipVerWritten : m_hDownloadVerWritten).Set();
  writing = 0;
  return result;
}

void CDownloadManager::RequestDownloadAgain() {
  m_bReplan = 1;
  m_hDownloadWake.Set();
}

void CDownloadManager::NoteArrival() {
  ++m_nArrivals;
  m_hUnzipWake.Set();
}

std::optional<std::uint32_t> CDownloadManager::TakeArrivedCrc(const PackageFile* entry) {
  std::lock_guard lock(m_crcMutex);
  const auto it = m_arrivedCrc.find(entry);
  if (it == m_arrivedCrc.end()) return std::nullopt;
  const std::uint32_t crc = it->second;
  m_arrivedCrc.erase(it);
  return crc;
}

bool CDownloadManager::WaitFor(CEvent* wake, int boundMs, const std::function<bool()>& ready) {
  return WaitUntil(wake, boundMs, m_bCancelFlag, ready);
}

// ---------------------------------------------------------------------------
// The two long-running threads

void CDownloadManager::ResetDownloadCounters(ProductRecord* product) {
  std::uint64_t arrived = 0;
  std::uint64_t ready = 0;
  // No part thread runs before the first pass of a run.
  m_nPartBytes = 0;
  m_fetchCounted.clear();
  m_resumeCounted.clear();
  {
    auto lock = product->Lock();
    for (const PackageFile& entry : product->m_listFile) {
      const std::uint64_t size = NonNegative(entry.DownloadSize());
      if (entry.IsStateIn(kStateDownloaded, kStateDone)) {
        arrived += size;
        m_resumeCounted[&entry] = size;
      }
      if (entry.IsStateIn(kStateReadyToCopy, kStateDone)) ready += size;
    }
  }
  const std::uint64_t total = product->m_nDownloadTotal;
  product->m_nResumeBytes = arrived;
  product->m_nPresentBytes = arrived;
  product->m_nDownloadRemain = total > ready ? total - ready : 0;
  product->m_nDownloadDone = 0;
}

bool CDownloadManager::AnyFileToFetch(ProductRecord* product) const {
  auto lock = product->Lock();
  return std::any_of(product->m_listFile.begin(), product->m_listFile.end(),
                     [](const PackageFile& e) { return IsToFetch(e.State()); });
}

void CDownloadManager::ThreadDownloadFunc() {
  ProductRecord* product = m_pProduct;
  const QString folder = m_strFolder;
  // Sleeps until the unzip pass sends a file back (true) or ends, or a stop.
  const auto standBy = [&] {
    const auto hasWork = [&] { return m_bReplan != 0 || AnyFileToFetch(product); };
    while (!m_bCancelFlag && m_bUnzipRunning != 0 && !hasWork()) m_hDownloadWake.Wait(m_timings.passRetryMs);
    return !m_bCancelFlag && hasWork();
  };
  // An extraction-only resume: everything had arrived before it.
  if (m_bDownloadStandby && !standBy()) return;
  ResetDownloadCounters(product);
  for (;;) {
    const int result = DownloadFile(product, folder);
    if (m_bCancelFlag || m_bDownloadFailed) break;
    if (result >= 0 && m_bUnzipRunning == 0) break;
    if (result == 1) {
      // Everything has arrived; the version file and the download-done flag
      // stay as the pass left them.
      if (!standBy()) break;
    } else if (!WaitFor(&m_hDownloadWake, m_timings.passRetryMs, [this] { return m_bReplan != 0; })) {
      break;
    }
  }
}

void CDownloadManager::ThreadUnzipFunc() {
  for (;;) {
    const std::uint64_t arrivals = m_nArrivals;
    const int result = m_unzipPass ? m_unzipPass(*this) : UnzipFile(m_pProduct, m_strFolder);
    if (result >= 0 || m_bCancelFlag) break;
    // The next pass as soon as a file has arrived since this one began.
    if (!WaitFor(&m_hUnzipWake, m_timings.unzipPassRetryMs, [&] { return m_nArrivals != arrivals; })) break;
  }
  m_bUnzipRunning = 0;
  m_hUnzipEnded.Set();
  m_hDownloadWake.Set();
}

// ---------------------------------------------------------------------------
// Download pass

void CDownloadManager::CancelFile(ProductRecord* product, PackageFile& entry) {
  qCDebug(lcDownload) << "CDownloadManager::DownloadFile - m_bCancelFlag is TRUE";
  entry.SetState(kStateToDownload);
  entry.m_nPercent = 0;
  product->m_bDownloadDone = 0;
  m_hDownloadEnded.Set();
}

void CDownloadManager::UncountFile(ProductRecord* product, const PackageFile& entry) {
  std::uint64_t taken = 0;
  if (const auto it = m_fetchCounted.find(&entry); it != m_fetchCounted.end()) {
    const std::uint64_t counted = std::min<std::uint64_t>(it->second, m_nPartBytes);
    m_nPartBytes -= counted;
    taken += counted;
    m_fetchCounted.erase(it);
  }
  if (const auto it = m_resumeCounted.find(&entry); it != m_resumeCounted.end()) {
    const std::uint64_t resume = product->m_nResumeBytes;
    const std::uint64_t counted = std::min<std::uint64_t>(it->second, resume);
    product->m_nResumeBytes = resume - counted;
    taken += counted;
    m_resumeCounted.erase(it);
  }
  if (taken == 0) return;
  qCDebug(lcDownload) << "fetched again, its earlier bytes taken out:" << taken;
  // The figures drop at once, not only with the next fetch's first piece.
  PostToOwner(WM_DOWNLOAD_PROGRESS, WPARAM(m_nPartBytes / 1024), LPARAM(product->m_nDownloadTotal.load() / 1024));
}

int CDownloadManager::DownloadFile(ProductRecord* product, const QString& folder) {
  qCDebug(lcDownload) << "CDownloadManager::DownloadFile() - START.";
  if (product == nullptr) return 0;
  if (m_bReplan.exchange(0) != 0) {
    qCDebug(lcDownload) << "CDownloadManager::DownloadFile() - RESTART.";
    CUtilManager plan;
    plan.m_bJobRunning = true;
    CUtilManager::BuildUpdatePlan(&plan, folder, product);
  }
  product->m_bDownloadDone = 0;
  if (!m_bCancelFlag) MyCreateDirectoryA(folder);
  m_web.Status().window = m_pOwner;
  WritePcVerFile(0);

  std::vector<PackageFile*> files;
  {
    auto lock = product->Lock();
    for (PackageFile& entry : product->m_listFile) files.push_back(&entry);
  }

  for (PackageFile* entry : files) {
    if (!IsToFetch(entry->State())) continue;
    const FileResult result = FetchFile(product, folder, *entry);
    if (result == FileResult::Cancelled) return 0;
    if (result == FileResult::Failed) {
      m_bDownloadFailed = true;
      product->m_bDownloadDone = 0;
      m_hDownloadEnded.Set();
      return 0;
    }
    if (m_bReplan != 0) {
      // The unzip pass sent a file back: plan again on the next call.
      product->m_nDownloadRemain = product->m_nDownloadTotal.load();
      product->m_nDownloadDone = 0;
      product->m_tDownloadStart = 0;
      return -1;
    }
  }

  bool incomplete = false;
  for (PackageFile* entry : files) {
    if (m_bCancelFlag) {
      qCDebug(lcDownload) << "CDownloadManager::DownloadFile - m_bCancelFlag is TRUE (3)";
      product->m_bDownloadDone = 0;
      m_hDownloadEnded.Set();
      return 0;
    }
    if (IsToFetch(entry->State())) incomplete = true;
  }
  if (incomplete) return -1;

  product->m_bDownloadDone = 1;
  if (product->m_wDownloadPercent != 100 && m_bUnzipDone == 0 && product->m_nJobStage <= kStageUnzip) {
    if (product->m_tUnzipStart == 0) product->m_tUnzipStart = std::int64_t(std::time(nullptr));
    product->m_nJobStage = kStageUnzip;
  }
  product->m_wDownloadPercent = 100;
  m_hDownloadEnded.Set();
  m_hUnzipWake.Set();
  // Until the unzip pass sends a file back or ends.
  WaitFor(&m_hDownloadWake, m_timings.passEndMs, [this] { return m_bReplan != 0 || m_bUnzipRunning == 0; });
  qCDebug(lcDownload) << "CDownloadManager::DownloadFile() - END.";
  return 1;
}

CDownloadManager::FileResult CDownloadManager::FetchFile(ProductRecord* product, const QString& folder,
                                                         PackageFile& entry) {
  const QString fileFolder = CUtilManager::GetPcFileFolder(product, folder, entry);
  for (;;) {
    if (m_bCancelFlag) {
      CancelFile(product, entry);
      return FileResult::Cancelled;
    }
    entry.SetState(kStateDownloading);
    QString fileName;
    QString zipName;
    bool plain = false;
    int count = 0;
    {
      auto lock = product->Lock();
      fileName = entry.m_strFileName;
      count = entry.m_nNumSpan;
      if (count == 0) {
        // Fetched in one piece; its bytes leave what is still to come.
        const std::uint64_t size = NonNegative(entry.m_nFileSize);
        const std::uint64_t remain = product->m_nDownloadRemain;
        product->m_nDownloadRemain = remain > size ? remain - size : 0;
        count = 1;
        entry.m_nNumSpan = 1;
      }
      if (count > 0 && (entry.m_strZipName.isEmpty() || entry.m_nZipSize == 0)) {
        // Not an archive: the file itself under its own name.
        entry.m_strZipName = entry.m_strFileName;
        entry.m_nNumSpan = 0;
        plain = true;
        count = 1;
      }
      zipName = entry.m_strZipName;
    }
    {
      std::lock_guard lock(m_nameMutex);
      m_strCurDownloadFile = fileName;
    }
    if (!fileName.isEmpty()) PostToOwner(WM_DOWNLOAD_FILE_START, 1, 0, fileName);
    m_web.Status().total = product->m_nDownloadTotal.load();
    m_web.Status().currentSize = NonNegative(entry.m_nZipSize);

    if (count < 0) {
      // A description that cannot be fetched: the file leaves the plan.
      entry.SetState(kStateNotPlanned);
      entry.m_nPercent = 0;
      PostJobError(kJobErrorPackage, kPackageErrorPartCount, fileName);
      return FileResult::Failed;
    }

    // Names and places of the parts; every name from the server is checked.
    QStringList partNames;
    for (int i = 1; i <= count; ++i) {
      partNames << (plain ? fileName : count == 1 ? zipName : DownloadPartName(zipName, i));
    }
    const bool safe = !fileFolder.isEmpty() && IsBareName(zipName) &&
                      std::all_of(partNames.begin(), partNames.end(), IsBareName);
    if (!safe) {
      qCWarning(lcDownload) << "refusing a package file with an unsafe folder or name:" << fileName;
      entry.SetState(kStateToDownload);
      entry.m_nPercent = 0;
      PostJobError(kJobErrorPackage, kPackageErrorBadName, fileName);
      return FileResult::Failed;
    }

    UncountFile(product, entry);
    const std::uint64_t countedBefore = m_nPartBytes;
    const FetchResult fetched = FetchParts(entry, fileFolder, partNames);
    // Every part thread has been joined: what this fetch added is the file's.
    const std::uint64_t countedAfter = m_nPartBytes;
    m_fetchCounted[&entry] = countedAfter > countedBefore ? countedAfter - countedBefore : 0;
    if (fetched == FetchResult::Cancelled || m_bCancelFlag) {
      CancelFile(product, entry);
      return FileResult::Cancelled;
    }
    if (fetched == FetchResult::PartFailed) {
      // The part thread has posted the error (unless the job was stopped).
      entry.SetState(kStateToDownload);
      entry.m_nPercent = 0;
      return FileResult::Failed;
    }

    // Every part has ended: check what arrived.
    LPARAM failure = 0;
    if (count > 1) {
      qCDebug(lcDownload) << "CDownloadManager::CheckZipFile() - strZipName =" << zipName;
      if (CheckZipFile(zipName, count, entry.m_nZipSize, fileFolder) == 1) {
        qCDebug(lcDownload) << "CDownloadManager::RenameZipFile() - strZipName =" << zipName;
        if (RenameZipFile(zipName, count, entry.m_nZipSize, fileFolder) != 1) failure = kPackageErrorRename;
      } else {
        failure = kPackageErrorMissing;
      }
    } else {
      const QString path = fileFolder + partNames.first();
      const std::int64_t expected = plain ? entry.m_nFileSize.load() : entry.m_nZipSize.load();
      std::int64_t size = PcFile::Size(path);
      if (size < 0 && expected == 0) {
        // Nothing to send: the server announced an empty file.
        QFile empty(path);
        if (empty.open(QIODevice::WriteOnly)) size = 0;
      }
      if (size != expected) failure = kPackageErrorMissing;
    }
    if (failure == 0) {
      if (plain) {
        // The part thread computed the file's CRC-32 as the bytes arrived.
        const DownloadSlot& slot = m_slot[1 % 3];
        std::lock_guard lock(m_crcMutex);
        if (slot.m_bCrcKnown) {
          m_arrivedCrc[&entry] = slot.m_nCrc;
        } else {
          m_arrivedCrc.erase(&entry);
        }
      }
      entry.SetState(kStateDownloaded);
      NoteArrival();
      return FileResult::Fetched;
    }

    // Fetch the whole file again, a bounded number of times per job.
    const int failures = ++m_checkFailures[&entry];
    qCWarning(lcDownload) << "package file check failed:" << fileName << "failures" << failures;
    if (failures >= m_timings.fileFetchLimit) {
      entry.SetState(kStateToDownload);
      entry.m_nPercent = 0;
      PostJobError(kJobErrorPackage, failure, fileName);
      return FileResult::Failed;
    }
  }
}

CDownloadManager::FetchResult CDownloadManager::FetchParts(PackageFile& entry, const QString& fileFolder,
                                                           const QStringList& partNames) {
  bool failed = false;
  const auto joinSlot = [&](int s) {
    if (!m_pSlotThread[s]) return;
    JoinThread(m_pSlotThread[s]);
    if (m_slot[s].m_nResult == 0) failed = true;
  };
  m_nFileBytes = 0;
  const QString urlFolder = QString(entry.m_strFileInfoPath).replace(u'\\', u'/');
  bool cancelled = false;
  for (int i = 1; i <= partNames.size(); ++i) {
    const int s = i % 3;
    // The slot is reused only after its previous part thread has ended.
    const auto slotFree = [this, s] { return m_slot[s].m_bBusy == 0; };
    if (!WaitFor(&m_hPartEnded, m_timings.partGapMs, slotFree)) {
      cancelled = true;
      break;
    }
    while (!slotFree()) m_hPartEnded.Wait(m_timings.busyPollMs);
    joinSlot(s);
    if (failed) break;  // a part failed in every try: no further parts

    DownloadSlot& slot = m_slot[s];
    slot.m_pWeb = &m_web;
    slot.m_strUrl = urlFolder + u'/' + partNames.at(i - 1);
    slot.m_strPath = fileFolder + partNames.at(i - 1);
    slot.m_pEntry = &entry;
    slot.m_pManager = this;
    slot.m_nIndex = s;
    slot.m_nPart = i;
    slot.m_nDoneBefore = m_nFileBytes;
    slot.m_nCounter = 0;
    qCDebug(lcDownload).noquote() << QStringLiteral("###### HttpDownload [%1] [%2] [%3] [%4]")
                                         .arg(slot.m_strUrl, slot.m_strPath)
                                         .arg(slot.m_nDoneBefore)
                                         .arg(slot.m_nCounter);
    if (m_bCancelFlag) {
      cancelled = true;
      break;
    }
    // A part whose thread never starts is missing at the size check.
    StartPart(s);
  }
  if (!cancelled) {
    WaitFor(&m_hPartEnded, m_timings.fileSettleMs, [this] {
      return std::all_of(m_slot.begin(), m_slot.end(), [](const DownloadSlot& x) { return x.m_bBusy == 0; });
    });
  }
  for (int s = 0; s < 3; ++s) joinSlot(s);
  if (cancelled || m_bCancelFlag) return FetchResult::Cancelled;
  return failed ? FetchResult::PartFailed : FetchResult::Ok;
}

bool CDownloadManager::StartPart(int s) {
  DownloadSlot& slot = m_slot[s];
  slot.m_nResult = 0;
  slot.m_bCrcKnown = false;
  slot.m_bBusy = 1;  // before the thread exists, so nobody takes the slot meanwhile
  for (int attempt = 0; attempt < std::max(1, m_timings.threadStartTries); ++attempt) {
    if (attempt > 0 && !SleepFor(m_timings.threadStartRetryMs, m_bCancelFlag)) break;
    try {
      m_pSlotThread[s] = std::make_unique<std::thread>(&CDownloadManager::ThreadMultiDownloadFunc, &slot);
      return true;
    } catch (const std::exception& e) {
      qCWarning(lcDownload) << "cannot start a part thread:" << e.what();
      m_pSlotThread[s].reset();
    }
  }
  slot.m_bBusy = 0;
  return false;
}

void CDownloadManager::JoinSlot(int s) { JoinThread(m_pSlotThread[s]); }

void CDownloadManager::JoinAllSlots() {
  for (int s = 0; s < 3; ++s) JoinSlot(s);
}

int CDownloadManager::ThreadMultiDownloadFunc(DownloadSlot* slot) {
  qCDebug(lcDownload) << "ThreadMultiDownloadFunc()";
  CDownloadManager* manager = slot->m_pManager;
  const DownloadTimings& timings = manager->m_timings;
  if (manager->m_partObserver) manager->m_partObserver(slot->m_nPart, slot->m_nIndex, true);
  PartTarget target(slot);
  int result = 0;
  int tries = 0;
  for (;;) {
    if (manager->m_bCancelFlag) break;
    // Every try starts from an empty file.
    CUtilManager::DeleteFileForce(slot->m_strPath);
    slot->m_strFailure.clear();
    result = slot->m_pWeb->DownloadResumable(manager->m_nPartBytes, slot->m_nCounter, slot->m_strUrl,
                                             slot->m_strPath, &target);
    slot->m_nResult = result;
    if (result != 0) break;
    CUtilManager::DeleteFileForce(slot->m_strPath);
    if (manager->m_bCancelFlag) break;
    if (!SleepFor(timings.partRetryMs, manager->m_bCancelFlag)) break;
    if (++tries >= timings.partTries) break;
  }
  if (result != 0) {
    manager->m_nFileBytes += slot->m_nCounter;
  } else {
    if (manager->m_bCancelFlag) qCDebug(lcDownload) << "ThreadMultiDownloadFunc - m_bCancelFlag is TRUE";
    slot->m_nResult = 0;
    slot->m_pEntry->SetState(kStateToDownload);
    slot->m_pEntry->m_nPercent = 0;
    // The file, and why its part could not be fetched.
    QString cause = slot->m_pEntry->m_strFileName;
    if (!slot->m_strFailure.isEmpty()) cause += QStringLiteral(": ") + slot->m_strFailure;
    manager->PostJobError(kJobErrorPackage, kPackageErrorDownload, cause);
  }
  if (manager->m_partObserver) manager->m_partObserver(slot->m_nPart, slot->m_nIndex, false);
  slot->m_bBusy = 0;
  manager->m_hPartEnded.Set();
  return result;
}
