#pragma once
// The download manager against the reference update host: a served folder
// of packages built by the package builder, a product whose files point at
// it, a recording owner window, and timings short enough for tests.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <mutex>
#include <optional>
#include <vector>

#include "engine/DownloadManager.h"
#include "model/PackageFile.h"
#include "model/ProductRecord.h"
#include "platform/Connectivity.h"
#include "testing/EngineTimings.h"
#include "testing/MessageRecorder.h"
#include "testing/PackageBuilder.h"
#include "testing/RefServer.h"
#include "testing/TestFiles.h"

namespace dmtest {

using testing_support::MessageRecorder;
using testing_support::RecordedMessage;

inline DownloadTimings FastTimings() { return testing_support::FastDownloadTimings(); }

inline QByteArray Content(qint64 size, int seed) {
  QByteArray out(size, '\0');
  for (qint64 i = 0; i < size; ++i) out[i] = char((i * 131 + seed * 7 + i / 97) & 0xff);
  return out;
}

class DownloadManagerTest : public ::testing::Test {
 public:
  void SetUp() override {
    testing_support::EnsureCoreApplication();
    Connectivity::SetOverride(std::nullopt);
    ASSERT_TRUE(tmp.isValid());
    served = tmp.filePath(QStringLiteral("served"));
    data = tmp.filePath(QStringLiteral("data/PRODUCT_A/"));
    ASSERT_TRUE(QDir().mkpath(served));
    ASSERT_TRUE(server.Start()) << server.ErrorText().toStdString();
    server.ServeFolder(QStringLiteral("/pkg/"), served);

    product.m_strProductCode = QStringLiteral("PRODUCT_A");
    product.m_nType = kProductTypeFenni;
    product.m_nGrade = 1;
    product.m_bUpdateAllowed = 1;
    product.m_nUpdateMode = kUpdateFull;
    product.m_bFormat = 1;

    manager.SetTimings(FastTimings());
    manager.SetFreeSpaceQuery([](const QString&, std::uint64_t* free) {
      *free = std::uint64_t{1} << 50;
      return true;
    });
    // By default the unzip side has nothing to do, so the download thread
    // ends with its pass and the files stay as the download left them.
    manager.SetUnzipPass([](CDownloadManager&) { return 1; });
  }

  void TearDown() override {
    manager.Stop();
    manager.StopUnzip();
  }

  // Builds a package into the served folder under sub and adds its entry
  // (state 1) to the product.
  PackageFile& AddPackage(const PackageBuilder::PackageSpec& spec, const QString& sub = QStringLiteral("files")) {
    QString error;
    const std::optional<PackageBuilder::BuiltPackage> built =
        PackageBuilder::Build(served + u'/' + sub, spec, &error);
    EXPECT_TRUE(built.has_value()) << error.toStdString();
    packages.push_back(built.value_or(PackageBuilder::BuiltPackage{}));
    const PackageBuilder::BuiltPackage& b = packages.back();
    PackageFile entry;
    entry.m_strFileInfoPath = Url(QStringLiteral("/pkg/") + sub);
    entry.m_strFolder = b.destPath;
    entry.m_strFileName = b.fileName;
    entry.m_nFileSize = b.fileSize;
    entry.m_nZipSize = b.zipSize;
    entry.m_nNumSpan = b.numSpan;
    entry.m_strZipName = b.zipName;
    entry.m_nCrc = b.SignedCrc();
    entry.m_nServerVer = b.version;
    entry.m_bAlways = 1;
    entry.m_nState = kStateToDownload;
    product.m_listFile.push_back(entry);
    product.m_nDownloadTotal += std::uint64_t(b.zipSize ? b.zipSize : b.fileSize);
    product.m_nCopyTotal += std::uint64_t(b.fileSize);
    return product.m_listFile.back();
  }

  static PackageBuilder::PackageSpec SplitSpec(const QString& name, const QString& zip, int parts, qint64 size,
                                                const QString& dest = QStringLiteral("Map")) {
    PackageBuilder::PackageSpec spec;
    spec.fileName = name;
    spec.content = Content(size, parts);
    spec.destPath = dest;
    spec.zipName = zip;
    spec.split = parts > 1 ? PackageBuilder::Split::kBytes : PackageBuilder::Split::kNone;
    spec.parts = parts;
    spec.store = true;
    return spec;
  }

  QString Url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server.HttpPort()).arg(path);
  }
  // The URL path of part i (1-based) of the package built n-th.
  QByteArray PartPath(std::size_t package, int part, const QString& sub = QStringLiteral("files")) const {
    return (QStringLiteral("/pkg/") + sub + u'/' + packages.at(package).partNames.at(part - 1)).toUtf8();
  }
  // Faults for one part of a package (fail N times, cut, wrong length...).
  void PartFault(std::size_t package, int part, const Fault& fault, const QString& sub = QStringLiteral("files")) {
    server.SetFault(QString::fromUtf8(PartPath(package, part, sub)), fault);
  }
  int RequestsFor(const QByteArray& path) const {
    int n = 0;
    for (const RecordedRequest& r : server.Requests()) n += r.path == path ? 1 : 0;
    return n;
  }

  void Init() {
    manager.Init(&product, recorder.GetSafeHwnd(), data, QStringLiteral("/opt/kv/ZipModule.exe"));
  }
  // Starts a job and waits until every thread of the manager has ended.
  int RunJob(int timeoutMs = 60000) {
    Init();
    const int started = manager.Start();
    WaitIdle(timeoutMs);
    return started;
  }
  bool WaitIdle(int timeoutMs = 60000) {
    return MessageRecorder::PumpUntil([&] { return !manager.HasRunningThreads(); }, timeoutMs);
  }

  std::vector<RecordedMessage> JobErrors() { return recorder.Of(WM_JOB_ERROR); }

  QTemporaryDir tmp;
  QString served;
  QString data;
  RefServer server;
  ProductRecord product;
  std::vector<PackageBuilder::BuiltPackage> packages;
  MessageRecorder recorder;
  CDownloadManager manager;  // last: destroyed first, while the rest still stands
};

using testing_support::ReadAll;

inline QStringList FilesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

}  // namespace dmtest
