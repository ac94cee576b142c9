#pragma once
// CDlgStep3: the wizard's progress step, a child of the settings step at
// (1, 285), 898 x 205. Its timers read the running job's figures from the
// frame's current product: 1005 every 100 ms the phase line, percent, bar,
// amounts, speed and times; 1006 every 75 ms (50 ms after a resume) the
// spinner; 1007 every 3000 ms the measurement of the big archive on the
// card once the copy has reached 99 %. Pause stops the job through the
// frame (CMainFrame::Stop), resume continues it (CMainFrame::Start(1)).
//
// OnBnClickedCancel with m_bCloseQuiet set (the frame sets it when a job
// error or a refused start ends the job) closes the step without asking:
// the settings step gets its controls back, the frame's job flag is
// cleared, the timers stop, WM_LIST_REFRESH goes to the settings step, the
// drive watcher scans again and, unless m_bNoRebuild is set, the settings
// step's timer 13579 rebuilds the storage list a second later. Without the
// flag it asks the user first (popup 1, then 0x18). A closed step is
// deleted once control is back in the event loop.
//
// The measurement runs on a worker thread with copies of its two folders;
// it stops at a flag checked between files, and hands its line back by a
// queued call that a step already gone never receives. Everything else:
// GUI thread only.
#include "platform/gui/Dialog.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class CDlgStep2;
class CPngButton;
class CPngProgress;
class CStartPage;

class CDlgStep3 : public CDialog {
  Q_OBJECT

 public:
  static constexpr UINT_PTR kTimerRefresh = 1005;
  static constexpr UINT_PTR kTimerAnimate = 1006;
  static constexpr UINT_PTR kTimerMeasure = 1007;
  static constexpr int kIdPause = 1117;
  static constexpr int kIdResume = 618;
  static constexpr int kIdCancel = 1118;

  // settings: the settings step that hosts this one.
  explicit CDlgStep3(CDlgStep2* settings);
  // Stops and joins the measurement; clears the pause requests.
  ~CDlgStep3() override;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  void OnBnClickedPause();
  void OnBnClickedResume();
  void OnBnClickedCancel();
  // One tick of timer 1005 (tests call it directly).
  void RefreshProgress();
  // One tick of timer 1007: starts the measurement when none runs.
  void StartMeasuring();
  // The amount line as painted, and the three texts as painted.
  QString AmountLine();
  QString PaintedSpeed() const { return m_strSpeed; }
  QString PaintedRemain() const { return m_strRemain; }
  QString PaintedCopyRemain() const { return m_strCopyRemain; }
  QString Status() const { return m_strStatus; }
  QString BigArchive() const { return m_strBigArchive; }
  bool IsMeasuring() const { return m_bMeasuring; }
  CPngProgress* ProgressBar() const { return m_pProgress; }

  // Seconds since 1970 (tests replace it; null restores the clock).
  using Clock = std::function<std::int64_t()>;
  static void SetClock(Clock clock);

  // Written by the frame (CMainFrame::ShowReport / Start).
  int m_bCloseQuiet = 0;            // close without asking (set by the frame)
  int m_bNoRebuild = 0;             // with m_bCloseQuiet: no storage rebuild
  std::int64_t m_nTotalMB = 0;
  QString m_strDoneMB;              // read back as a number by the pause button
  std::int64_t m_nDownloadDoneMB = 0;
  std::int64_t m_nCopyDoneMB = 0;
  std::int64_t m_nCopyTotalMB = 0;
  QString m_strCopyTotalMB;

  // The step's own state.
  int m_nFrame = -1;                // spinner frame 0..11, -1 none
  int m_bPausedView = 0;
  int m_bResumed = 0;               // a pause has happened since the step was set up
  int m_nCopyBase = 0;              // copy percent at the last pause
  int m_nCopyScaled = 0;            // copy percent rescaled onto what remained
  int m_nLastPercent = 0;           // percent last given to the bar
  int m_nBarPercent = 0;            // lower limit of the extraction estimate
  int m_nShownPercent = 0;

 protected:
  bool OnInitDialog() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Resume and Cancel offered, Pause hidden, the animation and refresh off.
  void ShowPausedButtons();
  void KillTimers();
  void StartTimers(UINT animateMs);
  void CloseStep();
  void AnimateStatus();
  CStartPage* Host() const;
  void OnMeasured(const QString& line);

  CDlgStep2* m_pSettings;
  CPngButton* m_btnResume = nullptr;
  CPngButton* m_btnCancel = nullptr;
  CPngButton* m_btnPause = nullptr;
  CPngProgress* m_pProgress = nullptr;
  QImage m_imgBackground;
  QImage m_imgFrames[12];
  QString m_strMbText;
  QString m_strLastSpeed;
  QString m_strLastRemain;
  QString m_strStatus = QStringLiteral("준비중");
  QString m_strBigArchive;
  QString m_strSpeed;
  QString m_strRemain;
  QString m_strCopyRemain;
  const QString m_strSep = QStringLiteral(".. ");
  bool m_bMeasuring = false;
  std::thread m_measure;
  std::shared_ptr<std::atomic<bool>> m_measureStop;
};
