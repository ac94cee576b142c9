#pragma once
// CMainFrame: the hub of the main program. One frame per process, made by
// the application object and never shown: every page the user sees is a
// window of its own that the frame creates. The frame owns the state that
// the pages, the engines and the handlers share (page pointers, engines,
// product lists and drives, the member's settings, banners, job flags);
// everything reaches it through g_pMain.
//
// Threads: the frame and all its members belong to the user-interface
// thread. Worker threads never touch them; they report with the messages of
// frame/MainFrameMessages.h, posted (or sent) to the frame's handle, which the
// frame's message table hands to its handlers on the user-interface thread.
// The engines' job reports go to the job control's own window, not here.
//
// Lifetime: the constructor builds the members in declaration order and sets
// g_pMain; OnCreate runs the start-up sequence (the application object calls
// it; tests may leave it out). The destructor saves the profile, deletes the
// pages, stops and joins every engine (no thread outlives the frame), then
// the members go in reverse order. Once the engines have stopped, the
// destructor clears g_pMain (when it still points at this frame): whatever
// asks after that finds no frame.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>

#include "app/Banners.h"
#include "app/CardMatch.h"
#include "frame/FrameJobState.h"
#include "app/BannerEntry.h"
#include "app/JobControl.h"
#include "app/JobQuestions.h"
#include "app/MemberRefresh.h"
#include "engine/CopyManager.h"
#include "engine/DownloadManager.h"
#include "engine/DriveMonitor.h"
#include "model/PackageCatalog.h"
#include "model/ProductRecord.h"
#include "model/StorageDrive.h"
#include "platform/MessageWindow.h"
#include "server/TraInfoUploader.h"
#include "server/VersionInfo.h"

struct FrameMessageEntry;
class CDlgAlert;
class CDlgEasy1;
class CDlgEasy2;
class CDlgEasy22;
class CDlgEasy3;
class CDlgEasy4;
class CDlgHidden;
class CDlgLogin;
class CDlgLogin_new;
class CDlgMain;
class CDlgPopup;
class CDlgPopupLoading;
class CDlgSelectCar;
class WaitWindow;
class CDlgStep3;
class CStartPage;
class MemberInfo;
class PowerInhibitor;
class QWidget;
class VolumeTable;

class CMainFrame : public CMessageWindow, public JobQuestions {
 public:
  // volumes: the drives the watcher and the analysis see; null takes the
  // system's volume table.
  explicit CMainFrame(VolumeTable* volumes = nullptr);
  ~CMainFrame() override;

  // The start-up sequence, run once by the application object after the
  // frame is built (MainFrameStartup.cpp): command line, profile, tray
  // program, self-update, version file, package catalogue, drive watcher,
  // the card match, the sign-in, the data folder, the consent notice and the
  // first page. The card match's requests run on a worker: the sequence goes
  // on when they are answered, after OnCreate has returned. Whenever it ends
  // the program it posts WM_CLOSE to the frame. 0.
  int OnCreate();
  // The start-up has run to its end: the first page is shown, or WM_CLOSE
  // was posted.
  bool StartupEnded() const { return m_bStartupEnded; }
  // The first argument decides (see the table in MainFrameStartup.cpp);
  // both are kept for a restart. FALSE for an unknown first argument.
  BOOL ParseCommandLine();
  // Deletes the reinstaller a self-update left in the documents folder.
  void DeleteReinstallFile();
  // Kinds '1' and '8' of m_listPackageAll to m_listPackageMain, '2' to
  // m_listPackageSub. 0 when m_listPackageAll is empty.
  int SplitPackageInfo();
  // Moves a data-folder setting of an older version to the default folder
  // (files stay), and lets a first start after installation confirm or
  // choose the download folder.
  void NotifyDataPathChange();
  // The one-time vehicle-log consent notice (mode 0x1b).
  void ShowTelvConsentPopup();
  // The arguments after the program's name; default: the process's.
  void SetCommandLine(QStringList args) { m_commandLine = std::move(args); m_bCommandLineSet = true; }
  // How the tray program and a restarted copy are started (file,
  // parameters, working folder); default CUtilManager::RunProgram. Tests
  // record.
  using ProgramLauncher = std::function<BOOL(const QString& file, const QString& parameters, const QString& folder)>;
  void SetProgramLauncher(ProgramLauncher launcher) { m_launcher = std::move(launcher); }

  // The message table (frame/MainFrameMessages.h); messages outside it go to
  // the base.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // ---- Handlers of the message table ----
  LRESULT OnDriveChange(WPARAM drive, LPARAM more);
  LRESULT OnOpenServiceMenu(WPARAM, LPARAM);
  LRESULT OnCloseMessage(WPARAM, LPARAM);
  LRESULT OnTimerMessage(WPARAM id, LPARAM);

  // WM_CLOSE: while a start page is shown (or a job runs), asks first over
  // it, dimmed and with the drive watcher paused; then ends the program. A
  // WM_CLOSE that comes while another handler of the frame has a popup open
  // waits until that handler has returned; one that comes while the close
  // notice itself is open is dropped.
  void OnClose();
  // A close request that asks nothing (an end signal): the program closes as
  // after the close question's yes: a running job stops, the owner's data
  // its preparation took off the card goes back, then the program ends. An
  // open close question is answered yes. The close itself comes through
  // WM_CLOSE, so it waits where a WM_CLOSE waits (another handler's popup,
  // a stop that waits for the engines).
  void CloseWithoutQuestion();
  // WM_TIMER by id: 1 next main-window banner, 10040 the copy error's
  // "retry" answer, any other the next progress banner
  // (MainFrameBanners.cpp).
  void OnTimer(UINT_PTR id);

  // ---- Pages (MainFramePages.cpp) ----
  // Page ids: 1 to 4 the easy pages, 5 the member's vehicle page, 22 the
  // guest start page. ShowPage also takes 6 (the finish step in the start
  // page) and 7 (the settings step in it). Pages are top-level windows,
  // captioned "Torvi Updater Plus"; a new page is on screen before the old
  // one goes; a page that goes is hidden at once and deleted when control
  // returns to the event loop, so a page may switch pages from its own
  // handlers.
  //
  // The sign-in dialog, modal; TRUE when the user signed in (IDOK).
  BOOL ShowLoginDialog();
  // Shows page id. force 0: 7 opens the settings step in the start page; the
  // current page's id resets (22) or refreshes (5) it; otherwise the new page
  // replaces the current one. force 1: the start page and any other current
  // page go first.
  void ShowPage(int id, std::uint8_t force);
  // The first page after sign-in: the guest start page for a guest
  // (m_strCustomerName "비회원"), else the vehicle page.
  void ShowFirstPage();
  // toMain nonzero: the classic main window in place of the current page,
  // with its banners. 0: back to the easy page that fits (job, drive and
  // product), or the guest start page.
  void SwitchPage(int toMain);
  // Destroys the start page (the guest page first, else the vehicle page)
  // with its finish and settings steps; the current page is cleared when it
  // was that page.
  void DestroyMainPage();
  // The update mode the current drive has room for (the job control's
  // reckoning for the current product and drive).
  int GetUpdateStatus();

  // ---- Member refresh (MainFrameMember.cpp) ----
  // Called on the user-interface thread with a refresh's outcome.
  using RefreshDone = std::function<void(BOOL ok)>;
  // Starts a member refresh: the member-server check (and, after it, the
  // traffic-consent report) runs on a worker into a list of its own; when
  // the worker posts WM_MEMBER_FETCHED, the answer is applied here
  // (ApplyMemberRefresh) and done(ok) runs. FALSE at once, without done,
  // when refused: a job runs, or a refresh or a card match is in flight.
  BOOL RefreshMemberData(const QString& id, const QString& company, const QString& info, RefreshDone done = {});
  // A refresh or a card match's catalogue request is in flight, or a drive
  // change is being handled.
  bool IsMemberBusy() const;
  // The user-interface half of a refresh whose check ran on the caller's
  // worker (the sign-in dialog). On success the new list replaces
  // m_listProduct (the current product of the old list goes), the member's
  // fields are set, the consent is recorded and the version files are
  // re-read: TRUE. On failure only m_nLoginResult and m_strLoginMessage
  // change: FALSE.
  BOOL ApplyMemberRefresh(const MemberRefreshRequest& request, MemberRefreshAnswer& answer);
  // A refresh request for these values (product folder, package extras,
  // consent), as RefreshMemberData builds it.
  MemberRefreshRequest MakeMemberRequest(const QString& id, const QString& company, const QString& info) const;
  // Reloads the profile, the version file and the package catalogue, writes
  // the member's consent and shows the first page. FALSE (after the message
  // "실행 정보 얻기 실패!") when the catalogue cannot be read.
  // The version information is asked on a worker with the wait window up;
  // drive changes wait until the reload has ended.
  BOOL ReloadAfterLogin();
  // The version host's information into m_versionInfo, asked on a worker
  // while the wait window shows. The user may leave the wait (Escape, the
  // wait window's close, the frame's WM_CLOSE): the close question, and
  // false when it was answered yes (the program is to end; the values stay
  // as they were).
  bool FetchVersionInfoWaiting();
  // Who answers the member-server requests (on the worker). Tests script
  // answers; by default the servers of the user's settings.
  void SetMemberFetcher(MemberFetcher fetcher) { m_memberFetcher = std::move(fetcher); }
  // The folder for the units' pictures.
  static QString ProductFolder();

  // ---- Card matching and drive changes (MainFrameMatch.cpp) ----
  // The start-up match with its wait window: the catalogues "CV", "OV",
  // "TV" are asked one after the other on a worker (the next only while no
  // brand was found) and matched here; then done(matched). Without a card
  // it ends at once with FALSE. FALSE (done not called) when refused.
  BOOL MatchWithLoadingPopup(std::function<void(BOOL matched)> done);
  // Analyses the drives the watcher knows now into m_mapDrive; the arrivals
  // it has posted for them only refresh their entries.
  void SeedDriveMap();
  // The pages' fallback product choice (see cardmatch::SelectDefaultProduct);
  // with m_bAutoMatched set it only clears it: FALSE.
  BOOL SelectDefaultProduct();
  // The watcher knows a drive and one of them is a navigation card.
  BOOL HasNaviCard();
  // Reads every product's PC version file again, from data folder [+
  // "Hidden/" once the service password was accepted] + code + "/", and
  // sets the newest versions of the version file.
  void ReloadVersionFiles();
  // Look-ups into m_mapDrive / m_listProduct (see app/CardMatch.h).
  StorageDrive* GetDriveAt(int index);
  StorageDrive* FindDrive(const QString& text);
  ProductRecord* GetProductAt(int index);
  ProductRecord* FindProduct(const QString& name, const QString& unused = {});
  ProductRecord* FindProductOfKind(const QString& name, int pairKind);
  // -1 no product / job running, -3 no drive (1 with the classic window),
  // -2 too small, 0 fits tightly, 1 fits.
  int CheckDriveSpace();
  // A worker's member-server answer is ready (wParam: its serial).
  LRESULT OnMemberFetched(WPARAM serial, LPARAM);

  // ---- Banners (MainFrameBanners.cpp) ----
  // Fetches the banner list, refills the lists (a failed fetch appends the
  // fallback pages), arms timers 1 and 2 for the first entries and shows
  // the first main banner in the classic main window. An empty list arms no
  // timer. 1.
  int LoadBanners();
  // Where the banners come from; read from the profile when the frame is made.
  banners::Settings m_bannerSettings;

  // The folder chooser titled "디렉토리를 선택하세요", opened on the
  // current data folder. TRUE with the chosen folder in folder (a drive
  // root as it is, any other folder with "/" appended), which also becomes
  // m_strDataPath; FALSE when the user cancels (nothing changes).
  BOOL BrowseForFolder(QWidget* owner, QString& folder);
  // How BrowseForFolder asks the user: (owner, title, start folder) -> the
  // chosen folder, empty when cancelled. Tests replace it.
  using FolderChooser = std::function<QString(QWidget* owner, const QString& title, const QString& start)>;
  void SetFolderChooser(FolderChooser chooser) { m_folderChooser = std::move(chooser); }

  // ---- The job control's questions, answered with popups over the start
  // page (MainFrameQuestions.cpp) ----
  bool ConfirmDownloadLocation() override;
  void ShowUpdateDenied(const QString& message) override;
  bool ConfirmNotice(const QString& url) override;
  bool AskCameraOnly() override;
  void ShowDataFolderMissing(const QString& folder) override;
  void ShowDataFolderNotWritable(const QString& folder) override;
  void ShowDriveOverlapsDataFolder(QChar letter, const QString& dataFolder, DataFolderOverlap how) override;
  void ShowNotEnoughSpace(const QString& shortfall) override;
  void ShowCardTooSmall(QChar letter, double freeGb, double neededGb) override;
  bool ConfirmLargeBackup(double gb) override;
  bool ConfirmStrayBackup(const QDateTime& made, QChar letter) override;
  JobErrorAnswer AnswerJobError(const JobErrorReport& error) override;
  void ShowFinished() override;
  void ShowStartFailed(const QString& cause) override;
  bool HoldsJobPopups() const override { return m_bCloseAsking; }
  // A close without the question has begun (CloseWithoutQuestion): the
  // start's questions were ended by it, and the start goes no further.
  bool Closing() const override { return m_bCloseUnasked; }
  // The pages around the job (MainFrameJob.cpp).
  void SetDriveScan(bool scan) override;
  void CloseProgressStep(bool refreshStorage) override;
  void ShowReport(UINT message, WPARAM w, LPARAM l) override;
  void JobEnded() override;

  // ---- The job (MainFrameJob.cpp), through the job control ----
  // 1 started; 2 refused, declined or failed to start (the job is idle and
  // the drive watcher scans again); 0 no product, or a job runs or is still
  // ending (nothing changes). resume 1 continues a paused job.
  int Start(int resume);
  // Stops every engine (each within its short stop bound) and resets the
  // job's fields; 1 when a job was running.
  int Stop();
  // The job is complete: stopped, at 100 %, and the finish step shown.
  void EndJob();
  // Starts the copy side of the running job with its settings. Always 0.
  int StartCopyJob();
  // The service menu's download of one product: the product becomes the
  // current one and is downloaded into "Hidden/" below the data folder,
  // without a drive and without questions. As JobControl::StartDownloadOnly:
  // 1 started (its end comes as WM_SERVICE_PACKAGE_END to the menu), 2
  // refused, 0 nothing started.
  int StartServiceDownload(ProductRecord* product);
  // The service menu's run is over: with stop, a download still running
  // stops; the kept product is current again and the job control works on
  // the data folder again.
  void EndServiceDownloads(ProductRecord* kept, bool stop);
  // A paused job keeps its progress step (and the owner's backup in the
  // data folder) on a start page until it is resumed or given up: true
  // while either start page holds one.
  bool StartPageHoldsPausedJob() const;
  // The start page shown sends its vehicle's map to the hard disk only (a
  // unit whose map comes on a DVD): it lists no drive.
  bool StartPageHardDiskOnly() const;

  // The profile (MainFrameProfile.cpp): values into the members, and back.
  // RegLoad rewrites sign-in data of the older stored form in the protected
  // form at once; RegSave writes nothing before the first RegLoad, so a
  // frame that never loaded its profile never overwrites it. 1.
  int RegLoad();
  void RegSave();
  // The member's traffic consent (m_nTraffic) into the member's section;
  // nothing for a member without an id.
  void SaveMemberTraffic();
  // A profile that is there but cannot be read (or is no profile) is moved
  // aside before anything writes a new one over it; the start-up tells the
  // user (ShowProfileProblem) before it reads the profile or offers to
  // reinstall. Called by the application object before its first write to
  // the profile, and again first thing in OnCreate (nothing the second time).
  void SetAsideUnreadableProfile();
  void ShowProfileProblem();

  // How the frame ends the program once it has closed (the application
  // object quits its event loop). Tests replace it.
  void SetCloseAction(std::function<void()> action) { m_closeAction = std::move(action); }

  // Called after each message of the table has been handled: its table
  // row, its parameters and the handler's result. For tests and traces.
  using MessageObserver =
      std::function<void(const FrameMessageEntry& entry, WPARAM wParam, LPARAM lParam, LRESULT result)>;
  void SetMessageObserver(MessageObserver observer) { m_observer = std::move(observer); }

  // ---- Members, in declaration order (the order of construction) ----
  int m_nCurPage = -1;                     // current page (1, 2, 3, 4, 5, 22; 0 none)
  QWidget* m_pCurPageWnd = nullptr;        // its window; null when no page is shown
  CDlgEasy1* m_pDlgEasy1 = nullptr;
  CDlgEasy2* m_pDlgEasy2 = nullptr;
  CDlgEasy22* m_pDlgEasy22 = nullptr;      // the guest start page
  CDlgEasy3* m_pDlgEasy3 = nullptr;
  CDlgEasy4* m_pDlgEasy4 = nullptr;
  CDlgMain* m_pDlgMain = nullptr;
  CDlgLogin* m_pDlgLogin = nullptr;        // never set: the older sign-in dialog is not part of the program
  CDlgAlert* m_pDlgAlert = nullptr;        // the notice window while a job start shows it (caller's stack)
  CDlgSelectCar* m_pDlgSelectCar = nullptr;  // the member's vehicle page
  CDlgLogin_new* m_pDlgLoginNew = nullptr;   // the sign-in dialog while it runs (caller's stack)
  MemberInfo* m_pServerReply = nullptr;    // the member server's last reply
  CDlgHidden* m_pDlgHidden = nullptr;      // the service menu while it is open
  CDlgPopupLoading* m_pDlgPopupLoading = nullptr;  // the wait window of the start-up match
  ServerVersionInfo m_versionInfo;
  CDriveMonitor m_driveMonitor;
  // The job's control holds the download and copy engines; the frame's
  // names for them refer to its engines.
  JobControl m_jobControl;
  CDownloadManager& m_downloadManager;
  CopyManager& m_copyManager;
  // The job's state, read through the job control (frame/FrameJobState.h).
  frame_job::CardBytes m_nCardCurrentBytes{m_jobControl};  // package bytes already current on the card
  std::list<PackageExtraEntry> m_listPackageExtra;
  std::list<PackageEntry> m_listPackageAll;
  std::list<PackageEntry> m_listPackageMain;  // kinds '1' and '8'
  std::list<PackageEntry> m_listPackageSub;   // kind '2'
  ProductList m_listProduct;               // the products the pages show
  DriveMap m_mapDrive;                     // the analysed drives
  ProductList m_listProductOV;             // brand catalogues, asked without a member id
  ProductList m_listProductTV;
  ProductList m_listProductCV;
  QString m_strUserId;
  QString m_strUserInfo;
  QString m_strIdOV;
  QString m_strInfoOV;
  QString m_strIdTV;
  QString m_strInfoTV;
  QString m_strIdCV;
  QString m_strInfoCV;
  QString m_strCompany = QStringLiteral("CV");     // brand of the signed-in member
  QString m_strCheckedId;                  // member id of the last member-server check
  QString m_strCompanyCur = QStringLiteral("CV");  // brand in use for server queries
  QString m_strCheckedInfo;                // password of the last member-server check
  QString m_strCustomerName = QStringLiteral("고객명: 알 수 없음");  // "비회원" marks a guest
  frame_job::MapVersion m_strMapVersion{m_jobControl};
  frame_job::MapVersion2 m_strMapVersion2{m_jobControl};
  frame_job::CurrentFile m_strCurFile{m_jobControl};  // the file being downloaded
  frame_job::Phase m_nProgressPhase{m_jobControl};    // the last tick message, 0 when reset
  int m_bSave = 0;
  int m_bAuto = 0;
  int m_bSaveOV = 0;
  int m_bAutoOV = 0;
  int m_bSaveTV = 0;
  int m_bAutoTV = 0;
  int m_bSaveCV = 0;
  int m_bAutoCV = 0;
  int m_bBig = 0;                          // profile "BIG" (RegLoad)
  int m_bUpdate = 0;                       // profile "UPDATE" (RegLoad's default 1)
  int m_bSendTelv = 0;                     // vehicle-log consent (RegLoad)
  int m_nTraffic = -1;                     // traffic consent: -1 not yet known, 0, 1
  int m_nTrafficLastAck = 0;               // RegLoad
  int m_nTrafficDefault = 0;               // RegLoad
  QString m_strInstallPath;                // the running program's folder, ending in "/"
                                           // (RegLoad takes the profile's PATH "INSTALL")
  QString m_strProgramFolder;              // the running program's own folder, ending in "/":
                                           // the tray and a restart start from here only
  QString m_strDataPath;                   // the data folder, ending in "/" after RegLoad
  QString m_strOldAppDataPath;             // the former data folder (data-folder move)
  frame_job::Running m_bJobRunning{m_jobControl};  // a job runs (or a page shows one)
  StorageDrive* m_pCurDrive = nullptr;     // an entry of m_mapDrive
  ProductRecord* m_pCurProduct = nullptr;  // an entry of m_listProduct or of a catalogue
  QString m_strLoginMessage;
  int m_nLoginResult = 0;
  std::list<BannerEntry> m_listBannerProgress;  // kind 'E'
  std::list<BannerEntry> m_listBannerMain;      // kind 'S'
  QString m_strBannerProgressUrl;
  QString m_strBannerMainUrl;
  CTraInfoUploader m_trafficInfo;
  int m_bFromInstaller = 0;
  QString m_strUserKey;
  QString m_strRestartArgs;                // first argument, for the restart after a self-update
  QString m_strRestartDir;                 // second argument: the working folder of that restart
  int m_bRetryUpgrade = 0;                 // cleared by every popup, set by OK of the retry question
  int m_bSingleProduct = 0;
  int m_bServiceDownloadDone = 0;         // the service password was accepted: version files from "Hidden/"
  int m_bServiceRunComplete = 0;          // the service menu downloaded every product
  QStringList m_listServiceFailed;        // the products its last run could not download, with the reason
  int m_bLoginDone = 0;
  int m_bAutoMatched = 0;
  int m_bDownloadErrorPopup = 0;
  int m_bCardProductListed = 0;
  int m_nCardDataKind = 0;
  QString m_strJobError;
  int m_bWaitSdCard = 0;                   // the finish step's SD-card prompt runs
  int m_bLoginShown = 0;
  std::uint8_t m_bAskUser = 1;             // job start may ask the user

 private:
  void EndProgram();
  // Counts a handler of the frame (or a question of the job control) that
  // may open a popup; when the outermost one returns, a WM_CLOSE that came
  // meanwhile is posted again.
  class BusyScope {
   public:
    explicit BusyScope(CMainFrame& frame) : m_frame(frame) { ++m_frame.m_nBusy; }
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

   private:
    CMainFrame& m_frame;
  };
  // Page helpers (MainFramePages.cpp).
  QWidget* CreatePage(int id);
  void DestroyPage(int id);
  static void BringToFront(QWidget* page);
  void ShowCreated(int id);
  // Navigates the classic main window's banner browser, when it exists.
  void NavigateMainBanner();
  // The start page shown (the guest page first), or null.
  CStartPage* StartPage() const;
  // Runs a popup over the start page, dimmed meanwhile; its result.
  int RunPopup(CDlgPopup& popup);
  // The start page's progress step, or null.
  CDlgStep3* ProgressStep() const;
  // The frame's product, drive, member and consent into the job control,
  // before a start.
  void SyncJob();

  // ---- Member refresh and matching (MainFrameMember.cpp, MainFrameMatch.cpp) ----
  enum class FetchPurpose { kNone, kRefresh, kStartup, kDriveChange };
  // The frame's members a match works on.
  cardmatch::MatchTarget MatchTarget();
  // Starts the one worker request; false when one is in flight.
  bool StartFetch(FetchPurpose purpose, MemberRefreshRequest request);
  void FinishRefresh(MemberRefreshAnswer& answer, const MemberRefreshRequest& request);
  // Records the consent after a successful member check.
  void RecordTraffic(const MemberRefreshAnswer& answer);
  // Start-up match steps.
  void StartupNextBlock();
  void StartupFetched(MemberRefreshAnswer& answer);
  void StartupFinish();
  // Drive changes: queued, handled one at a time.
  void RunDriveChanges();
  // The job control is settling: a stop or a put-back waits for the
  // engines, or a stopped job's engines still end. A close and the drive
  // changes wait for it (kTimerJobSettled looks again).
  bool JobSettling() const;
  void WaitForJobToSettle();
  void OnJobSettledTimer();
  // ReloadAfterLogin's steps.
  BOOL ReloadMemberData();
  // The close question asked from the version host's wait; true: end.
  bool AskCloseInWait();
  // true: a match waits for its catalogue (the handling goes on later).
  bool HandleDriveChange(WPARAM wParam);
  void DriveMatchFetched(MemberRefreshAnswer& answer);
  void AfterDriveMatch(bool arrived, bool matched, bool verdict);
  void ShowOverlap(const cardmatch::OverlapPopup& popup);
  // The network-failure notice of a match, once per match.
  void ShowNetworkFailure(const QString& message);
  // The finish step's Home: the start page anew, then its current choice.
  void HomeFromFinishStep();

  // Start-up (MainFrameStartup.cpp).
  void ContinueStartup(BOOL matched);
  void CloseAtStart();
  void StartTray();
  BOOL Launch(const QString& file, const QString& parameters, const QString& folder);
  QStringList m_commandLine;
  bool m_bCommandLineSet = false;
  ProgramLauncher m_launcher;
  bool m_bStartupEnded = false;
  // Keeps the machine and its display awake from the start-up until the
  // frame ends.
  std::unique_ptr<PowerInhibitor> m_powerInhibitor;

  MemberFetcher m_memberFetcher;
  std::unique_ptr<MemberRefreshWorker> m_memberWorker;
  FetchPurpose m_fetchPurpose = FetchPurpose::kNone;
  WPARAM m_nFetchSerial = 0;
  RefreshDone m_refreshDone;
  std::deque<WPARAM> m_pendingDriveChanges;
  bool m_bDriveBusy = false;           // a drive change is being handled
  WPARAM m_nDriveEvent = 0;            // the one whose match waits
  QString m_strSeededLetters;          // drives analysed before their arrival
  std::unique_ptr<cardmatch::StartupMatch> m_startupMatch;
  int m_nStartupBlock = 0;
  bool m_bStartupFailed = false;       // a catalogue request of the start-up match failed
  QString m_strStartupFailure;
  std::function<void(BOOL)> m_startupDone;

  int m_nBusy = 0;                // BusyScope depth
  bool m_bCloseDeferred = false;  // a WM_CLOSE waits for the outermost handler
  bool m_bCloseAfterJobWait = false;  // a WM_CLOSE waits for a stop or a put-back
  bool m_bCloseAsking = false;    // the close notice is open
  CDlgPopup* m_pCloseNotice = nullptr;  // that notice, while it is open
  bool m_bCloseUnasked = false;   // the close comes without the question
  WaitWindow* m_pVersionWait = nullptr;  // the version host's wait, while it runs
  bool m_bProfileLoaded = false;  // RegLoad has run
  QString m_strProfileProblem;    // what ShowProfileProblem tells; empty: nothing
  bool m_bProfileChecked = false;  // SetAsideUnreadableProfile has looked
  FolderChooser m_folderChooser;
  std::function<void()> m_closeAction;
  MessageObserver m_observer;
};

// The one frame; set by its constructor, cleared by its destructor.
extern CMainFrame* g_pMain;
