#pragma once
// CDlgUpgrade: the self-update dialog that the start-up runs modally, before
// the version files and the package catalogue are read. It asks the update
// host (CSelfUpdater::CheckForUpdate, on a worker: the strip is on screen
// with its moving bar meanwhile) and acts on the answer:
//   0  nothing to do: ends with IDOK, m_bRestart 0, never shown;
//   1  newer files: the update host's show flag decides whether the strip
//      stays on screen; when the program may change its own folder, a worker
//      downloads and installs them while the bar moves; installed -> IDOK
//      with m_bRestart 1 (the frame restarts the program); a failed download
//      asks popup 0xd6 (OK tries again, anything else ends the program);
//      when the folder is not writable: popup 0x32, the program is started
//      again with administrator rights (pkexec) and the dialog ends with
//      IDCANCEL (m_bElevating 1);
//   2  reinstall: popup 0xd2, a worker fetches and starts the reinstaller;
//      IDCANCEL (m_bRestart 1 when it was started);
//   <0 the update host was not reached: popup 0x0d (-8), 0x0e (-6), 0x0f
//      (-1) or 0x10 with the code, WM_CLOSE to the frame, IDCANCEL.
// Cancel (Escape, the close box, the strip's "취소" link, IDCANCEL) asks
// popup 0x12 first, except
// while the reinstaller is fetched or the program restarts elevated. A
// confirmed cancel sets the engine's cancel and stop flags; the dialog then
// ends with IDCANCEL once the worker (or the check) has reported its end
// (the user-interface thread never waits for either).
//
// Threads: everything on the user-interface thread except the check and the
// two workers, which run the engine and report only by posted messages:
//   WM_UPGRADE_CHECK_END      the check's answer is ready (WindowTask)
//   WM_UPGRADE_UPDATE_END     wParam = CSelfUpdater::DoUpdate's result
//   WM_UPGRADE_REINSTALL_END  wParam = 1 when the reinstaller was started
//   WM_DOWNLOAD_PROGRESS      (from the engine) wParam KB done, lParam KB in all
// The destructor stops a check or worker still running (both flags) and
// joins it; every blocking step of the engine checks them, so that wait is
// short.
#include "engine/SelfUpdater.h"
#include "platform/WindowTask.h"
#include "platform/gui/Dialog.h"

#include <QImage>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

class CPngProgress;

constexpr UINT WM_UPGRADE_UPDATE_END = WM_USER + 1290;
constexpr UINT WM_UPGRADE_REINSTALL_END = WM_USER + 1291;
constexpr UINT WM_UPGRADE_CHECK_END = WM_USER + 1293;

class CDlgUpgrade : public CDialog {
  Q_OBJECT

 public:
  CDlgUpgrade();
  ~CDlgUpgrade() override;

  // ---- Seams (tests, and the start-up's own tests) ----
  // A script replaces the whole check: called once the dialog is up, it
  // gives (result, restart flag) and the dialog ends with them at once.
  using Script = std::function<std::pair<int, int>(CDlgUpgrade& dialog)>;
  static void SetScript(Script script);
  // Whether the program may change the files of its folder; default: the
  // folder is writable by this process (CanWriteFolder).
  using RightsCheck = std::function<bool(const QString& programFolder)>;
  // Starts the program again with administrator rights and these
  // arguments; default: through pkexec. False when it could not start.
  using ElevatedRestart = std::function<bool(const QStringList& args)>;
  static void SetRightsSeams(RightsCheck check, ElevatedRestart restart);
  // The program folder; default: the frame's m_strProgramFolder (the
  // running program's own folder), else the running program's folder.
  void SetProgramFolder(const QString& folder) { m_strProgramFolder = folder; }
  // The engine, for settings before DoModal (profile, timeouts).
  CSelfUpdater& Updater() { return m_updater; }
  CPngProgress* Progress() const { return m_pProgress; }

  // The bar's position for a progress report: with a total, kb * 100 /
  // totalKb in unsigned 32-bit arithmetic; without, marquee grows by 2 and
  // wraps to 0 above 100, and is the position.
  static int ProgressPosition(std::uint32_t kb, std::uint32_t totalKb, int& marquee);

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  int m_bRestart = 0;      // new files installed, or the reinstaller started: read by the frame
  int m_nMarquee = 0;      // position of the indeterminate bar, 0-100
  int m_nCheckResult = 0;  // CSelfUpdater::CheckForUpdate's result
  int m_bElevating = 0;    // ending because the program restarts with administrator rights
  int m_bReinstall = 0;    // the reinstaller is being fetched
  int m_bShowWindow = 0;   // the update host's show flag (0 hides the dialog)

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // The check's answer (result, show flag), taken on this thread.
  struct CheckAnswer {
    int result = 0;
    BOOL show = FALSE;
  };
  void StartCheck();
  void OnCheckEnd();
  void CheckRightsAndUpdate();
  void StartUpdateWorker();
  void StartReinstallWorker();
  void JoinWorker();
  void SetStopFlags();
  // The update host was not reached (or the user declined the retry): the
  // frame closes, the dialog ends with IDCANCEL.
  void NetworkEnd();
  void Finish(int result);
  void OnUpdateEnd(int result);
  void OnDownloadProgress(WPARAM kb, LPARAM totalKb);

  QImage m_pImgBackground;
  CPngProgress* m_pProgress = nullptr;
  CSelfUpdater m_updater;
  QString m_strProgramFolder;
  std::thread m_worker;
  std::unique_ptr<WindowTask<CheckAnswer>> m_check;  // the update host's answer, while it is awaited
  std::atomic<bool> m_bStopping{false};  // a confirmed cancel: the worker's end ends the dialog
  bool m_bFinished = false;              // the result is decided
};
