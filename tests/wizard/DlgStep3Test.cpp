// The progress step over a real frame: the job's figures as the step shows
// them, pause and resume, the measurement.
#include "WizardTestSupport.h"

#include <QPointer>

#include "ui/ListWnd.h"
#include "ui/PngButton.h"
#include "ui/PngProgress.h"
#include "wizard/DlgStep2.h"
#include "wizard/DlgStep3.h"

namespace {

using wiztest::PopupScript;
using wiztest::WizardTest;

// Puts a progress step under the host's settings step by hand, in the state a started job leaves,
// and feeds it a fixed clock.
class ProgressStepTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    Host().ShowSettingsPage();
    settings = Host().m_pDlgStep2;
    // The progress step is a child of the settings step. It is created, placed and shown at the
    // same geometry the Start button gives it.
    progress = new CDlgStep3(settings);
    progress->Create();
    progress->setGeometry(1, 285, 898, 205);
    progress->show();
    // Marking the job as started on both the settings step and the frame matches what Start leaves
    // behind.
    settings->m_pDlgStep3 = progress;
    settings->m_bJobStarted = 1;
    frame->m_bJobRunning = 1;
    // The step reads time through SetClock, so every figure that depends on elapsed time uses
    // `now`, here 1,000,000.
    CDlgStep3::SetClock([this] { return now; });
  }
  void TearDown() override {
    // The clock lambda captures the fixture, so it is cleared before the base teardown runs.
    CDlgStep3::SetClock({});
    WizardTest::TearDown();
  }
  // Sets the job stage and both percentages. The casts fit them into 16-bit fields; the callers
  // stay within 0 to 100.
  void Stage(int stage, int downloadPercent, int copyPercent) {
    product->m_nJobStage = stage;
    product->m_wDownloadPercent = static_cast<std::uint16_t>(downloadPercent);
    product->m_wStagePercent = static_cast<std::uint16_t>(copyPercent);
  }

  CDlgStep2* settings = nullptr;
  CDlgStep3* progress = nullptr;
  std::int64_t now = 1'000'000;
};

TEST_F(ProgressStepTest, ThePhaseLineFollowsTheStages) {
  // Before the first refresh, both lines show their waiting texts.
  EXPECT_EQ(progress->Status(), QStringLiteral("준비중"));
  EXPECT_EQ(progress->AmountLine(), QStringLiteral("계산 중..."));

  // Amounts are in bytes: 300 << 20 and 120 << 20 are shown as 120 / 300 (MB).
  product->m_nDownloadTotal = 300u << 20;
  product->m_nPresentBytes = 120u << 20;
  // A negative rate is shown by its magnitude, 512.50.
  product->m_dDownloadRate = -512.5;
  // 125 is shown as 2 minutes and 5 seconds, with the minutes padded to two places.
  product->m_nDownloadLeft = 125;
  Stage(kStageDownload, 40, 0);
  progress->RefreshProgress();
  EXPECT_EQ(progress->Status(), QStringLiteral("다운로드 중.. 40%"));
  EXPECT_EQ(progress->ProgressBar()->GetPos(), 40);
  EXPECT_EQ(progress->AmountLine(), QStringLiteral("120 / 300 (MB)"));
  EXPECT_EQ(progress->PaintedSpeed(), QStringLiteral(" 512.50 KB/sec"));
  EXPECT_EQ(progress->PaintedRemain(), QStringLiteral(" 2 분  5 초"));

  // The tick that sees the download done moves on to the extraction and
  // draws nothing new; the next one shows the estimate.
  product->m_bDownloadDone = 1;
  // This refresh only changes the stage; the status keeps the download text.
  progress->RefreshProgress();
  EXPECT_EQ(product->m_nJobStage, kStageUnzip);
  EXPECT_EQ(progress->Status(), QStringLiteral("다운로드 중.. 40%"));
  PackageFile big;
  big.m_nZipSize = 100;
  big.SetState(kStateExtracting);
  product->m_listFile.push_back(big);
  product->m_nUnzipArchiveSize = 100;
  // m_tUnzipStart lies 95 before the fixture's clock.
  product->m_tUnzipStart = now - 95;
  progress->RefreshProgress();
  EXPECT_EQ(progress->Status(), QStringLiteral("대용량 파일을 압축해제하고 있습니다... 3%"));
  EXPECT_EQ(progress->AmountLine(), QStringLiteral("300 / 300 (MB)"));

  // Copying with the download at 100 %; a copy rate of 0 is "not known yet".
  Stage(kStageCopy, 100, 57);
  // A rate of 0 counts as unknown, so the copy's remaining time reads as still calculating.
  product->m_dCopyRate = 0;
  product->m_nCopyTotal = 1000u << 20;
  progress->RefreshProgress();
  EXPECT_EQ(progress->Status(), QStringLiteral("복사 중.. 57%"));
  EXPECT_EQ(progress->PaintedRemain(), QStringLiteral("완료"));
  EXPECT_EQ(progress->PaintedCopyRemain(), QStringLiteral("계산 중..."));
  // AmountLine's returned text is ignored; it is called for its effect on the painted copy time.
  progress->AmountLine();
  EXPECT_EQ(progress->PaintedCopyRemain(), QStringLiteral("대기 중...")) << "painted as waiting";
  product->m_dCopyRate = 10240.0;
  progress->RefreshProgress();
  // Traced: 43 % of 1000 << 20 bytes is 450,887,680 bytes, or 440,320 KB. At 10240 KB per second
  // that takes 43 seconds.
  EXPECT_EQ(progress->PaintedCopyRemain(), QStringLiteral(" 0 분 43 초"));
  progress->grab().save(ShotsDir() + QStringLiteral("/step3-copy.png"));
}

TEST_F(ProgressStepTest, NothingToDownloadShowsDoneAndWaiting) {
  // In the copy stage with the download at 0 %, the download side reads done and its speed reads
  // waiting.
  Stage(kStageCopy, 0, 0);
  progress->RefreshProgress();
  EXPECT_EQ(progress->PaintedRemain(), QStringLiteral("완료"));
  EXPECT_EQ(progress->PaintedSpeed(), QStringLiteral("대기중"));
}

TEST_F(ProgressStepTest, PauseMarksWhatWasRunningAndResumeStartsAgain) {
  struct Case {
    const char* name;
    int stage;
    int download;
    int copy;
    int unzipPaused;
    int copyPaused;
  };
  // The stage alone decides which pause flag is raised; the download stage raises neither.
  const Case cases[] = {
      {"extracting", kStageUnzip, 100, 0, 1, 0},
      {"copying", kStageCopy, 100, 30, 0, 1},
      {"downloading", kStageDownload, 30, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flags and the running mark are reset for each case, since a pause leaves them set.
    frame->m_downloadManager.m_bPauseUnzip = 0;
    frame->m_downloadManager.m_bPauseCopy = 0;
    frame->m_bJobRunning = 1;
    Stage(c.stage, c.download, c.copy);
    progress->RefreshProgress();
    // The button is hidden first, so the check below shows that pausing brings it back.
    Host().m_btnSetting->hide();
    // Stop may still report its end to the frame; nothing else is asked.
    PopupScript script;
    progress->OnBnClickedPause();
    // The pause flags are atomics, read with load.
    EXPECT_EQ(frame->m_downloadManager.m_bPauseUnzip.load(), c.unzipPaused);
    EXPECT_EQ(frame->m_downloadManager.m_bPauseCopy.load(), c.copyPaused);
    EXPECT_EQ(progress->m_bPausedView, 1);
    EXPECT_EQ(progress->m_bResumed, 1);
    EXPECT_FALSE(Host().m_btnSetting->isHidden()) << "the page's buttons come back while paused";
    EXPECT_FALSE(settings->m_btnFormat->m_bEnabled);
  }
  progress->grab().save(ShotsDir() + QStringLiteral("/step3-paused.png"));
}

TEST_F(ProgressStepTest, ACancelledCancelKeepsThePausedStepAndUndims) {
  // Pausing first means the cancel is asked from a paused step.
  progress->OnBnClickedPause();
  PopupScript script({{POPUP_CONFIRM_STOP_UPDATE, IDCANCEL}});
  progress->OnBnClickedCancel();
  EXPECT_EQ(script.modes, std::vector<int>{POPUP_CONFIRM_STOP_UPDATE});
  EXPECT_EQ(settings->m_pDlgStep3, progress);
  EXPECT_EQ(progress->m_bPausedView, 1);
  EXPECT_EQ(Host().m_bDim, 0);

  QPointer<CDlgStep3> alive(progress);
  // With the default OK answers, the stop is confirmed and a stopped notice follows.
  PopupScript both;
  progress->OnBnClickedCancel();
  EXPECT_EQ(both.modes, (std::vector<int>{POPUP_CONFIRM_STOP_UPDATE, POPUP_UPDATE_STOPPED}));
  EXPECT_EQ(settings->m_pDlgStep3, nullptr);
  EXPECT_EQ(settings->m_bJobStarted, 0);
  EXPECT_EQ(frame->m_bJobRunning, 0);
  EXPECT_TRUE(settings->m_pListStorage->isEnabled());
  // The step is deleted later, outside the click handler.
  EXPECT_TRUE(wiztest::PumpUntil([&] { return alive.isNull(); }, 5000)) << "the closed step is released";
}

TEST_F(ProgressStepTest, TheMeasurementComparesTheBigArchiveOnTheCard) {
  StorageDrive& card = AddDrive(QChar('E'), 4u << 20);
  frame->m_pCurDrive = &card;
  // Only files under TPEG_IMAGE count; other.bin, at 9000 bytes, lies outside it.
  const QString source = frame->m_strDataPath + QStringLiteral("NAVI_A/TPEG_IMAGE/");
  wiztest::WriteFile(source + QStringLiteral("a.bin"), QByteArray(3000, 'a'));
  wiztest::WriteFile(source + QStringLiteral("b.bin"), QByteArray(1000, 'b'));
  wiztest::WriteFile(frame->m_strDataPath + QStringLiteral("NAVI_A/other.bin"), QByteArray(9000, 'c'));
  // The card holds only a.bin, 3000 of the 4000 source bytes, which gives the 75 % below.
  wiztest::WriteFile(card.m_strRootPath + QStringLiteral("TPEG_IMAGE/a.bin"), QByteArray(3000, 'a'));

  Stage(kStageCopy, 100, 98);
  // At 98 % StartMeasuring does not start.
  progress->StartMeasuring();
  EXPECT_FALSE(progress->IsMeasuring()) << "not before 99 %";
  Stage(kStageCopy, 100, 99);
  progress->StartMeasuring();
  // Measuring goes on after the call returns, so the test waits up to 20 seconds for it to end.
  ASSERT_TRUE(wiztest::PumpUntil([&] { return !progress->IsMeasuring(); }, 20000));
  EXPECT_EQ(progress->BigArchive(), QStringLiteral("대용량 압축파일을 해제하고 있습니다.. 75%"));
  progress->RefreshProgress();
  // After a refresh, the measured text becomes the status.
  EXPECT_EQ(progress->Status(), QStringLiteral("대용량 압축파일을 해제하고 있습니다.. 75%"));

  // A step that goes while it measures drops the result.
  progress->StartMeasuring();
  // The step is deleted while it measures. The settings step's pointer is cleared by hand, because
  // this delete does not go through the step's own close.
  delete progress;
  settings->m_pDlgStep3 = nullptr;
  // Settle lets any late measurement result arrive; it must be dropped without touching the
  // deleted step.
  wiztest::Settle();
}

}  // namespace
