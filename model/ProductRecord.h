#pragma once
// One navigation product of the signed-in member (one registered vehicle's
// unit), the update package offered for it, the user's choices and the live
// state of a running update job; and the lists the frame keeps of them.
//
// Threads: the frame makes and swaps its lists on the GUI thread, never
// while a job runs (a member refresh builds a list of its own on its
// worker). During a job the engines' worker threads write a record's numbers
// (atomic) while the windows read them, and the other way round; whoever
// changes the texts or the file list, or walks the list while another thread
// may change it, holds the record's Lock() (see below).
#include <QString>
#include <cstdint>
#include <list>
#include <mutex>

#include "model/AtomicValue.h"
#include "model/PackageFile.h"

// Values of ProductRecord::m_nType.
enum ProductType : std::int32_t {
  kProductTypeRolo = 1,   // navigation line Rolo
  kProductTypeFenni = 2,  // navigation line Fenni
  kProductTypeUnit = 8,   // package type "rolo_v5", or a unit without a readable description
};

// Values of ProductRecord::m_nJobStage.
enum JobStage : std::int32_t {
  kStageIdle = 0,
  kStageBackup = 1,
  kStageDelete = 2,
  kStageRestore = 3,
  kStageCalculate = 4,
  kStageDownload = 5,
  kStageUnzip = 6,      // extraction of a big archive
  kStageFinishing = 7,
  kStageCopy = 8,       // copy to the card
  kStageTelvBackup = 9, // vehicle-log backup
};

struct ProductTypeGrade {
  std::int32_t type;
  std::int32_t grade;
};
// Type and grade of a product whose description names this PACKAGE_TYPE
// (compared without regard to case; an unknown or empty type gives 1 and 2).
ProductTypeGrade TypeGradeForPackageType(const QString& packageType);
// Type and grade of a record created from the registration reply, kept when
// the description cannot be read.
inline constexpr ProductTypeGrade kReplyTypeGrade{kProductTypeUnit, 1};

// Whether a file's grade code puts it into the grade set of a product of this
// type and grade (update mode 2).
bool GradeCodeFits(std::int32_t productType, std::int32_t productGrade, std::int32_t gradeCode);

// The record's members, in their declared order. Every number is atomic:
// the job's worker threads write theirs while the user-interface thread reads
// them, and the other way round.
struct ProductRecordData {
  AtomicValue<std::int32_t> m_nType;
  AtomicValue<std::int32_t> m_nGrade;
  // The member id of the job's sign-in, set when a job starts; D1 of the
  // download report.
  QString m_strMemberId;
  QString m_strModel;
  QString m_strModelCode;
  QString m_strCarName;
  QString m_strModelList;
  QString m_strCarCode;
  QString m_strProductCode;   // name of the product's description, PC folder and version file
  QString m_strPairCode;
  QString m_strUnitModel;
  AtomicValue<std::int32_t> m_nMapVersion;
  AtomicValue<std::int32_t> m_nCameraVersion;
  QString m_strPicture;
  QString m_strNaviPicture;
  QString m_strUnitCode;
  QString m_strMemberOption;
  QString m_strNotifyUrl;
  AtomicValue<std::int32_t> m_bUpdateAllowed;
  QString m_strDenyMessage;
  QString m_strMedium;
  QString m_strPlatform;
  AtomicValue<std::int32_t> m_nPlatformType{1};
  AtomicValue<std::int32_t> m_bSendTelv;
  QString m_strInfBaseUrl;
  QString m_strUnitInfo;
  QString m_strUnitInfo0;
  QString m_strUnitInfo1;
  QString m_strUnitInfo2;
  QString m_strUnitInfo3;
  AtomicValue<std::int32_t> m_nVerExtra;
  AtomicValue<std::int32_t> m_nJobStage;
  AtomicValue<std::int64_t> m_tDownloadStart;
  AtomicValue<std::int64_t> m_tCopyStart;
  AtomicValue<std::int64_t> m_tUnzipStart;
  AtomicValue<std::int32_t> m_nDownloadLeft;
  AtomicValue<std::int32_t> m_nCopyLeft;
  AtomicValue<std::uint16_t> m_wDownloadPercent;
  AtomicValue<std::uint16_t> m_wStagePercent;
  AtomicValue<double> m_dDownloadRate;
  AtomicValue<double> m_dCopyRate;
  AtomicValue<std::int32_t> m_nUnzipSeconds;
  AtomicValue<std::int32_t> m_bBackup{1};
  AtomicValue<std::int32_t> m_bJobActive;
  AtomicValue<std::int32_t> m_bFormat{1};
  AtomicValue<std::int32_t> m_nUpdateMode;
  AtomicValue<std::int32_t> m_nCardTheme;
  AtomicValue<std::int32_t> m_nTheme;
  AtomicValue<std::int32_t> m_nCopyCount;
  AtomicValue<std::int32_t> m_bCopyStarted;
  AtomicValue<std::uint64_t> m_nDownloadTotal;
  AtomicValue<std::uint64_t> m_nCopyTotal;
  AtomicValue<std::uint64_t> m_nMinimalSize;
  AtomicValue<std::uint64_t> m_nGradeSize;
  AtomicValue<std::uint64_t> m_nFullSize;
  std::list<PackageFile> m_listFile;
  AtomicValue<std::int32_t> m_bAutoStartInstaller;
  AtomicValue<std::int32_t> m_bAddVehicle;
  AtomicValue<std::uint64_t> m_nResumeBytes;
  AtomicValue<std::uint64_t> m_nDownloadRemain;
  AtomicValue<std::uint64_t> m_nDownloadDone;
  // Bytes of the package on the PC: the files that had arrived when the
  // download began plus what it has received since, parts still arriving
  // included (the download's progress handler keeps it with the percent).
  AtomicValue<std::uint64_t> m_nPresentBytes;
  AtomicValue<std::uint64_t> m_nUnzipArchiveSize;
  AtomicValue<std::int32_t> m_bUnzipDone;
  AtomicValue<std::int32_t> m_nPairKind;
  AtomicValue<std::int32_t> m_bDescMissing;
  AtomicValue<std::int32_t> m_bDownloadDone;
  AtomicValue<std::int32_t> m_bCopyDone;
};

// A plain value: copy construction and assignment copy every member, the file
// list element by element. The record's lock guards its file list and texts:
// whoever changes them (or walks the list while another thread may change it)
// holds Lock(). The lock is recursive, so a routine holding it may call
// another that takes it again.
class ProductRecord : public ProductRecordData {
 public:
  ProductRecord() = default;
  ProductRecord(const ProductRecord& other) : ProductRecordData(other.CopyData()) {}
  ProductRecord& operator=(const ProductRecord& other);
  ~ProductRecord() = default;

  std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(m_lock); }

  // Number of files whose state lies in [first, last].
  int CountFilesInState(std::int32_t first, std::int32_t last) const;

  // Whether the package may be updated from the description read for it:
  // it was read (m_bDescMissing is 0) and every file's sizes
  // lie in [0, kMaxPackageFileSize]. False with why set otherwise. Nothing
  // of a product without a usable description is planned, fetched or
  // written to a card.
  bool HasUsableDescription(QString* why = nullptr) const;

 private:
  ProductRecordData CopyData() const {
    std::lock_guard guard(m_lock);
    return static_cast<const ProductRecordData&>(*this);
  }

  mutable std::recursive_mutex m_lock;
};

// The largest size of one package file, installed or downloaded, that a
// description may give (1 TiB): larger values, and negative ones, are
// damaged data.
inline constexpr std::int64_t kMaxPackageFileSize = std::int64_t(1) << 40;

// The list order: key "[OV] " + model, smaller in byte order (windows-949
// bytes, case-sensitive) first.
bool ProductRecordLess(const ProductRecord& a, const ProductRecord& b);

// Ordered list of records; entries never move, so pointers to them stay valid
// until the entry is removed.
using ProductList = std::list<ProductRecord>;

// Sorts by ProductRecordLess, stably: records with equal keys keep their order.
void SortProductList(ProductList& list);
