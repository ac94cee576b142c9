#pragma once
// CDriveMonitor: watches the drive list for navigation cards coming and
// going, and analyses what a drive holds.
//
// The watcher polls every 500 ms on a thread of its own and posts
// WM_DRIVE_CHANGED to its owner window:
//   wParam = drive letter | kDriveArrived (0x10000) or | kDriveRemoved (0x20000)
//   lParam = 1 while more events of the same scan follow, 0 on the last.
// Within a scan arrivals come first (drive-list order), then removals
// (known-letter order). The known letters are the drives reported present:
// a drive enters the list when its arrival is posted and leaves it when its
// removal is posted.
//
// The analysis (AnalyzeDrive and its helpers) runs in the caller's thread.
#include <QChar>
#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/Event.h"
#include "platform/MessageWindow.h"
#include "platform/WinTypes.h"

struct StorageDrive;
struct VolumeInfo;
class VolumeTable;

constexpr UINT WM_DRIVE_CHANGED = WM_USER + 513;
constexpr WPARAM kDriveArrived = 0x10000;
constexpr WPARAM kDriveRemoved = 0x20000;
// Drives smaller than this (600 MB) are never reported.
constexpr std::uint32_t kMinDriveKB = 614400;
// The marker folder both programs pass to Start().
inline constexpr const char* kMarkerFolderList = "ZELO_Ver_Info";

class CDriveMonitor {
 public:
  // Commands of the watcher thread.
  enum Command { kCmdNone = 0, kCmdStop = 1, kCmdSetScan = 2 };
  static constexpr int kPollMs = 500;

  // volumes: the table to watch; null takes the system's table.
  explicit CDriveMonitor(VolumeTable* volumes = nullptr);
  ~CDriveMonitor();
  CDriveMonitor(const CDriveMonitor&) = delete;
  CDriveMonitor& operator=(const CDriveMonitor&) = delete;

  // Scans once in the caller's thread (drives present now are posted as
  // arrivals), then starts the watcher thread. 0 when it already runs or the
  // thread cannot be started, else 1.
  int Start(HWND owner, const QString& markerList);
  // Pauses (0) or resumes (not 0) scanning. Returns once the watcher has
  // taken the command (a scan that was running has finished), or after
  // kPollMs at most. The known letters stay across a pause.
  void EnableScan(int enable);
  // Whether scanning is switched on (the last EnableScan, or Start).
  bool ScanEnabled() const { return m_nScanSwitch.load() != 0; }
  // Stops the watcher thread and waits until it has ended. Safe to call
  // more than once; the destructor calls it.
  void Stop();
  bool IsRunning() const { return m_bRunning.load(); }

  // One scan (the watcher thread's work; tests call it directly).
  void ScanDrives();
  BOOL IsFloppyDrive(QChar letter);

  int KnownCount() const;
  QString KnownLetters() const;
  int MapDataFlag() const { return m_nMapData.load(); }
  const QString& MarkerList() const { return m_strMarkerList; }
  // The marker list for analyses done without Start() (the tray sets it in
  // the same way).
  void SetMarkerList(const QString& markerList) { m_strMarkerList = markerList; }

  // ---- Card analysis ----
  // Fills the record for the drive: 1, or 0 (only the root written) when the
  // drive's space cannot be read.
  int AnalyzeDrive(StorageDrive& drive, QChar letter, int mask);
  // TRUE when a known drive holds a product version file or a software
  // version.
  BOOL FindNaviCard();
  // Marker bits present below the root folder (names matched in any case).
  int FindMarkerFolders(const QString& rootFolder) const;
  // The first marker whose bit is in bits; empty when none.
  QString GetMarkerFolderName(int bits) const;
  // Field 3 of the first ".ver" header in the folder; empty when none.
  static QString ReadCardProductName(const QString& folder);
  // Unit code, map and camera versions and complete flag from the header of
  // the product version file in folder (empty: the card folder).
  static void ReadCardVersionHeader(StorageDrive& drive, const QString& folder = {});
  // First line of the folder's "swversion/swversion.info*"; empty when none.
  static QString ReadSwVersion(const QString& folder);
  // Bytes of the files below pattern's folder (pattern ends in "/*"), all
  // levels. A drive root (a bare "X:" root or a drive's folder) is never
  // summed: 0.
  std::int64_t GetFolderSize(const QString& pattern);
  // Bytes in the sub-folders of folder + "/Data/Wav/" (files directly in it
  // do not count).
  static std::int64_t GetVoiceDataSize(const QString& folder);
  // 0 root not plain, 2 fixed disk, 1 other.
  int GetDriveKind(const QString& letter);
  // 1 when root + "map" or root + "data/nation" exists.
  static int HasMapData(const QString& rootFolder);

  VolumeTable& Volumes() const { return *m_pVolumes; }

 private:
  static void ThreadDriveMonitorFunc(CDriveMonitor* self);
  bool SendCommand(int command, int timeoutMs);

  VolumeTable* m_pVolumes;
  std::thread m_thread;
  std::atomic<bool> m_bRunning{false};
  HWND m_hOwner = nullptr;
  UINT m_nMessage = 0;
  mutable std::mutex m_knownLock;
  QString m_strKnown;  // known letters, drive-list order
  CEvent m_cmdEvent{EventReset::Auto};
  CEvent m_ackEvent{EventReset::Auto};
  std::mutex m_cmdLock;  // one command at a time
  std::atomic<int> m_nCommand{kCmdNone};
  std::atomic<int> m_nScanSwitch{0};
  QString m_strMarkerList;
  std::atomic<int> m_nMapData{0};
};
