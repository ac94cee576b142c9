#pragma once
// Shared helpers of the ZIP reader tests.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

#include "testing/fixtures/ZipFixtures.h"

namespace ZipTest {

inline quint32 Crc(const QByteArray& data) {
  return quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

// Every file below dir (links included, as files) -> content, by relative path.
inline QMap<QString, QByteArray> ReadTree(const QString& dir) {
  QMap<QString, QByteArray> files;
  QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files.insert(QDir(dir).relativeFilePath(path), ZipFixtures::ReadFile(path));
  }
  return files;
}

// Every name below dir, files, folders and links alike, relative.
inline QStringList ListAll(const QString& dir) {
  QStringList names;
  QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) names << QDir(dir).relativeFilePath(it.next());
  names.sort();
  return names;
}

}  // namespace ZipTest
