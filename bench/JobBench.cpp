// One whole update job beside a baseline pipeline on the same package.
//
// usage: bench_job [--sizes MIB,MIB] [--dir DIR] [--keep] [--refserver PATH]
//
// For each package size (default 1024 and 2048 MiB) it builds one realistic
// product: four map archives of random data (stored, cut into 100 MiB parts),
// one text archive deflated into `zip -s` volumes, and four plain files. The
// reference server (kv-refserver) serves it from its own process. Then:
//  - the job: a child process of this program runs the whole update through
//    the engines (JobDriver: download with three part threads, extraction
//    with CRC checks, verified copy onto a folder-backed card, version files,
//    download report), with the program's own waits; its wall time and peak
//    RSS (wait4) are taken;
//  - the baseline: three `curl` downloads at a time, the parts joined as
//    `unzip` needs them (`cat`, or `zip -s 0` for volumes), `unzip`, `cp` onto
//    a card folder, `sync`, and a read-back checksum (`cksum`) of the copies.
// Prints both times, their ratio and the job's peak RSS per size.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/TextCodec.h"
#include "platform/VolumeTable.h"
#include "server/ProductInf.h"
#include "testing/JobDriver.h"
#include "testing/JobSetup.h"
#include "testing/PackageBuilder.h"

extern char** environ;

namespace {

constexpr qint64 kMiB = 1 << 20;
constexpr qint64 kPartBytes = 100 * kMiB;
const QString kCode = QStringLiteral("BENCH_UNIT");

QByteArray Utf8(const QString& s) { return s.toUtf8(); }

// ---------------------------------------------------------------------------
// Package

// Writes size bytes of random (or text) data, returning the CRC-32.
bool WriteData(const QString& path, qint64 size, quint64 seed, bool text, quint32* crc) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  static const char* const kWords[] = {"map ", "road ", "지도 ", "도로 ", "update ", "card ", "\n", "0123 "};
  std::vector<char> block(4 * kMiB);
  quint64 state = seed * 0x9E3779B97F4A7C15ull + 1;
  uLong c = crc32(0, nullptr, 0);
  qint64 left = size;
  while (left > 0) {
    const qint64 n = std::min<qint64>(left, qint64(block.size()));
    if (text) {
      qint64 i = 0;
      while (i < n) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const char* w = kWords[state % 8];
        for (; *w != '\0' && i < n; ++w) block[size_t(i++)] = *w;
      }
    } else {
      for (qint64 i = 0; i + 8 <= n; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(&block[size_t(i)], &state, 8);
      }
    }
    c = crc32(c, reinterpret_cast<const Bytef*>(block.data()), uInt(n));
    if (f.write(block.data(), n) != n) return false;
    left -= n;
  }
  *crc = quint32(c);
  return true;
}

bool Run(const QString& program, const QStringList& args, const QString& workDir = {}) {
  QProcess p;
  if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.setStandardOutputFile(QProcess::nullDevice());
  p.start(program, args);
  if (!p.waitForStarted(30000) || !p.waitForFinished(4 * 60 * 60 * 1000)) return false;
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool Shell(const QString& command, const QString& workDir = {}) {
  return Run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}, workDir);
}

struct Piece {
  PackageBuilder::BuiltPackage built;
  bool volumes = false;  // zip -s volumes (else a byte split or a plain file)
};

// Builds one file of the package into served (the host's folder of the
// product), as plain file, stored archive cut into parts, or deflated archive
// in zip -s volumes.
bool BuildPiece(const QString& work, const QString& served, const QString& name, const QString& dest, qint64 size,
                quint64 seed, int kind, Piece* out) {
  enum { kPlain, kSplit, kVolumes };
  PackageBuilder::BuiltPackage& b = out->built;
  b.fileName = name;
  b.destPath = dest;
  b.fileSize = size;
  b.version = 20240601;
  const bool text = kind == kVolumes;
  if (kind == kPlain) {
    if (!WriteData(served + u'/' + name, size, seed, false, &b.crc)) return false;
    b.partNames = {name};
    b.partPaths = {served + u'/' + name};
    return true;
  }
  const QString src = work + QStringLiteral("/src");
  QDir(src).removeRecursively();
  if (!WriteData(src + u'/' + name, size, seed, text, &b.crc)) return false;
  const QString base = QFileInfo(name).completeBaseName();
  b.zipName = base + QStringLiteral(".zip");
  if (kind == kSplit) {
    if (!Run(QStringLiteral("zip"), {"-q", "-X", "-0", b.zipName, name}, src)) return false;
    const QString zipPath = src + u'/' + b.zipName;
    b.zipSize = QFileInfo(zipPath).size();
    b.numSpan = int((b.zipSize + kPartBytes - 1) / kPartBytes);
    QFile in(zipPath);
    if (!in.open(QIODevice::ReadOnly)) return false;
    for (int i = 1; i <= b.numSpan; ++i) {
      const QString part = PackageBuilder::PartName(b.zipName, i, b.numSpan);
      QFile o(served + u'/' + part);
      if (!o.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
      qint64 left = std::min(kPartBytes, b.zipSize - qint64(i - 1) * kPartBytes);
      while (left > 0) {
        const QByteArray chunk = in.read(std::min<qint64>(left, 8 * kMiB));
        if (chunk.isEmpty() || o.write(chunk) != chunk.size()) return false;
        left -= chunk.size();
      }
      b.partNames << part;
      b.partPaths << o.fileName();
    }
  } else {
    if (!Run(QStringLiteral("zip"), {"-q", "-X", "-6", "-s", "16m", b.zipName, name}, src)) return false;
    // base.z01, base.z02, ... in order, then base.zip.
    QStringList volumes = QDir(src).entryList({base + QStringLiteral(".z[0-9][0-9]")}, QDir::Files, QDir::Name);
    volumes << b.zipName;
    b.numSpan = int(volumes.size());
    for (int i = 1; i <= b.numSpan; ++i) {
      const QString part = PackageBuilder::PartName(b.zipName, i, b.numSpan);
      b.zipSize += QFileInfo(src + u'/' + volumes.at(i - 1)).size();
      if (!QFile::rename(src + u'/' + volumes.at(i - 1), served + u'/' + part)) return false;
      b.partNames << part;
      b.partPaths << served + u'/' + part;
    }
    out->volumes = true;
  }
  QDir(src).removeRecursively();
  return true;
}

// The package of about sizeMiB MiB: four stored map archives in 100 MiB
// parts, a deflated text archive in volumes, four plain files.
bool BuildPackage(const QString& work, const QString& served, qint64 sizeMiB, QList<Piece>* pieces) {
  const qint64 plain = 16 * kMiB;
  const qint64 textBytes = 128 * kMiB;
  const qint64 map = (sizeMiB * kMiB - 4 * plain - textBytes) / 4;
  if (map <= 0) return false;
  QDir().mkpath(served);
  struct Spec {
    const char* name;
    const char* dest;
    qint64 size;
    int kind;
  };
  const Spec specs[] = {
      {"Map1.dat", "Navi\\Map", map, 1},     {"Map2.dat", "Navi\\Map", map, 1},
      {"Map3.dat", "Navi\\Map", map, 1},     {"Map4.dat", "Navi\\Map", map, 1},
      {"Poi.db", "Navi\\Poi", textBytes, 2}, {"Voice.pak", "Navi\\Sound", plain, 0},
      {"Sound.pak", "Navi\\Sound", plain, 0}, {"Font.pak", "Navi", plain, 0},
      {"App.bin", "Navi", plain, 0},
  };
  quint64 seed = 1;
  for (const Spec& s : specs) {
    Piece piece;
    std::printf("    %s (%lld MiB)\n", s.name, static_cast<long long>(s.size / kMiB));
    std::fflush(stdout);
    if (!BuildPiece(work, served, QString::fromLatin1(s.name), QString::fromLatin1(s.dest), s.size, seed++, s.kind,
                    &piece)) {
      std::fprintf(stderr, "bench_job: %s could not be built\n", s.name);
      return false;
    }
    pieces->append(piece);
  }
  return true;
}

bool WriteDescription(const QString& infPath, const QString& rootUrl, const QList<Piece>& pieces) {
  QStringList sections;
  for (const Piece& p : pieces) sections << PackageBuilder::InfSection(p.built, int(sections.size()) + 1, kCode);
  const QString text = PackageBuilder::InfText(
      {{QStringLiteral("PACKAGE_TYPE"), QStringLiteral("rolo_v5")}, {QStringLiteral("ROOT_URL"), rootUrl}}, sections);
  QDir().mkpath(QFileInfo(infPath).absolutePath());
  QFile f(infPath);
  const QByteArray bytes = TextCodec::ToCp949(text);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// ---------------------------------------------------------------------------
// The reference server in its own process

struct Server {
  QProcess process;
  int httpPort = 0;
  QString hostSetting;
  QString caFile;

  bool Start(const QString& program, const QString& root) {
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, {QStringLiteral("--root"), root, QStringLiteral("--no-catalog")});
    if (!process.waitForStarted(30000)) return false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
      if (!process.canReadLine() && !process.waitForReadyRead(1000)) continue;
      while (process.canReadLine()) {
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        const QString value = line.section(u':', 1).trimmed();
        if (line.startsWith(QStringLiteral("HTTP:"))) httpPort = line.section(u':', -1).remove(u'/').toInt();
        if (line.startsWith(QStringLiteral("Host setting:"))) hostSetting = value;
        if (line.startsWith(QStringLiteral("CA file:"))) caFile = value;
        if (line.startsWith(QStringLiteral("Press Ctrl+C"))) return httpPort > 0 && !hostSetting.isEmpty();
      }
    }
    return false;
  }
  ~Server() {
    if (process.state() != QProcess::NotRunning) {
      process.terminate();
      if (!process.waitForFinished(10000)) process.kill();
    }
  }
};

// ---------------------------------------------------------------------------
// The job, in a child process of this program

// bench_job --job WORK HOSTSETTING CAFILE INFFOLDER
int RunJob(const QStringList& args) {
  const QString work = args.value(2);
  const QString host = args.value(3);
  const QString ca = args.value(4);
  const QString infFolder = args.value(5);
  JobDriverConfig config = testing_support::RefServerJobConfig(host, ca);
  const ServerSettings& servers = config.servers;

  ProductInfo info;
  if (!FetchFileInfoInf(&info, infFolder, kCode + QStringLiteral(".inf"), servers)) {
    std::fprintf(stderr, "bench_job: the description cannot be read: %s\n", Utf8(info.m_strError).constData());
    return 1;
  }
  ProductRecord product;
  product.m_strProductCode = kCode;
  product.m_strModel = QStringLiteral("Bench");
  product.m_nType = kProductTypeUnit;
  product.m_nGrade = 1;
  product.m_bUpdateAllowed = 1;
  product.m_nUpdateMode = kUpdateFull;
  for (PackageFile file : info.m_listFile) {
    file.m_bAlways = 1;
    file.m_bFullSet = 1;
    product.m_nFullSize += std::uint64_t(file.m_nFileSize.load());
    product.m_listFile.push_back(file);
  }

  const QString card = work + QStringLiteral("/card");
  QDir().mkpath(card);
  VolumeTable volumes(testing_support::FolderDriveSources(
      work, QStringLiteral("E=") + card + QStringLiteral(":removable:total=64G:free=60G"), work + QStringLiteral("/data/")));

  config.dataPath = work + QStringLiteral("/data/");
  config.volumes = &volumes;
  JobDriver driver(config);
  driver.AddProduct(product);
  if (!driver.SelectDrive(u'E')) return 1;
  QElapsedTimer t;
  t.start();
  const JobOutcome outcome = driver.Run(4 * 60 * 60 * 1000);
  const qint64 ms = t.elapsed();
  if (outcome.result != JobResult::kCompleted) {
    std::fprintf(stderr, "bench_job: the job %s (%d/%d) %s\n", JobResultName(outcome.result), outcome.errorCode,
                 outcome.errorDetail, Utf8(outcome.errorText).constData());
    return 1;
  }
  for (const JobFileOutcome& f : outcome.files) {
    if (f.state != kStateDone || !QFileInfo(f.cardPath).isFile()) {
      std::fprintf(stderr, "bench_job: %s is not on the card\n", Utf8(f.name).constData());
      return 1;
    }
  }
  std::printf("JOB_MS %lld\n", static_cast<long long>(ms));
  std::fflush(stdout);
  return 0;
}

struct ChildResult {
  bool ok = false;
  qint64 ms = 0;
  long maxRssKb = 0;
};

// Runs this program with args as a child; its peak RSS comes from wait4.
ChildResult RunChild(const QStringList& args) {
  ChildResult r;
  int out[2];
  if (pipe(out) != 0) return r;
  std::vector<QByteArray> storage;
  storage.push_back(QCoreApplication::applicationFilePath().toLocal8Bit());
  for (const QString& a : args) storage.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return r;
  }
  QByteArray text;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, n);
  close(out[0]);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return r;
  r.maxRssKb = usage.ru_maxrss;
  const qsizetype at = text.indexOf("JOB_MS ");
  if (at >= 0) r.ms = text.mid(at + 7).trimmed().split('\n').value(0).toLongLong();
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && at >= 0;
  return r;
}

// ---------------------------------------------------------------------------
// The baseline pipeline

struct Baseline {
  bool ok = false;
  qint64 downloadMs = 0, joinMs = 0, unzipMs = 0, copyMs = 0;
  qint64 Total() const { return downloadMs + joinMs + unzipMs + copyMs; }
};

bool Curl3(const QStringList& urls, const QStringList& paths) {
  std::vector<std::unique_ptr<QProcess>> running;
  qsizetype next = 0;
  bool ok = true;
  while (next < urls.size() || !running.empty()) {
    while (running.size() < 3 && next < urls.size()) {
      auto p = std::make_unique<QProcess>();
      p->setProcessChannelMode(QProcess::ForwardedChannels);
      p->start(QStringLiteral("curl"), {"-sS", "-f", "-o", paths.at(next), urls.at(next)});
      if (!p->waitForStarted(30000)) return false;
      running.push_back(std::move(p));
      ++next;
    }
    for (auto it = running.begin(); it != running.end();) {
      if ((*it)->state() == QProcess::NotRunning || (*it)->waitForFinished(5)) {
        ok = ok && (*it)->exitStatus() == QProcess::NormalExit && (*it)->exitCode() == 0;
        it = running.erase(it);
      } else {
        ++it;
      }
    }
  }
  return ok;
}

Baseline RunBaseline(const QString& work, int port, const QList<Piece>& pieces) {
  Baseline b;
  const QString down = work + QStringLiteral("/download");
  const QString ext = work + QStringLiteral("/extracted");
  const QString card = work + QStringLiteral("/card");
  for (const QString& d : {down, ext, card}) QDir().mkpath(d);
  QStringList urls, paths;
  for (const Piece& p : pieces) {
    for (const QString& part : p.built.partNames) {
      urls << QStringLiteral("http://127.0.0.1:%1/Package/%2/%3").arg(port).arg(kCode, part);
      paths << down + u'/' + part;
    }
  }
  QElapsedTimer t;
  t.start();
  if (!Curl3(urls, paths)) return b;
  b.downloadMs = t.restart();

  // Join what unzip needs; plain files go straight into the tree.
  QStringList joined;
  for (const Piece& p : pieces) {
    const PackageBuilder::BuiltPackage& f = p.built;
    const QString destDir = ext + u'/' + QString(f.destPath).replace(u'\\', u'/');
    QDir().mkpath(destDir);
    if (f.zipName.isEmpty()) {
      if (!QFile::rename(down + u'/' + f.fileName, destDir + u'/' + f.fileName)) return b;
      continue;
    }
    const QString base = QFileInfo(f.zipName).completeBaseName();
    const QString out = down + u'/' + base + QStringLiteral(".joined.zip");
    if (p.volumes) {
      // zip -s volumes back under their own names, then one archive.
      for (int i = 0; i < f.numSpan; ++i) {
        const QString own = i + 1 == f.numSpan ? f.zipName : base + QString::asprintf(".z%02d", i + 1);
        if (!QFile::rename(down + u'/' + f.partNames.at(i), down + u'/' + own)) return b;
      }
      if (!Run(QStringLiteral("zip"), {"-q", "-s", "0", f.zipName, "--out", out}, down)) return b;
    } else {
      QStringList quoted;
      for (const QString& part : f.partNames) quoted << u'\'' + part + u'\'';
      if (!Shell(QStringLiteral("cat %1 > '%2'").arg(quoted.join(u' '), out), down)) return b;
    }
    joined << out + u'|' + destDir;
  }
  b.joinMs = t.restart();
  for (const QString& j : joined) {
    if (!Run(QStringLiteral("unzip"), {"-q", "-o", j.section(u'|', 0, 0), "-d", j.section(u'|', 1)})) return b;
  }
  b.unzipMs = t.restart();
  if (!Shell(QStringLiteral("cp -r '%1'/. '%2'/ && sync && find '%2' -type f -exec cksum {} + >/dev/null").arg(ext, card)))
    return b;
  b.copyMs = t.restart();
  b.ok = true;
  return b;
}

double Seconds(qint64 ms) { return double(ms) / 1000.0; }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.value(1) == QStringLiteral("--job")) return RunJob(args);

  QList<qint64> sizes{1024, 2048};
  QString dir;
  bool keep = false;
  QString refserver = QStringLiteral(KV_REFSERVER_PATH);
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == QStringLiteral("--sizes") && i + 1 < args.size()) {
      sizes.clear();
      for (const QString& s : args[++i].split(u',', Qt::SkipEmptyParts)) sizes << s.toLongLong();
    } else if (args[i] == QStringLiteral("--dir") && i + 1 < args.size()) {
      dir = args[++i];
    } else if (args[i] == QStringLiteral("--keep")) {
      keep = true;
    } else if (args[i] == QStringLiteral("--refserver") && i + 1 < args.size()) {
      refserver = args[++i];
    } else {
      std::fprintf(stderr, "usage: bench_job [--sizes MIB,MIB] [--dir DIR] [--keep] [--refserver PATH]\n");
      return 2;
    }
  }
  std::unique_ptr<QTemporaryDir> temp;
  if (dir.isEmpty()) {
    temp = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/bench_job-XXXXXX"));
    if (!temp->isValid()) return 1;
    temp->setAutoRemove(!keep);
    dir = temp->path();
  }

  struct Row {
    qint64 mib;
    qint64 bytes;
    ChildResult job;
    Baseline base;
  };
  QList<Row> rows;
  for (const qint64 mib : sizes) {
    const QString root = dir + QStringLiteral("/%1").arg(mib);
    const QString served = root + QStringLiteral("/served");
    std::printf("Package of %lld MiB: building...\n", static_cast<long long>(mib));
    std::fflush(stdout);
    QList<Piece> pieces;
    if (!BuildPackage(root, served + QStringLiteral("/Package/") + kCode, mib, &pieces)) {
      std::fprintf(stderr, "bench_job: building the package failed\n");
      return 1;
    }
    qint64 bytes = 0;
    for (const Piece& p : pieces) bytes += p.built.fileSize;

    Server server;
    if (!server.Start(refserver, served)) {
      std::fprintf(stderr, "bench_job: kv-refserver did not start (%s)\n", Utf8(refserver).constData());
      return 1;
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.httpPort);
    if (!WriteDescription(served + QStringLiteral("/Inf/") + kCode + QStringLiteral(".inf"),
                          base + QStringLiteral("/Package"), pieces)) {
      return 1;
    }

    Row row{mib, bytes, {}, {}};
    std::printf("  engine job...\n");
    std::fflush(stdout);
    row.job = RunChild({QStringLiteral("--job"), root + QStringLiteral("/job"), server.hostSetting, server.caFile,
                        base + QStringLiteral("/Inf")});
    if (!row.job.ok) {
      std::fprintf(stderr, "bench_job: the job failed\n");
      return 1;
    }
    QDir(root + QStringLiteral("/job")).removeRecursively();
    std::printf("  baseline (curl x3, join, unzip, cp + sync + cksum)...\n");
    std::fflush(stdout);
    row.base = RunBaseline(root + QStringLiteral("/baseline"), server.httpPort, pieces);
    if (!row.base.ok) {
      std::fprintf(stderr, "bench_job: the baseline failed\n");
      return 1;
    }
    if (!keep) QDir(root).removeRecursively();
    rows << row;
    std::printf("  job %.1f s (peak RSS %ld MiB); baseline %.1f s (download %.1f, join %.1f, unzip %.1f, "
                "copy+sync+cksum %.1f)\n",
                Seconds(row.job.ms), row.job.maxRssKb / 1024, Seconds(row.base.Total()), Seconds(row.base.downloadMs),
                Seconds(row.base.joinMs), Seconds(row.base.unzipMs), Seconds(row.base.copyMs));
    std::fflush(stdout);
  }

  std::printf("\n| package | installed | job | baseline | job / baseline | job peak RSS |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    std::printf("| %lld MiB | %.2f GiB | %.1f s | %.1f s | %.2f | %ld MiB |\n", static_cast<long long>(r.mib),
                double(r.bytes) / double(1 << 30), Seconds(r.job.ms), Seconds(r.base.Total()),
                r.base.Total() > 0 ? double(r.job.ms) / double(r.base.Total()) : 0.0, r.job.maxRssKb / 1024);
  }
  return 0;
}
