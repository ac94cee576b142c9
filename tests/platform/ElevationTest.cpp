/*
 * Checks CanWriteFolder. It returns true for a writable temporary folder, and the probe leaves no
 * entry behind, hidden ones included. It returns false for a plain file, a missing path and an
 * empty string.
 */
#include "platform/Elevation.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

TEST(ElevationTest, WritableFolderIsProbedWithoutLeavingAnything) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  EXPECT_TRUE(CanWriteFolder(dir.path()));
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

  QFile file(dir.filePath(QStringLiteral("plain")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  EXPECT_FALSE(CanWriteFolder(file.fileName())) << "a file is no folder";
  EXPECT_FALSE(CanWriteFolder(dir.filePath(QStringLiteral("missing"))));
  EXPECT_FALSE(CanWriteFolder(QString()));
}

}  // namespace
