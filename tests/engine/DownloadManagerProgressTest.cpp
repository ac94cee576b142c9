// The download's byte count: a file fetched again (its check failed, or the
// unzip side sent it back) counts with its last fetch only, so the amount
// reported never passes the package and ends at exactly its size.
#include "DownloadManagerTestSupport.h"

#include <atomic>

#include "common/WebPost.h"

namespace dmtest {
namespace {

constexpr qint64 k88Kb = 88 * 1024;

// Every progress report of the job: the amount received in this run, with
// what had arrived before it, stays within the package.
void ExpectReportsWithinThePackage(MessageRecorder& recorder, const ProductRecord& product) {
  const std::vector<RecordedMessage> reports = recorder.Of(WM_DOWNLOAD_PROGRESS);
  ASSERT_FALSE(reports.empty());
  const std::uint64_t totalKb = product.m_nDownloadTotal.load() / 1024;
  std::uint64_t most = 0;
  for (const RecordedMessage& m : reports) {
    EXPECT_EQ(std::uint64_t(m.l), totalKb);
    most = std::max<std::uint64_t>(most, std::uint64_t(m.w));
  }
  EXPECT_LE(product.m_nResumeBytes.load() / 1024 + most, totalKb) << "KB reported at the most";
}

TEST_F(DownloadManagerTest, AFileWhoseFirstTwoFetchesFailTheirCheckCountsOnce) {
  struct Case {
    const char* what;
    QString zipName;  // empty: a plain file
    int parts;
  };
  const Case cases[] = {
      {"a plain file", QString(), 1},
      {"an archive in three parts", QStringLiteral("Map.zip"), 3},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    product.m_listFile.clear();
    product.m_nDownloadTotal = 0;
    packages.clear();
    server.ClearLog();
    recorder.Clear();
    const QString sub = QStringLiteral("again%1").arg(index);
    const QString dest = QStringLiteral("Again%1").arg(index++);
    const PackageFile& entry = AddPackage(SplitSpec(QStringLiteral("MAP.dat"), c.zipName, c.parts, k88Kb, dest), sub);
    // The first two fetches bring the first piece one byte too long: the
    // size check fails and the whole file is fetched again.
    const QByteArray firstPiece = ReadAll(served + u'/' + sub + u'/' + packages.back().partNames.first());
    ASSERT_FALSE(firstPiece.isEmpty());
    Fault longer;
    longer.body = firstPiece + QByteArray("x");
    longer.failTimes = 2;
    PartFault(0, 1, longer, sub);

    EXPECT_EQ(RunJob(), 1);

    EXPECT_EQ(RequestsFor(PartPath(0, 1, sub)), 3);
    EXPECT_EQ(entry.State(), kStateDownloaded);
    EXPECT_TRUE(JobErrors().empty());
    EXPECT_EQ(manager.m_nPartBytes.load(), product.m_nDownloadTotal.load()) << "the file's bytes, once";
    ExpectReportsWithinThePackage(recorder, product);
  }
}

// A resumed job: one file had arrived before it (it counts as arrived), and
// the unzip side finds it spoilt and sends it back once the run is under way.
TEST_F(DownloadManagerTest, AFileThatHadArrivedAndIsSentBackCountsOnce) {
  PackageFile& arrived = AddPackage(SplitSpec(QStringLiteral("A.dat"), QString(), 1, k88Kb, QStringLiteral("A")));
  arrived.SetState(kStateDownloaded);
  PackageFile& missing = AddPackage(SplitSpec(QStringLiteral("B.dat"), QString(), 1, 40000, QStringLiteral("B")));
  const QByteArray missingPath = PartPath(1, 1);
  // Paused while extracting: the start keeps the files' states (no new plan).
  manager.m_bPauseUnzip = 1;
  std::atomic<bool> sentBack{false};
  manager.SetUnzipPass([&](CDownloadManager& m) {
    if (!sentBack) {
      // Once the run fetches the other file, its figures have been set up.
      if (!server.WaitForRequest([&](const RecordedRequest& r) { return r.path == missingPath; }, 30000)) return 0;
      sentBack = true;
      arrived.SetState(kStateToDownload);
      arrived.m_nPercent = 0;
      m.RequestDownloadAgain();
      return -1;
    }
    if (arrived.State() != kStateDownloaded || missing.State() != kStateDownloaded) return -1;
    return 1;
  });

  EXPECT_EQ(RunJob(), 1);

  EXPECT_TRUE(sentBack.load());
  EXPECT_EQ(RequestsFor(PartPath(0, 1)), 1);
  EXPECT_EQ(arrived.State(), kStateDownloaded);
  EXPECT_EQ(missing.State(), kStateDownloaded);
  EXPECT_EQ(product.m_nResumeBytes.load() + manager.m_nPartBytes.load(), product.m_nDownloadTotal.load())
      << "every byte of the package, once";
  ExpectReportsWithinThePackage(recorder, product);
}

}  // namespace
}  // namespace dmtest
