// The download's figures in a whole job against a server that sends at a
// fixed rate: rate, amount on the PC, percent and time left are those of
// the whole download (every part thread together), held against what the
// server was seen to send.
#include "JobTestSupport.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/WebPost.h"

namespace e2e {
namespace {

// The map archive comes in six parts, fetched three at a time.
constexpr int kMapMib = 24;
constexpr qint64 kServerRate = 3 << 20;

class JobProgress : public JobTest {
 protected:
  void SetUp() override {
    m_catalog.SetLargeMap(kMapMib, kCode);
    JobTest::SetUp();
  }
};

// One report the job took (at most one a second), as the test saw it: the
// test's clock and the server's sent bytes at that moment, and the job's
// figures.
struct Taken {
  double seconds = 0;
  qint64 sent = 0;
  std::uint64_t present = 0;
  double rateKbs = 0;
  int percent = 0;
  int left = 0;
};

TEST_F(JobProgress, TheDownloadFiguresAreThoseOfTheWholeTransfer) {
  JobDriver& driver = Prepare(kMember, kCode, true);
  ProductRecord* p = driver.CurrentProduct();
  ASSERT_NE(p, nullptr);
  m_server.SetRateLimit(kServerRate);
  QElapsedTimer clock;
  clock.start();
  const qint64 before = m_server.SentBytes();
  std::vector<Taken> taken;
  driver.Job().SetReportObserver([&](UINT msg, WPARAM, LPARAM) {
    if (msg != WM_DOWNLOAD_PROGRESS || p->m_tDownloadStart == 0) return;
    // A report the job did not take leaves its figures as they were.
    const double rate = p->m_dDownloadRate;
    if (!taken.empty() && taken.back().rateKbs == rate) return;
    taken.push_back({double(clock.nsecsElapsed()) / 1e9, m_server.SentBytes() - before, p->m_nPresentBytes.load(),
                     rate, int(p->m_wDownloadPercent.load()), p->m_nDownloadLeft.load()});
  });
  const JobOutcome outcome = driver.Run(5 * 60 * 1000);
  ASSERT_EQ(outcome.result, JobResult::kCompleted) << outcome.errorText.toStdString();

  const double total = double(p->m_nDownloadTotal.load());
  ASSERT_GT(total, double(kMapMib) * 1048576.0);
  ASSERT_GE(taken.size(), 3u);
  const Taken& first = taken.front();
  int checked = 0;
  for (const Taken& t : taken) {
    const double real = double(t.sent);
    // From a quarter of the package on, and before its end: the averages
    // span more than a server chunk many times over.
    if (real < total / 4 || real > total * 0.95) continue;
    ++checked;
    SCOPED_TRACE(testing::Message() << "at " << t.seconds << " s, " << t.sent << " bytes sent");
    const double realRate = double(t.sent - first.sent) / 1024.0 / (t.seconds - first.seconds);
    EXPECT_NEAR(t.rateKbs, realRate, realRate * 0.10) << "the rate of every part together";
    EXPECT_NEAR(double(t.present), real, real * 0.10) << "the amount on the PC";
    EXPECT_NEAR(t.percent, std::floor(double(t.present) * 100.0 / total), 1.0) << "the percent goes with the amount";
    const double realLeft = (total - real) / 1024.0 / realRate;
    EXPECT_NEAR(double(t.left), realLeft, 1.0 + realLeft * 0.10) << "the time left";
  }
  EXPECT_GE(checked, 2) << "reports taken while the package arrived: " << taken.size();
}

}  // namespace
}  // namespace e2e
