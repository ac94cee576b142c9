#pragma once
// ZELO_CTorviTrayDlg: the tray program's hidden main window. It owns the
// notification-area icon and its menu, its own drive watcher (paused while
// the main program runs), the four timers, the card check on every
// inserted card, the daily event notice and self-update check, and the
// rules for starting the main program.
//
// Threads: everything runs on the GUI thread except the card check. The
// drive watcher's thread only posts WM_DRIVE_CHANGED (wParam: drive letter |
// arrival 0x10000 or removal 0x20000). The card check (card analysis and
// its server requests) runs on a worker (WindowTask) that posts
// WM_TRAY_CARD_RUN and WM_TRAY_CARD_CHECKED; the menu answers meanwhile. The
// hidden window's close requests from other programs arrive as WM_CLOSE.
// The daily checks' requests block the GUI thread while they run.
//
// Ending: every end is deferred (it never deletes anything from inside the
// handler that asked for it) and happens once; the end handler then ends
// the program, which destroys the window.
#include <QPointer>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include "engine/DriveMonitor.h"
#include "platform/MessageWindow.h"
#include "platform/WindowTask.h"
#include "server/ServerSettings.h"
#include "tray/AniWindow.h"
#include "tray/TrayDefs.h"
#include "tray/TrayHost.h"

class CProfile;
class VolumeTable;
struct StorageDrive;

// A unit the member server reported an update for since the tray started.
struct TrayUnitCacheEntry {
  QString m_strProductCode;
  QString m_strUrl;
};

// The member server's answer to the card version check.
struct CardVersionAnswer {
  int m_nStatus = 0;
  QString m_strUrl;
};

// One file section of a product's file-info text, as the tray reads it.
struct TrayInfEntry {
  QString m_strFileName;  // AG_FILENAME
  QString m_strDestPath;  // DEST_PATH
  int m_nVersion = 0;     // AG_VER
};

// The file sections of a product's file-info text (see CheckProductInfo).
std::list<TrayInfEntry> ParseTrayInf(const QString& text);
// 1 when the card's version file agrees with entries (or cannot be read),
// 0 when the last copy to the card did not finish or a file differs.
int CompareCardVersions(const QString& verFilePath, const std::list<TrayInfEntry>& entries);
// Parses the member server's reply to the card version check.
bool ParseCardVersionReply(const QString& body, CardVersionAnswer* answer);
// The event code in the update host's reply: field 1 after "#!#" as C's
// atoi reads it; 0 without that field.
int ParseEventCode(const QString& body);
// Reads a value of the main program's profile as the tray expects it:
// asNumber: the value's decimal text, or def when it is not a number;
// else the stored text, or def when missing.
QString GetRegistryString(const CProfile& profile, const QString& section, const QString& key, const QString& def,
                          bool asNumber);

class ZELO_CTorviTrayDlg : public CMessageWindow {
 public:
  struct Options {
    CTrayHost* host = nullptr;        // required
    CProfile* mainProfile = nullptr;  // the main program's settings; null: the user's
    CProfile* ownProfile = nullptr;   // the tray's own values; null: the tray's file
    QString programFolder;            // where Kovenar and Saffrel live; ends with "/"
    QString licensePath;              // empty: the application-data folder's
    VolumeTable* volumes = nullptr;   // null: the system's drives
    bool startDriveWatch = true;      // tests drive OnDriveChanged themselves
  };
  explicit ZELO_CTorviTrayDlg(Options options);
  ~ZELO_CTorviTrayDlg() override;

  // Starts the watcher, the timers and the icon. A desktop without a
  // notification area leaves the tray running without its icon (said once
  // on stderr). TRUE.
  BOOL OnInitDialog();
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // Called once, from the event loop, when the tray ends.
  void SetEndHandler(std::function<void()> onEnd) { m_onEnd = std::move(onEnd); }
  bool HasEnded() const { return m_bEnding; }

  // ---- Main program ----
  void RunMainProgram(int mode);
  void PauseDriveWatch();
  void ResumeDriveWatch();

  // ---- Card check ----
  // An arrival starts the check on a worker (WM_TRAY_CARD_CHECKED brings its
  // answer back); one check at a time, arrivals meanwhile wait for it.
  LRESULT OnDriveChanged(WPARAM wParam, LPARAM lParam);
  // A card check is under way.
  bool CardCheckBusy() const { return m_cardCheck != nullptr; }
  std::size_t PendingCards() const { return m_pendingCards.size(); }
  // What a check found, for the window's thread to act on.
  struct CardCheckAnswer {
    int result = 0;             // CheckCard's result
    bool codeRead = false;      // the card's version file was read
    QString productCode;        // its product code
    std::optional<TrayUnitCacheEntry> newEntry;  // the member server's answer, for the cache
    bool started = false;       // the check asks for the main program
    int mapData = 0;            // the watcher's map-data flag after the check
  };
  // The check itself (worker thread): nothing here touches the window.
  static int CheckCard(StorageDrive* drive, const QString& big, const std::list<TrayUnitCacheEntry>& cache,
                       const ServerSettings& settings, const std::atomic<int>& stop, CardCheckAnswer* answer);
  static BOOL ReadCardVerFile(StorageDrive* drive, QString* productCode);
  static BOOL CheckServerVersion(CardVersionAnswer* answer, const QString& productCode,
                                 const ServerSettings& settings, const std::atomic<int>* stop = nullptr);
  static int CheckProductInfo(const QString& url, StorageDrive* drive, const std::atomic<int>* stop = nullptr);

  // ---- Daily checks ----
  void OnTimer(UINT id);
  void CheckEventNotice();
  int GetEventCode(const QString& word);
  void CheckSelfUpdate();
  // The page's window.external calls; each returns 1.
  int WindowSizeHandler(const QList<int>& args);
  int WindowCloseHandler();
  int WindowExecHandler();

  // ---- Menu ----
  void OnTrayRun() { RunMainProgram(kRunByUser); }
  // Opens the licence text; without one, says so.
  void OnLicenseInfo();
  // Ends the tray, unless an automation client is attached: then nothing
  // (the window is never visible).
  void OnTrayExit();

  // ---- Automation clients ----
  void AttachAutomation() { ++m_nAutomationClients; }
  void DetachAutomation() {
    if (m_nAutomationClients > 0) --m_nAutomationClients;
  }
  int AutomationClients() const { return m_nAutomationClients; }

  // ---- State (read by tests) ----
  CAniWindow* NoticeWindow() const { return m_pNotice.data(); }
  const std::list<TrayUnitCacheEntry>& UnitCache() const { return m_listUnitCache; }
  const QString& CardProductCode() const { return m_strCardProductCode; }
  int SelfUpdateResult() const { return m_nSelfUpdateResult; }
  int MainRunning() const { return m_bMainRunning; }
  int FirstStartDone() const { return m_bFirstStartDone; }
  int HourCounter() const { return m_nHourCounter; }
  bool IconAdded() const { return m_icon && m_icon->IsAdded(); }
  CDriveMonitor& DriveMonitor() { return m_driveMonitor; }
  const QString& ProgramFolder() const { return m_strProgramFolder; }
  const QString& LicensePath() const { return m_strLicensePath; }

 private:
  // Copies the licence text from the programs' folder to the licence path
  // when that has none.
  void InstallLicense();
  CProfile& MainProfile();
  CProfile& OwnProfile();
  void End();
  LRESULT StartCardCheck(WPARAM wParam);
  void OnCardChecked();

  Options m_options;
  CTrayHost& m_host;
  std::unique_ptr<CProfile> m_ownedMainProfile;
  std::unique_ptr<CProfile> m_ownedOwnProfile;
  QPointer<CAniWindow> m_pNotice;
  QString m_strProgramFolder;
  QString m_strLicensePath;
  int m_nSelfUpdateResult = 0;
  CDriveMonitor m_driveMonitor;
  int m_bMainRunning = 0;
  int m_bFirstStartDone = 0;
  qint64 m_nStartTick = 0;
  std::unique_ptr<ITrayIcon> m_icon;
  int m_nHourCounter = 0;
  std::list<TrayUnitCacheEntry> m_listUnitCache;
  QString m_strCardProductCode;
  int m_nAutomationClients = 0;
  bool m_bEnding = false;
  std::function<void()> m_onEnd;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  // The card check under way (it uses m_driveMonitor: declared after it,
  // so it ends first) and the arrivals waiting for it.
  std::unique_ptr<WindowTask<CardCheckAnswer>> m_cardCheck;
  std::deque<WPARAM> m_pendingCards;
};
