// Extraction throughput of a large split package, beside Info-ZIP `unzip`
// on the same archive joined into one file.
//
// usage: bench_unzip [--content-mib N] [--parts N] [--multivolume] [--runs N] [--dir DIR]
//
// Builds, in a temporary folder, one file of N MiB (default 1536, part
// random, part text, so the archive is a little over 1 GiB), packs it with
// `zip`, lays the archive out as the download does (base.000, ..., base.zip:
// a byte split by default, `zip -s` volumes with --multivolume), then times
// ZipReader::ExtractAll on the volumes and `unzip` on the joined archive
// (the original for a byte split; for volumes the same content packed
// unsplit), alternately.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/zip/ZipReader.h"
#include "testing/fixtures/ZipFixtures.h"

namespace {

struct Options {
  qint64 contentMib = 1536;
  int parts = 6;
  bool multiVolume = false;
  int runs = 2;
  QString dir;
};

bool WriteContent(const QString& path, qint64 mib) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // Each MiB: 640 KiB that does not compress, 384 KiB of text.
  const QByteArray text = ZipFixtures::TextBytes(384 << 10, 1);
  std::vector<quint64> random((640 << 10) / 8);
  quint64 state = 0x9E3779B97F4A7C15ull;
  for (qint64 i = 0; i < mib; ++i) {
    for (quint64& v : random) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      v = state;
    }
    if (f.write(reinterpret_cast<const char*>(random.data()), qint64(random.size() * 8)) != qint64(random.size() * 8))
      return false;
    if (f.write(text) != text.size()) return false;
  }
  return true;
}

bool Run(const QString& program, const QStringList& args, const QString& workDir) {
  QProcess p;
  p.setWorkingDirectory(workDir);
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, args);
  if (!p.waitForStarted(30000) || !p.waitForFinished(60 * 60 * 1000)) return false;
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

qint64 FileSize(const QString& path) { return QFileInfo(path).size(); }

double MiBps(qint64 bytes, qint64 ms) { return ms > 0 ? double(bytes) / (1 << 20) / (double(ms) / 1000.0) : 0.0; }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Options o;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == QLatin1String("--content-mib") && hasValue) o.contentMib = args[++i].toLongLong();
    else if (a == QLatin1String("--parts") && hasValue) o.parts = args[++i].toInt();
    else if (a == QLatin1String("--runs") && hasValue) o.runs = args[++i].toInt();
    else if (a == QLatin1String("--dir") && hasValue) o.dir = args[++i];
    else if (a == QLatin1String("--multivolume")) o.multiVolume = true;
    else {
      std::fprintf(stderr, "usage: bench_unzip [--content-mib N] [--parts N] [--multivolume] [--runs N] [--dir DIR]\n");
      return 2;
    }
  }
  if (o.contentMib < 1 || o.parts < 2 || o.runs < 1) return 2;

  QTemporaryDir tmp(o.dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench_unzip-XXXXXX")
                                    : o.dir + QStringLiteral("/bench_unzip-XXXXXX"));
  if (!tmp.isValid()) return 1;
  const QString root = tmp.path();
  const QString src = root + QStringLiteral("/src");
  const QString volumes = root + QStringLiteral("/download");
  const QString joined = root + QStringLiteral("/joined.zip");
  QDir().mkpath(src);
  QDir().mkpath(volumes);

  std::printf("building %lld MiB of content in %s ...\n", o.contentMib, qPrintable(root));
  std::fflush(stdout);
  if (!WriteContent(src + QStringLiteral("/MAPDATA.bin"), o.contentMib)) return 1;

  const QString last = volumes + QStringLiteral("/MAP.zip");
  QStringList volumePaths;
  if (o.multiVolume) {
    const qint64 volumeMib = std::max<qint64>(1, o.contentMib / o.parts);
    volumePaths = ZipFixtures::MakeMultiVolume(src, {QStringLiteral("MAPDATA.bin")},
                                               QStringLiteral("%1m").arg(volumeMib), last);
    if (volumePaths.isEmpty()) return 1;
    // For unzip the same content packed unsplit with the same settings: the
    // deflate streams are the same, only the volumes differ. (`zip -s 0`
    // of Info-ZIP 3.0 cuts entries that span volumes of some megabytes.)
    if (!ZipFixtures::RunZip(src, {QStringLiteral("-q"), joined, QStringLiteral("MAPDATA.bin")})) return 1;
  } else {
    if (!ZipFixtures::RunZip(src, {QStringLiteral("-q"), joined, QStringLiteral("MAPDATA.bin")})) return 1;
    // The byte split is the joined archive cut; `cat` of the volumes gives it back.
    volumePaths = ZipFixtures::WriteByteSplit(ZipFixtures::ReadFile(joined), last, o.parts);
    if (volumePaths.isEmpty()) return 1;
  }
  QFile::remove(src + QStringLiteral("/MAPDATA.bin"));

  qint64 archiveBytes = 0;
  for (const QString& v : volumePaths) archiveBytes += FileSize(v);
  std::printf("package: %lld volumes, %.1f MiB (%s); joined archive %.1f MiB\n", qint64(volumePaths.size()),
              double(archiveBytes) / (1 << 20), o.multiVolume ? "multi-volume" : "byte split",
              double(FileSize(joined)) / (1 << 20));

  const QString out = root + QStringLiteral("/out");
  qint64 bestOurs = -1, bestUnzip = -1, contentBytes = 0;
  for (int run = 0; run < o.runs; ++run) {
    {
      QDir(out).removeRecursively();
      ::sync();
      QElapsedTimer t;
      t.start();
      ZipReader reader;
      std::atomic<bool> stop{false};
      std::vector<ZipExtracted> files;
      ZipResult r = reader.Open(last);
      if (r == ZipResult::Ok) r = reader.ExtractAll(out, stop, {}, &files);
      const qint64 ms = t.elapsed();
      if (r != ZipResult::Ok) {
        std::fprintf(stderr, "ZipReader failed: %s\n", qPrintable(reader.ErrorText()));
        return 1;
      }
      contentBytes = 0;
      for (const ZipExtracted& f : files) contentBytes += f.size;
      bestOurs = bestOurs < 0 ? ms : std::min(bestOurs, ms);
      std::printf("run %d  ZipReader  %7lld ms  %8.1f MiB/s archive  %8.1f MiB/s written\n", run + 1, ms,
                  MiBps(archiveBytes, ms), MiBps(contentBytes, ms));
    }
    {
      QDir(out).removeRecursively();
      ::sync();
      QElapsedTimer t;
      t.start();
      const bool ok = Run(QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-o"), joined,
                                                     QStringLiteral("-d"), out},
                          root);
      const qint64 ms = t.elapsed();
      if (!ok) {
        std::fprintf(stderr, "unzip failed\n");
        return 1;
      }
      bestUnzip = bestUnzip < 0 ? ms : std::min(bestUnzip, ms);
      std::printf("run %d  unzip      %7lld ms  %8.1f MiB/s archive  %8.1f MiB/s written\n", run + 1, ms,
                  MiBps(archiveBytes, ms), MiBps(contentBytes, ms));
    }
    std::fflush(stdout);
  }
  QDir(out).removeRecursively();
  std::printf("best: ZipReader %lld ms, unzip %lld ms, ratio %.2fx\n", bestOurs, bestUnzip,
              bestOurs > 0 ? double(bestUnzip) / double(bestOurs) : 0.0);
  return 0;
}
