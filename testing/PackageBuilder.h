#pragma once
// Builds the package files of the reference update host: a plain file, or an
// archive holding the file, laid out in the served folder under the names the
// download asks for, with the values its description announces.
//
// Names on the host: a plain file under its own name; an archive
// "base.ext" of one part under its own name; of n > 1 parts as
// "base001.ext", "base002.ext", ... "baseNNN.ext". The parts are either a
// byte split of one archive (cut anywhere) or the APPNOTE split volumes that
// Info-ZIP `zip -s` writes (base.z01, ..., base.zip, renamed to the download
// names in that order).
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace PackageBuilder {

enum class Split {
  kNone,     // one part (or a plain file when the package has no archive name)
  kBytes,    // one archive cut into `parts` byte ranges
  kVolumes,  // `zip -s volumeSize` split volumes; the part count follows from the size
};

// One entry of an archive: the name as the archive stores it (windows-949
// bytes for kNone/kBytes; Info-ZIP writes the name it is given for kVolumes)
// and the content.
struct ArchiveEntry {
  QString name;
  QByteArray data;
};

struct PackageSpec {
  QString fileName;    // the installed file (AG_FILENAME)
  QByteArray content;  // its bytes
  QString destPath;    // DEST_PATH of the description
  int version = 1;     // AG_VER
  QString zipName;     // AG_ZIPNAME; empty: the file is served as it is
  Split split = Split::kNone;
  int parts = 2;                    // kBytes: number of parts (>= 1)
  qint64 volumeSize = 64 * 1024;    // kVolumes: bytes per volume (Info-ZIP's minimum is 64 KiB)
  bool store = false;               // archive entries stored instead of deflated
  QList<ArchiveEntry> moreEntries;  // further entries after the file itself
  // When set (kNone/kBytes), these bytes are served as the archive instead
  // of one built from the entries: damaged or special archives. The
  // description still names fileName, content's size and CRC.
  std::optional<QByteArray> archive;
};

// What a description says about one package file, and where its parts lie.
struct BuiltPackage {
  QString fileName;    // AG_FILENAME
  QString destPath;    // DEST_PATH
  qint64 fileSize = 0; // AG_FILESIZE: the installed file
  quint32 crc = 0;     // AG_FILECRC: CRC-32 of the installed file
  int version = 1;     // AG_VER
  QString zipName;     // AG_ZIPNAME; empty for a plain file
  qint64 zipSize = 0;  // AG_ZIPSIZE: all parts together; 0 for a plain file
  int numSpan = 0;     // AG_NUMSPAN: parts; 0 for a plain file
  QStringList partNames;  // names on the host, in part order
  QStringList partPaths;  // the written files, parallel to partNames
  QByteArray archive;     // the whole archive (all parts joined); empty for a plain file

  // The AG_FILECRC value as the description writes it: signed decimal.
  qint32 SignedCrc() const { return qint32(crc); }
};

// Writes the package's parts into outDir (created when missing). Nothing on
// failure (bad spec, zip failed, disk error); *error then says why.
std::optional<BuiltPackage> Build(const QString& outDir, const PackageSpec& spec, QString* error = nullptr);

// The download name of part i (1-based) of an archive of numSpan parts:
// "base%03d.ext" for numSpan > 1, the archive name itself for one part.
QString PartName(const QString& zipName, int part, int numSpan);

// CRC-32 of bytes (zlib).
quint32 Crc32(const QByteArray& data);

// One file section of a description, "[FILE_<index>]" up to the closing "#"
// line, lines ending in "\r\n". fileInfoPath is the FILEINFO_PATH value (the
// URL folder of the parts, or a folder relative to ROOT_URL).
QString InfSection(const BuiltPackage& package, int index, const QString& fileInfoPath);

// A whole description: product-wide KEY = "value" lines, the sections, and
// "# END". Lines end in "\r\n".
QString InfText(const QList<QPair<QString, QString>>& productKeys, const QStringList& sections);

}  // namespace PackageBuilder
