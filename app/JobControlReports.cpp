// The job control's handlers of the engines' reports: stages, percents,
// rates and remaining times of the current product, the end of a complete
// job, and the job errors. All run on the owner thread.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <ctime>

#include "app/JobControl.h"
#include "app/JobQuestions.h"
#include "engine/EngineMessages.h"
#include "engine/JobMessages.h"

namespace {

std::int64_t NowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

void JobControl::OnEngineReport(UINT message, WPARAM w, LPARAM l, const QVariant& payload) {
  m_bRunningMarked = false;
  const EngineReportEntry* entry = FindEngineReport(message);
  if (entry == nullptr) return;
  switch (entry->report) {
    case EngineReport::kJobError: OnJobError(DecodeJobError(w, l, payload)); break;
    case EngineReport::kDownloadTick: OnDownloadTick(); break;
    case EngineReport::kDownloadProgress: OnDownloadProgress(DecodeDownloadProgress(w, l)); break;
    case EngineReport::kCopyPercent: OnCopyPercent(DecodeStagePercent(w, l)); break;
    case EngineReport::kCopyTick: OnCopyTick(); break;
    case EngineReport::kCopyProgress: OnCopyProgress(DecodeCopyProgress(w, l)); break;
    case EngineReport::kTelvBackupProgress: OnTelvBackupProgress(DecodeStagePercent(w, l)); break;
    case EngineReport::kDownloadComplete: OnDownloadComplete(); break;
    case EngineReport::kEnterBackupStage: OnEnterStage(kStageBackup); break;
    case EngineReport::kEnterRestoreStage: OnEnterStage(kStageRestore); break;
    case EngineReport::kEnterCalculateStage: OnRestoreDone(); break;
    case EngineReport::kCopyComplete: OnCopyComplete(); break;
    case EngineReport::kMapCopied: OnMapCopied(DecodeMapCopied(w, payload)); break;
    case EngineReport::kDownloadFileStart: OnDownloadFileStart(DecodeDownloadFileStart(w, payload)); break;
    case EngineReport::kCopyRemainingTime: OnCopyRemainingTime(); break;
  }
}

void JobControl::OnJobError(const JobErrorReport& error) {
  // A question of the program's own is open: the popup waits for its answer
  // (an error of a job that has not stopped yet stops it now).
  if (m_questions->HoldsJobPopups()) {
    if (!IsCopyError(error.code)) {
      if (m_outcome.errorCode == 0) {
        m_outcome.errorCode = error.code;
        m_outcome.errorDetail = error.detail;
        m_outcome.errorText = error.text;
      }
      if (m_bJobRunning) EndJobAs(JobResult::kFailed);
    }
    m_heldErrors.append(error);
    return;
  }
  // One error popup at a time: an error that comes while one is open (its
  // modal loop runs) is only recorded; the job has stopped already, or the
  // copy thread that reported waits for the open answer.
  if (m_bInErrorPopup) {
    if (m_outcome.errorCode == 0) {
      m_outcome.errorCode = error.code;
      m_outcome.errorDetail = error.detail;
    }
    if (!IsCopyError(error.code) && m_bJobRunning) EndJobAs(JobResult::kFailed);
    return;
  }
  struct PopupGuard {
    bool& open;
    explicit PopupGuard(bool& flag) : open(flag) { open = true; }
    ~PopupGuard() { open = false; }
  };

  if (!IsCopyError(error.code)) {
    // Every other error stops the job; a second download error of the same
    // run shows nothing.
    const bool show = error.code != kJobErrorPackage || m_bDownloadErrorPopup;
    if (m_outcome.errorCode == 0 && show) {
      m_outcome.errorCode = error.code;
      m_outcome.errorDetail = error.detail;
      m_outcome.errorText = error.text;
    }
    if (error.code == kJobErrorPackage) m_bDownloadErrorPopup = false;
    if (m_bJobRunning) EndJobAs(JobResult::kFailed);
    if (!show) return;
    // The owner's data could not be put back on the card: the popup says
    // where it is kept.
    JobErrorReport shown = error;
    if (!m_outcome.ownerDataFolder.isEmpty()) {
      const QString kept = OwnerDataKeptText(m_outcome.ownerDataFolder);
      shown.text = shown.text.isEmpty() ? kept : shown.text + u'\n' + kept;
    }
    JobErrorAnswer answer;
    {
      PopupGuard guard(m_bInErrorPopup);
      answer = m_questions->AnswerJobError(shown);
    }
    if (answer != JobErrorAnswer::kSecond) m_questions->CloseProgressStep(false);
    return;
  }
  // A copy error: the copy thread waits for the answer. A report of a job
  // that has ended already is not asked.
  if (!m_bJobRunning) {
    m_copyManager.ClearErrorPending();
    return;
  }
  m_strJobError = error.text;
  JobErrorAnswer answer;
  {
    PopupGuard guard(m_bInErrorPopup);
    answer = m_questions->AnswerJobError(error);
  }
  if (!m_bJobRunning) return;  // stopped while the popup was open
  if (answer == JobErrorAnswer::kOkRetryArmed) return;
  if (answer == JobErrorAnswer::kOk) {
    SetTimer(kTimerCopyRetry, 10);  // the same file again
    return;
  }
  if (m_outcome.errorCode == 0) {
    m_outcome.errorCode = error.code;
    m_outcome.errorText = error.text;
  }
  // The second button: the job ends through Stop (no finish step), and the
  // progress step closes.
  m_copyManager.ClearErrorPending();
  m_bJobEnded = true;
  m_outcome.result = JobResult::kFailed;
  m_outcome.stage = m_pCurProduct != nullptr ? m_pCurProduct->m_nJobStage.load() : 0;
  CaptureFiles();
  Stop();
  m_questions->CloseProgressStep(false);
}

void JobControl::OnDownloadTick() { m_nProgressPhase = WM_DOWNLOAD_TICK; }

void JobControl::OnCopyTick() { m_nProgressPhase = WM_COPY_TICK; }

std::int64_t JobControl::MonotonicMs() const {
  if (m_config.monotonicMs) return m_config.monotonicMs();
  QElapsedTimer clock;
  clock.start();
  return clock.msecsSinceReference();
}

void JobControl::OnDownloadProgress(const DownloadProgressReport& r) {
  ProductRecord* p = m_pCurProduct;
  if (p == nullptr) return;
  const std::int64_t nowMs = MonotonicMs();
  const std::int64_t second = nowMs / 1000;
  const std::int64_t total = r.totalKb;
  const std::int64_t done = std::min<std::int64_t>(std::int64_t(r.receivedKb), total);
  // Bytes taken out of the count (a file fetched again) leave the start
  // amount too: the rate stays that of the transfer, never below 0.
  if (p->m_tDownloadStart != 0 && r.receivedKb < m_nLastDownloadKb)
    m_dDownloadStartKb -= double(m_nLastDownloadKb - r.receivedKb);
  m_nLastDownloadKb = r.receivedKb;
  // What is on the PC now: what had arrived before this run and what it has
  // received, the parts still arriving included.
  const auto notePresent = [&] {
    p->m_nPresentBytes = p->m_nResumeBytes + std::uint64_t(std::max<std::int64_t>(done, 0)) * 1024;
  };
  if (p->m_tDownloadStart == 0) {
    m_dDownloadStartKb = double(r.receivedKb);
    m_nDownloadStartMs = nowMs;
    m_nLastDownloadSecond = second;
    p->m_wDownloadPercent = 0;
    p->m_tDownloadStart = NowSeconds();
    notePresent();
    return;
  }
  if (second == m_nLastDownloadSecond) return;  // one report per second
  m_nLastDownloadSecond = second;
  const std::int64_t elapsedMs = nowMs - m_nDownloadStartMs;
  if (elapsedMs <= 0) {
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
  // Over the time since the first report, to the millisecond: whole
  // seconds would understate the rate by up to a second's worth.
  const double seconds = double(elapsedMs) / 1000.0;
  const double rate = std::max(0.0, (double(r.receivedKb) - m_dDownloadStartKb) / seconds);
  p->m_dDownloadRate = rate;
  notePresent();
  const std::int64_t resumeKb = std::int32_t(p->m_nResumeBytes / 1024);
  const std::int64_t leftKb = std::max<std::int64_t>(total - resumeKb - done, 0);
  p->m_nDownloadLeft = rate > 0.0 ? std::int32_t(double(leftKb) / rate) : 0;
  const double share = total > 0 ? std::min(double(resumeKb + done) / double(total), 1.0) : 0.0;
  std::uint16_t percent = std::uint16_t(share * 100.0);
  if (p->m_nJobStage == kStageDownload && percent == 0) percent = 1;
  p->m_wDownloadPercent = percent;
  // The copy may be pacing itself against these figures.
  m_copyManager.Wake();
}

void JobControl::OnCopyProgress(const CopyProgressReport& r) {
  ProductRecord* p = m_pCurProduct;
  if (p == nullptr) return;
  const std::int64_t second = MonotonicMs() / 1000;
  const std::uint32_t copied = r.copiedKb;
  if (p->m_tCopyStart == 0 || copied == 0) {
    p->m_wStagePercent = 0;
    p->m_tCopyStart = NowSeconds();
    m_nCopyStartSecond = second;
    m_nLastCopySecond = second;
    m_nCopyStartKb = copied;
    return;
  }
  if (second == m_nLastCopySecond) return;
  m_nLastCopySecond = second;
  const std::int64_t elapsed = second - m_nCopyStartSecond;
  if (elapsed <= 2) {
    p->m_dCopyRate = 0.0;
    p->m_nCopyLeft = 0;
    p->m_wStagePercent = 0;
    return;
  }
  if (p->m_wDownloadPercent == 100 && p->m_nJobStage != kStageUnzip) p->m_nJobStage = kStageCopy;
  const double rate = double(std::uint32_t(copied - m_nCopyStartKb)) / double(elapsed);
  p->m_dCopyRate = rate;
  const std::uint64_t total = r.totalKb;
  // While the download runs the copy waits for it, so the download's
  // estimate holds; after it the copy's own rate counts (-1: no estimate yet).
  const bool downloading = p->m_wDownloadPercent < 100 && p->m_nDownloadLeft >= 0;
  if (rate < 1024.0 && downloading) {
    p->m_nCopyLeft = p->m_nDownloadLeft.load();
  } else if (rate > 0.0) {
    p->m_nCopyLeft = std::int32_t(double(total > copied ? total - copied : 0) / rate);
  } else {
    p->m_nCopyLeft = -1;
  }
  p->m_wStagePercent =
      total > 0 ? std::uint16_t((m_nCardCurrentBytes / 1024 + copied) * 100 / total) : std::uint16_t(0);
}

void JobControl::OnCopyPercent(const StagePercentReport& r) {
  if (m_pCurProduct == nullptr) return;
  const std::int64_t total = r.total;
  m_pCurProduct->m_wStagePercent =
      total != 0 ? std::uint16_t(double(r.done) * 100.0 / double(total)) : std::uint16_t(0);
}

void JobControl::OnTelvBackupProgress(const StagePercentReport& r) {
  if (m_pCurProduct != nullptr) m_pCurProduct->m_nJobStage = kStageTelvBackup;
  OnCopyPercent(r);
}

void JobControl::OnEnterStage(std::int32_t stage) {
  if (m_pCurProduct == nullptr) return;
  m_pCurProduct->m_nJobStage = stage;
  m_pCurProduct->m_wStagePercent = 0;
}

void JobControl::OnRestoreDone() {
  // The card is prepared and the copy comes next. With the download already
  // complete (its report may come before this one or after it) that is the
  // copy's stage at once.
  const bool downloaded = m_pCurProduct != nullptr && m_pCurProduct->m_wDownloadPercent == 100;
  OnEnterStage(downloaded ? kStageCopy : kStageCalculate);
}

void JobControl::OnDownloadComplete() {
  ProductRecord* p = m_pCurProduct;
  if (!m_bJobRunning || p == nullptr) return;
  if (DriveSelected()) {
    // The job goes on with the copy, and the step shows it from now on:
    // after a resume with every file on the PC this is the job's first
    // report, and the stage would otherwise stay where the start left it
    // (the step keeping the text it had before the pause) until the copy's
    // first rate. The card's preparation keeps showing its own stage.
    p->m_wDownloadPercent = 100;
    p->m_nDownloadLeft = -1;
    const std::int32_t stage = p->m_nJobStage;
    if (stage == kStageCalculate || stage == kStageDownload || stage == kStageUnzip) p->m_nJobStage = kStageCopy;
    m_copyManager.Wake();
  } else {
    FinishJob(true);
  }
}

void JobControl::OnCopyComplete() {
  if (m_bJobRunning && DriveSelected()) FinishJob(true);
}

void JobControl::OnMapCopied(const MapCopiedReport& r) {
  if (!r.copied) return;
  m_strMapVersion = r.file;
  m_strMapVersion2 = r.folder;
}

void JobControl::OnDownloadFileStart(const FileStartReport& r) {
  if (r.announced) m_strCurFile = r.name;
}

void JobControl::OnCopyRemainingTime() {
  // A "MAP.exe" entry adds 60 MB to the copy total the progress step shows.
  m_nCopyTotalMb += 60;
}
