/*
 * Lays out a test package in a folder the reference update host serves and records what its
 * description must announce. Build either writes the file as is, or gets an archive from
 * ZipFixtures, from supplied bytes or from Info-ZIP split volumes. It then cuts the archive into
 * parts and hands them to WriteParts, which names them with PartName and fills BuiltPackage's part
 * lists and sizes. InfSection renders one BuiltPackage as a description section, and InfText joins
 * the sections into a whole description.
 */
#include "testing/PackageBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <zlib.h>

#include "platform/TextCodec.h"
#include "testing/fixtures/ZipFixtures.h"

namespace PackageBuilder {
namespace {

// Returns false so that callers can write return Fail(...). error may be null, in which case the
// text is dropped.
bool Fail(QString* error, const QString& text) {
  if (error) *error = text;
  return false;
}

// Splits at the last dot: "MAP.zip" gives ("MAP", "zip") and "a.b.zip" gives ("a.b", "zip"); a
// name without a dot gives an empty extension.
QPair<QString, QString> SplitName(const QString& zipName) {
  const qsizetype dot = zipName.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return {zipName, QString()};
  return {zipName.left(dot), zipName.mid(dot + 1)};
}

// Writes the parts under their download names; fills the part lists.
bool WriteParts(const QString& outDir, const QList<QByteArray>& parts, BuiltPackage& out, QString* error) {
  // numSpan and zipSize come from the parts themselves: three parts of 400 bytes give numSpan 3
  // and zipSize 1200. A failed write stops the loop and leaves the earlier parts on disk.
  out.numSpan = int(parts.size());
  out.zipSize = 0;
  out.partNames.clear();
  out.partPaths.clear();
  for (int i = 0; i < parts.size(); ++i) {
    const QString name = PartName(out.zipName, i + 1, out.numSpan);
    const QString path = outDir + QLatin1Char('/') + name;
    if (!ZipFixtures::WriteFile(path, parts[i])) return Fail(error, QStringLiteral("cannot write ") + path);
    out.partNames << name;
    out.partPaths << path;
    out.zipSize += parts[i].size();
  }
  return true;
}

QList<ZipFixtures::Entry> ZipEntries(const PackageSpec& spec) {
  QList<ZipFixtures::Entry> entries;
  // The installed file is always the first entry, and every name goes in as windows-949 bytes.
  entries << ZipFixtures::Entry(TextCodec::ToCp949(spec.fileName), spec.content);
  for (const ArchiveEntry& more : spec.moreEntries) {
    entries << ZipFixtures::Entry(TextCodec::ToCp949(more.name), more.data);
  }
  if (spec.store) {
    for (ZipFixtures::Entry& entry : entries) entry.Stored();
  }
  return entries;
}

// Info-ZIP's split volumes of the entries, in disk order.
bool MakeVolumes(const PackageSpec& spec, QList<QByteArray>& volumes, QString* error) {
  if (spec.volumeSize < 64 * 1024) return Fail(error, QStringLiteral("zip -s needs volumes of at least 64 KiB"));
  // The folder and every volume in it are removed when work goes out of scope, so each volume is
  // read into memory before returning.
  QTemporaryDir work;
  if (!work.isValid()) return Fail(error, QStringLiteral("no temporary folder"));
  const QString src = work.filePath(QStringLiteral("src"));
  QMap<QString, QByteArray> tree;
  QStringList names{spec.fileName};
  tree.insert(spec.fileName, spec.content);
  for (const ArchiveEntry& more : spec.moreEntries) {
    tree.insert(more.name, more.data);
    names << more.name;
  }
  if (!ZipFixtures::WriteTree(src, tree)) return Fail(error, QStringLiteral("cannot write the archive's files"));
  // Info-ZIP wants a ".zip" name for split archives; the volumes are renamed below.
  const QString made = work.filePath(QStringLiteral("v.zip"));
  QStringList args{QStringLiteral("-q"), QStringLiteral("-X"), QStringLiteral("-s"),
                   QStringLiteral("%1k").arg((spec.volumeSize + 1023) / 1024)};
  if (spec.store) args << QStringLiteral("-0");
  args << made << names;
  QString output;
  if (!ZipFixtures::RunZip(src, args, &output)) return Fail(error, QStringLiteral("zip failed: ") + output);
  // v.z01 is the first volume, v.zip the last.
  const QStringList pieces =
      QDir(work.path()).entryList({QStringLiteral("v.z[0-9][0-9]*")}, QDir::Files, QDir::Name);
  QMap<int, QString> byNumber;
  // Keyed by the number after "v.z", so v.z100 follows v.z99; in name order it would come right
  // after v.z10.
  for (const QString& piece : pieces) byNumber.insert(piece.mid(3).toInt(), piece);
  for (const QString& piece : byNumber) volumes << ZipFixtures::ReadFile(work.filePath(piece));
  volumes << ZipFixtures::ReadFile(made);
  for (const QByteArray& volume : volumes) {
    // Any empty volume fails the whole build.
    if (volume.isEmpty()) return Fail(error, QStringLiteral("zip left an empty volume"));
  }
  return true;
}

}  // namespace

quint32 Crc32(const QByteArray& data) {
  // zlib's crc32 seeded with 0; empty data gives 0.
  return quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

QString PartName(const QString& zipName, int part, int numSpan) {
  if (numSpan <= 1) return zipName;
  const auto [base, ext] = SplitName(zipName);
  // The part number is zero-padded to three digits: part 7 of 12 of "MAP.zip" is "MAP007.zip". The
  // byte split caps the count at 999 to fit.
  return base + QStringLiteral("%1").arg(part, 3, 10, QLatin1Char('0')) + QLatin1Char('.') + ext;
}

std::optional<BuiltPackage> Build(const QString& outDir, const PackageSpec& spec, QString* error) {
  if (spec.fileName.isEmpty()) {
    Fail(error, QStringLiteral("no file name"));
    return std::nullopt;
  }
  if (!QDir().mkpath(outDir)) {
    Fail(error, QStringLiteral("cannot create ") + outDir);
    return std::nullopt;
  }
  BuiltPackage out;
  out.fileName = spec.fileName;
  out.destPath = spec.destPath;
  out.fileSize = spec.content.size();
  out.crc = Crc32(spec.content);
  out.version = spec.version;
  out.zipName = spec.zipName;

  // With no archive name the file itself is the one part, while numSpan, zipSize and archive keep
  // their zero and empty defaults.
  if (spec.zipName.isEmpty()) {
    const QString path = outDir + QLatin1Char('/') + spec.fileName;
    if (!ZipFixtures::WriteFile(path, spec.content)) {
      Fail(error, QStringLiteral("cannot write ") + path);
      return std::nullopt;
    }
    out.partNames << spec.fileName;
    out.partPaths << path;
    return out;
  }

  QList<QByteArray> parts;
  if (spec.split == Split::kVolumes) {
    // Supplied archive bytes cannot be cut into Info-ZIP volumes, so that combination is rejected.
    if (spec.archive) {
      Fail(error, QStringLiteral("split volumes are always made by zip"));
      return std::nullopt;
    }
    if (!MakeVolumes(spec, parts, error)) return std::nullopt;
    // out.archive is the volumes joined in disk order.
    for (const QByteArray& part : parts) out.archive += part;
  } else {
    out.archive = spec.archive ? *spec.archive : ZipFixtures::BuildArchive(ZipEntries(spec));
    const int count = spec.split == Split::kBytes ? spec.parts : 1;
    // Between 1 and 999 parts, with at least one byte each.
    if (count < 1 || count > 999 || out.archive.size() < count) {
      Fail(error, QStringLiteral("cannot cut the archive into %1 parts").arg(count));
      return std::nullopt;
    }
    // Equal cuts, with the remainder in the last part: 1000 bytes in 3 parts give 333, 333 and
    // 334.
    const qsizetype size = out.archive.size() / count;
    for (int i = 0; i < count; ++i) {
      const qsizetype from = size * i;
      parts << out.archive.mid(from, i + 1 == count ? -1 : size);
    }
  }
  if (!WriteParts(outDir, parts, out, error)) return std::nullopt;
  return out;
}

// Keys are written in a fixed order, each as KEY = "value" ending in CRLF. The CRC goes through
// SignedCrc, so 0xFFFFFFFF is written as -1.
QString InfSection(const BuiltPackage& package, int index, const QString& fileInfoPath) {
  QString text;
  const auto line = [&text](const QString& key, const QString& value) {
    text += key + QStringLiteral(" = \"") + value + QStringLiteral("\"\r\n");
  };
  text += QStringLiteral("[FILE_%1]\r\n").arg(index);
  line(QStringLiteral("FILEINFO_PATH"), fileInfoPath);
  line(QStringLiteral("DEST_PATH"), package.destPath);
  line(QStringLiteral("AG_FILENAME"), package.fileName);
  line(QStringLiteral("AG_FILESIZE"), QString::number(package.fileSize));
  line(QStringLiteral("AG_FILECRC"), QString::number(package.SignedCrc()));
  line(QStringLiteral("AG_NUMSPAN"), QString::number(package.numSpan));
  line(QStringLiteral("AG_ZIPNAME"), package.zipName);
  line(QStringLiteral("AG_ZIPSIZE"), QString::number(package.zipSize));
  line(QStringLiteral("AG_VER"), QString::number(package.version));
  text += QStringLiteral("#\r\n");
  return text;
}

// Product keys come first, then the sections in the given order, then the closing "# END" line.
QString InfText(const QList<QPair<QString, QString>>& productKeys, const QStringList& sections) {
  QString text;
  for (const auto& [key, value] : productKeys) {
    text += key + QStringLiteral(" = \"") + value + QStringLiteral("\"\r\n");
  }
  for (const QString& section : sections) text += section;
  text += QStringLiteral("# END\r\n");
  return text;
}

}  // namespace PackageBuilder
