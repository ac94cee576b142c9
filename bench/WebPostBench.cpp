// Download throughput of three parallel DownloadResumable transfers over
// loopback, beside `curl` fetching the same files in the same run.
//
// usage: bench_webpost [--total-mib N] [--runs N] [--dir DIR] [--tls] [--no-window]
//
// Writes three files of N/3 MiB (default 1152 MiB in all) into a temporary
// folder, serves them from the reference server, then alternately times
// three CWebPOST::DownloadResumable calls on three threads sharing one
// client (as the download engine's part slots do, with progress messages
// posted to a window that the main thread serves, unless --no-window) and
// three `curl`
// processes. Every downloaded file is compared by size and deleted after
// each run.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/WebPost.h"
#include "platform/MessageWindow.h"
#include "testing/RefServer.h"

namespace {

struct Options {
  qint64 totalMib = 1152;
  int runs = 2;
  QString dir;
  bool tls = false;
  bool window = true;
};

constexpr UINT kDoneMessage = WM_USER + 1;

class CountingWindow : public CMessageWindow {
 public:
  LRESULT WindowProc(UINT msg, WPARAM, LPARAM) override {
    if (msg != kDoneMessage) ++messages;
    return 0;
  }
  qint64 messages = 0;
};

bool WriteFile(const QString& path, qint64 bytes, quint64 seed) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  std::vector<quint64> block((1 << 20) / 8);
  quint64 state = seed | 1;
  for (qint64 done = 0; done < bytes; done += 1 << 20) {
    for (quint64& v : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      v = state;
    }
    const qint64 n = std::min<qint64>(bytes - done, 1 << 20);
    if (f.write(reinterpret_cast<const char*>(block.data()), n) != n) return false;
  }
  return true;
}

bool SizesMatch(const QStringList& got, const std::vector<qint64>& sizes) {
  for (int i = 0; i < got.size(); ++i) {
    if (QFileInfo(got[i]).size() != sizes[size_t(i)]) return false;
  }
  return true;
}

void RemoveAll(const QStringList& paths) {
  for (const QString& p : paths) QFile::remove(p);
}

// Seconds for three DownloadResumable calls, or < 0 on failure.
double RunClient(const QStringList& urls, const QStringList& out, const QString& caFile,
                 bool withWindow, qint64* messages) {
  CWebPOST web;
  web.SetExtraCaFile(caFile);
  CountingWindow window;
  web.Status().window = withWindow ? &window : nullptr;
  web.Status().total = 0;
  std::atomic<std::uint64_t> all{0};
  std::uint64_t slot[3] = {0, 0, 0};
  std::atomic<int> running{3};
  std::atomic<bool> failed{false};
  QElapsedTimer timer;
  timer.start();
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      if (!web.DownloadResumable(all, slot[i], urls[i], out[i], nullptr)) failed = true;
      --running;
      PostMessageA(&window, kDoneMessage, 0, 0);  // wakes the main thread
    });
  }
  // The main thread serves the window as a user-interface thread would:
  // asleep until a message arrives.
  while (running.load() > 0) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  for (std::thread& t : threads) t.join();
  const double seconds = timer.nsecsElapsed() / 1e9;
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  *messages = window.messages;
  return failed ? -1.0 : seconds;
}

// Seconds for three parallel curl processes, or < 0 on failure.
double RunCurl(const QStringList& urls, const QStringList& out, const QString& caFile) {
  QElapsedTimer timer;
  timer.start();
  std::vector<std::unique_ptr<QProcess>> procs;
  for (int i = 0; i < 3; ++i) {
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QStringLiteral("curl"),
             {QStringLiteral("-sSf"), QStringLiteral("--cacert"), caFile, QStringLiteral("-o"),
              out[i], urls[i]});
    procs.push_back(std::move(p));
  }
  bool ok = true;
  for (auto& p : procs) {
    ok = p->waitForFinished(-1) && p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0 && ok;
  }
  const double seconds = timer.nsecsElapsed() / 1e9;
  return ok ? seconds : -1.0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Options opt;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == u"--total-mib" && i + 1 < args.size()) {
      opt.totalMib = args[++i].toLongLong();
    } else if (args[i] == u"--runs" && i + 1 < args.size()) {
      opt.runs = args[++i].toInt();
    } else if (args[i] == u"--dir" && i + 1 < args.size()) {
      opt.dir = args[++i];
    } else if (args[i] == u"--tls") {
      opt.tls = true;
    } else if (args[i] == u"--no-window") {
      opt.window = false;
    } else {
      std::fprintf(stderr, "usage: bench_webpost [--total-mib N] [--runs N] [--dir DIR] [--tls] [--no-window]\n");
      return 2;
    }
  }
  if (opt.totalMib < 3 || opt.runs < 1) return 2;

  QTemporaryDir tmp(opt.dir.isEmpty() ? QDir::tempPath() + "/bench_webpost-XXXXXX"
                                      : opt.dir + "/bench_webpost-XXXXXX");
  if (!tmp.isValid()) {
    std::fprintf(stderr, "cannot create a temporary folder\n");
    return 1;
  }
  QDir().mkpath(tmp.filePath("www"));
  std::vector<qint64> sizes;
  const qint64 each = (opt.totalMib << 20) / 3;
  std::printf("writing 3 files of %.1f MiB ...\n", each / 1048576.0);
  std::fflush(stdout);
  for (int i = 0; i < 3; ++i) {
    // Sizes a little apart, none a multiple of the piece size.
    sizes.push_back(each + i * 4099 + 1);
    if (!WriteFile(tmp.filePath(QStringLiteral("www/part%1.bin").arg(i)), sizes.back(), 77 + i)) {
      std::fprintf(stderr, "cannot write the test files\n");
      return 1;
    }
  }
  const double totalMiB = (sizes[0] + sizes[1] + sizes[2]) / 1048576.0;

  RefServer server;
  if (!server.Start()) {
    std::fprintf(stderr, "reference server: %s\n", qPrintable(server.ErrorText()));
    return 1;
  }
  server.ServeFolder(QStringLiteral("/pkg/"), tmp.filePath("www"));
  QStringList urls, outClient, outCurl;
  for (int i = 0; i < 3; ++i) {
    urls << QStringLiteral("%1://127.0.0.1:%2/pkg/part%3.bin")
                .arg(opt.tls ? "https" : "http")
                .arg(opt.tls ? server.HttpsPort() : server.HttpPort())
                .arg(i);
    outClient << tmp.filePath(QStringLiteral("client%1.bin").arg(i));
    outCurl << tmp.filePath(QStringLiteral("curl%1.bin").arg(i));
  }

  std::printf("%s, 3 transfers in parallel, %.1f MiB in all\n", opt.tls ? "https" : "http", totalMiB);
  double bestClient = 0, bestCurl = 0;
  for (int run = 0; run < opt.runs; ++run) {
    // Alternate the order so neither side always runs on a warmer cache.
    for (int side = 0; side < 2; ++side) {
      const bool clientTurn = (run + side) % 2 == 0;
      if (clientTurn) {
        qint64 messages = 0;
        const double s = RunClient(urls, outClient, server.CaFile(), opt.window, &messages);
        const bool ok = s > 0 && SizesMatch(outClient, sizes);
        RemoveAll(outClient);
        if (!ok) {
          std::fprintf(stderr, "DownloadResumable failed\n");
          return 1;
        }
        std::printf("run %d  CWebPOST::DownloadResumable x3  %7.3f s  %8.1f MiB/s  (%lld progress messages)\n",
                    run + 1, s, totalMiB / s, static_cast<long long>(messages));
        bestClient = std::max(bestClient, totalMiB / s);
      } else {
        const double s = RunCurl(urls, outCurl, server.CaFile());
        const bool ok = s > 0 && SizesMatch(outCurl, sizes);
        RemoveAll(outCurl);
        if (!ok) {
          std::fprintf(stderr, "curl failed\n");
          return 1;
        }
        std::printf("run %d  curl x3                         %7.3f s  %8.1f MiB/s\n", run + 1, s,
                    totalMiB / s);
        bestCurl = std::max(bestCurl, totalMiB / s);
      }
      std::fflush(stdout);
    }
  }
  std::printf("best: CWebPOST %.1f MiB/s, curl %.1f MiB/s (%.0f%% of curl)\n", bestClient, bestCurl,
              bestCurl > 0 ? 100.0 * bestClient / bestCurl : 0.0);
  return 0;
}
