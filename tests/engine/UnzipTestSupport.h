#pragma once
// Shared pieces of the unzip-pass tests: short waits, and a product folder
// laid out as the download leaves it, with a manager whose owner window
// records what the pass posts.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "engine/DownloadManager.h"
#include "model/PackageFile.h"
#include "model/ProductRecord.h"
#include "testing/EngineTimings.h"
#include "testing/MessageRecorder.h"
#include "testing/PackageBuilder.h"

namespace UnzipTest {

// The program's waits, shortened.
inline DownloadTimings FastTimings() { return testing_support::FastDownloadTimings(); }

// Moves the parts of a built package to the names the download gives them
// once they have all arrived: "base.000", "base.001", ... and the last one
// the archive's own name. Parts of one part and plain files keep theirs.
inline bool LayOutAsDownloaded(const PackageBuilder::BuiltPackage& built) {
  if (built.numSpan <= 1) return true;
  const qsizetype dot = built.zipName.lastIndexOf(u'.');
  const QString base = dot < 0 ? built.zipName : built.zipName.left(dot);
  for (int i = 0; i < built.numSpan; ++i) {
    const QString from = built.partPaths[i];
    const QString dir = QFileInfo(from).path() + u'/';
    const QString to = i + 1 == built.numSpan ? dir + built.zipName
                                              : dir + base + QStringLiteral(".%1").arg(i, 3, 10, QLatin1Char('0'));
    QFile::remove(to);
    if (!QFile::rename(from, to)) return false;
  }
  return true;
}

// The package file a description of the built package gives, in state 3.
inline void Describe(PackageFile& entry, const PackageBuilder::BuiltPackage& built) {
  entry.m_strFolder = built.destPath;
  entry.m_strFileName = built.fileName;
  entry.m_nFileSize = built.fileSize;
  entry.m_nZipSize = built.zipSize;
  entry.m_nCrc = built.SignedCrc();
  entry.m_nNumSpan = built.numSpan;
  entry.m_strZipName = built.zipName;
  entry.m_nServerVer = built.version;
  entry.m_nPcVer = -1;
  entry.SetState(kStateDownloaded);
}

// A product folder with a manager set up to extract into it.
class UnzipFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_tmp.isValid());
    m_product.m_nType = kProductTypeFenni;
    m_product.m_strProductCode = QStringLiteral("TESTPROD");
    m_product.m_wDownloadPercent = 100;
    m_folder = m_tmp.path() + QStringLiteral("/TESTPROD/");
    ASSERT_TRUE(QDir().mkpath(m_folder));
    m_manager.SetTimings(FastTimings());
    m_manager.Init(&m_product, &m_window, m_folder, QString());
  }

  // Builds the package into its PC folder as the download leaves it and
  // adds its file to the product, in state 3.
  PackageFile& AddPackage(const PackageBuilder::PackageSpec& spec,
                          std::optional<PackageBuilder::BuiltPackage>* builtOut = nullptr) {
    const QString dir = spec.destPath.isEmpty() ? m_folder : m_folder + spec.destPath;
    QString error;
    const std::optional<PackageBuilder::BuiltPackage> built = PackageBuilder::Build(dir, spec, &error);
    EXPECT_TRUE(built.has_value()) << error.toStdString();
    m_product.m_listFile.emplace_back();
    PackageFile& entry = m_product.m_listFile.back();
    if (built) {
      EXPECT_TRUE(LayOutAsDownloaded(*built));
      Describe(entry, *built);
    }
    if (builtOut) *builtOut = built;
    return entry;
  }

  int Pass() { return m_manager.UnzipFile(&m_product, m_folder); }

  QString Path(const QString& rel) const { return m_folder + rel; }
  // Every entry below the product folder, relative, sorted.
  QStringList Listing() const {
    QStringList names;
    QDirIterator it(m_folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) names << QDir(m_folder).relativeFilePath(it.next());
    names.sort();
    return names;
  }

  QTemporaryDir m_tmp;
  testing_support::MessageRecorder m_window;
  ProductRecord m_product;
  QString m_folder;
  CDownloadManager m_manager;
};

}  // namespace UnzipTest
