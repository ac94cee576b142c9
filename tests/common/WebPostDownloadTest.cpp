// Downloads of the HTTP client: whole files, progress messages, the faults
// of real networks (cuts, lies, stalls, errors) and the stop flag.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "common/WebPost.h"
#include "platform/Connectivity.h"
#include "platform/Event.h"
#include "platform/Profile.h"
#include "testing/RefServer.h"
#include "tests/common/WebPostTestSupport.h"

namespace webtest {
using Clock = std::chrono::steady_clock;

namespace {

constexpr qint64 kFileSize = 300000;  // seven whole 40,960-byte pieces and a rest

// Records every state, percent and failure cause the download reports, so tests can compare the
// whole sequence. before and size are set before the download starts and are read without the
// lock.
class FakePart : public DownloadPartTarget {
 public:
  void SetDownloadState(int state) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    states.push_back(state);
  }
  void SetDownloadPercent(int percent) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    percents.push_back(percent);
  }
  std::uint64_t BytesDoneBefore() const override { return before; }
  std::uint64_t DownloadSize() const override { return size; }
  void SetFailureCause(const QString& cause) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    causes.push_back(cause);
  }

  // Returns a copy taken under the lock, so a test can read while download threads still write.
  std::vector<int> States() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return states;
  }
  std::vector<QString> Causes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return causes;
  }

  // before and size are what BytesDoneBefore and DownloadSize report to the downloader. Both
  // default to zero.
  std::uint64_t before = 0;
  std::uint64_t size = 0;
  std::vector<int> states;
  std::vector<int> percents;
  std::vector<QString> causes;

 private:
  // Guards the three vectors. percents itself is read directly only after the download has
  // returned.
  std::mutex m_mutex;
};

// Tests loop over both download calls and expect the same outcome from each, except where a row
// says otherwise.
enum class Op { ToFile, Resumable };

// Gives the call's name for failure messages.
const char* Name(Op op) { return op == Op::ToFile ? "DownloadToFile" : "DownloadResumable"; }

// Runs one download with counters A = 1000 and B = 2000.
struct Outcome {
  BOOL ok = FALSE;
  std::uint64_t a = 1000;
  std::uint64_t b = 2000;
};

// DownloadToFile gets no size limit here unless a test names one.
Outcome Download(CWebPOST& web, Op op, const QString& url, const QString& path,
             FakePart* part = nullptr, std::uint64_t maxBytes = UINT64_MAX) {
  // Counter A starts at 1000 and B at 2000, so a failed download must leave exactly those values
  // and a whole one must add the file size to each.
  Outcome r;
  if (op == Op::ToFile) {
    r.ok = web.DownloadToFile(r.a, r.b, url, path, maxBytes);
  } else {
    // DownloadResumable takes its shared counter as an atomic, so A goes through one and is copied
    // back after the call.
    std::atomic<std::uint64_t> all{r.a};
    r.ok = web.DownloadResumable(all, r.b, url, path, part);
    r.a = all.load();
  }
  return r;
}

// Serves a 300,000-byte patterned file as /pkg/part001.zip over HTTP and HTTPS from a local
// reference server. The client recognises that server's CA and gives up after 2 s without data.
class WebPostDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    // Clears any forced connectivity state, so a test that forces offline cannot leak into the
    // next one.
    Connectivity::SetOverride(std::nullopt);
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(dir.filePath("www")));
    content = Pattern(kFileSize);
    QFile f(dir.filePath("www/part001.zip"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    // The folder is served only after the file is written, and the CA file is known only once the
    // server has started.
    ASSERT_TRUE(server.Start()) << server.ErrorText().toStdString();
    server.ServeFolder(QStringLiteral("/pkg/"), dir.filePath("www"));
    web.SetExtraCaFile(server.CaFile());
    WebTimeouts t;
    t.noDataMs = 2000;
    t.resumableNoDataMs = 2000;
    web.SetTimeouts(t);
  }
  // Also clears the connectivity override when a test fails after forcing it.
  void TearDown() override { Connectivity::SetOverride(std::nullopt); }

  QString Url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server.HttpPort()).arg(path);
  }
  QString Local(const QString& name) const { return dir.filePath("out/" + name); }
  // Counts requests for one path in the server's log, which tests clear between cases so retries
  // can be counted.
  qsizetype RequestsFor(const QByteArray& path) const {
    qsizetype n = 0;
    for (const RecordedRequest& r : server.Requests()) n += r.path == path ? 1 : 0;
    return n;
  }

  QTemporaryDir dir;
  QByteArray content;
  RefServer server;
  CWebPOST web;
};

// Checks that a whole file is written and that progress is reported in whole pieces.
TEST_F(WebPostDownload, WholeFileWithProgressToFile) {
  RecordingWindow window;
  web.Status().window = &window;
  // The total is 10 MiB, so progress messages carry 10 * 1024 in KiB.
  web.Status().total = 10 * 1024 * 1024;
  // Only the low 32 bits, 5, must come through in each tick message.
  web.Status().tick = 0x100000005ull;
  // Backslashes in the local path must become folders: the file is read back from the path with
  // '/' in their place.
  const QString local = dir.filePath("out\\sub\\file.bin");
  const Outcome r = Download(web, Op::ToFile, Url("/pkg/part001.zip"), local);
  ASSERT_TRUE(r.ok);
  const QString slashed = QString(local).replace(u'\\', u'/');
  EXPECT_EQ(ReadAll(slashed), content);
  // Both counters grow by exactly the file size: 1000 + 300000 and 2000 + 300000.
  EXPECT_EQ(r.a, 1000u + kFileSize);
  EXPECT_EQ(r.b, 2000u + kFileSize);

  // Reports come after whole 40,960-byte pieces (at most one per piece) and
  // always after the last one.
  const auto ticks = window.Of(WM_DOWNLOAD_TICK);
  const auto progress = window.Of(WM_DOWNLOAD_PROGRESS);
  ASSERT_FALSE(ticks.empty());
  ASSERT_EQ(progress.size(), ticks.size());
  // 300,000 bytes is seven whole 40,960-byte pieces (286,720 bytes) plus a rest of 13,280, so at
  // most eight reports.
  EXPECT_LE(ticks.size(), 8u);
  for (size_t i = 0; i < ticks.size(); ++i) {
    // Bytes received so far, found by subtracting counter A's starting value.
    const std::uint64_t received = ticks[i].w - 1000;
    EXPECT_TRUE(received % 40960 == 0 || received == std::uint64_t(kFileSize)) << received;
    if (i > 0) {
      EXPECT_GT(ticks[i].w, ticks[i - 1].w);
    }
    EXPECT_EQ(ticks[i].l, LPARAM(5)) << i;
    // Progress is counter B in KiB. After the first piece that is (2000 + 40960) / 1024 = 41.
    EXPECT_EQ(progress[i].w, WPARAM((2000 + received) / 1024)) << i;
    EXPECT_EQ(progress[i].l, LPARAM(10 * 1024)) << i;
  }
  // The last tick is sent at the end of the file, not only at a piece boundary.
  EXPECT_EQ(ticks.back().w, WPARAM(1000 + kFileSize));
}

TEST_F(WebPostDownload, SlowTransferReportsEveryPiece) {
  // Each piece is sent only once the client has written the one before, and
  // well past the report interval: each one is reported, however loaded the
  // machine. Counter A above 4 GiB: the tick carries its low 32 bits.
  const QString target = Local("slow.bin");
  // The handler sends three 40,960-byte pieces. After each one it waits until the client's file
  // has grown to that size, giving up after 20 s, and then pauses another 60 ms.
  ScriptedHttp raw([&target](TcpConnection& c, const RawRequest&, int) {
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 122880\r\nConnection: close\r\n\r\n");
    for (int i = 0; i < 3; ++i) {
      c.Write(Pattern(40960));
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (QFileInfo(target).size() < (i + 1) * 40960 &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // The extra pause puts each next piece past the report interval.
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
  });
  ASSERT_TRUE(raw.Start());
  RecordingWindow window;
  web.Status().window = &window;
  // A starts at 2^32 + 1000, so the tick values checked below are 1000 + n * 40960 with the high
  // word dropped. B starts at 5 GiB.
  std::uint64_t a = (std::uint64_t(1) << 32) + 1000;
  std::uint64_t b = 5 * (std::uint64_t(1) << 30);
  ASSERT_TRUE(web.DownloadToFile(a, b, raw.Url("/slow.bin"), target));
  // The full 64-bit counter still holds the high word, 2^32 + 1000 + 122880.
  EXPECT_EQ(a, (std::uint64_t(1) << 32) + 1000 + 122880);
  const auto ticks = window.Of(WM_DOWNLOAD_TICK);
  const auto progress = window.Of(WM_DOWNLOAD_PROGRESS);
  ASSERT_EQ(ticks.size(), 3u);
  ASSERT_EQ(progress.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ticks[i].w, WPARAM(1000 + (i + 1) * 40960));
    // The progress value is computed from the whole 64-bit B, (5 GiB + n * 40960) / 1024, so it is
    // not cut to 32 bits.
    EXPECT_EQ(progress[i].w, WPARAM((5 * (std::uint64_t(1) << 30) + (i + 1) * 40960) / 1024));
  }
}

// A resumable download sends no tick messages. It reports to the part instead, and its progress
// figure comes from the shared counter A.
TEST_F(WebPostDownload, WholeFileWithProgressResumable) {
  RecordingWindow window;
  web.Status().window = &window;
  web.Status().total = 4 * 1024 * 1024;
  FakePart part;
  // The part counts 100,000 bytes already done out of 1,000,000.
  part.before = 100000;
  part.size = 1000000;
  const Outcome r = Download(web, Op::Resumable, Url("/pkg/part001.zip"), Local("p.zip"), &part);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(ReadAll(Local("p.zip")), content);
  EXPECT_EQ(r.a, 1000u + kFileSize);
  EXPECT_EQ(r.b, 2000u + kFileSize);
  EXPECT_TRUE(window.Of(WM_DOWNLOAD_TICK).empty());
  const auto progress = window.Of(WM_DOWNLOAD_PROGRESS);
  ASSERT_FALSE(progress.empty());
  // The last report is (1000 + 300000) / 1024 = 294 KiB of a 4096 KiB total.
  EXPECT_EQ(progress.back().w, WPARAM((1000 + kFileSize) / 1024));
  EXPECT_EQ(progress.back().l, LPARAM(4 * 1024));
  // A finished download leaves one state in the part's history, the same one that follows a
  // successful retry below.
  EXPECT_EQ(part.States(), std::vector<int>{2});
  ASSERT_EQ(part.percents.size(), progress.size());
  // The percent is (before + counter B after the call) * 100 / size: (100000 + 2000 + 300000) *
  // 100 / 1000000 = 40.
  EXPECT_EQ(part.percents.back(), int((100000 + 2000 + kFileSize) * 100 / 1000000));
}

// One server fault, with whether each call should succeed and whether the failure counts as a
// broken transfer.
struct FaultCase {
  const char* what;
  Fault fault;
  bool toFileOk;
  bool resumableOk;
  bool resumableRetries;  // the failure is a broken transfer: five attempts
};

// A broken transfer (a cut, or fewer bytes than announced) is requested five times by both calls.
// A bad HTTP status is requested once. A 206 carrying the whole body is accepted.
TEST_F(WebPostDownload, FaultTable) {
  // status 0 keeps the normal reply. lie and cut of -1 leave the length and the body alone.
  auto fault = [](int status, QByteArray body, qint64 lie, qint64 cut) {
    Fault f;
    f.status = status;
    f.body = body;
    f.lieContentLength = lie;
    f.cutAfterBytes = cut;
    return f;
  };
  const QByteArray body = Pattern(100000);
  const FaultCase cases[] = {
      {"cut after 50000 bytes", fault(0, {}, -1, 50000), false, false, true},
      {"announces more than it sends", fault(0, body, 200000, -1), false, false, true},
      {"404 with an empty body", fault(404, "", -1, -1), false, false, false},
      {"500 with a body", fault(500, "error page", -1, -1), false, false, false},
      {"304", fault(304, "", -1, -1), false, false, false},
      {"302 without a location", fault(302, "moved", -1, -1), false, false, false},
      {"416", fault(416, "", -1, -1), false, false, false},
      {"206 with the body", fault(206, body, -1, -1), true, true, false},
  };
  for (const FaultCase& c : cases) {
    for (Op op : {Op::ToFile, Op::Resumable}) {
      // Clears the request log so the count below belongs to this row and call only.
      server.ClearLog();
      server.SetFault(QStringLiteral("/pkg/part001.zip"), c.fault);
      const QString local = Local("f.zip");
      // Removes any file left by an earlier row, so the existence check below holds for this row.
      QFile::remove(local);
      const Outcome r = Download(web, op, Url("/pkg/part001.zip"), local);
      const bool expected = op == Op::ToFile ? c.toFileOk : c.resumableOk;
      EXPECT_EQ(r.ok != FALSE, expected) << c.what << " / " << Name(op);
      if (expected) {
        // A null body means the fault served the real 300,000-byte file, and an empty body means a
        // zero-byte one.
        const qint64 n = c.fault.body.isNull() ? kFileSize : c.fault.body.size();
        EXPECT_EQ(QFileInfo(local).size(), n) << c.what << " / " << Name(op);
        EXPECT_EQ(r.a, 1000u + n);
      } else {
        // A failed download must leave no partial file and must leave both counters at their
        // starting values.
        EXPECT_FALSE(QFile::exists(local)) << c.what << " / " << Name(op);
        EXPECT_EQ(r.a, 1000u) << c.what;
        EXPECT_EQ(r.b, 2000u) << c.what;
        const qsizetype tries = RequestsFor("/pkg/part001.zip");
        EXPECT_EQ(tries, c.resumableRetries ? 5 : 1) << c.what << " / " << Name(op);
      }
    }
  }
}

TEST_F(WebPostDownload, EmptyReplies) {
  // The handler fills in nothing, so the reply has an empty body.
  server.Route("GET", QStringLiteral("/pkg/empty.bin"), [](const RecordedRequest&, Reply&) {});
  RecordingWindow window;
  web.Status().window = &window;
  web.Status().total = 2048;

  // DownloadToFile creates an empty file for an empty reply.
  Outcome r = Download(web, Op::ToFile, Url("/pkg/empty.bin"), Local("e1.bin"));
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(QFile::exists(Local("e1.bin")));
  EXPECT_EQ(QFileInfo(Local("e1.bin")).size(), 0);

  FakePart part;
  r = Download(web, Op::Resumable, Url("/pkg/empty.bin"), Local("e2.bin"), &part);
  EXPECT_TRUE(r.ok);
  // DownloadResumable reports success but writes no file and adds nothing to either counter.
  EXPECT_FALSE(QFile::exists(Local("e2.bin")));
  EXPECT_EQ(r.a, 1000u);
  EXPECT_EQ(r.b, 2000u);
  const auto progress = window.Of(WM_DOWNLOAD_PROGRESS);
  ASSERT_EQ(progress.size(), 1u);
  // Its one progress report is 1000 / 1024 = 0 KiB of a 2048-byte total, which is 2 KiB.
  EXPECT_EQ(progress[0].w, WPARAM(1000 / 1024));
  EXPECT_EQ(progress[0].l, LPARAM(2));
}

// The first request is cut after 123,456 bytes and the second is served whole. Each call must
// discard the partial data, so the file matches and the counters grow by the file size only once.
TEST_F(WebPostDownload, AbortedTransferStartsTheFileAgain) {
  Fault cut;
  cut.cutAfterBytes = 123456;
  cut.failTimes = 1;
  for (Op op : {Op::ToFile, Op::Resumable}) {
    server.ClearLog();
    server.SetFault(QStringLiteral("/pkg/part001.zip"), cut);
    FakePart part;
    const Outcome r = Download(web, op, Url("/pkg/part001.zip"), Local("again.zip"), &part);
    ASSERT_TRUE(r.ok) << Name(op);
    EXPECT_EQ(ReadAll(Local("again.zip")), content) << Name(op);
    EXPECT_EQ(r.a, 1000u + kFileSize) << Name(op);
    EXPECT_EQ(r.b, 2000u + kFileSize) << Name(op);
    // Exactly one retry, with no further requests after it succeeds.
    EXPECT_EQ(RequestsFor("/pkg/part001.zip"), 2) << Name(op);
    if (op == Op::Resumable) {
      // The part's history shows the change for the broken attempt between two of the state that a
      // finished download leaves.
      EXPECT_EQ(part.States(), (std::vector<int>{2, 8, 2}));
    }
  }
}

// Three threads share one client, one atomic total and the window. Each thread has its own
// counter.
TEST_F(WebPostDownload, ThreePartThreadsShareOneClient) {
  // The download engine's slots: one client, one shared total, a counter each.
  std::vector<QByteArray> parts;
  for (int i = 0; i < 3; ++i) {
    // The sizes 200000, 212345 and 224690 each lose their first i bytes, so no two parts have the
    // same size or content.
    parts.push_back(Pattern(200000 + i * 12345).mid(i));
    QFile f(dir.filePath(QStringLiteral("www/slot%1.zip").arg(i)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(parts.back());
  }
  RecordingWindow window;
  web.Status().window = &window;
  std::atomic<std::uint64_t> all{0};
  std::uint64_t slot[3] = {0, 0, 0};
  BOOL ok[3] = {FALSE, FALSE, FALSE};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      ok[i] = web.DownloadResumable(all, slot[i], Url(QStringLiteral("/pkg/slot%1.zip").arg(i)),
                                    Local(QStringLiteral("slot%1.zip").arg(i)), nullptr);
    });
  }
  // Every thread is joined before the results are read, because the lambdas capture the arrays by
  // reference.
  for (std::thread& t : threads) t.join();
  std::uint64_t sum = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(ok[i]) << i;
    EXPECT_EQ(slot[i], std::uint64_t(parts[i].size())) << i;
    EXPECT_EQ(ReadAll(Local(QStringLiteral("slot%1.zip").arg(i))), parts[i]) << i;
    sum += parts[i].size();
  }
  // The shared total is the sum of the three parts, with no byte counted twice.
  EXPECT_EQ(all.load(), sum);
  EXPECT_FALSE(window.Of(WM_DOWNLOAD_PROGRESS).empty());
}

TEST_F(WebPostDownload, EveryPartThreadReportsWhatAllTransfersHaveReceived) {
  // Two transfers are held at the server after ten whole pieces each; a
  // third one runs to its end meanwhile. The shared counter holds the bytes
  // of the held transfers as they arrive, and the third one's reports carry
  // them: the figure is that of the whole download, not of one thread.
  constexpr qint64 kHeldAt = 10 * 40960;
  // Parts 0 and 1 are held after 409,600 bytes. Part 2 is 300,000 bytes and runs unhindered.
  const qint64 sizes[3] = {kHeldAt + 200000, kHeldAt + 123457, 300000};
  std::vector<QByteArray> parts;
  for (int i = 0; i < 3; ++i) {
    parts.push_back(Pattern(sizes[i]).mid(i));
    QFile f(dir.filePath(QStringLiteral("www/run%1.zip").arg(i)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(parts.back());
  }
  // A gate makes the server stop after gateAfterBytes until the test opens it.
  std::shared_ptr<ReplyGate> gates[2] = {std::make_shared<ReplyGate>(), std::make_shared<ReplyGate>()};
  for (int i = 0; i < 2; ++i) {
    Fault hold;
    hold.gate = gates[i];
    hold.gateAfterBytes = kHeldAt;
    server.SetFault(QStringLiteral("/pkg/run%1.zip").arg(i), hold);
  }
  // The held transfers wait for the test, not for a stall to end them.
  WebTimeouts patient = web.Timeouts();
  patient.resumableNoDataMs = 120000;
  web.SetTimeouts(patient);
  RecordingWindow window;
  web.Status().window = &window;
  web.Status().total = 4 * 1024 * 1024;
  std::atomic<std::uint64_t> all{0};
  std::uint64_t slot[3] = {0, 0, 0};
  BOOL ok[3] = {FALSE, FALSE, FALSE};
  const auto run = [&](int i) {
    return std::thread([&, i] {
      ok[i] = web.DownloadResumable(all, slot[i], Url(QStringLiteral("/pkg/run%1.zip").arg(i)),
                                    Local(QStringLiteral("run%1.zip").arg(i)), nullptr);
    });
  };
  std::vector<std::thread> threads;
  threads.push_back(run(0));
  threads.push_back(run(1));
  const auto until = Clock::now() + std::chrono::seconds(60);
  // Waits up to 60 s for both held transfers to reach their hold point, 2 * 409600 = 819200 bytes
  // in the shared total.
  while (all.load() != std::uint64_t(2 * kHeldAt) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // (No ASSERT before the held threads are joined.)
  EXPECT_EQ(all.load(), std::uint64_t(2 * kHeldAt)) << "the held transfers' bytes count while they run";
  // Both own-slot counters are still zero while their transfers are held.
  EXPECT_EQ(slot[0] + slot[1], 0u) << "a slot's own counter grows only with a whole part";

  // The third transfer runs while the other two are still held.
  std::thread third = run(2);
  third.join();
  EXPECT_TRUE(ok[2]);
  const auto reports = window.Of(WM_DOWNLOAD_PROGRESS);
  EXPECT_FALSE(reports.empty());
  if (!reports.empty()) {
    // 819200 + 300000 = 1119200 bytes, reported as 1092 KiB of 4096.
    EXPECT_EQ(std::uint64_t(reports.back().w), std::uint64_t(2 * kHeldAt + sizes[2]) / 1024)
        << "the finished transfer's last report holds the held ones too";
    EXPECT_EQ(std::uint64_t(reports.back().l), 4096u);
  }

  // Releases the held transfers. The join comes after the gates open; joining first would wait out
  // the 120 s stall limit.
  for (const auto& gate : gates) gate->Open();
  for (std::thread& t : threads) t.join();
  std::uint64_t sum = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(ok[i]) << i;
    EXPECT_EQ(slot[i], std::uint64_t(parts[i].size())) << i;
    EXPECT_EQ(ReadAll(Local(QStringLiteral("run%1.zip").arg(i))), parts[i]) << i;
    sum += parts[i].size();
  }
  // After everything ends, the last report equals the sum in whole KiB.
  EXPECT_EQ(all.load(), sum) << "each byte counted once";
  EXPECT_EQ(std::uint64_t(window.Of(WM_DOWNLOAD_PROGRESS).back().w), sum / 1024);
}

// Over HTTPS the fixture client, given the server's CA, succeeds. A client given only another CA
// fails with both calls and leaves no file.
TEST_F(WebPostDownload, SecureAddressTrustsOnlyTheConfiguredCa) {
  const QString url =
      QStringLiteral("https://127.0.0.1:%1/pkg/part001.zip").arg(server.HttpsPort());
  Outcome r = Download(web, Op::Resumable, url, Local("tls.zip"));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(ReadAll(Local("tls.zip")), content);

  CWebPOST stranger;
  stranger.SetExtraCaFile(server.OtherCaFile());
  for (Op op : {Op::ToFile, Op::Resumable}) {
    r = Download(stranger, op, url, Local("tls2.zip"));
    EXPECT_FALSE(r.ok) << Name(op);
    EXPECT_FALSE(QFile::exists(Local("tls2.zip")));
  }
}

// A part download that fails says why, once: the server's status, the
// certificate it was refused for, the connection. A stop says nothing.
TEST_F(WebPostDownload, FailedPartSaysWhy) {
  // Extra HTTPS listeners present an expired certificate and a certificate issued for another
  // name. A port of 0 or less means the listener failed.
  const int expiredPort = server.AddListener(true, ServerCertificate::kExpired);
  const int otherNamePort = server.AddListener(true, ServerCertificate::kOtherName);
  ASSERT_GT(expiredPort, 0) << server.ErrorText().toStdString();
  ASSERT_GT(otherNamePort, 0) << server.ErrorText().toStdString();
  // The scripted server is stopped when the block ends, so its port is known and nothing listens
  // there any more.
  int closedPort = 0;
  {
    ScriptedHttp gone([](TcpConnection&, const RawRequest&, int) {});
    ASSERT_TRUE(gone.Start());
    closedPort = gone.Port();
  }
  const auto secure = [](int port) { return QStringLiteral("https://127.0.0.1:%1/pkg/part001.zip").arg(port); };
  CWebPOST stranger;  // trusts another CA only
  stranger.SetExtraCaFile(server.OtherCaFile());
  // A status fault with a short body, for the 404 and 503 rows.
  auto status = [](int s) {
    Fault f;
    f.status = s;
    f.body = "no";
    return f;
  };
  // Cutting every attempt after 5000 bytes makes all five tries fail.
  Fault cut;
  cut.cutAfterBytes = 5000;
  struct Case {
    const char* what;
    CWebPOST* client;
    QString url;
    std::optional<Fault> fault;
    bool offline;
    const char* cause;
  };
  // Each row expects exactly one cause string after a failed part download, for its status,
  // certificate, connection or offline case.
  const Case cases[] = {
      {"404", &web, Url("/pkg/part001.zip"), status(404), false, "서버 응답 오류 (HTTP 404)"},
      {"503", &web, Url("/pkg/part001.zip"), status(503), false, "서버 응답 오류 (HTTP 503)"},
      {"connection cut in every try", &web, Url("/pkg/part001.zip"), cut, false, "서버와의 연결이 끊어졌습니다."},
      {"certificate expired", &web, secure(expiredPort), {}, false, "서버 인증서의 유효기간이 만료되었습니다."},
      {"certificate for another name", &web, secure(otherNamePort), {}, false,
       "서버 인증서의 이름이 서버 주소와 다릅니다."},
      {"certificate of an unknown authority", &stranger, secure(server.HttpsPort()), {}, false,
       "서버 인증서의 발급 기관을 신뢰할 수 없습니다."},
      {"nobody listens", &web, QStringLiteral("http://127.0.0.1:%1/x.zip").arg(closedPort), {}, false,
       "서버에 연결할 수 없습니다."},
      {"offline", &web, Url("/pkg/part001.zip"), {}, true, "인터넷에 연결되어 있지 않습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous row's fault. Then only this row's fault, if any, is set, and the offline
    // row forces the machine offline.
    server.ClearFaults();
    if (c.fault) server.SetFault(QStringLiteral("/pkg/part001.zip"), *c.fault);
    Connectivity::SetOverride(c.offline ? std::optional<bool>(false) : std::nullopt);
    FakePart part;
    const Outcome r = Download(*c.client, Op::Resumable, c.url, Local("why.zip"), &part);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(QFile::exists(Local("why.zip")));
    // Compares the whole list, so a cause reported twice, once per retry, would fail this check.
    EXPECT_EQ(part.Causes(), std::vector<QString>{QString::fromUtf8(c.cause)});
  }
  Connectivity::SetOverride(std::nullopt);
  server.ClearFaults();

  // Done, or stopped: nothing to say.
  FakePart done;
  // A successful download reports no cause.
  EXPECT_TRUE(Download(web, Op::Resumable, Url("/pkg/part001.zip"), Local("ok.zip"), &done).ok);
  EXPECT_TRUE(done.Causes().empty());
  FakePart stopped;
  // With the stop flag set, the call fails and reports no cause. The flag is cleared again right
  // after.
  web.SetStopFlag(true);
  EXPECT_FALSE(Download(web, Op::Resumable, Url("/pkg/part001.zip"), Local("stop.zip"), &stopped).ok);
  web.SetStopFlag(false);
  EXPECT_TRUE(stopped.Causes().empty());
}

TEST_F(WebPostDownload, AddressForms) {
  // A host part written as a host setting goes through its port map.
  const QString mapped =
      QStringLiteral("http://127.0.0.1;80=%1/pkg/part001.zip").arg(server.HttpPort());
  // The ";80=port" part sends the request to the server's real HTTP port.
  EXPECT_TRUE(Download(web, Op::ToFile, mapped, Local("m.zip")).ok);
  // Only http and https.
  for (const QString& bad : {QStringLiteral("file:///etc/passwd"),
                             QStringLiteral("ftp://127.0.0.1/x"), QStringLiteral("/pkg/x")}) {
    // A file address, an ftp address and a bare path are all refused without creating a file.
    EXPECT_FALSE(Download(web, Op::ToFile, bad, Local("bad")).ok) << bad.toStdString();
    EXPECT_FALSE(QFile::exists(Local("bad")));
  }
}

TEST_F(WebPostDownload, OfflineMachineFetchesNothing) {
  Connectivity::SetOverride(false);
  for (Op op : {Op::ToFile, Op::Resumable}) {
    EXPECT_FALSE(Download(web, op, Url("/pkg/part001.zip"), Local("off.zip")).ok);
  }
  // Forced offline, neither call sends a single request.
  EXPECT_TRUE(server.Requests().isEmpty());
}

struct SizeCase {
  const char* what;
  Fault fault;
  bool ok;
};

// The size is preset to 7 so the check can see it was overwritten.
TEST_F(WebPostDownload, QueryRemoteSize) {
  std::uint64_t size = 7;
  ASSERT_TRUE(web.QueryRemoteSize(Url("/pkg/part001.zip"), size));
  EXPECT_EQ(size, std::uint64_t(kFileSize));

  auto status = [](int s) {
    Fault f;
    f.status = s;
    f.body = "x";
    return f;
  };
  // Rows with true still return success: a 416 and a 302 without a location.
  const SizeCase cases[] = {
      {"416", status(416), true}, {"404", status(404), false}, {"500", status(500), false},
      {"302 without a location", status(302), true},
  };
  for (const SizeCase& c : cases) {
    server.SetFault(QStringLiteral("/pkg/part001.zip"), c.fault);
    size = 7;
    EXPECT_EQ(web.QueryRemoteSize(Url("/pkg/part001.zip"), size) != FALSE, c.ok) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Replies written byte by byte.

class WebPostDownloadRaw : public ::testing::Test {
 protected:
  // Raw scripted servers only; the client gives up after 1 s without data.
  void SetUp() override {
    EnsureApp();
    Connectivity::SetOverride(std::nullopt);
    WebTimeouts t;
    t.noDataMs = 1000;
    t.resumableNoDataMs = 1000;
    web.SetTimeouts(t);
  }
  QString Local(const QString& name) const { return dir.filePath(name); }

  QTemporaryDir dir;
  CWebPOST web;
};

TEST_F(WebPostDownloadRaw, ChunkedReplyWithoutLength) {
  const QByteArray body = Pattern(70000);
  ScriptedHttp raw([body](TcpConnection& c, const RawRequest&, int) {
    QByteArray chunks;
    for (qsizetype at = 0; at < body.size(); at += 30000) {
      const QByteArray piece = body.mid(at, 30000);
      // Each chunk is its size in hex, CRLF, the data, CRLF. 70,000 bytes gives 30000, 30000 and
      // 10000, and a zero-size chunk ends the body.
      chunks += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    c.Write(Response("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n", chunks + "0\r\n\r\n"));
  });
  ASSERT_TRUE(raw.Start());
  Outcome r = Download(web, Op::ToFile, raw.Url("/c.bin"), Local("c1.bin"));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(ReadAll(Local("c1.bin")), body);
  EXPECT_EQ(r.a, 1000u + 70000);

  // Without an announced length a part cannot be checked: every attempt fails.
  r = Download(web, Op::Resumable, raw.Url("/c.bin"), Local("c2.bin"));
  // A reply without an announced length is refused by DownloadResumable.
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(QFile::exists(Local("c2.bin")));
  // One request from DownloadToFile plus five attempts from DownloadResumable.
  EXPECT_EQ(raw.Requests().size(), 1 + 5);
}

TEST_F(WebPostDownloadRaw, StallEndsTheDownload) {
  ScriptedHttp raw([](TcpConnection& c, const RawRequest&, int) {
    // The reply announces 1,000,000 bytes but sends 50,000, then keeps the connection open while
    // sending nothing more.
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + Pattern(50000));
    c.ReadSome(30000);  // silent until the client leaves
  });
  ASSERT_TRUE(raw.Start());
  for (Op op : {Op::ToFile, Op::Resumable}) {
    const auto start = Clock::now();
    const Outcome r = Download(web, op, raw.Url("/s.bin"), Local("s.bin"));
    EXPECT_FALSE(r.ok) << Name(op);
    EXPECT_FALSE(QFile::exists(Local("s.bin"))) << Name(op);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20)) << Name(op);
  }
  // Both calls end within 20 s on the 1 s no-data timer, and each sends a single request.
  EXPECT_EQ(raw.Requests().size(), 2);  // a stall is not retried
}

TEST_F(WebPostDownloadRaw, StopFlagEndsARunningDownload) {
  std::atomic<bool> serverDone{false};
  // Set by the server once data is flowing, so the stop comes during the transfer and not before
  // it.
  CEvent sending(EventReset::Manual);
  ScriptedHttp raw([&](TcpConnection& c, const RawRequest&, int) {
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n");
    // Trickles on (for at most a minute), so only the stop flag can end the
    // transfer.
    const auto until = Clock::now() + std::chrono::seconds(60);
    // Sends 4096 bytes every 5 ms until the test finishes, a minute passes or a write fails. The
    // 60 s no-data limit below cannot end it.
    while (!serverDone.load() && Clock::now() < until && c.Write(Pattern(4096))) {
      sending.Set();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  ASSERT_TRUE(raw.Start());
  WebTimeouts t;
  t.noDataMs = 60000;
  t.resumableNoDataMs = 60000;
  web.SetTimeouts(t);
  for (Op op : {Op::ToFile, Op::Resumable}) {
    // Resets the event and the stop flag, so each call starts fresh.
    sending.Reset();
    web.SetStopFlag(false);
    std::thread stopper([&] {
      sending.Wait(20000);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Set 100 ms after the first data arrives.
      web.SetStopFlag(true);
    });
    const auto start = Clock::now();
    const Outcome r = Download(web, op, raw.Url("/big.bin"), Local("big.bin"));
    stopper.join();
    EXPECT_FALSE(r.ok) << Name(op);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20)) << Name(op);
    EXPECT_FALSE(QFile::exists(Local("big.bin"))) << Name(op);
    // A stopped download adds nothing to counter A.
    EXPECT_EQ(r.a, 1000u);
  }
  // Ends the server's sending loop for any connection still open.
  serverDone = true;
}

TEST_F(WebPostDownloadRaw, ReconnectsToAVanishedServerAreBounded) {
  CEvent firstSent(EventReset::Manual);
  // The first connection sends 50,000 of 1,000,000 bytes and then closes. Later connections close
  // at once.
  auto raw = std::make_unique<ScriptedHttp>([&](TcpConnection& c, const RawRequest&, int index) {
    if (index == 0) {
      c.Write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + Pattern(50000));
      firstSent.Set();
    }
    // Every connection ends early; later ones without a word.
  });
  ASSERT_TRUE(raw->Start());
  const QString url = raw->Url("/gone.bin");
  // Stops the whole server after the first reply, so the retries find nothing listening.
  std::thread killer([&] {
    firstSent.Wait(20000);
    raw->Stop();
  });
  FakePart part;
  const auto start = Clock::now();
  const Outcome r = Download(web, Op::Resumable, url, Local("gone.bin"), &part);
  killer.join();
  EXPECT_FALSE(r.ok);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  const std::vector<int> states = part.States();
  ASSERT_FALSE(states.empty());
  // The part's last state is the same one it records for a broken attempt in
  // AbortedTransferStartsTheFileAgain.
  EXPECT_EQ(states.back(), 8);
  EXPECT_FALSE(QFile::exists(Local("gone.bin")));
}

// A server that drips a byte every 50 ms never trips the no-data timer;
// the low-speed limit ends the transfer (and the part download's retries
// stay bounded).
TEST_F(WebPostDownloadRaw, DrippingServerIsEndedByTheLowSpeedLimit) {
  std::atomic<bool> serverDone{false};
  ScriptedHttp raw([&](TcpConnection& c, const RawRequest&, int) {
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
    const auto until = Clock::now() + std::chrono::seconds(90);
    while (!serverDone.load() && !c.IsStopping() && Clock::now() < until && c.Write("x")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  ASSERT_TRUE(raw.Start());
  WebTimeouts t;
  t.noDataMs = 60000;
  t.resumableNoDataMs = 60000;
  // One byte every 50 ms is about 20 B/s, far under 1024 B/s over any one-second window. Yet no
  // gap ever reaches the 60 s no-data limit.
  t.lowSpeedBytesPerSecond = 1024;
  t.lowSpeedWindowMs = 1000;
  web.SetTimeouts(t);
  for (Op op : {Op::ToFile, Op::Resumable}) {
    const auto start = Clock::now();
    const Outcome r = Download(web, op, raw.Url("/drip.bin"), Local("drip.bin"));
    EXPECT_FALSE(r.ok) << Name(op);
    EXPECT_FALSE(QFile::exists(Local("drip.bin"))) << Name(op);
    // The 45 s bound covers DownloadResumable's retries as well.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(45)) << Name(op);
    EXPECT_EQ(r.a, 1000u) << Name(op);
  }
  serverDone = true;
}

// DownloadToFile takes at most the size its caller names (16 MiB when it
// names none): a larger announced length is refused before a byte is
// written, and a reply without a length is cut where it passes the limit.
TEST_F(WebPostDownloadRaw, SizeLimitOfDownloadToFile) {
  std::atomic<bool> serverDone{false};
  ScriptedHttp raw([&](TcpConnection& c, const RawRequest& request, int) {
    const bool announced = request.RequestLine().contains("/announced");
    // Serves 17 MiB for /huge and 5000 bytes otherwise. /announced paths also send a
    // Content-Length.
    const qint64 size = request.RequestLine().contains("/huge") ? (qint64(17) << 20) : 5000;
    if (announced) {
      c.Write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\nConnection: close\r\n\r\n");
    } else {
      c.Write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    }
    const QByteArray piece = Pattern(4096);
    // Stops early when the client hangs up or the test ends, so a refused download does not keep
    // the handler busy.
    for (qint64 sent = 0; sent < size && !serverDone.load() && !c.IsStopping();) {
      const qint64 n = std::min<qint64>(piece.size(), size - sent);
      if (!c.Write(piece.left(n))) break;
      sent += n;
    }
  });
  ASSERT_TRUE(raw.Start());
  struct Case {
    const char* path;
    std::uint64_t maxBytes;  // 0: the default
    bool ok;
  };
  // 5000 bytes passes a 5000 limit and fails a 4999 limit, whether announced or streamed. 17 MiB
  // fails the 16 MiB default and passes when no limit is set.
  const Case cases[] = {
      {"/announced/small.bin", 5000, true},    {"/announced/small.bin", 4999, false},
      {"/streamed/small.bin", 5000, true},     {"/streamed/small.bin", 4999, false},
      {"/announced/huge.bin", 0, false},       {"/streamed/huge.bin", 0, false},
      {"/announced/huge.bin", UINT64_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.maxBytes));
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    const QString local = Local("capped.bin");
    // A maxBytes of 0 takes the overload without a limit argument, so the default is the one
    // tested.
    const BOOL ok = c.maxBytes == 0 ? web.DownloadToFile(a, b, raw.Url(c.path), local)
                                    : web.DownloadToFile(a, b, raw.Url(c.path), local, c.maxBytes);
    EXPECT_EQ(ok != FALSE, c.ok);
    EXPECT_EQ(QFile::exists(local), c.ok);
    if (!c.ok) {
      // A refused download leaves counter A at its starting zero.
      EXPECT_EQ(a, 0u);
    }
    QFile::remove(local);
  }
  serverDone = true;
}

TEST_F(WebPostDownloadRaw, SizesAbove4GiB) {
  // 5 GiB + 17 bytes does not fit in 32 bits.
  const std::uint64_t big = 5ull * 1024 * 1024 * 1024 + 17;
  ScriptedHttp raw([big](TcpConnection& c, const RawRequest&, int) {
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(quint64(big)) + "\r\n\r\n" +
            Pattern(4096));
  });
  ASSERT_TRUE(raw.Start());
  std::uint64_t size = 0;
  // Only the announced length counts. The body is only 4096 bytes.
  EXPECT_TRUE(web.QueryRemoteSize(raw.Url("/huge.bin"), size));
  EXPECT_EQ(size, big);
}

// ---------------------------------------------------------------------------
// Total deadlines of DownloadToFile.

TEST(WebPostDownloadDeadline, DeadlineOfEachKind) {
  // Each row gives smallFileTotalMs, largeFileBytesPerSecond, the cap, the deadline kind, and the
  // deadline in ms that is expected.
  constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;
  struct Case {
    const char* what;
    int smallMs;
    int largeRate;
    std::uint64_t cap;
    FileDeadline kind;
    std::int64_t ms;
  } cases[] = {
      {"a picture: the small deadline, whatever its cap", 120000, 1024, kSmallDownloadCap, FileDeadline::Small, 120000},
      {"a small file with a huge cap", 120000, 1024, kGiB, FileDeadline::Small, 120000},
      {"the reinstaller's cap at the minimum rate", 120000, 1024, kGiB, FileDeadline::ScaledFromCap, 1048576000},
      {"an update file scaled", 1000, 1000, 50000, FileDeadline::ScaledFromCap, 50000},
      {"a tiny update file keeps the small deadline", 120000, 1024, 4096, FileDeadline::ScaledFromCap, 120000},
      {"an unbounded cap ends within a year", 1000, 1, UINT64_MAX, FileDeadline::ScaledFromCap,
       std::int64_t(365) * 24 * 3600 * 1000},
      {"no small deadline: none", 0, 1024, 4096, FileDeadline::ScaledFromCap, 0},
      {"no rate: none for large files", 1000, 0, kGiB, FileDeadline::ScaledFromCap, 0},
  };
  // Worked values: 1 GiB at 1024 B/s is 1,048,576 s, which is 1,048,576,000 ms. 50,000 bytes at
  // 1000 B/s is 50 s. 4096 bytes at 1024 B/s is 4 s, raised to the 120 s small deadline. A limit
  // of 0 in either setting gives no deadline.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WebTimeouts t;
    t.smallFileTotalMs = c.smallMs;
    t.largeFileBytesPerSecond = c.largeRate;
    EXPECT_EQ(DownloadDeadlineMs(t, c.cap, c.kind), c.ms);
  }
}

// Without values of their own the deadlines come from the profile, else
// from the form requests' total and the low-speed rate.
TEST(WebPostDownloadDeadline, SettingsOfTheProfile) {
  // The profile is cleared of both settings first, so the fallbacks are what is tested.
  EnsureApp();
  const QString section = QStringLiteral("Settings");
  WebTimeouts t;
  t.requestTotalMs = 90000;
  t.lowSpeedBytesPerSecond = 2048;
  {
    CProfile profile;
    profile.Remove(section, QStringLiteral("SmallFileDeadlineMs"));
    profile.Remove(section, QStringLiteral("LargeFileMinRate"));
  }
  // The small deadline falls back to requestTotalMs, 90,000 ms.
  EXPECT_EQ(DownloadDeadlineMs(t, 4096, FileDeadline::Small), 90000);
  // The rate falls back to the low-speed rate: 2^30 / 2048 = 524,288 s, which is 524,288,000 ms.
  EXPECT_EQ(DownloadDeadlineMs(t, std::uint64_t(1) << 30, FileDeadline::ScaledFromCap), 524288000);
  {
    CProfile profile;
    profile.WriteInt(section, QStringLiteral("SmallFileDeadlineMs"), 5000);
    profile.WriteInt(section, QStringLiteral("LargeFileMinRate"), 1 << 20);
  }
  EXPECT_EQ(DownloadDeadlineMs(t, 4096, FileDeadline::Small), 5000);
  // 1 MiB at 1 MiB/s is 1000 ms, raised to the 5000 ms small deadline.
  EXPECT_EQ(DownloadDeadlineMs(t, std::uint64_t(1) << 20, FileDeadline::ScaledFromCap), 5000);
  // 1 GiB at 1 MiB/s is 1024 s, which is 1,024,000 ms.
  EXPECT_EQ(DownloadDeadlineMs(t, std::uint64_t(1) << 30, FileDeadline::ScaledFromCap), 1024000);
  // Removes both settings again so later tests see the fallbacks.
  CProfile profile;
  profile.Remove(section, QStringLiteral("SmallFileDeadlineMs"));
  profile.Remove(section, QStringLiteral("LargeFileMinRate"));
}

// A server that drips its file, too slowly for any deadline but never slow
// enough for the low-speed limit (switched off here), is ended by the total
// deadline: pictures by the small one, update files by the one scaled from
// their cap. The scaled deadline in turn lets a whole file through that the
// small one cuts.
TEST_F(WebPostDownloadRaw, DrippingServerIsEndedByTheTotalDeadline) {
  std::atomic<bool> serverDone{false};
  ScriptedHttp raw([&](TcpConnection& c, const RawRequest& request, int) {
    if (request.RequestLine().contains("/drip")) {
      // A byte every 20 ms of 100,000: well over half an hour.
      c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
      while (!serverDone.load() && !c.IsStopping() && c.Write("x")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      // Only the drip paths take the branch above. Every other path gets the four-piece reply
      // below.
      return;
    }
    // 4,096 bytes in four pieces, 150 ms apart: never sooner than 450 ms.
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n");
    // Stops writing if the client has already left.
    for (int i = 0; i < 4 && !c.IsStopping(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
      if (!c.Write(QByteArray(1024, 'y'))) break;
    }
  });
  ASSERT_TRUE(raw.Start());
  struct Case {
    const char* what;
    const char* path;
    std::uint64_t cap;
    FileDeadline kind;
    int smallMs;
    int largeRate;
    bool ok;
  } cases[] = {
      {"a picture past the small deadline", "/drip.png", kSmallDownloadCap, FileDeadline::Small, 1000, 1024, false},
      {"a notice list past the small deadline", "/drip.xml", std::uint64_t(1) << 20, FileDeadline::Small, 1000, 1024,
       false},
      // 100,000 bytes at 50,000 B/s: two seconds.
      {"an update file past its scaled deadline", "/drip.exe", 100000, FileDeadline::ScaledFromCap, 500, 50000,
       false},
      {"a small file slower than the small deadline", "/pieces.bin", 4096, FileDeadline::Small, 200, 64, false},
      // 4,096 bytes at 64 B/s: 64 s.
      {"an update file within its scaled deadline", "/pieces.exe", 4096, FileDeadline::ScaledFromCap, 200, 64, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WebTimeouts t;
    // The 60 s no-data limit and the disabled low-speed check leave only the total deadline to end
    // the drip.
    t.noDataMs = 60000;
    t.lowSpeedBytesPerSecond = 0;
    t.smallFileTotalMs = c.smallMs;
    t.largeFileBytesPerSecond = c.largeRate;
    web.SetTimeouts(t);
    std::uint64_t a = 1000;
    std::uint64_t b = 2000;
    const auto start = Clock::now();
    // The cap and deadline kind are passed explicitly, so each row chooses its deadline.
    const BOOL ok = web.DownloadToFile(a, b, raw.Url(c.path), Local("drip.bin"), c.cap, c.kind);
    EXPECT_EQ(ok != FALSE, c.ok);
    EXPECT_EQ(QFile::exists(Local("drip.bin")), c.ok);
    // Only the successful row adds its 4096 bytes to counter A.
    EXPECT_EQ(a, c.ok ? 1000u + 4096u : 1000u);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    // Removes the file so the next row's existence check is its own.
    QFile::remove(Local("drip.bin"));
  }
  // Lets a drip handler still writing leave its loop.
  serverDone = true;
}

}  // namespace

}  // namespace webtest
