#pragma once
// The settings step's storage choice, without widgets: the row texts of
// the storage list, the row chosen when the list is built, the drive of a
// row, and the checks whether a place already holds every file of the
// product's version file. Callers: the settings step on the GUI thread.
#include <QString>
#include <QStringList>

class QFontMetrics;

#include "model/ProductRecord.h"
#include "model/StorageMedium.h"
#include "model/StorageDrive.h"

namespace storage_choice {

// The first row of the storage list: the PC's download folder.
inline const QString kHardDiskRow = QStringLiteral("하드디스크");
// The storage text of a vehicle whose map goes to the hard disk only.
using ::kDvdStorage;

// "E: 드라이브 (14.8 GBytes)": the size from total KB in MB, shown in TB
// above 1048576 MB, in GB above 1024 MB, else in MB. Then, since the letters
// are this program's own on Linux, what the owner knows the device by: its
// label in brackets and its mount point ("E: 드라이브 (14.8 GBytes) [MAPCARD]
// /media/me/MAPCARD"), each when known.
QString RowText(const StorageDrive& drive);
// A row of RowText as the list draws it in room pixels of metrics' font:
// the row when it fits; else its mount point shortened in its middle with
// "…" so that its end shows ("E: 드라이브 (14.8 GBytes) /media/…/MAPCARD"),
// keeping its last folder whole where that fits, else as much of its end
// as fits. A row without a mount point, or whose text before it does not
// fit, is cut at its end with "…". The whole row stays the tooltip.
QString ShortRowText(const QString& row, const QFontMetrics& metrics, int room);
// "하드디스크", then one row per drive in map order unless hardDiskOnly.
QStringList BuildRows(const DriveMap& drives, bool hardDiskOnly);
// The row chosen when the list is (re)built: the first drive's, replaced
// by a later drive whose letter is the current drive's, or (without a
// current drive) whose product code is the product's. "하드디스크" when the
// map is empty.
QString ChooseRow(const DriveMap& drives, const StorageDrive* current, const QString& productCode);
// The drive a row names (by its letter), null for "하드디스크" or none.
StorageDrive* DriveOfRow(DriveMap& drives, const QString& row);
// The drive at index in map order, null outside.
StorageDrive* DriveAt(DriveMap& drives, int index);

// The four files a version file may list without the place holding them.
bool IsTolerantlyMissing(const QString& fileName);

enum class FilesCheck { Complete, Wrong, NoVerFile };
// Reads the version file and checks each listed file that is one of the
// product's package files (folder and name compared without case) under
// baseFolder: a file of another size than the package file's download
// size, or missing (but for the four names above), is wrong. Lines whose
// folder is "*" are skipped; names that would leave baseFolder count as
// wrong. header receives the first line.
FilesCheck CheckFiles(const QString& verFilePath, const ProductRecord& product, const QString& baseFolder,
                      QString* header = nullptr);
// The PC version file's header is of this product's newest version:
// fields 1 and 2 the map and camera versions, field 3 the product code,
// field 7 "1".
bool PcHeaderIsNewest(const QString& header, const ProductRecord& product);

// Whether the chosen place already holds the product's newest map.
// drive null: the PC download folder (dataPath + code). A drive counts when
// its version file's header is of this product's versions, complete, and
// no job of the product has begun; its files are checked under the card
// folder.
bool NewestMapPresent(const ProductRecord& product, const StorageDrive* drive, const QString& dataPath);
// The PC download folder holds every file of its version file with its
// size (no header test); false without a readable version file.
bool PackageReady(const ProductRecord& product, const QString& dataPath);

}  // namespace storage_choice
