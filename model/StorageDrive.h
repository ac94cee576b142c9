#pragma once
// One drive that an update can be written to, as the card analysis fills it,
// and the frame's map of them by drive letter.
// A plain value, filled by the card analysis on its caller's thread. The
// frame's map lives on the GUI thread. The job control's copy of the job's
// drive is read by the copy manager's threads and is not changed while the
// job runs; the tray's card check fills a record of its own on its worker.
#include <QString>
#include <cstdint>
#include <map>

// A drive keeps its letter identity ("E:\") while its files live below the
// folder it is mounted at (or, for a folder-backed drive, its backing folder).
// Every path in the record that names a place on the drive is a real folder
// path built on m_strRootPath, with "/" separators.
struct StorageDrive {
  QString m_strRoot;             // "X:\": the first character is the drive letter
  std::uint8_t m_nNaviKind = 0;  // marker bits found on the drive, limited by the caller's mask
  QString m_strProductName;      // field 3 of the header of the first ".ver" in the card folder
  QString m_strCardFolder;       // root folder + marker folder, or the root folder itself
  QString m_strUnitCode;         // field 4 of the card version file's header
  int m_nMapVersion = 0;         // field 1 of that header (below 10000000: times 100)
  int m_nCameraVersion = 0;      // field 2 of that header
  int m_nComplete = 0;           // field 7 of that header (1 complete)
  std::uint32_t m_nTotalKB = 0;
  std::uint32_t m_nFreeKB = 0;
  std::uint32_t m_nCardFolderKB = 0;   // 0 when the card folder is the bare root
  std::uint32_t m_nBackupVoiceKB = 0;  // card folder "/BackUp/" plus sub-folders of "/Data/Wav/"
  std::uint8_t m_nDriveKind = 0;       // 0 root not plain, 1 removable/other, 2 fixed disk
  int m_bHasSwVersion = 0;
  QString m_strSwVersion;              // first line of "swversion/swversion.info*"

  // The folder the drive's root stands for, ending in "/" (empty when unknown).
  QString m_strRootPath;
  // The volume's label (empty when it has none, e.g. a folder-backed drive).
  QString m_strVolumeLabel;

  QChar Letter() const { return m_strRoot.isEmpty() ? QChar() : m_strRoot.at(0); }
};

// The frame's drives, by the letter's character code, ascending.
using DriveMap = std::map<char16_t, StorageDrive>;
