#pragma once
// CSelfUpdater: keeps the program's own files (the two programs and the
// other files of the program folder) at the versions the update host
// publishes.
//
// The local list "Info/UpdateInfo.txt" of the program folder names each
// installed file with its version ("%d|%d|%s\r\n": version, type, folder +
// name). The server's "UpdateInfo.txt" lists the published files; a server
// file is newer when no local entry of the same name (the folder is not
// compared) has at least its version. Newer files come from the server's
// "Patch/" folder (type 1: zipped, as base name + ".zip").
//
// Trust: the installation carries the publisher's Ed25519 public key
// (program folder + kPublicKeyFile). The server list and every downloaded
// file carry a detached signature over the file as served (address +
// ".sig"); nothing is read, installed or started unless its signature
// holds. Without a key no update is offered. A signature alone says only
// that the publisher once signed those bytes, so the signed list binds each
// entry to its file: every line carries, after the program files' size and
// CRC fields, the size and SHA-256 of the file as served
// ("version|type|path|size|crc|served size|served SHA-256 in hex"; size
// and CRC may be empty for other files). A download that differs from its
// line, or an entry without them, is refused before anything is installed.
//
// An update is all or nothing: every file is downloaded and verified into
// "tmp/" first; then the files replace the installed ones together, and any
// failing step puts the kept copies back. Before the first file is
// replaced, a journal in "tmp/" names the whole set; it goes only once
// every file is in place and checked. An installation cut off in between
// (a crash, a power cut) leaves the journal, and the next check or update
// rolls the whole set back from the kept copies before "tmp/" is cleared.
// The local list records new versions only after their files were
// installed and checked. Only one update runs at a time across both
// programs (a lock in "Info/").
//
// Threads: CheckForUpdate on the user-interface thread or a worker; DoUpdate
// and DownloadReinstaller on a worker (the self-update dialog runs all three
// on workers; the tray's daily check runs CheckForUpdate and DoUpdate on its
// GUI thread, which waits for them). One run at a time; the owner makes the
// updater and sets it up (SetServerUrl, SetTrayCloser, the test seams) on its
// own thread before a run. Cancel() may be called from any
// thread; no run lowers what it raised (a run that is just starting would
// lose it), the owner does, with ResetCancel() on its own thread, before it
// starts another run.
// Downloads post WM_DOWNLOAD_PROGRESS (common/WebPost.h) to the progress
// window: wParam KB received of the update, lParam KB in all.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "common/WebPost.h"
#include "platform/WinTypes.h"

class CProfile;
class CSignatureVerifier;

// Files of the program folder that the updater reads or keeps; a server
// list cannot name them.
inline constexpr char kLocalListFile[] = "Info/UpdateInfo.txt";
inline constexpr char kPublicKeyFile[] = "Info/UpdatePublicKey.pem";
inline constexpr char kUpdateLockFile[] = "Info/update.lock";
// The staging folder of an update, below the program folder.
inline constexpr char kStagingFolder[] = "tmp/";
// The installation's journal in the staging folder: one line per file of
// the set, "1|path" when an installed file was replaced (its copy is kept
// in "tmp/kept/"), "0|path" when the file is new.
inline constexpr char kInstallJournal[] = "install.journal";
// The reinstall-only installer, as published and as saved in the documents
// data folder. The main program deletes it at its next start.
inline constexpr char kReinstallerName[] = "Kovenar_Reinstall_Only";
// Title of the tray program's hidden window, closed before its restart.
inline constexpr char kTrayWindowTitle[] = "ZELO_TorviTray";

// Why the last operation failed or offered nothing (traced as well).
enum class SelfUpdateError {
  None,
  NotConfigured,     // no program folder, or no update / download host setting
  NoPublicKey,       // no usable public key installed
  ListSignature,     // the server list's signature is missing or does not hold
  Download,          // a file (or its size query) could not be fetched whole
  MissingSignature,  // a file's signature could not be fetched
  BadSignature,      // a file's signature does not hold
  Size,              // a file's size differs from the list
  Digest,            // a file's SHA-256 differs from the list, or the list gives none
  Crc,               // a program file's CRC-32 differs from the list
  Extract,           // a zipped entry could not be extracted
  Install,           // a file could not be put in place (everything was rolled back)
  Busy,              // the other program's update did not end in time
  Start,             // the reinstaller could not be started
  Cancelled,
};

QString SelfUpdateErrorText(SelfUpdateError error);

// One line of either list.
struct UpdateFileInfo {
  int m_nVersion = 0;
  int m_nType = 0;                  // 1: served zipped as base name + ".zip"
  int m_bNeedsUpdate = 0;           // to be downloaded and installed
  std::int64_t m_nExpectedSize = 0; // bytes; only for the two program files
  std::int64_t m_nRemoteSize = 0;   // bytes, from the size query (progress only)
  // The file as served (the archive for type 1), from the signed list:
  // its size (-1 when the line gives none) and SHA-256 (empty when none).
  std::int64_t m_nServedSize = -1;
  QByteArray m_baServedSha256;
  std::uint32_t m_nCrc = 0;         // CRC-32; only for the two program files
  QString m_strFolder;              // relative, up to and including the last "/"; may be empty
  QString m_strName;
  bool m_bDone = false;             // handled in the download pass
  bool m_bInstalled = false;        // installed and checked by this update
  // Set by the download pass: the verified file in the staging folder, and
  // its size and CRC-32, which the installed file must match.
  QString m_strStaged;
  std::int64_t m_nStagedSize = 0;
  std::uint32_t m_nStagedCrc = 0;

  QString Path() const { return m_strFolder + m_strName; }
};

class CSelfUpdater {
 public:
  CSelfUpdater();
  ~CSelfUpdater();
  CSelfUpdater(const CSelfUpdater&) = delete;
  CSelfUpdater& operator=(const CSelfUpdater&) = delete;

  // The window that gets the progress and completion messages (may be
  // null) and the program folder. Reads the addresses from the profile:
  // Settings "SelfUpdateUrl" (default "http://" + Settings "UpdateHost" +
  // "/avn/TorviUpdate/NewSoftwareUpdate/") and Settings "ReinstallUrl"
  // (default "http://" + Settings "DownloadHost" +
  // "/download/QRD/Test/LiveUpdate_T/"); a host may carry a port map.
  void SetServerUrl(HWND progressWindow, const QString& programFolder);
  // How the tray program is asked to close before it is started again
  // after an update: called on the updating thread with the tray's window
  // title (kTrayWindowTitle) and how long to wait for it to go. The programs
  // set it (a local-socket request); unset, the tray is not asked.
  using TrayCloser = std::function<void(const QString& title, int waitMs)>;
  void SetTrayCloser(TrayCloser closer) { m_trayCloser = std::move(closer); }

  // 2 a reinstall is needed (IS_REINSTALLED below 2, or missing); 1 newer
  // files exist (*showDialog = the server list's show-dialog flag); 0
  // nothing to do, no local list, no public key or an unsigned server list;
  // negative: the server list was not reached (the codes of CWebPOST::Notify).
  int CheckForUpdate(BOOL* showDialog);
  // 1 installed (or nothing left to install); 0 cancelled; 2 a file failed
  // its download or checks, or could not be installed: nothing was changed
  // and nothing recorded (LastError says why).
  int DoUpdate();
  // Fetches the reinstall-only installer into the documents data folder,
  // verifies it and starts it. TRUE when it was started.
  BOOL DownloadReinstaller();
  // Sets the cancel flag and stops the running download (any thread): the
  // run under way ends, and so does every later one until ResetCancel.
  void Cancel();
  // Lowers both flags for the next run. The owner's thread, before it
  // starts that run; never while a run goes on.
  void ResetCancel();

  // ---- Steps ----
  // Settings "IS_REINSTALLED" as text; "0" when missing.
  QString ReadReinstallFlag();
  // Fills the local list. FALSE when the file is missing or an empty line
  // ends it early (the entries before it stay).
  BOOL ReadLocalList();
  // Fetches the server list and its signature and parses the list. 1 read;
  // 0 the list or its signature could not be fetched or does not verify
  // (the server list stays empty); negative: the probe's code.
  int ReadServerList();
  // 1 every newer file downloaded and verified into the staging folder, or
  // cancelled; 2 a file failed.
  int DownloadFiles();
  // Installs the staged files all together; false after a failure, with
  // every installed file rolled back.
  bool InstallFiles();
  // Undoes what an interrupted or failed installation left: with a journal
  // in the staging folder, the whole set goes back to the kept copies (new
  // files are removed) and the journal goes; then any other installed file
  // set aside there is put back. True when nothing is left to restore.
  bool RestoreKeptFiles();
  // Records the installed files in the local list (replaced atomically).
  bool WriteLocalList();
  // 0 for an empty path or an unreadable file; -1 when no file is there.
  static std::int64_t GetFileSize64(const QString& path);

  // Parses the server list's text into the server list (and the show-dialog
  // flag). Lines whose path is unsafe or names one of the updater's own
  // files are refused and traced.
  void ParseServerList(const QByteArray& text);
  // True when a local entry of the same name has at least entry's version.
  bool IsCovered(const UpdateFileInfo& entry) const;
  // True for the two program files (their size and CRC are checked).
  static bool IsProgramFile(const QString& name);
  // The name the server stores entry under: the name, or for type 1 the
  // base name (up to the first ".") + ".zip".
  static QString RemoteName(const UpdateFileInfo& entry);

  SelfUpdateError LastError() const { return m_lastError; }
  QString LastErrorText() const { return m_lastErrorText; }

  // ---- Test seams ----
  // The profile to read the settings from; null: the user's profile.
  void SetProfile(CProfile* profile) { m_pProfile = profile; }
  // Where the reinstaller is saved; empty: the documents data folder.
  void SetReinstallFolder(const QString& folder) { m_strReinstallFolder = folder; }
  // How long DoUpdate waits for the other program's update (default 10 min).
  void SetLockWaitMs(int ms) { m_nLockWaitMs = ms; }
  // Called after each file InstallFiles put in place, with the count so
  // far; returning false ends the installation there as a crash would:
  // nothing is rolled back or cleared, and DoUpdate returns 2.
  void SetInstallStepHook(std::function<bool(int installed)> hook) { m_installStepHook = std::move(hook); }

  // ---- Members ----
  std::atomic<bool> m_bCancelFlag{false};
  CWebPOST m_web;
  std::list<UpdateFileInfo> m_listLocal;
  std::list<UpdateFileInfo> m_listServer;
  // The reinstaller's line of the signed server list (not a file to install
  // in the program folder); its size is -1 when the list names none.
  UpdateFileInfo m_reinstallerEntry;
  QString m_strProgramFolder;    // ends with "/"
  QString m_strServerHost;       // host setting of the self-update folder
  QString m_strServerPath;       // its path, from the first "/", ending with "/"
  BOOL m_bServerSecure = FALSE;  // the folder's address is https
  QString m_strReinstallHost;    // host setting of the reinstaller's folder
  QString m_strReinstallPath;    // its path, ending with "/"
  BOOL m_bReinstallSecure = FALSE;
  HWND m_pProgressWindow = nullptr;
  int m_bShowDialog = 0;

 private:
  // Reads the signed server list again and checks the downloaded
  // reinstaller against its line: None when the list names it with this
  // size and SHA-256.
  SelfUpdateError CheckListedReinstaller(const QString& downloaded);
  CProfile& Profile();
  bool LoadPublicKey();
  static QString ServerAddress(const QString& host, const QString& path, bool secure);
  static QString DefaultReinstallFolder();
  QString StagingFolder() const { return m_strProgramFolder + QLatin1String(kStagingFolder); }
  // Fetches the signature of the file at path (path + ".sig") into memory;
  // false when it cannot be fetched.
  bool FetchSignature(const QString& host, const QString& path, bool secure, QByteArray* signature);
  // Downloads, checks and verifies one entry into the staging folder.
  int FetchEntry(UpdateFileInfo& entry, std::uint64_t& doneA, std::uint64_t& doneB);
  int Fail(SelfUpdateError error, const QString& detail, int result);
  void RestartTray();
  void DeleteLeftovers();

  CProfile* m_pProfile = nullptr;
  std::unique_ptr<CProfile> m_ownProfile;
  std::unique_ptr<CSignatureVerifier> m_verifier;
  QString m_strReinstallFolder;
  TrayCloser m_trayCloser;
  int m_nLockWaitMs = 10 * 60 * 1000;
  std::function<bool(int)> m_installStepHook;
  bool m_bInstallCutOff = false;
  SelfUpdateError m_lastError = SelfUpdateError::None;
  QString m_lastErrorText;
};
