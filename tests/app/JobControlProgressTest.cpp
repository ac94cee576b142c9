// The download's figures on the job control's monotonic clock: one report a
// second is taken by that clock (whatever the wall clock does), the rate is
// that of the transfer even after bytes were taken out of the count, and the
// percent never passes 100.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>
#include <optional>

#include "app/JobControl.h"
#include "common/WebPost.h"
#include "model/PackageFile.h"
#include "model/ProductRecord.h"
#include "platform/Connectivity.h"
#include "testing/EngineTimings.h"
#include "testing/MessageRecorder.h"
#include "testing/RefServer.h"
#include "testing/ScriptedQuestions.h"
#include "testing/ServerGate.h"

namespace {

constexpr std::int32_t kTotalKb = 1000;

class JobControlProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::EnsureCoreApplication();
    Connectivity::SetOverride(std::nullopt);
    ASSERT_TRUE(m_tmp.isValid());
    ASSERT_TRUE(m_server.Start()) << m_server.ErrorText().toStdString();
    // The one file's transfer is held: the job runs and its engine reports
    // nothing while the test hands the job control its reports.
    m_gate.Route(m_server, QStringLiteral("/pkg/A.dat"));

    m_product.m_strProductCode = QStringLiteral("PRODUCT_A");
    m_product.m_nType = kProductTypeFenni;
    m_product.m_bUpdateAllowed = 1;
    m_product.m_nUpdateMode = kUpdateFull;
    PackageFile file;
    file.m_strFileInfoPath = QStringLiteral("http://127.0.0.1:%1/pkg").arg(m_server.HttpPort());
    file.m_strFolder = QStringLiteral("Data");
    file.m_strFileName = QStringLiteral("A.dat");
    file.m_nFileSize = std::int64_t(kTotalKb) * 1024;
    file.m_nServerVer = 1;
    file.m_bAlways = 1;
    file.m_nState = kStateToDownload;
    m_product.m_listFile.push_back(file);
    m_product.m_nDownloadTotal = std::uint64_t(kTotalKb) * 1024;
    m_product.m_nCopyTotal = std::uint64_t(kTotalKb) * 1024;

    JobControlConfig config;
    config.dataPath = m_tmp.path() + QStringLiteral("/data/");
    config.downloadTimings = testing_support::FastDownloadTimings();
    config.freeSpace = [](const QString&, std::uint64_t* free) {
      *free = std::uint64_t{1} << 42;
      return true;
    };
    config.monotonicMs = [this] { return m_nowMs; };
    m_job = std::make_unique<JobControl>(config, &m_questions);
    m_job->SetProduct(&m_product);
  }

  void TearDown() override {
    if (m_job) m_job->Stop();
  }

  QTemporaryDir m_tmp;
  RefServer m_server;
  ServerGate m_gate;  // opened before the server stops
  ProductRecord m_product;
  ScriptedQuestions m_questions;
  std::int64_t m_nowMs = 5000;
  std::unique_ptr<JobControl> m_job;  // destroyed first
};

TEST_F(JobControlProgress, ReportsAreTakenByTheMonotonicClockAndTheRateNeverTurnsNegative) {
  ASSERT_EQ(m_job->StartDownloadOnly(), 1) << m_job->Outcome().errorText.toStdString();
  // The download thread has set up its figures and waits for the server.
  ASSERT_TRUE(m_gate.WaitEntered(30000));

  struct Step {
    const char* what;
    std::int64_t atMs;     // the monotonic clock
    std::uint32_t kb;      // KB received in this run
    double rate;           // KB/s shown after it
    int percent;
  };
  const Step steps[] = {
      {"the first report starts the measure", 5000, 100, 0.0, 0},
      {"a report in the same second is not taken", 5400, 150, 0.0, 0},
      {"a second later", 6000, 200, 100.0, 20},
      {"again in the same second", 6500, 260, 100.0, 20},
      {"the next second", 7000, 300, 100.0, 30},
      {"a fetch's 280 KB taken out", 8000, 20, 200.0 / 3.0, 2},
      {"the file arriving again", 9000, 120, 75.0, 12},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    m_nowMs = s.atMs;
    ASSERT_TRUE(m_job->HandleReport(WM_DOWNLOAD_PROGRESS, s.kb, kTotalKb, QVariant()));
    EXPECT_NEAR(m_product.m_dDownloadRate.load(), s.rate, 0.01);
    EXPECT_GE(m_product.m_dDownloadRate.load(), 0.0);
    EXPECT_EQ(int(m_product.m_wDownloadPercent.load()), s.percent);
    EXPECT_GE(m_product.m_nDownloadLeft.load(), 0);
  }

  // More than the package counted (what had arrived and what arrives): the
  // percent stops at 100 and nothing is left.
  m_product.m_nResumeBytes = std::uint64_t(600) * 1024;
  m_nowMs = 10000;
  ASSERT_TRUE(m_job->HandleReport(WM_DOWNLOAD_PROGRESS, 900, kTotalKb, QVariant()));
  EXPECT_EQ(int(m_product.m_wDownloadPercent.load()), 100);
  EXPECT_EQ(m_product.m_nDownloadLeft.load(), 0);
}

}  // namespace
