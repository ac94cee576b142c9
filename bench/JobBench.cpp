// One whole update job beside baseline pipelines of common tools on the same
// package, as medians of alternating runs.
//
// usage: bench_job [--sizes MIB,...] [--runs N] [--net-mib R --card-mib R]
//                  [--small-files N] [--dir DIR] [--keep] [--refserver PATH]
//
// For each package size (default 128, 512, 1024, 2048 and 4096 MiB) it
// builds one realistic product: four map archives of random data (the
// rest; stored, cut into 100 MiB parts), a text archive (1/8, at most
// 128 MiB; deflated into `zip -s` volumes of 16 MiB) and four plain files
// (1/32 each). The
// reference server (kv-refserver) serves it from its own process. The
// package is synced to disk before the first run, and every run begins
// after a `sync` that is not timed. Then, --runs times (default 5), in turn:
//  - the job: a child process of this program runs the whole update through
//    the engines (JobDriver: three part downloads, extraction with CRC
//    checks, preparation, a verified copy onto a folder-backed card: each
//    file flushed to the medium, its page cache dropped and read back),
//    with the program's own waits; its wall time, peak RSS (wait4) and the
//    time each stage was at work (polled every 5 ms) are taken;
//  - the baseline with bsdtar: three `curl` downloads at a time, each
//    archive streamed from its parts (`cat parts | bsdtar -xf -`), the parts
//    deleted, `cp` onto a card folder, each copy flushed (`sync FILE`, an
//    fsync) and read back with its page cache dropped (`dd iflag=nocache
//    count=0`, then `cksum`);
//  - the baseline with unzip: the same, but the parts joined first (`cat`,
//    or `zip -s 0` for volumes) and `unzip` on the joined archive.
// With --small-files N the package is N plain files of 8 KiB instead (the
// sizes are not used), and the job looks its card up in the program's own
// volume table (the system's mount table and sysfs, the card a folder-backed
// drive in it), so that what the card check costs per file shows.
// Throttled mode (--net-mib, --card-mib): the server sends at most R MiB/s
// in all and the job's card takes at most R MiB/s (a rate limit after each
// written block); there the job is compared with its slowest stage and with
// the floor the two rates set, and no baseline runs.
// Prints one line per run and a Markdown table of medians (min-max) per
// size with the 1-minute load average seen at the start of the runs.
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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/TextCodec.h"
#include "platform/VolumeTable.h"
#include "server/ProductInf.h"
#include "testing/CardRate.h"
#include "testing/JobDriver.h"
#include "testing/JobSetup.h"
#include "testing/PackageBuilder.h"

extern char** environ;

namespace {

constexpr qint64 kMiB = 1 << 20;
constexpr qint64 kPartBytes = 100 * kMiB;
const QString kCode = QStringLiteral("BENCH_UNIT");

QByteArray Utf8(const QString& s) { return s.toUtf8(); }

// Time each stage of the job was at work, in ms.
struct Stages {
  qint64 download = 0;     // a file downloading (state 2 or 8)
  qint64 extraction = 0;   // a file extracting (state 4)
  qint64 preparation = 0;  // from the start until the copy began (backup, delete, restore)
  qint64 copy = 0;         // a file copying and being read back (state 6)
  qint64 Slowest() const { return std::max({download, extraction, preparation, copy}); }
};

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
// parts (the rest), a deflated text archive in volumes (1/8, at most
// 128 MiB), four plain files (1/32 each).
bool BuildPackage(const QString& work, const QString& served, qint64 sizeMiB, QList<Piece>* pieces) {
  const qint64 total = sizeMiB * kMiB;
  const qint64 plain = total / 32;
  // At most 128 MiB of text: Info-ZIP unzip refuses larger archives joined
  // from `zip -s` volumes ("overlapped components").
  const qint64 textBytes = std::min(total / 8, 128 * kMiB);
  const qint64 map = (total - 4 * plain - textBytes) / 4;
  if (map <= 0 || plain <= 0) return false;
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

// The package of many small files: count plain files of 8 KiB.
bool BuildSmallPackage(const QString& work, const QString& served, int count, QList<Piece>* pieces) {
  QDir().mkpath(served);
  for (int i = 0; i < count; ++i) {
    Piece piece;
    if (!BuildPiece(work, served, QStringLiteral("Small%1.dat").arg(i, 5, 10, QLatin1Char('0')),
                    QStringLiteral("Navi\\Small"), 8192, quint64(i) + 1, 0, &piece)) {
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

  // rateMib > 0: every body, all connections together, at that rate.
  bool Start(const QString& program, const QString& root, double rateMib) {
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    QStringList args{QStringLiteral("--root"), root, QStringLiteral("--no-catalog")};
    if (rateMib > 0) args << QStringLiteral("--rate-mib") << QString::number(rateMib);
    process.start(program, args);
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

// Polls the product's file states every 5 ms and adds up how long each
// stage had work under way.
class StageWatch {
 public:
  explicit StageWatch(ProductRecord* product) : m_product(product) {
    m_thread = std::thread([this] { Loop(); });
  }
  ~StageWatch() { Finish(); }
  Stages Finish() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    return m_stages;
  }

 private:
  void Loop() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    bool prepared = false;
    while (!m_stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const Clock::time_point now = Clock::now();
      const qint64 dt = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
      last = now;
      bool downloading = false, extracting = false, copying = false;
      {
        const auto lock = m_product->Lock();
        for (const PackageFile& f : m_product->m_listFile) {
          const std::int32_t s = f.State();
          downloading = downloading || s == kStateDownloading || s == kStateReconnecting;
          extracting = extracting || s == kStateExtracting;
          copying = copying || s == kStateCopying;
        }
      }
      if (downloading) m_stages.download += dt;
      if (extracting) m_stages.extraction += dt;
      if (copying) m_stages.copy += dt;
      if (!prepared && m_product->m_bCopyStarted == 1) {
        prepared = true;
        m_stages.preparation = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
      }
    }
  }

  ProductRecord* m_product;
  std::atomic<bool> m_stop{false};
  Stages m_stages;
  std::thread m_thread;
};

// bench_job --job WORK HOSTSETTING CAFILE INFFOLDER CARDMIB
int RunJob(const QStringList& args) {
  const QString work = args.value(2);
  const QString host = args.value(3);
  const QString ca = args.value(4);
  const QString infFolder = args.value(5);
  const double cardMib = args.value(6).toDouble();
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
  const QString cardDrive = QStringLiteral("E=") + card + QStringLiteral(":removable:total=64G:free=60G");
  VolumeTable::Sources sources = testing_support::FolderDriveSources(work, cardDrive, work + QStringLiteral("/data/"));
  if (args.value(7) == QStringLiteral("system")) {
    // The program's own table: the system's mounts beside the card.
    VolumeTable::Sources system;
    system.dataFolder = sources.dataFolder;
    system.folderDrives = sources.folderDrives;
    sources = system;
  }
  VolumeTable volumes(sources);

  config.dataPath = work + QStringLiteral("/data/");
  config.volumes = &volumes;
  JobDriver driver(config);
  ProductRecord* live = driver.AddProduct(product);
  if (live == nullptr || !driver.SelectDrive(u'E')) return 1;
  std::unique_ptr<CardRate> rate;
  if (cardMib > 0) {
    rate = std::make_unique<CardRate>(cardMib);
    CopyTestHooks hooks;
    hooks.afterBlock = [r = rate.get()](std::int64_t done, std::int64_t total) { r->AfterBlock(done, total); };
    driver.Job().Copier().SetTestHooks(hooks);
  }
  QElapsedTimer t;
  t.start();
  StageWatch watch(live);
  const JobOutcome outcome = driver.Run(4 * 60 * 60 * 1000);
  const qint64 ms = t.elapsed();
  const Stages stages = watch.Finish();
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
  std::printf("STAGES %lld %lld %lld %lld\n", static_cast<long long>(stages.download),
              static_cast<long long>(stages.extraction), static_cast<long long>(stages.preparation),
              static_cast<long long>(stages.copy));
  std::fflush(stdout);
  return 0;
}

struct ChildResult {
  bool ok = false;
  qint64 ms = 0;
  long maxRssKb = 0;
  Stages stages;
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
  const qsizetype st = text.indexOf("STAGES ");
  if (st >= 0) {
    const QList<QByteArray> v = text.mid(st + 7).split('\n').value(0).trimmed().split(' ');
    r.stages.download = v.value(0).toLongLong();
    r.stages.extraction = v.value(1).toLongLong();
    r.stages.preparation = v.value(2).toLongLong();
    r.stages.copy = v.value(3).toLongLong();
  }
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && at >= 0;
  return r;
}

// ---------------------------------------------------------------------------
// The baseline pipelines

enum class Extractor { kBsdtar, kUnzip };

struct Baseline {
  bool ok = false;
  qint64 downloadMs = 0, extractMs = 0, copyMs = 0;
  qint64 Total() const { return downloadMs + extractMs + copyMs; }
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

QString Quoted(const QString& s) { return u'\'' + s + u'\''; }

Baseline Failed(const char* step, const QString& what) {
  std::fprintf(stderr, "\nbench_job: baseline step failed: %s %s\n", step, Utf8(what).constData());
  return {};
}

Baseline RunBaseline(const QString& work, int port, const QList<Piece>& pieces, Extractor extractor) {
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
  if (!Curl3(urls, paths)) return Failed("curl", QString());
  b.downloadMs = t.restart();

  // Each archive extracted where its file belongs, its parts deleted after
  // it; plain files go straight into the tree.
  for (const Piece& p : pieces) {
    const PackageBuilder::BuiltPackage& f = p.built;
    const QString destDir = ext + u'/' + QString(f.destPath).replace(u'\\', u'/');
    QDir().mkpath(destDir);
    if (f.zipName.isEmpty()) {
      if (!QFile::rename(down + u'/' + f.fileName, destDir + u'/' + f.fileName)) return Failed("move", f.fileName);
      continue;
    }
    QStringList parts;
    for (const QString& part : f.partNames) parts << Quoted(part);
    if (extractor == Extractor::kBsdtar) {
      // Streamed from the parts in order: no joined copy is written.
      if (!Shell(QStringLiteral("cat %1 | bsdtar -xf - -C %2 && rm -f %1").arg(parts.join(u' '), Quoted(destDir)),
                 down))
        return Failed("bsdtar", f.zipName);
      continue;
    }
    const QString base = QFileInfo(f.zipName).completeBaseName();
    const QString joined = base + QStringLiteral(".joined.zip");
    if (p.volumes) {
      // zip -s volumes back under their own names, then one archive.
      QStringList own;
      for (int i = 0; i < f.numSpan; ++i) {
        own << (i + 1 == f.numSpan ? f.zipName : base + QString::asprintf(".z%02d", i + 1));
        if (f.partNames.at(i) != own.last() &&
            !QFile::rename(down + u'/' + f.partNames.at(i), down + u'/' + own.last())) {
          return Failed("rename", own.last());
        }
      }
      if (!Run(QStringLiteral("zip"), {"-q", "-s", "0", f.zipName, "--out", joined}, down)) return Failed("zip -s 0", f.zipName);
      for (const QString& o : own) QFile::remove(down + u'/' + o);
    } else {
      if (!Shell(QStringLiteral("cat %1 > %2 && rm -f %1").arg(parts.join(u' '), Quoted(joined)), down))
        return Failed("cat", f.zipName);
    }
    if (!Run(QStringLiteral("unzip"), {"-q", "-o", down + u'/' + joined, "-d", destDir})) return Failed("unzip", joined);
    QFile::remove(down + u'/' + joined);
  }
  b.extractMs = t.restart();
  // Each copy flushed to the medium (`sync FILE` is fsync, as the job does
  // per file: a global sync would wait for every other writer too), its
  // page cache dropped, then read back.
  if (!Shell(QStringLiteral("cp -r %1/. %2/ && find %2 -type f -exec sync {} + && "
                            "find %2 -type f -exec dd if={} iflag=nocache count=0 status=none ';' -exec cksum {} + "
                            ">/dev/null")
                 .arg(Quoted(ext), Quoted(card))))
    return Failed("copy", card);
  b.copyMs = t.restart();
  b.ok = true;
  return b;
}

// ---------------------------------------------------------------------------
// Runs and figures

double Seconds(qint64 ms) { return double(ms) / 1000.0; }

double LoadAverage() {
  QFile f(QStringLiteral("/proc/loadavg"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  return f.readAll().split(' ').value(0).toDouble();
}

void Sync() { ::sync(); }

template <typename T>
T Median(QList<T> v) {
  if (v.isEmpty()) return T{};
  std::sort(v.begin(), v.end());
  return v.at(v.size() / 2);
}

template <typename T>
QString Spread(const QList<T>& v, int decimals) {
  if (v.isEmpty()) return QStringLiteral("-");
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return QStringLiteral("%1 (%2-%3)")
      .arg(double(Median(v)), 0, 'f', decimals)
      .arg(double(*lo), 0, 'f', decimals)
      .arg(double(*hi), 0, 'f', decimals);
}

QList<double> InSeconds(const QList<qint64>& ms) {
  QList<double> out;
  for (const qint64 v : ms) out << Seconds(v);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.value(1) == QStringLiteral("--job")) return RunJob(args);

  QList<qint64> sizes{128, 512, 1024, 2048, 4096};
  int runs = 5;
  double netMib = 0;
  double cardMib = 0;
  QString dir;
  bool keep = false;
  QString refserver = QStringLiteral(KV_REFSERVER_PATH);
  int smallFiles = 0;
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == QStringLiteral("--sizes") && i + 1 < args.size()) {
      sizes.clear();
      for (const QString& s : args[++i].split(u',', Qt::SkipEmptyParts)) sizes << s.toLongLong();
    } else if (args[i] == QStringLiteral("--runs") && i + 1 < args.size()) {
      runs = std::max(1, args[++i].toInt());
    } else if (args[i] == QStringLiteral("--net-mib") && i + 1 < args.size()) {
      netMib = args[++i].toDouble();
    } else if (args[i] == QStringLiteral("--card-mib") && i + 1 < args.size()) {
      cardMib = args[++i].toDouble();
    } else if (args[i] == QStringLiteral("--dir") && i + 1 < args.size()) {
      dir = args[++i];
    } else if (args[i] == QStringLiteral("--small-files") && i + 1 < args.size()) {
      smallFiles = std::max(1, args[++i].toInt());
      sizes = {smallFiles * 8 / 1024};
    } else if (args[i] == QStringLiteral("--keep")) {
      keep = true;
    } else if (args[i] == QStringLiteral("--refserver") && i + 1 < args.size()) {
      refserver = args[++i];
    } else {
      std::fprintf(stderr,
                   "usage: bench_job [--sizes MIB,...] [--runs N] [--net-mib R --card-mib R] [--small-files N] "
                   "[--dir DIR] [--keep] [--refserver PATH]\n");
      return 2;
    }
  }
  const bool throttled = netMib > 0 || cardMib > 0;
  std::unique_ptr<QTemporaryDir> temp;
  if (dir.isEmpty()) {
    temp = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/bench_job-XXXXXX"));
    if (!temp->isValid()) return 1;
    temp->setAutoRemove(!keep);
    dir = temp->path();
  }

  struct Row {
    qint64 mib = 0;
    qint64 bytes = 0;      // installed
    qint64 zipBytes = 0;   // downloaded
    QList<qint64> job, bsdtar, unzip;
    QList<Stages> stages;
    QList<double> ratioSlowest;
    QList<double> load;
    long maxRssKb = 0;
  };
  QList<Row> rows;
  for (const qint64 mib : sizes) {
    const QString root = dir + QStringLiteral("/%1").arg(mib);
    const QString served = root + QStringLiteral("/served");
    std::printf("Package of %lld MiB: building...\n", static_cast<long long>(mib));
    std::fflush(stdout);
    QList<Piece> pieces;
    const QString packageFolder = served + QStringLiteral("/Package/") + kCode;
    if (smallFiles > 0 ? !BuildSmallPackage(root, packageFolder, smallFiles, &pieces)
                       : !BuildPackage(root, packageFolder, mib, &pieces)) {
      std::fprintf(stderr, "bench_job: building the package failed\n");
      return 1;
    }
    Row row;
    row.mib = mib;
    for (const Piece& p : pieces) {
      row.bytes += p.built.fileSize;
      row.zipBytes += p.built.zipName.isEmpty() ? p.built.fileSize : p.built.zipSize;
    }
    Sync();

    Server server;
    if (!server.Start(refserver, served, netMib)) {
      std::fprintf(stderr, "bench_job: kv-refserver did not start (%s)\n", Utf8(refserver).constData());
      return 1;
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.httpPort);
    if (!WriteDescription(served + QStringLiteral("/Inf/") + kCode + QStringLiteral(".inf"),
                          base + QStringLiteral("/Package"), pieces)) {
      return 1;
    }
    Sync();

    for (int run = 1; run <= runs; ++run) {
      Sync();
      const double load = LoadAverage();
      row.load << load;
      const ChildResult job = RunChild({QStringLiteral("--job"), root + QStringLiteral("/job"), server.hostSetting,
                                        server.caFile, base + QStringLiteral("/Inf"), QString::number(cardMib),
                                        smallFiles > 0 ? QStringLiteral("system") : QStringLiteral("folders")});
      QDir(root + QStringLiteral("/job")).removeRecursively();
      if (!job.ok) {
        std::fprintf(stderr, "bench_job: the job failed\n");
        return 1;
      }
      row.job << job.ms;
      row.stages << job.stages;
      row.ratioSlowest << (job.stages.Slowest() > 0 ? double(job.ms) / double(job.stages.Slowest()) : 0.0);
      row.maxRssKb = std::max(row.maxRssKb, job.maxRssKb);
      std::printf("  run %d (load %.1f): job %.2f s (download %.2f, extraction %.2f, preparation %.2f, copy %.2f s "
                  "at work)",
                  run, load, Seconds(job.ms), Seconds(job.stages.download), Seconds(job.stages.extraction),
                  Seconds(job.stages.preparation), Seconds(job.stages.copy));
      std::fflush(stdout);
      if (!throttled) {
        for (const Extractor e : {Extractor::kBsdtar, Extractor::kUnzip}) {
          Sync();
          const QString work = root + QStringLiteral("/baseline");
          const Baseline b = RunBaseline(work, server.httpPort, pieces, e);
          QDir(work).removeRecursively();
          if (!b.ok) {
            std::fprintf(stderr, "\nbench_job: the baseline failed\n");
            return 1;
          }
          (e == Extractor::kBsdtar ? row.bsdtar : row.unzip) << b.Total();
          std::printf("; %s %.2f s (download %.2f, extraction %.2f, copy+sync+read-back %.2f)",
                      e == Extractor::kBsdtar ? "bsdtar" : "unzip", Seconds(b.Total()), Seconds(b.downloadMs),
                      Seconds(b.extractMs), Seconds(b.copyMs));
          std::fflush(stdout);
        }
      }
      std::printf("\n");
      std::fflush(stdout);
    }
    server.process.terminate();
    server.process.waitForFinished(10000);
    if (!keep) QDir(root).removeRecursively();
    rows << row;
  }

  if (!throttled) {
    std::printf("\n| package | job, s | baseline bsdtar, s | baseline unzip, s | job / best baseline | slowest run / "
                "median | job stages at work (download / extraction / preparation / copy), s | load (1 min) | job "
                "peak RSS |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
  } else {
    std::printf("\nnetwork %.0f MiB/s, card %.0f MiB/s\n", netMib, cardMib);
    std::printf("\n| package | job, s | job stages at work (download / extraction / preparation / copy), s | job / "
                "slowest stage | floor of the rates, s | job / floor | slowest run / median | load (1 min) |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
  }
  for (const Row& r : rows) {
    QList<qint64> dl, ex, pr, cp;
    for (const Stages& s : r.stages) {
      dl << s.download;
      ex << s.extraction;
      pr << s.preparation;
      cp << s.copy;
    }
    const QString stages = QStringLiteral("%1 / %2 / %3 / %4")
                               .arg(Seconds(Median(dl)), 0, 'f', 2)
                               .arg(Seconds(Median(ex)), 0, 'f', 2)
                               .arg(Seconds(Median(pr)), 0, 'f', 2)
                               .arg(Seconds(Median(cp)), 0, 'f', 2);
    const double jobMedian = Seconds(Median(r.job));
    const double worst = Seconds(*std::max_element(r.job.begin(), r.job.end()));
    const QString size = QStringLiteral("%1 MiB").arg(r.mib);
    if (!throttled) {
      const double best = std::min(Seconds(Median(r.bsdtar)), Seconds(Median(r.unzip)));
      std::printf("| %s | %s | %s | %s | %.2f | %.2f | %s | %s | %ld MiB |\n", Utf8(size).constData(),
                  Utf8(Spread(InSeconds(r.job), 2)).constData(), Utf8(Spread(InSeconds(r.bsdtar), 2)).constData(),
                  Utf8(Spread(InSeconds(r.unzip), 2)).constData(), best > 0 ? jobMedian / best : 0.0,
                  jobMedian > 0 ? worst / jobMedian : 0.0, Utf8(stages).constData(),
                  Utf8(Spread(r.load, 1)).constData(), r.maxRssKb / 1024);
    } else {
      double floor = 0;
      if (netMib > 0) floor = std::max(floor, double(r.zipBytes) / (netMib * double(kMiB)));
      if (cardMib > 0) floor = std::max(floor, double(r.bytes) / (cardMib * double(kMiB)));
      std::printf("| %s | %s | %s | %s | %.1f | %.2f | %.2f | %s |\n", Utf8(size).constData(),
                  Utf8(Spread(InSeconds(r.job), 2)).constData(), Utf8(stages).constData(),
                  Utf8(Spread(r.ratioSlowest, 2)).constData(), floor, floor > 0 ? jobMedian / floor : 0.0,
                  jobMedian > 0 ? worst / jobMedian : 0.0, Utf8(Spread(r.load, 1)).constData());
    }
  }
  return 0;
}
