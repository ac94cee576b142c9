#pragma once
// CUtilManager: the file, folder and text helpers of CUtilHelpers (common/),
// plus what the engine defines on top: the update plan (which runs on a
// small object of this class), the version files, the package paths, the
// model groups and the CRC helpers. The types are model/ProductRecord.h,
// model/PackageFile.h and model/StorageDrive.h.
//
// Threads: a plan object belongs to the thread that made it (the job
// control's thread, or the download thread at a job's start and on a
// re-plan); the helpers without an object are pure and may be called from
// any thread.
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

#include "common/UtilManager.h"

struct PackageFile;
class CardDir;
class ProductRecord;
struct StorageDrive;

class CUtilManager : public CUtilHelpers {
 public:
  // The plan object: callers create one on the stack (mode -1) per plan.
  int m_nPlanMode = -1;                       // the product's update mode, copied at the start
  ProductRecord* m_pPlanProduct = nullptr;    // the product being planned
  // Set by a re-plan while the job's threads run: then only files in state 0
  // or 1 are changed; the others belong to the download, unzip and copy threads.
  bool m_bJobRunning = false;
  std::uint64_t m_nPlanDownload = 0;          // sums of the plan being built
  std::uint64_t m_nPlanCopy = 0;

  // Decides which files are fetched and copied, their starting states and the
  // product's download and copy totals (each planned file counted once, files
  // left out not at all). 1 planned; 0 without a folder text or product, or
  // with a negative update mode.
  static int BuildUpdatePlan(CUtilManager* plan, const QString& folder, ProductRecord* product);
  // The theme-file rule of the plan, for a file of kind 1 or 2.
  static void AddFileToPlan(PackageFile* entry, CUtilManager* plan, int kind);
  // 0 not a theme file, 1 normal theme file, 2 "_low" theme file (exact names).
  static int IsThemeStyleFile(const PackageFile* entry);

  // Writes the product's version file "<product code>.ver" into folder (the
  // PC download folder, or the card's version-file folder with the drive
  // given) in write mode 0, 1 (complete) or 200, replacing it whole; then
  // removes any other "*.ver" of the folder. 1 written, 0 not. With card
  // (the card stage's handle) every write, read and removal goes through
  // it, and a folder outside the card's folder is refused.
  static int WriteVerFile(const QString& folder, ProductRecord* product, const StorageDrive* drive,
                          int mode, const CardDir* card = nullptr);
  // Rewrites header field 2 (camera version) of the folder's version file from
  // the product; complete 0 or 1 also sets field 7, -1 keeps it. Without a
  // readable file writes a full one (complete flag 0). Returns the header.
  static QString UpdateVerFileHeader(ProductRecord* product, const QString& folder,
                                     int complete = -1, const CardDir* card = nullptr);
  // PC side: fills P versions, presence and needs-download flags.
  static int LoadPcVerFile(ProductRecord* product, const QString& folder);
  static BOOL ReadPcVerFile(ProductRecord* product, const QString& folder);
  // Card side: fills C versions and needs-copy flags; outTotal = installed
  // bytes of the files already current on the card.
  static int CheckCardVerFile(std::uint64_t& outTotal, ProductRecord* product,
                              const StorageDrive* drive);
  static int ReadCardVerFile(std::uint64_t& outTotal, ProductRecord* product,
                             const StorageDrive* drive);
  static int ReadCardVerFile(ProductRecord* product, const StorageDrive* drive);
  // 1 when on the card only Korea.dp2 and/or Korea.dp3 are out of date.
  static int CheckCardCameraFiles(ProductRecord* product, const StorageDrive* drive);
  // Marks the package files already in the download folder; in mode 2 deletes
  // package files of another version. Looks only at the package's own paths.
  static int ScanDownloadFolder(ProductRecord* product, const QString& folder, int mode);

  // CRC-32 (zlib) of the file against expected. 1 equal; 0 different (the
  // file is then deleted), or the file could not be opened or read whole in
  // five attempts (then it stays); 2 stopped through *cancel (may be null).
  // Defined in engine/DownloadManagerUnzip.cpp.
  static int CheckCRC(const QString& path, std::uint32_t expected, const std::atomic<bool>* cancel);
  // The value of a CRC text as the descriptions write it (the signed
  // decimal of the CRC-32; an unsigned decimal reads the same): its low 32
  // bits. A text that is not a number reads as 0.
  static std::uint32_t CrcFromText(const QString& text);

  // Where a package file lives. Empty when the entry's folder or name is not
  // a safe relative name. PC: download folder + entry folder; an entry without
  // a folder goes into "Vantor_Rolo/" for a type-1 product, else into the
  // download folder itself. Card: root + entry folder (with the unit's
  // "메모리카드데이터" rule); without a folder the drive root.
  static QString GetPcFileFolder(const ProductRecord* product, const QString& folder,
                                 const PackageFile& entry);
  static QString GetPcFilePath(const ProductRecord* product, const QString& folder,
                               const PackageFile& entry);
  static QString GetCardRelativePath(const ProductRecord* product, const PackageFile& entry);
  static QString GetCardFilePath(const ProductRecord* product, const StorageDrive* drive,
                                 const PackageFile& entry);
  // Download name of archive part i (1..count) of an entry: base + i as three
  // digits + "." + extension, or the archive name itself for a single part.
  static QString GetArchivePartName(const PackageFile& entry, int part);
  // The folder the card's version file of the product is written to.
  static QString GetCardVerFolder(const ProductRecord* product, const StorageDrive* drive);
  // The folders readers look in, in order: the product's version-file folder
  // (with a product), the drive's card folder, then the folders older cards
  // keep it in.
  static QStringList GetCardVerFolders(const StorageDrive* drive, const ProductRecord* product);
  // The card's version file: "<product code>.ver" with a product, else the
  // first "*.ver", in the folders above; empty when there is none.
  static QString FindCardVerFile(const StorageDrive* drive, const ProductRecord* product);
  // True for the unit whose card keeps "메모리카드데이터" as "Program Files".
  static bool IsProgramFilesUnit(const QString& productCode);

  // The model group of a detailed vehicle model name, from the table loaded
  // by LoadModelGroups; a name not in the table comes back unchanged.
  static QString GetModelGroupName(const QString& model);
  // Loads the model-group table (UTF-8, "detailed name|group name" per line,
  // "#" comments). False, with the table unchanged, when the file cannot be
  // read, a line is malformed or a detailed name occurs twice.
  static bool LoadModelGroups(const QString& path);
};
