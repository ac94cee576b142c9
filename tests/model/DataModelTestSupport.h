#pragma once
// Small builders for product records, package files and card folders.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cstdint>

#include "model/PackageFile.h"
#include "model/ProductRecord.h"
#include "model/StorageDrive.h"

namespace datamodel_test {

inline PackageFile MakeFile(const QString& folder, const QString& name, std::int64_t size, int serverVer) {
  PackageFile file;
  file.m_strFolder = folder;
  file.m_strFileName = name;
  file.m_nFileSize = size;
  file.m_nServerVer = serverVer;
  return file;
}

inline ProductRecord MakeProduct(const QString& code, int type) {
  ProductRecord product;
  product.m_strProductCode = code;
  product.m_nType = type;
  product.m_nGrade = 1;
  return product;
}

inline PackageFile& FileNamed(ProductRecord& product, const QString& name) {
  for (PackageFile& file : product.m_listFile) {
    if (file.m_strFileName == name) return file;
  }
  throw std::runtime_error("no such file in the test product");
}

// Writes size bytes (or the given content) to path, creating its folders.
inline void WriteBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write test file");
  file.write(bytes);
}
inline void WriteSized(const QString& path, std::int64_t size) { WriteBytes(path, QByteArray(size, 'x')); }

// A file of the source tree (the shipped data files).
inline QString SourceFile(const QString& relative) {
  QString root = qEnvironmentVariable("KV_TEST_SOURCE_DIR");
#ifdef KV_TEST_SOURCE_DIR
  // The test programs have the source tree compiled in; __FILE__ may be
  // relative to the build folder (a shared compiler cache rewrites paths).
  if (root.isEmpty()) root = QStringLiteral(KV_TEST_SOURCE_DIR);
#endif
  if (root.isEmpty()) root = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/../..");
  return root + u'/' + relative;
}

inline QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// A folder-backed card: root folder, optionally with the marker folder.
inline StorageDrive MakeDrive(const QString& rootPath, bool marker) {
  StorageDrive drive;
  drive.m_strRoot = QStringLiteral("E:\\");
  drive.m_strRootPath = rootPath + u'/';
  drive.m_nNaviKind = marker ? 1 : 0;
  drive.m_strCardFolder = marker ? rootPath + QStringLiteral("/ZELO_Ver_Info") : rootPath;
  if (marker) QDir().mkpath(drive.m_strCardFolder);
  return drive;
}

}  // namespace datamodel_test
