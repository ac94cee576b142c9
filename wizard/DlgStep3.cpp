/*
 * Shows a running update job's progress, read on timers from the frame's current product record,
 * and turns the user's pause, resume and cancel into calls on the frame and on the settings step
 * that owns it. RefreshProgress builds the status, speed and remaining-time texts. AmountLine,
 * called while painting, finishes the texts that the paint then draws. Pause records the copy
 * percent reached so far, so that the percent shown after a resume starts from it. A worker thread
 * measures the archive on both sides near the end of the copy and hands its line back to the GUI
 * thread. Cancel either closes quietly, when the frame asks, or runs two confirmation popups under
 * the host's dim before giving the settings step its controls back.
 */
#include "wizard/DlgStep3.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QPainter>
#include <QPointer>

#include <cmath>

#include "frame/MainFrame.h"
#include "frame/MainFrameMessages.h"
#include "engine/ProductPaths.h"
#include "ui/DlgPopup.h"
#include "ui/GdiPlusUtil.h"
#include "ui/ListWnd.h"
#include "ui/PngButton.h"
#include "ui/PngProgress.h"
#include "ui/UiFont.h"
#include "ui/UiFrame.h"
#include "wizard/DlgStep2.h"
#include "wizard/ProgressText.h"
#include "wizard/StartPage.h"
#include "wizard/WizardShared.h"

namespace {
constexpr int kRefreshMs = 100;
constexpr UINT kAnimateMs = 75;
constexpr UINT kAnimateAfterResumeMs = 50;
constexpr int kMeasureMs = 3000;
constexpr int kRebuildStorageMs = 1000;
const QString kCalculating = QStringLiteral("계산 중...");
const QString kWaiting = QStringLiteral("대기 중...");
const QString kDone = QStringLiteral("완료");
const QString kInProgress = QStringLiteral("진행 중");
const QColor kText(0xF0, 0xF0, 0xF0);

// A function-local static that SetClock replaces. An empty function makes Now fall back to the
// wall clock, which is how tests restore it.
CDlgStep3::Clock& ClockHook() {
  static CDlgStep3::Clock clock;
  return clock;
}

std::int64_t Now() {
  if (const CDlgStep3::Clock& clock = ClockHook()) return clock();
  return QDateTime::currentSecsSinceEpoch();
}

void ClearPauseRequests() {
  if (g_pMain != nullptr) g_pMain->m_jobControl.ClearPauseRequests();
}

using wizard_shared::CurrentProduct;
}  // namespace

void CDlgStep3::SetClock(Clock clock) { ClockHook() = std::move(clock); }

CDlgStep3::CDlgStep3(CDlgStep2* settings) : CDialog(settings, Qt::Widget), m_pSettings(settings) {
  // A child of its page, not a window of its own (QDialog makes every
  // parentless-flagged dialog a window).
  setWindowFlags(Qt::Widget);
  SetKeyPolicy(EscapeKey::Ignored, EnterKey::Ignored);
}

CDlgStep3::~CDlgStep3() {
  // The flag is raised before the join so that the worker stops between files instead of finishing
  // a whole measurement while the step is being destroyed.
  if (m_measureStop) m_measureStop->store(true);
  if (m_measure.joinable()) m_measure.join();
  ClearPauseRequests();
}

CStartPage* CDlgStep3::Host() const {
  return m_pSettings != nullptr ? m_pSettings->Host() : nullptr;
}

bool CDlgStep3::OnInitDialog() {
  m_imgBackground = CGdiPlusUtil::LoadPngFromResource(616);
  // The twelve spinner frames come from consecutive resources, 688 to 699, and are indexed by
  // m_nFrame.
  for (int i = 0; i < 12; ++i) m_imgFrames[i] = CGdiPlusUtil::LoadPngFromResource(UINT(688 + i));
  const QString brand = g_pMain != nullptr ? g_pMain->m_strCompanyCur : QStringLiteral("CV");
  m_btnResume = new CPngButton(this, kIdResume);
  m_btnResume->SetImage(ByBrand<UINT>(brand, 1119, 1138, 730));
  m_btnResume->MoveTo(550, 145);
  m_btnCancel = new CPngButton(this, kIdCancel);
  m_btnCancel->SetImage(1120);
  m_btnCancel->MoveTo(675, 145);
  m_btnPause = new CPngButton(this, kIdPause);
  m_btnPause->SetImage(617);
  // Pause and Cancel sit at the same spot. Only one of them is shown at a time: Pause while the
  // job runs, Cancel in the paused view.
  m_btnPause->MoveTo(675, 145);
  m_pProgress = new CPngProgress(1, this);
  m_pProgress->m_nMax = 100;
  m_pProgress->setGeometry(65, 80, 440, 20);
  m_pProgress->show();
  m_btnResume->hide();
  m_btnCancel->hide();
  // The three timers run from the moment the step is set up. Each handler returns early while the
  // frame has no running job or no product.
  StartTimers(kAnimateMs);
  m_bResumed = 0;
  m_nCopyBase = 0;
  m_nCopyScaled = 0;
  return true;
}

void CDlgStep3::StartTimers(UINT animateMs) {
  SetTimer(kTimerRefresh, kRefreshMs);
  SetTimer(kTimerAnimate, animateMs);
  SetTimer(kTimerMeasure, kMeasureMs);
}

void CDlgStep3::KillTimers() {
  KillTimer(kTimerRefresh);
  KillTimer(kTimerAnimate);
  KillTimer(kTimerMeasure);
}

LRESULT CDlgStep3::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (wParam == kTimerRefresh) RefreshProgress();
      else if (wParam == kTimerAnimate) AnimateStatus();
      else if (wParam == kTimerMeasure) StartMeasuring();
      break;
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
          // A click on one of the step's own buttons is handled here and returns 0 without
          // reaching the base dialog.
          case kIdPause: OnBnClickedPause(); return 0;
          case kIdResume: OnBnClickedResume(); return 0;
          case kIdCancel: OnBnClickedCancel(); return 0;
          default: break;
        }
      }
      break;
    default:
      break;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

void CDlgStep3::AnimateStatus() {
  if (g_pMain == nullptr || g_pMain->m_bJobRunning == 0 || CurrentProduct() == nullptr) return;
  m_nFrame = (m_nFrame + 1) % 12;
  // Only the spinner's 30 x 30 area is repainted. It matches where paintEvent draws the frame.
  update(40, 30, 30, 30);
}

void CDlgStep3::RefreshProgress() {
  ProductRecord* product = CurrentProduct();
  if (g_pMain == nullptr || g_pMain->m_bJobRunning == 0 || product == nullptr) return;
  // Speed and remain are cleared on every tick, and the branches below append to them. If a tick
  // returns early, they stay empty until a later tick fills them.
  m_strSpeed.clear();
  m_strRemain.clear();
  int p = -1;
  const int stage = product->m_nJobStage;
  const int downloadPercent = product->m_wDownloadPercent;
  const int copyPercent = product->m_wStagePercent;
  switch (stage) {
    case kStageDownload:
      p = downloadPercent;
      m_nShownPercent = p;
      // The bar and texts are not touched on this tick. m_nBarPercent set to 0 becomes the lower
      // limit of the first extraction estimate.
      if (product->m_bDownloadDone == 1) {
        // On to the extraction, unless the engine has moved the stage on itself.
        product->m_nJobStage.compare_exchange(kStageDownload, kStageUnzip);
        m_nBarPercent = 0;
        return;
      }
      break;
    case kStageUnzip: {
      const std::int64_t start = product->m_tUnzipStart;
      // Elapsed seconds since the extraction started, kept to their low 32 bits. A start of 0 or
      // less passes 0 to the estimate instead.
      const auto t = static_cast<std::uint32_t>(static_cast<std::uint64_t>(Now() - start) & 0xFFFFFFFFu);
      p = progress_text::UnzipEstimate(progress_text::UnzipFiguresOf(*product), start > 0 ? t : 0,
                                       m_bResumed != 0, m_nBarPercent);
      m_nShownPercent = p;
      break;
    }
    case kStageCopy:
      if (downloadPercent == 0) {
        // The status still shows the download line written at the download stage, so every text
        // keeps what it showed.
        if (m_strStatus.startsWith(QStringLiteral("다운로드"))) return;
        m_strRemain = kDone;
        m_strSpeed += QStringLiteral("대기중");
        return;
      }
      // Once the download is complete, the bar follows the copy. Otherwise it keeps the last
      // percent shown, never below 0.
      p = downloadPercent == 100 ? copyPercent : std::max(m_nShownPercent, 0);
      break;
    default:
      // Idle, the vehicle-log backup and the card's preparation: the texts
      // and the bar keep what they showed.
      return;
  }

  // Computed on every tick, so that a pause can take it as the new base (OnBnClickedPause).
  m_nCopyScaled = progress_text::ScaledCopyPercent(m_nCopyBase, copyPercent);
  // Guards the bar against an out-of-range figure. The download branch can pass the engine's
  // percent through, and 130 would show as 100.
  if (p < 0 || p > 100) p = 100;
  const double downloadRate = std::fabs(product->m_dDownloadRate.load());
  const double copyRate = std::fabs(product->m_dCopyRate.load());

  if (stage == kStageDownload) {
    m_strStatus = QStringLiteral("다운로드 중%1%2%").arg(m_strSep).arg(p);
    m_strSpeed += QStringLiteral("%1 KB/sec").arg(downloadRate, 7, 'f', 2);
    const int left = product->m_nDownloadLeft;
    // An unknown time (-1), or a copy already at 100 %, shows as 0 minutes 0 seconds.
    m_strRemain += progress_text::MinutesSeconds(left == -1 || copyPercent == 100 ? 0 : left);
    m_strCopyRemain = kInProgress;
    // These are saved so that the copy stage can keep showing the download's speed and time while
    // the download is still below 100 %.
    m_strLastRemain = m_strRemain;
    m_strLastSpeed = m_strSpeed;
  } else if (stage == kStageUnzip) {
    m_strStatus = QStringLiteral("대용량 파일을 압축해제하고 있습니다.%1%2%").arg(m_strSep).arg(p);
    m_strRemain = kDone;
    m_strCopyRemain = kInProgress;
    m_strSpeed += kDone;
    m_strLastRemain = m_strRemain;
    m_strLastSpeed = m_strSpeed;
  } else {
    if (downloadPercent == 100) {
      m_strStatus = QStringLiteral("복사 중%1%2%").arg(m_strSep).arg(p);
      m_strSpeed += kDone;
      m_strRemain = kDone;
    } else {
      m_strRemain = m_strLastRemain;
      m_strSpeed = m_strLastSpeed;
    }
    const std::int64_t engineLeft = product->m_nCopyLeft;
    // More than 999 minutes, for example 60,000 s (1,000 minutes), shows the zero time text
    // instead of a figure.
    if (engineLeft / 60 > 999) {
      m_strCopyRemain = QStringLiteral("0 분 0 초");
    } else if (m_strRemain.isEmpty()) {
      // An empty remain text (the copy started with no download texts saved) puts the calculating
      // text in all four places.
      m_strMbText = m_strSpeed = m_strRemain = m_strCopyRemain = kCalculating;
    } else {
      progress_text::CopyTimeInput in;
      in.copyTotalBytes = product->m_nCopyTotal;
      in.copyPercent = copyPercent;
      in.copyRateKbs = copyRate;
      in.downloadDone = product->m_bDownloadDone != 0;
      in.offered = product->m_bUpdateAllowed == 1;
      in.downloadSecondsLeft = product->m_nDownloadLeft;
      m_strCopyRemain = progress_text::CopyTimeLeft(in);
    }
    // From 99 % on, the measurement's line (StartMeasuring) replaces the copy status.
    if (p >= 99 && !m_strBigArchive.isEmpty()) m_strStatus = m_strBigArchive;
  }

  // A percent repeated from the last tick, other than 0, skips the bar and the repaint. The texts
  // set above appear at the next paint.
  if (p == m_nLastPercent && p != 0) return;
  m_nLastPercent = p;
  if (m_pProgress != nullptr) m_pProgress->SetPos(p);
  m_nBarPercent = p;
  update();
}

void CDlgStep3::StartMeasuring() {
  ProductRecord* product = CurrentProduct();
  if (m_bMeasuring || g_pMain == nullptr || product == nullptr) return;
  if (product->m_nJobStage != kStageCopy) {
    m_strBigArchive.clear();
    return;
  }
  const int copyPercent = product->m_wStagePercent;
  // After a pause, the copy percent is rescaled from the base saved at the pause. Either way,
  // measuring starts only from 99 %.
  const int c = m_bResumed != 0 ? progress_text::ScaledCopyPercent(m_nCopyBase, copyPercent) : copyPercent;
  if (c < 99) return;
  if (m_measure.joinable()) m_measure.join();  // the last one has ended (m_bMeasuring is false)
  const QString source = ProductPaths::Folder(g_pMain->m_strDataPath, product->m_strProductCode);
  const QString target = g_pMain->m_pCurDrive != nullptr ? g_pMain->m_pCurDrive->m_strRootPath : QString();
  m_bMeasuring = true;
  m_measureStop = std::make_shared<std::atomic<bool>>(false);
  const QPointer<CDlgStep3> self(this);
  // The worker gets copies of both folders and its own share of the stop flag. It never touches
  // the step itself, and its result reaches the GUI thread only through the queued call below.
  m_measure = std::thread([self, source, target, stop = m_measureStop] {
    const std::uint64_t s = progress_text::TpegImageBytes(source, stop.get());
    // The card is measured only when there is a current drive and the PC side has data. Otherwise
    // the card counts as 0 bytes.
    const std::uint64_t t = target.isEmpty() || s == 0 ? 0 : progress_text::TpegImageBytes(target, stop.get());
    // A stopped run, or one that found nothing on the PC side, yields no line.
    const QString line = stop->load() || s == 0 ? QString() : progress_text::BigArchiveLine(s, t);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [self, line, stopped = stop->load(), s] {
      if (self.isNull()) return;  // the step has gone
      if (!stopped && s != 0) self->OnMeasured(line);
      // Cleared even when there is no line, so that the next tick of timer 1007 can start another
      // measurement.
      self->m_bMeasuring = false;
    }, Qt::QueuedConnection);
  });
}

void CDlgStep3::OnMeasured(const QString& line) { m_strBigArchive = line; }

// Called from paintEvent, so every paint also rewrites the amount text and, in some stages, the
// speed and time texts.
QString CDlgStep3::AmountLine() {
  const ProductRecord* product = CurrentProduct();
  QString line;
  if (product != nullptr) {
    // Whole megabytes by integer division. For example, 1,572,864,000 bytes gives 1500.
    const std::int64_t dlTotalMB = static_cast<std::int64_t>(product->m_nDownloadTotal / 1024 / 1024);
    const std::uint64_t present = product->m_nPresentBytes;
    const std::int64_t presentMB = static_cast<std::int64_t>(present / 1024 / 1024);
    const auto shownLine = [&] {
      // The present amount is clamped into 0..total. With 1600 MB present of 1500 MB, the line
      // reads 1500 / 1500 (MB).
      return QStringLiteral("%1 / %2 (MB)").arg(std::min(std::max<std::int64_t>(presentMB, 0), dlTotalMB)).arg(dlTotalMB);
    };
    switch (product->m_nJobStage.load()) {
      case kStageDownload:
      case kStageTelvBackup:
        line = m_strMbText = shownLine();
        break;
      case kStageUnzip:
        line = m_strMbText = QStringLiteral("%1 / %2 (MB)").arg(dlTotalMB).arg(dlTotalMB);
        break;
      case kStageCopy:
        // While the download is unfinished, the copy stage keeps the last amount line shown.
        // Otherwise every text shows the calculating text.
        if (product->m_wDownloadPercent < 100 &&
            (product->m_nDownloadTotal != present || product->m_bDownloadDone == 0)) {
          line = m_strMbText;
        } else {
          m_strMbText = m_strSpeed = m_strRemain = m_strCopyRemain = kCalculating;
          line = kCalculating;
        }
        break;
      case kStageBackup:
        // A backup stage with a known time left shows the amounts. An unknown time (-1) falls
        // through to the calculating text.
        if (product->m_nDownloadLeft != -1) {
          line = shownLine();
          break;
        }
        [[fallthrough]];
      default:
        line = m_strSpeed = m_strRemain = m_strCopyRemain = kCalculating;
        break;
    }
  }
  // The status is still the initial one set in the header, so no job figure has been shown yet.
  if (m_strStatus.compare(QStringLiteral("준비중"), Qt::CaseInsensitive) == 0) {
    line = m_strSpeed = m_strRemain = m_strCopyRemain = kCalculating;
  } else if (m_strCopyRemain == kCalculating) {
    m_strCopyRemain = kWaiting;
  }
  return line;
}

void CDlgStep3::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.drawImage(0, 0, m_imgBackground);
  const QFont fontStatus = UiFont(26);
  const QFont fontSmall = UiFont(12);
  const QFont fontNote = UiFont(15);
  const int near = Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip;
  p.setPen(kText);

  // The paused view draws only the pause texts. No spinner, amounts or times are shown.
  if (m_bPausedView != 0) {
    p.setFont(fontStatus);
    p.drawText(QRect(70, 30, 440, 30), near, QStringLiteral("중지 중.."));
    p.setFont(fontSmall);
    p.drawText(QRect(70, 110, 440, 30), near, QStringLiteral("재실행시 다운로드 및 복사가 완료되지 않은 파일은 삭제되며"));
    p.drawText(QRect(70, 130, 440, 30), near, QStringLiteral("다운로드 및 복사 진행률의 변화가 생길 수 있습니다."));
    return;
  }

  const bool drive = g_pMain != nullptr && g_pMain->m_pCurDrive != nullptr;
  if (m_nFrame >= 0 && m_nFrame < 12) p.drawImage(40, 30, m_imgFrames[m_nFrame]);
  p.setFont(fontSmall);
  p.drawText(QRect(70, 110, 440, 30), near, QStringLiteral("용량:"));
  p.drawText(QRect(70, 130, 440, 30), near, QStringLiteral("다운로드 속도: "));
  p.drawText(QRect(290, 110, 440, 30), near, QStringLiteral("다운로드 잔여 시간: "));
  // The copy-time label and value appear only when a current drive is the target.
  if (drive) p.drawText(QRect(290, 130, 440, 30), near, QStringLiteral("복사 잔여 시간: "));
  p.setFont(fontStatus);
  p.drawText(QRect(70, 30, 640, 30), near, m_strStatus);
  p.setFont(fontSmall);
  p.drawText(QRect(100, 110, 440, 30), near, AmountLine());
  p.drawText(QRect(146, 130, 440, 30), near, m_strSpeed);
  p.setFont(fontNote);
  p.drawText(QRect(60, 165, 610, 40), near,
             QStringLiteral("* 업데이트는 평균 30~50분 소요됩니다. (PC 및 네트워크 환경에 따라 다를 수 있습니다.)"));
  p.setFont(fontSmall);
  p.drawText(QRect(405, 110, 440, 30), near, m_strRemain);
  if (drive) p.drawText(QRect(406, 130, 440, 30), near, m_strCopyRemain);
}

void CDlgStep3::OnBnClickedPause() {
  if (g_pMain == nullptr) return;
  // The pause request follows the status line: the extraction line (RefreshProgress) or the copy
  // line. During the download, no request is sent, and only Stop runs.
  if (m_strStatus.startsWith(QStringLiteral("대용량")))
    g_pMain->m_jobControl.RequestPauseUnzip();
  else if (m_strStatus.startsWith(QStringLiteral("복사")))
    g_pMain->m_jobControl.RequestPauseCopy();
  m_bResumed = 1;
  // The copy percent reached so far becomes the base from which the copy percent is rescaled after
  // the resume.
  m_nCopyBase = m_nCopyScaled;
  ShowPausedButtons();
  g_pMain->Stop();
}

void CDlgStep3::ShowPausedButtons() {
  if (CStartPage* host = Host()) host->ShowJobButtons(true);
  m_bPausedView = 1;
  m_nFrame = -1;
  m_btnPause->hide();
  m_btnResume->show();
  m_btnCancel->show();
  if (m_pSettings != nullptr && m_pSettings->m_btnFormat != nullptr)
    m_pSettings->m_btnFormat->EnableButton(FALSE);  // the paused view keeps it off
  update();
  // The timers stop after the repaint. The job figures freeze until Resume starts them again.
  KillTimers();
}

void CDlgStep3::OnBnClickedResume() {
  if (g_pMain == nullptr) return;
  if (CStartPage* host = Host()) host->ShowJobButtons(false);
  if (m_pSettings != nullptr && m_pSettings->m_btnFormat != nullptr) m_pSettings->m_btnFormat->EnableButton(FALSE);
  m_nFrame = -1;
  update();
  StartTimers(kAnimateAfterResumeMs);
  const QPointer<CDlgStep3> self(this);
  m_bPausedView = 0;
  m_btnPause->show();
  m_btnResume->hide();
  m_btnCancel->hide();
  const int started = g_pMain->Start(1);
  // Start(1) runs with the step still live, and the step may be gone once it returns. Nothing here
  // may be touched if it is.
  if (self.isNull()) return;
  // Nothing started (the paused run's threads are still ending): the step
  // stays paused, so the user can resume again instead of watching a job
  // that does not run.
  if (started == 0 && g_pMain->m_bJobRunning == 0) ShowPausedButtons();
}

void CDlgStep3::CloseStep() {
  // The settings step's pointer is cleared only when it still names this step.
  if (m_pSettings != nullptr && m_pSettings->m_pDlgStep3 == this) m_pSettings->m_pDlgStep3 = nullptr;
  KillTimers();
  // The worker is only told to stop here. It is joined in the destructor.
  if (m_measureStop) m_measureStop->store(true);
  hide();
  DestroyWindowLater();
}

void CDlgStep3::OnBnClickedCancel() {
  ClearPauseRequests();
  // Set by the frame when the job has already ended, so nothing is asked. The settings step gets
  // its list and format box back before this step closes.
  if (m_bCloseQuiet) {
    if (m_pSettings != nullptr) {
      m_pSettings->m_bJobStarted = 0;
      if (m_pSettings->m_pListStorage != nullptr) m_pSettings->m_pListStorage->setEnabled(true);
      m_pSettings->ResetButtonsAfterCancel();
      if (m_pSettings->m_pDlgStep3 == this) m_pSettings->m_pDlgStep3 = nullptr;
    }
    if (g_pMain != nullptr) g_pMain->m_bJobRunning = 0;
    m_nFrame = -1;
    KillTimers();
    if (m_pSettings != nullptr) {
      // The list refresh is posted and runs after this handler. Refresh runs at once.
      m_pSettings->PostMessage(WM_LIST_REFRESH, 0, 0);
      m_pSettings->Refresh();
    }
    if (g_pMain != nullptr) g_pMain->m_driveMonitor.EnableScan(1);
    m_bCloseQuiet = 0;
    m_bResumed = 0;
    m_nCopyBase = 0;
    m_nCopyScaled = 0;
    // Unless the frame asked otherwise, the settings step rebuilds its storage rows one second
    // later, through its timer 13579.
    if (m_bNoRebuild == 0) {
      if (m_pSettings != nullptr) m_pSettings->SetTimer(CDlgStep2::kTimerRebuildStorage, kRebuildStorageMs);
    } else {
      m_bNoRebuild = 0;
    }
    CloseStep();
    return;
  }

  const QPointer<CStartPage> host(Host());
  const QPointer<CDlgStep3> self(this);
  // The dim is toggled on before the popups. Every path out, including those where the step is
  // gone, toggles it off again.
  if (host) host->ToggleDim();
  bool stopped = false;
  {
    CDlgPopup confirm(this, POPUP_CONFIRM_STOP_UPDATE);
    if (confirm.DoModal() == IDOK && !self.isNull()) {
      // The job ends for good: what its preparation took off the card goes
      // back first; when it cannot, the popup says where it is kept.
      QString kept;
      // The data could not be put back, and the job control names the folder where it is kept. The
      // stop popup then shows that folder.
      if (g_pMain != nullptr && !g_pMain->m_jobControl.PutBackOwnerData() &&
          !g_pMain->m_jobControl.Outcome().ownerDataFolder.isEmpty())
        kept = OwnerDataKeptText(g_pMain->m_jobControl.Outcome().ownerDataFolder);
      if (self.isNull()) {
        if (host) host->ToggleDim();
        return;
      }
      CDlgPopup done(this, POPUP_UPDATE_STOPPED);
      done.SetCauseLine(kept);
      // The job counts as stopped only when both popups are confirmed. Refusing the first leaves
      // the step and the job as they were.
      stopped = done.DoModal() == IDOK;
    }
  }
  if (self.isNull()) {
    if (host) host->ToggleDim();
    return;
  }
  if (stopped) {
    if (g_pMain != nullptr) g_pMain->m_driveMonitor.EnableScan(1);
    m_bResumed = 0;
    m_nCopyBase = 0;
    m_nCopyScaled = 0;
    if (m_pSettings != nullptr) {
      m_pSettings->m_bJobStarted = 0;
      m_pSettings->ResetButtonsAfterCancel();
    }
    if (g_pMain != nullptr) g_pMain->m_bJobRunning = 0;
    if (m_pSettings != nullptr) {
      if (m_pSettings->m_pListStorage != nullptr) m_pSettings->m_pListStorage->setEnabled(true);
      if (m_pSettings->m_pDlgStep3 == this) m_pSettings->m_pDlgStep3 = nullptr;
      m_pSettings->PostMessage(WM_LIST_REFRESH, 0, 0);
      m_pSettings->Refresh();
    }
    m_nFrame = -1;
    KillTimers();
  }
  if (host) host->ToggleDim();
  // The step closes after the dim is lifted.
  if (stopped) CloseStep();
}
