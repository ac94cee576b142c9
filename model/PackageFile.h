#pragma once
// One file of a product's update package: what the server says about it,
// what was found on the PC and on the card, the plan flags, and the state
// word through which the download, unzip and copy threads hand it on.
#include <QString>
#include <cstdint>

#include "model/AtomicValue.h"

// Values of PackageFile::m_nState.
enum PackageFileState : std::int32_t {
  kStateNotPlanned = 0,    // not part of the plan
  kStateToDownload = 1,    // to download
  kStateDownloading = 2,   // downloading
  kStateDownloaded = 3,    // downloaded, waiting for extraction
  kStateExtracting = 4,    // extracting
  kStateReadyToCopy = 5,   // ready to copy
  kStateCopying = 6,       // copying
  kStateDone = 7,          // copied, or the card already holds the server version
  kStateReconnecting = 8,  // the resumable download lost its connection and starts over
};

// Values of ProductRecord::m_nUpdateMode: the product's choice of files.
enum UpdateMode : std::int32_t {
  kUpdateNone = 0,         // none of the sets fits the target drive
  kUpdateMinimal = 1,      // files with m_bMinimalSet
  kUpdateGrade = 2,        // files whose grade code fits the product's grade
  kUpdateFull = 4,         // files with m_bFullSet
  kUpdateOwnSelection = 100,  // the install page's selection (states set by the list)
  kUpdateSafetyData = 200,    // safety data only (states and needs-copy set by the list)
};

// Members that more than one thread reads or writes during a job (numbers,
// flags, the state word) are atomic. The texts are set before a job starts;
// whoever changes a text or the list while a job may run holds the owning
// product's lock (ProductRecord::Lock).
struct PackageFile {
  AtomicValue<std::int32_t> m_nError;       // "ERROR"
  QString m_strFileInfoPath;                // URL folder of the archive parts
  QString m_strFolder;                      // relative folder on the PC and the card; may be empty
  QString m_strProductInfo;                 // carried only
  QString m_strFileName;                    // the installed file's name
  AtomicValue<std::int64_t> m_nFileSize;    // installed size in bytes
  AtomicValue<std::int64_t> m_nZipSize;     // download size (all parts); 0: the file itself is fetched
  AtomicValue<std::int64_t> m_nFolderSize;  // carried only
  AtomicValue<std::int32_t> m_nCrc;         // CRC-32 of the installed file, signed
  AtomicValue<std::int32_t> m_nNumSpan;     // archive parts; 0 = plain file
  QString m_strZipName;                     // archive name: base "." extension
  QString m_strLastName;                    // carried only
  AtomicValue<std::int32_t> m_nDepth;       // carried only
  QString m_strFolderName;                  // carried only
  AtomicValue<std::int32_t> m_nPackage;     // carried only
  AtomicValue<std::int32_t> m_nServerVer;   // S: version on the server
  AtomicValue<std::int32_t> m_nPcVer{-1};   // P: version in the PC download folder; -1 none
  AtomicValue<std::int32_t> m_nCardVer{-1}; // C: version on the card; -1 none
  AtomicValue<std::int32_t> m_nPercent;     // percent of the running download or copy
  AtomicValue<std::int32_t> m_bNeedDownload{1};
  AtomicValue<std::int32_t> m_bNeedCopy{1};
  AtomicValue<std::int32_t> m_nState;       // PackageFileState
  AtomicValue<std::int32_t> m_bZipOnPc;     // the archive of the server version lies on the PC
  AtomicValue<std::int32_t> m_bOnPc;        // present on the PC
  QString m_strCaption;                     // text of the install page's file list
  AtomicValue<std::int32_t> m_bAlways;      // in every plan
  AtomicValue<std::int32_t> m_nCatalogField2;
  AtomicValue<std::int32_t> m_nCatalogField1;
  AtomicValue<std::int32_t> m_bMinimalSet;  // in the minimal set (mode 1)
  AtomicValue<std::int32_t> m_nGrade;       // 0 none, 1 every grade, 2 grade 1 only, 3 grade 2 only
  AtomicValue<std::int32_t> m_bFullSet;     // in the full set (mode 4)
  AtomicValue<std::int32_t> m_bExtractRetried;
  AtomicValue<std::int32_t> m_nKind;        // kind word of the version files

  // The state word. A thread moves a file on only from the state it expects,
  // so two threads can never both take the same file.
  std::int32_t State() const { return m_nState.load(); }
  bool TryTransition(std::int32_t from, std::int32_t to) { return m_nState.compare_exchange(from, to); }
  void SetState(std::int32_t to) { m_nState.store(to); }
  bool IsStateIn(std::int32_t first, std::int32_t last) const {
    const std::int32_t s = State();
    return s >= first && s <= last;
  }

  // Bytes the file adds to the download: the archive, or the file itself
  // when it is fetched without one.
  std::int64_t DownloadSize() const {
    const std::int64_t zip = m_nZipSize;
    return zip != 0 ? zip : m_nFileSize.load();
  }
};
