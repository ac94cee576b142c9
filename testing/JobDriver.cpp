#include "testing/JobDriver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <ctime>

#include "common/UtilManager.h"
#include "engine/DriveMonitor.h"
#include "engine/JobMessages.h"
#include "platform/VolumeTable.h"
#include "server/MemberRegist.h"

namespace {

// Timer of the copy-error answer: OK lets the copy thread try the file again.
constexpr UINT_PTR kTimerCopyRetry = 10040;
constexpr UINT_PTR kTimerProgress = 1;
// Timer that ends a finished job once the download side has ended its pass.
constexpr UINT_PTR kTimerFinish = 2;
constexpr int kFinishPollMs = 20;

QString WithSlash(QString path) {
  path.replace(u'\\', u'/');
  if (!path.isEmpty() && !path.endsWith(u'/')) path += u'/';
  return path;
}

std::int64_t NowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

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

JobDriver::JobDriver(JobDriverConfig config) : m_config(std::move(config)) {
  m_config.dataPath = WithSlash(m_config.dataPath);
  if (!m_config.dataPath.isEmpty()) QDir().mkpath(m_config.dataPath);
  m_downloadManager.SetTimings(m_config.downloadTimings);
  if (m_config.freeSpace) m_downloadManager.SetFreeSpaceQuery(m_config.freeSpace);
  m_downloadManager.m_web.SetExtraCaFile(m_config.servers.extraCaFile);
  m_downloadManager.m_strUpdateHost = m_config.servers.updateHost;
  m_downloadManager.m_strMemberHost = m_config.servers.memberServer;
  m_copyManager.SetTimings(m_config.copyTimings);
  m_copyManager.SetVolumeTable(m_config.volumes);
  m_copyManager.m_web.SetExtraCaFile(m_config.servers.extraCaFile);
  m_copyManager.m_strTelvHost = m_config.telvHost;
}

JobDriver::~JobDriver() {
  // Every thread is joined before the window (their owner) goes.
  m_downloadManager.Stop();
  m_downloadManager.StopUnzip();
  m_copyManager.Stop();
  DestroyWindow();
}

// ---------------------------------------------------------------------------
// Before a job

bool JobDriver::SignIn(const QString& id, const QString& brand, const QString& password) {
  m_pCurProduct = nullptr;
  m_listProduct.clear();
  m_strMemberMessage.clear();
  if (m_catalogue.empty() && !m_config.packageInfoPath.isEmpty()) {
    LoadPackageInfo(m_catalogue, m_extras, m_config.packageInfoPath);
  }
  MemberInfo info;
  const QString pictures = m_config.dataPath + QStringLiteral("Image/");
  const BOOL ok = CheckMemberRegist(&info, GetSafeHwnd(), &m_listProduct, &m_extras, id, brand, password, pictures,
                                    nullptr, m_config.servers);
  m_strUserId = id;
  m_strMemberMessage = info.GetResultMessage();
  return ok == TRUE && !m_listProduct.empty();
}

ProductRecord* JobDriver::AddProduct(const ProductRecord& product) {
  if (m_bJobRunning) return nullptr;
  m_listProduct.push_back(product);
  m_pCurProduct = &m_listProduct.back();
  return m_pCurProduct;
}

ProductRecord* JobDriver::SelectProduct(const QString& code) {
  m_pCurProduct = nullptr;
  for (ProductRecord& record : m_listProduct) {
    if (code.isEmpty() || record.m_strProductCode == code) {
      m_pCurProduct = &record;
      break;
    }
  }
  return m_pCurProduct;
}

bool JobDriver::SelectDrive(QChar letter) {
  CDriveMonitor monitor(m_config.volumes);
  monitor.SetMarkerList(QString::fromLatin1(kMarkerFolderList));
  StorageDrive drive;
  const int mask = m_pCurProduct != nullptr ? m_pCurProduct->m_nType.load() : 0xFF;
  if (monitor.AnalyzeDrive(drive, letter, mask) != 1) return false;
  m_drive = drive;
  m_pCurDrive = true;
  if (m_pCurProduct != nullptr) {
    // As the page switch: no format on a plain fixed disk or a drive above
    // 16 GB; otherwise format and backup.
    VolumeTable& volumes = monitor.Volumes();
    const bool plainFixed = volumes.DriveType(drive.m_strRoot) == DRIVE_FIXED &&
                            volumes.RootAttributes(drive.m_strRoot) == FILE_ATTRIBUTE_DIRECTORY;
    if (plainFixed || drive.m_nTotalKB > 16777216u) {
      m_pCurProduct->m_bFormat = 0;
    } else {
      m_pCurProduct->m_bFormat = 1;
      m_pCurProduct->m_bBackup = 1;
    }
    m_pCurProduct->m_nUpdateMode = UpdateStatus();
  }
  return true;
}

void JobDriver::ClearDrive() {
  m_pCurDrive = false;
  m_drive = StorageDrive{};
}

QString JobDriver::ProductFolder() const {
  if (m_pCurProduct == nullptr) return {};
  return m_config.dataPath + m_pCurProduct->m_strProductCode + u'/';
}

bool JobDriver::DriveSelected() const {
  if (!m_pCurDrive || m_pCurProduct == nullptr) return false;
  // A line-A product whose package starts its own installer is a download only.
  return !(m_pCurProduct->m_nType == kProductTypeFenni && m_pCurProduct->m_bAutoStartInstaller != 0);
}

int JobDriver::UpdateStatus() const {
  const ProductRecord* p = m_pCurProduct;
  if (p == nullptr) return kUpdateNone;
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

bool JobDriver::FreeBytes(const QString& folder, std::uint64_t* bytes) const {
  if (m_config.freeSpace) return m_config.freeSpace(folder, bytes);
  VolumeTable& volumes = m_config.volumes != nullptr ? *m_config.volumes : VolumeTable::Instance();
  DiskSpace space;
  if (!volumes.DiskFreeSpace(folder, &space)) return false;
  *bytes = space.freeToCaller;
  return true;
}

void JobDriver::SetProgressHook(ProgressHook hook, int intervalMs) {
  m_progressHook = std::move(hook);
  m_nProgressIntervalMs = intervalMs;
}

// ---------------------------------------------------------------------------
// Start and stop

void JobDriver::Refuse(const QString& reason) {
  m_outcome.result = JobResult::kNotStarted;
  m_outcome.startResult = 2;
  m_outcome.errorText = reason;
  if (m_pCurProduct != nullptr) {
    m_pCurProduct->m_bJobActive = 0;
    m_pCurProduct->m_nJobStage = kStageIdle;
  }
  m_bJobRunning = false;
  m_bJobEnded = true;
}

int JobDriver::Start(int resume) {
  m_bDownloadErrorPopup = true;
  if (m_pCurProduct == nullptr || m_bJobRunning) return 0;
  ProductRecord& p = *m_pCurProduct;
  m_outcome = JobOutcome{};
  m_bJobEnded = false;
  m_bFinishing = false;
  m_nCopyErrorAnswers = 0;
  m_strCurFile.clear();
  const bool askUser = resume == 0;
  const bool drive = DriveSelected();

  if (p.m_bUpdateAllowed == 0) {
    QString deny;
    {
      const auto lock = p.Lock();
      deny = p.m_strDenyMessage;
    }
    Refuse(deny);
    return 2;
  }
  // The notice window (the product's notify address) counts as answered OK.

  // The three job settings.
  const bool prepare = drive && p.m_nUpdateMode != kUpdateSafetyData && p.m_bFormat != 0;
  const int backupKind = prepare && p.m_bBackup != 0 ? kBackupWithoutLine : kBackupNone;
  const int copyMode = prepare ? kCopyFormat : kCopyOverwrite;
  const int restoreKind = backupKind;

  m_bJobRunning = true;
  p.m_bJobActive = 1;
  p.m_nJobStage = kStageCalculate;
  ClearProgress(p);
  {
    const auto lock = p.Lock();
    p.m_strMemberId = m_strUserId;
  }
  const QString folder = ProductFolder();
  if (drive) CUtilManager::ReadCardVerFile(m_nCardCurrentBytes, &p, &m_drive);
  // The camera-only question counts as answered "no": the format stays.

  std::uint64_t freeBytes = 0;
  if (!FreeBytes(m_config.dataPath, &freeBytes)) freeBytes = 0;
  if (!QFileInfo(m_config.dataPath).isDir()) {
    Refuse(QStringLiteral("the download folder does not exist: ") + m_config.dataPath);
    return 2;
  }
  CUtilManager::LoadPcVerFile(&p, folder);
  if (drive) CUtilManager::ReadCardVerFile(m_nCardCurrentBytes, &p, &m_drive);
  if (m_downloadManager.m_bPauseUnzip == 0) {
    CUtilManager plan;
    CUtilManager::BuildUpdatePlan(&plan, folder, &p);
  }

  const std::uint64_t installedKb = p.m_nCopyTotal / 1024;
  m_nCopyTotalMb = installedKb / 1024;
  std::int64_t backupKb = 0;
  if (drive && backupKind == kBackupWithoutLine) {
    backupKb = std::int64_t(m_drive.m_nBackupVoiceKB) - std::int64_t(m_drive.m_nCardFolderKB) -
               std::int64_t(m_drive.m_nFreeKB) + std::int64_t(m_drive.m_nTotalKB);
    backupKb = std::max<std::int64_t>(backupKb, 0);
  }
  // Room on the PC: the package, a working margin and the backup.
  std::uint64_t roomKb = 0;
  if (freeBytes > std::uint64_t(backupKb) * 1024) roomKb = (freeBytes - std::uint64_t(backupKb) * 1024) / 1024;
  const std::uint64_t neededKb = p.m_nUpdateMode == kUpdateSafetyData ? installedKb * 5 : installedKb + 2048000;
  if (roomKb <= neededKb) {
    const std::uint64_t shortfall =
        roomKb > 0 ? neededKb - roomKb
                   : neededKb - freeBytes / 1024 + (p.m_bBackup != 0 ? std::uint64_t(backupKb) : 0);
    Refuse(QStringLiteral("not enough space on the PC:") + ShortfallText(shortfall));
    return 2;
  }
  // Room on the card.
  if (askUser) {
    std::uint64_t cardKb = roomKb;
    if (drive) {
      CDriveMonitor monitor(m_config.volumes);
      monitor.SetMarkerList(QString::fromLatin1(kMarkerFolderList));
      monitor.AnalyzeDrive(m_drive, m_drive.Letter(), p.m_nType);
      cardKb = p.m_bFormat != 0 ? m_drive.m_nTotalKB : m_drive.m_nFreeKB;
    }
    QString code;
    {
      const auto lock = p.Lock();
      code = p.m_strProductCode;
    }
    const bool sameComplete = copyMode == kCopyOverwrite && p.m_nMapVersion == m_drive.m_nMapVersion &&
                              code == m_drive.m_strProductName && m_drive.m_nComplete == 1;
    if (cardKb <= installedKb && !sameComplete) {
      Refuse(QString::asprintf("the drive %c is too small (%.2fGB free, %.2fGB needed)",
                               char(m_drive.Letter().unicode()), double(cardKb) / 1024.0 / 1024.0,
                               double(p.m_nCopyTotal / 1024 / 1024) / 1024.0));
      return 2;
    }
  }

  m_downloadManager.Init(&p, GetSafeHwnd(), folder, QStringLiteral("ZipModule.exe"));
  m_copyManager.Init(GetSafeHwnd(), m_config.dataPath, &p, drive ? &m_drive : nullptr);
  // The large-backup question counts as answered OK: the backup stays.

  p.m_bCopyStarted = 0;
  const int started = m_downloadManager.Start();
  m_outcome.startResult = 1;
  if (started == 0) {
    // The manager posts its reason (too little room) before it returns;
    // without one the job would wait for nothing.
    QCoreApplication::sendPostedEvents();
    if (!m_bJobEnded) {
      m_outcome.errorText = QStringLiteral("the download could not be started");
      EndJob(JobResult::kFailed);
    }
    return 1;
  }
  if (drive) {
    m_copyManager.m_nBackupKindNext = backupKind;
    m_copyManager.m_nCopyMode = copyMode;
    m_copyManager.m_nRestoreKindNext = restoreKind;
    m_copyManager.m_nAskMode = resume;
    p.m_wStagePercent = 0;
    const int copy = m_copyManager.Start(QStringLiteral("Vantor_Rolo/"), QStringLiteral("BackUp/"));
    if (copy != 1) {
      m_outcome.errorText = QStringLiteral("the copy could not be started");
      EndJob(JobResult::kFailed);
      return 1;
    }
  }
  if (m_progressHook && m_nProgressIntervalMs > 0) SetTimer(kTimerProgress, UINT(m_nProgressIntervalMs));
  return 1;
}

int JobDriver::Stop() {
  if (m_pCurProduct == nullptr || !m_bJobRunning) return 0;
  ProductRecord& p = *m_pCurProduct;
  m_downloadManager.m_bCancelFlag = true;
  m_downloadManager.m_web.SetStopFlag(true);
  // A file being written by the extraction is finished first.
  QDeadlineTimer deadline(m_config.stopExtractionWaitMs);
  while (m_downloadManager.m_bExtracting.load() && !deadline.hasExpired()) QThread::msleep(50);
  m_downloadManager.Stop();
  m_downloadManager.StopUnzip();
  m_copyManager.Stop();
  KillTimer(kTimerCopyRetry);
  KillTimer(kTimerProgress);
  KillTimer(kTimerFinish);
  m_bFinishing = false;

  m_bJobRunning = false;
  p.m_bJobActive = 0;
  p.m_nJobStage = kStageIdle;
  ClearProgress(p);
  // The user's format and backup choices stay for the next start: a resumed
  // job must still put back what its backup took off the card.
  CUtilManager::LoadPcVerFile(&p, ProductFolder());
  if (m_pCurDrive) {
    CUtilManager::ReadCardVerFile(m_nCardCurrentBytes, &p, &m_drive);
    CDriveMonitor monitor(m_config.volumes);
    monitor.SetMarkerList(QString::fromLatin1(kMarkerFolderList));
    monitor.AnalyzeDrive(m_drive, m_drive.Letter(), p.m_nType);
  }
  if (!m_bJobEnded) {
    m_bJobEnded = true;
    m_outcome.result = JobResult::kStopped;
  }
  return 1;
}

void JobDriver::CaptureFiles() {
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

void JobDriver::EndJob(JobResult result) {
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
}

JobOutcome JobDriver::Wait(int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!m_bJobEnded) {
    if (deadline.hasExpired()) {
      m_outcome.stage = m_pCurProduct != nullptr ? m_pCurProduct->m_nJobStage.load() : 0;
      CaptureFiles();
      m_bJobEnded = true;
      m_outcome.result = JobResult::kTimedOut;
      Stop();
      break;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents();
    if (!m_bJobEnded) QThread::msleep(2);
  }
  return m_outcome;
}

JobOutcome JobDriver::Run(int timeoutMs) {
  const int started = Start(0);
  if (started == 0) {
    JobOutcome refused;
    refused.errorText = QStringLiteral("no product, or a job already runs");
    return refused;
  }
  return started == 1 ? Wait(timeoutMs) : m_outcome;
}

// ---------------------------------------------------------------------------
// Worker reports

LRESULT JobDriver::WindowProc(UINT message, WPARAM w, LPARAM l) {
  ProductRecord* p = m_pCurProduct;
  switch (message) {
    case WM_TIMER:
      if (w == kTimerCopyRetry) {
        KillTimer(kTimerCopyRetry);
        m_copyManager.ClearErrorPending();
      } else if (w == kTimerProgress && m_progressHook && p != nullptr) {
        m_progressHook(*p);
      } else if (w == kTimerFinish) {
        FinishJob(false);
      }
      return 0;
    case WM_JOB_ERROR: OnJobError(w, l); break;
    case WM_DOWNLOAD_PROGRESS: OnDownloadProgress(w, l); break;
    case WM_COPY_PROGRESS: OnCopyProgress(w, l); break;
    case WM_BACKUP_PROGRESS:
    case WM_FORMAT_PROGRESS:
    case WM_RESTORE_PROGRESS: OnStagePercent(w, l); break;
    case WM_TELV_BACKUP_PROGRESS:
      if (p != nullptr) p->m_nJobStage = kStageTelvBackup;
      OnStagePercent(w, l);
      break;
    case WM_BACKUP_DONE:
    case WM_FORMAT_DONE:
    case WM_RESTORE_DONE:
      if (p != nullptr) {
        p->m_nJobStage = message == WM_BACKUP_DONE   ? kStageBackup
                         : message == WM_FORMAT_DONE ? kStageRestore
                                                     : kStageCalculate;
        p->m_wStagePercent = 0;
      }
      break;
    case WM_DOWNLOAD_COMPLETE:
      if (!m_bJobRunning || p == nullptr) break;
      if (DriveSelected()) {
        p->m_wDownloadPercent = 100;
        p->m_nDownloadLeft = -1;
      } else {
        FinishJob(true);
      }
      break;
    case WM_COPY_COMPLETE:
      if (m_bJobRunning && DriveSelected()) FinishJob(true);
      break;
    case WM_DOWNLOAD_FILE_START:
      if (w == 1) m_strCurFile = MessagePayload().toString();
      break;
    case WM_COPY_REMAINING_TIME:
      // A "MAP.exe" entry adds 60 MB to the copy total the progress step shows.
      m_nCopyTotalMb += 60;
      break;
    default: break;
  }
  if (m_hook) m_hook(message, w, l);
  return 0;
}

// The job is complete (the card, or without a card the download). The
// download side posts WM_DOWNLOAD_COMPLETE before the end of its pass, which
// sends the download report to the server: stopping it at once would lose the
// report, so the job ends once its threads are done, or after finishWaitMs at
// the latest.
void JobDriver::FinishJob(bool first) {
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
  EndJob(JobResult::kCompleted);
}

void JobDriver::OnJobError(WPARAM code, LPARAM detail) {
  const bool copyError = code == kJobErrorCopy || code == kJobErrorCopySize || code == kJobErrorCopyCrc;
  if (!copyError) {
    // Every other error stops the job; a second download error of the same
    // run shows nothing.
    if (m_outcome.errorCode == 0 && (code != kJobErrorPackage || m_bDownloadErrorPopup)) {
      m_outcome.errorCode = int(code);
      m_outcome.errorDetail = int(detail);
    }
    if (code == kJobErrorPackage) m_bDownloadErrorPopup = false;
    if (m_bJobRunning) EndJob(JobResult::kFailed);
    return;
  }
  // A copy error: the copy thread waits for the answer.
  const QString text = MessagePayload().toString();
  if (m_nCopyErrorAnswers < m_config.copyErrorRetries) {
    ++m_nCopyErrorAnswers;
    SetTimer(kTimerCopyRetry, 10);  // OK: the same file again
    return;
  }
  if (m_outcome.errorCode == 0) {
    m_outcome.errorCode = int(code);
    m_outcome.errorText = text;
  }
  // The second button: both engines stop and the job ends.
  m_downloadManager.Stop();
  m_copyManager.ClearErrorPending();
  m_copyManager.StopByForce();
  if (m_bJobRunning) EndJob(JobResult::kFailed);
}

void JobDriver::OnDownloadProgress(WPARAM w, LPARAM l) {
  ProductRecord* p = m_pCurProduct;
  if (p == nullptr) return;
  const std::int64_t now = NowSeconds();
  if (p->m_tDownloadStart == 0) {
    m_dDownloadStartKb = double(std::uint32_t(w));
    p->m_wDownloadPercent = 0;
    p->m_tDownloadStart = now;
    m_tLastDownload = now;
    return;
  }
  if (now == m_tLastDownload) return;  // one report per second
  m_tLastDownload = now;
  const std::int64_t elapsed = now - p->m_tDownloadStart;
  if (elapsed <= 0) {
    if (p->m_wStagePercent > 10 || p->m_wDownloadPercent == 0) {
      p->m_dDownloadRate = 0.0;
      p->m_nDownloadLeft = 0;
      p->m_wDownloadPercent = 0;
    }
    return;
  }
  const std::int32_t stage = p->m_nJobStage;
  if (stage != kStageUnzip && stage != kStageCopy) {
    QString code;
    {
      const auto lock = p->Lock();
      code = p->m_strProductCode;
    }
    if ((DriveSelected() && m_drive.m_strProductName == code) || p->m_wDownloadPercent > 0) {
      p->m_nJobStage = kStageDownload;
    }
  }
  const double rate = (double(std::uint32_t(w)) - m_dDownloadStartKb) / double(elapsed);
  p->m_dDownloadRate = rate;
  const std::int64_t total = std::int64_t(std::int32_t(l));
  const std::int64_t done = std::min<std::int64_t>(std::int64_t(std::uint32_t(w)), total);
  const std::int64_t resumeKb = std::int32_t(p->m_nResumeBytes / 1024);
  p->m_nDownloadLeft = rate > 0.0 ? std::int32_t(double(total - resumeKb - done) / rate) : 0;
  std::uint16_t percent = total > 0 ? std::uint16_t(double(resumeKb + done) / double(total) * 100.0) : 0;
  if (p->m_nJobStage == kStageDownload && percent == 0) percent = 1;
  p->m_wDownloadPercent = percent;
}

void JobDriver::OnCopyProgress(WPARAM w, LPARAM l) {
  ProductRecord* p = m_pCurProduct;
  if (p == nullptr) return;
  const std::int64_t now = NowSeconds();
  const std::uint32_t copied = std::uint32_t(w);
  if (p->m_tCopyStart == 0 || copied == 0) {
    p->m_wStagePercent = 0;
    p->m_tCopyStart = now;
    m_tLastCopy = now;
    m_nCopyStartKb = copied;
    return;
  }
  if (now == m_tLastCopy) return;
  m_tLastCopy = now;
  const std::int64_t elapsed = now - p->m_tCopyStart;
  if (elapsed <= 2) {
    p->m_dCopyRate = 0.0;
    p->m_nCopyLeft = 0;
    p->m_wStagePercent = 0;
    return;
  }
  if (p->m_wDownloadPercent == 100 && p->m_nJobStage != kStageUnzip) p->m_nJobStage = kStageCopy;
  const double rate = double(std::uint32_t(copied - m_nCopyStartKb)) / double(elapsed);
  p->m_dCopyRate = rate;
  const std::uint64_t total = std::uint64_t(l);
  if (rate < 1024.0) {
    p->m_nCopyLeft = p->m_nDownloadLeft.load();
  } else {
    p->m_nCopyLeft = std::int32_t(double(std::uint32_t(total - copied)) / rate);
  }
  p->m_wStagePercent =
      total > 0 ? std::uint16_t((m_nCardCurrentBytes / 1024 + copied) * 100 / total) : std::uint16_t(0);
}

void JobDriver::OnStagePercent(WPARAM w, LPARAM l) {
  if (m_pCurProduct == nullptr) return;
  const std::int64_t total = std::int64_t(std::int32_t(l));
  m_pCurProduct->m_wStagePercent =
      total != 0 ? std::uint16_t(double(std::uint32_t(w)) * 100.0 / double(total)) : std::uint16_t(0);
}
