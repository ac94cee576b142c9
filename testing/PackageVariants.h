#pragma once
// Special archives for the reference update host's packages, beside the
// ordinary ones PackageBuilder makes: self-extracting programs (the map
// pieces "MAP.exe", "HTML.exe", ... and "ovc.exe" are ZIP archives behind
// an executable stub), ZIP64 archives, damaged archives and archives whose
// recorded CRC is wrong. Use the bytes as PackageSpec::content (a
// self-extracting piece is the file the package delivers) or as
// PackageSpec::archive (the archive that carries the file).
#include <QByteArray>
#include <QMap>
#include <QString>

namespace PackageVariants {

enum class SelfExtractForm {
  kStubInFront,  // the stub simply put in front: the archive's offsets do not count it
  kAdjusted,     // offsets corrected for the stub, as Info-ZIP `zip -A` leaves them
};

// A self-extracting program holding files (relative name -> content,
// deflated). kAdjusted runs Info-ZIP `zip -A`. Empty on failure.
QByteArray SelfExtracting(const QMap<QString, QByteArray>& files, SelfExtractForm form);

// An archive of one entry (name as windows-949 bytes) carrying the Zip64
// fields, end record and locator.
QByteArray Zip64Archive(const QString& fileName, const QByteArray& content);

enum class Damage {
  kEndRecordCut,      // the archive's last bytes are missing
  kCentralDirectory,  // a central-directory header is overwritten
  kEntryData,         // the deflated data of the entry is garbled
  kRecordedCrc,       // the entry's recorded CRC-32 is wrong; the data is fine
};

// An archive of one entry, damaged as asked.
QByteArray DamagedArchive(const QString& fileName, const QByteArray& content, Damage damage);

}  // namespace PackageVariants
