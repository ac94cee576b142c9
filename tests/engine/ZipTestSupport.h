#pragma once
// Shared helpers of the ZIP reader tests.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "testing/fixtures/ZipFixtures.h"
#include "testing/TestFiles.h"

namespace ZipTest {

using testing_support::Crc;
using testing_support::ReadTree;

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
