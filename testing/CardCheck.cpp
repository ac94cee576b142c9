/*
 * Compares a card after an update job with the packages the sample catalogue served. PackageFiles
 * finds each served file in the product's list and checks a plain file's size and CRC-32 at its
 * card path. For a folder package it rebuilds the file with ServedFile, unpacks it with
 * ArchiveEntries and compares the entries one by one. VersionFile checks the card's version file
 * against the product record.
 */
#include "testing/CardCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>

#include "engine/UtilManager.h"
#include "engine/VerFile.h"
#include "engine/zip/ZipReader.h"
#include "model/ProductRecord.h"
#include "model/StorageDrive.h"
#include "testing/SampleCatalog.h"
#include "testing/TestFiles.h"

namespace card_check {

using testing_support::Crc;
using testing_support::ReadAll;
using testing_support::ReadTree;

namespace {

// The entries of an archive given as bytes: name -> content.
QMap<QString, QByteArray> ArchiveEntries(const QByteArray& archive, const QString& scratch) {
  // Both paths live in scratch, and its entries folder is removed first so that no file of an
  // earlier archive is read back with this one. Any failure gives an empty map.
  const QString zipPath = scratch + QStringLiteral("/archive.zip");
  const QString dest = scratch + QStringLiteral("/entries");
  QDir(dest).removeRecursively();
  if (!testing_support::WriteAll(zipPath, archive)) return {};
  ZipReader reader;
  if (reader.Open(zipPath) != ZipResult::Ok) return {};
  // A cancel flag that stays false, so extraction is never cancelled.
  const std::atomic<bool> never{false};
  if (reader.ExtractAll(dest, never) != ZipResult::Ok) return {};
  reader.Close();
  return ReadTree(dest);
}

}  // namespace

QByteArray ServedFile(const PackageBuilder::BuiltPackage& built, const QString& scratch) {
  // Without a zip name the package is one plain file: its first part.
  if (built.zipName.isEmpty()) return ReadAll(built.partPaths.value(0));
  QDir(scratch).removeRecursively();
  QDir().mkpath(scratch);
  const QString base = QFileInfo(built.zipName).completeBaseName();
  // Parts are copied under split-archive names and the last takes the zip name itself. For
  // example, "MAP.zip" with three parts gives MAP.000, MAP.001 and MAP.zip, and that last name is
  // then opened.
  for (int i = 0; i < built.partPaths.size(); ++i) {
    const bool last = i + 1 == built.partPaths.size();
    const QString name = last ? built.zipName : base + QString::asprintf(".%03d", i);
    if (!QFile::copy(built.partPaths.at(i), scratch + u'/' + name)) return {};
  }
  ZipReader reader;
  if (reader.Open(scratch + u'/' + built.zipName) != ZipResult::Ok) return {};
  const std::atomic<bool> never{false};
  if (reader.ExtractAll(scratch + QStringLiteral("/out"), never) != ZipResult::Ok) return {};
  return ReadAll(scratch + QStringLiteral("/out/") + built.fileName);
}

QStringList FolderPackageFolders(const QString& name) {
  if (name == u"MAP.exe") return {QStringLiteral("TPEG_IMAGE"), QStringLiteral("TPEG_IMAGE_NEW")};
  if (name == u"HTML.exe" || name == u"IMAGE.exe" || name == u"SPOT.exe") return {QString()};
  return {};
}

Result PackageFiles(const SampleProduct& served, const ProductRecord& product, const StorageDrive& drive,
                    const QString& scratch) {
  Result result;
  for (const PackageBuilder::BuiltPackage& built : served.files) {
    // The low-light theme's list is dropped by the description's reader.
    if (built.fileName.compare(QStringLiteral("rolosetup.txt"), Qt::CaseInsensitive) == 0) continue;
    const QString what = built.destPath + u'|' + built.fileName;
    // A served file is found by file name and destination folder together, both compared
    // case-sensitively. A file absent from the list is reported as a problem, not skipped.
    const auto it = std::find_if(product.m_listFile.begin(), product.m_listFile.end(), [&](const PackageFile& f) {
      return f.m_strFileName == built.fileName && f.m_strFolder == built.destPath;
    });
    if (it == product.m_listFile.end()) {
      result.problems << what + QStringLiteral(": not in the product's list");
      continue;
    }
    // Files the plan did not take on are neither checked nor counted.
    if (it->State() == kStateNotPlanned) continue;
    const QString cardPath = CUtilManager::GetCardFilePath(&product, &drive, *it);
    const QStringList folders = FolderPackageFolders(built.fileName);
    if (folders.isEmpty()) {
      const QByteArray bytes = ReadAll(cardPath);
      if (!QFileInfo::exists(cardPath)) {
        result.problems << what + QStringLiteral(": missing on the card (") + cardPath + u')';
      } else if (bytes.size() != built.fileSize || Crc(bytes) != built.crc) {
        result.problems << what + QStringLiteral(": %1 bytes, CRC %2; served %3 bytes, CRC %4")
                                      .arg(bytes.size())
                                      .arg(Crc(bytes), 8, 16, QLatin1Char('0'))
                                      .arg(built.fileSize)
                                      .arg(built.crc, 8, 16, QLatin1Char('0'));
      } else {
        ++result.checked;
      }
      continue;
    }
    // A folder package: its extracted folders, entry for entry.
    const QByteArray exe = ServedFile(built, scratch);
    const QMap<QString, QByteArray> entries = ArchiveEntries(exe, scratch);
    if (Crc(exe) != built.crc || entries.isEmpty()) {
      result.problems << what + QStringLiteral(": the served archive cannot be read");
      continue;
    }
    // The entries sit in a folder beside the card file, named after it. A card path ".../MAP.exe"
    // and entry "TPEG_IMAGE/a.png" give ".../MAP/TPEG_IMAGE/a.png".
    const QString cardFolder = QFileInfo(cardPath).path() + u'/' + QFileInfo(built.fileName).completeBaseName();
    for (auto e = entries.cbegin(); e != entries.cend(); ++e) {
      // Only entries under one of the package's folders are compared. Others, such as MAP.exe
      // entries outside TPEG_IMAGE and TPEG_IMAGE_NEW, count neither as problems nor as checked.
      const bool copied = std::any_of(folders.begin(), folders.end(), [&](const QString& f) {
        return f.isEmpty() || e.key().startsWith(f + u'/');
      });
      if (!copied) continue;
      if (ReadAll(cardFolder + u'/' + e.key()) != e.value())
        result.problems << what + QStringLiteral(": entry ") + e.key() + QStringLiteral(" differs on the card");
      else
        ++result.checked;
    }
  }
  return result;
}

// A version file that is not found or cannot be read yields one problem and nothing else is
// checked. Otherwise every check runs, and each failure adds its own line.
QStringList VersionFile(const ProductRecord& product, const StorageDrive& drive) {
  const QString path = CUtilManager::FindCardVerFile(&drive, &product);
  VerFile file;
  if (path.isEmpty() || VerFile::Read(path, file) != VerFile::Status::kOk)
    return {QStringLiteral("no readable version file of ") + product.m_strProductCode + QStringLiteral(" on the card")};
  QStringList problems;
  // Header fields count from the "*" at 0, so field 3 is the product and field 7 the complete
  // flag, as in "*|map|camera|product|unit|theme|extra|complete".
  if (file.HeaderField(3) != product.m_strProductCode)
    problems << QStringLiteral("the version file names ") + file.HeaderField(3);
  if (file.HeaderField(7) != u"1") problems << QStringLiteral("the version file is not complete: ") + file.m_header.join(u'|');
  // Every file of the product must be listed here at its server version, including files the plan
  // did not take on.
  for (const PackageFile& f : product.m_listFile) {
    const bool listed = std::any_of(file.m_lines.begin(), file.m_lines.end(), [&](const VerFileLine& l) {
      return l.m_strName == f.m_strFileName && l.m_nVersion == f.m_nServerVer;
    });
    if (!listed) problems << QStringLiteral("the version file lacks ") + f.m_strFileName;
  }
  return problems;
}

}  // namespace card_check
