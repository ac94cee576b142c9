// The owner's data on a folder card: the backup to the PC and the put-back
// onto the card of a job with a format, beside the same copies made with
// common tools, as medians of alternating runs.
//
// usage: bench_owner [--files N,...] [--runs N] [--dir DIR]
//
// For each count of files (default 1000, 5000 and 20000) it builds a card
// of that many small files (100 B to 4 KiB) with odd names (spaces, Korean,
// quotes, "\ : * ? < > |", a byte that is no UTF-8 in every 97th name) in
// eight trees fourteen folders deep. Then, --runs times (default 3), in
// turn, each after a `sync` that is not timed:
//  - the job: CopyManager backs the whole card up to the PC (every copy
//    read back), formats the card (a folder card is emptied) and puts the
//    backup back (every file read back from the card) before it copies a
//    one-file package; the backup and the put-back are timed from the start
//    of their step to the start of the next (the put-back to the end of
//    the preparation), and the card is compared with the original tree
//    afterwards (`diff -r`, not timed);
//  - the baseline: `cp -a` of the card into a PC folder, `sync`, `diff -r`
//    of the two (the backup), then `cp -a` of that folder onto an empty
//    card folder, `sync`, `diff -r` (the put-back).
// The folders lie below DIR (default: the current folder), so the copies
// go to a real disk. Prints one line per run and a Markdown table of
// medians (min-max) per count.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/CopyManager.h"
#include "engine/DriveMonitor.h"
#include "engine/UtilManager.h"
#include "model/PackageFile.h"
#include "model/ProductRecord.h"
#include "model/StorageDrive.h"
#include "platform/VolumeTable.h"
#include "testing/EngineTimings.h"
#include "testing/JobSetup.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

bool Shell(const QString& command) {
  return QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}) == 0;
}

QString Quoted(const QString& path) {
  QString q = path;
  q.replace(u'\'', QStringLiteral("'\\''"));
  return u'\'' + q + u'\'';
}

// The owner's files: eight trees of fourteen folders, a file at each depth
// in turn.
bool MakeOwnerTree(const QString& root, int files) {
  const QByteArray base = Native(root);
  std::vector<char> content(4096);
  for (int i = 0; i < files; ++i) {
    const int branch = i % 8;
    const int depth = 1 + (i / 8) % 14;
    QByteArray path = base + "/Tree " + QByteArray::number(branch) + " 사진 #%&'";
    for (int level = 1; level < depth; ++level) {
      path += "/d" + QByteArray::number(level) + " 폴더 (copy) [" + QByteArray::number(level) + "] ~$";
    }
    if (!QDir().mkpath(QFile::decodeName(path))) return false;
    path += "/f" + QByteArray::number(i) + " 파일 \\ : * ? \" < > |";
    if (i % 97 == 0) path += "\xff\xfe";
    path += ".txt";
    const int size = 100 + (i * 7919) % 3997;
    for (int b = 0; b < size; ++b) content[size_t(b)] = char('a' + (i + b) % 26);
    std::FILE* f = std::fopen(path.constData(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(content.data(), 1, size_t(size), f) == size_t(size);
    if (std::fclose(f) != 0 || !ok) return false;
  }
  return true;
}

struct JobTimes {
  double backup = -1;
  double putBack = -1;
};

// One job with a format on a copy of pristine as its card.
JobTimes RunJob(const QString& work, const QString& pristine) {
  JobTimes out;
  const QString card = work + QStringLiteral("/card");
  const QString data = work + QStringLiteral("/data/");
  if (!QDir().mkpath(data) || !Shell(QStringLiteral("cp -a %1 %2").arg(Quoted(pristine), Quoted(card))) ||
      !Shell(QStringLiteral("sync"))) {
    return out;
  }
  VolumeTable volumes(testing_support::FolderDriveSources(
      work, QStringLiteral("E=") + card + QStringLiteral(":removable:total=64G:free=32G")));
  ProductRecord product;
  product.m_strProductCode = QStringLiteral("BENCH_OWNER");
  product.m_nType = kProductTypeUnit;
  product.m_nUpdateMode = kUpdateFull;
  product.m_bFormat = 1;
  product.m_bUpdateAllowed = 1;
  const QByteArray package(4096, 'p');
  {
    product.m_listFile.emplace_back();
    PackageFile& entry = product.m_listFile.back();
    entry.m_strFolder = QStringLiteral("Data");
    entry.m_strFileName = QStringLiteral("bench.dat");
    entry.m_nFileSize = package.size();
    entry.m_nCrc = std::int32_t(crc32(0L, reinterpret_cast<const Bytef*>(package.constData()), uInt(package.size())));
    entry.m_nServerVer = 7;
    entry.m_nCardVer = -1;
    entry.m_nState = kStateReadyToCopy;
    entry.m_bNeedCopy = 1;
    const QString pc = CUtilManager::GetPcFilePath(&product, data + product.m_strProductCode + u'/', entry);
    QDir().mkpath(QFileInfo(pc).absolutePath());
    QFile file(pc);
    if (!file.open(QIODevice::WriteOnly) || file.write(package) != package.size()) return out;
  }
  product.m_nCopyTotal = package.size();
  product.m_nCopyCount = 1;
  StorageDrive drive;
  CDriveMonitor monitor(&volumes);
  monitor.SetMarkerList(QString::fromLatin1(kMarkerFolderList));
  if (monitor.AnalyzeDrive(drive, u'E', product.m_nType) != 1) return out;

  CopyManager manager;
  manager.SetVolumeTable(&volumes);
  manager.SetTimings(testing_support::FastCopyTimings());
  std::atomic<Clock::rep> backupAt{0};
  std::atomic<Clock::rep> formatAt{0};
  std::atomic<Clock::rep> restoreAt{0};
  CopyTestHooks hooks;
  hooks.prepareStep = [&](CopyTestHooks::Step step) {
    const Clock::rep now = Clock::now().time_since_epoch().count();
    if (step == CopyTestHooks::Step::kBackup) backupAt = now;
    if (step == CopyTestHooks::Step::kFormat) formatAt = now;
    if (step == CopyTestHooks::Step::kRestore) restoreAt = now;
    return CopyResult::kDone;
  };
  manager.SetTestHooks(hooks);
  CopyJobSettings settings;
  settings.copyMode = kCopyFormat;
  settings.backupKind = kBackupWholeCard;
  settings.restoreKind = kBackupWholeCard;
  if (!manager.Init(nullptr, data, &product, &drive) ||
      manager.Start(QStringLiteral("Vantor_Rolo/"), QStringLiteral("BackUp/"), settings) != 1) {
    return out;
  }
  // The preparation's end, seen within a millisecond.
  while (manager.PrepareExitCode() == 1) QThread::msleep(1);
  const Clock::rep preparedAt = Clock::now().time_since_epoch().count();
  const bool ended = manager.WaitUntilEnded(60000);
  manager.Stop();
  if (!ended || manager.PrepareExitCode() != kThreadDone || manager.CopyExitCode() != kThreadDone) return out;
  // Beside the owner's files the card holds the package and its version file.
  if (!Shell(QStringLiteral("! diff -rq %1 %2 | grep -v %3").arg(Quoted(pristine), Quoted(card),
                                                                 Quoted(QStringLiteral("^Only in ") + card)))) {
    std::fprintf(stderr, "the card differs from its original after the job\n");
    return out;
  }
  const auto at = [](Clock::rep ticks) { return Clock::time_point(Clock::duration(ticks)); };
  out.backup = Seconds(at(formatAt) - at(backupAt));
  out.putBack = Seconds(at(preparedAt) - at(restoreAt));
  return out;
}

// cp -a + sync + diff -r, from card to the PC and back onto an empty card.
JobTimes RunBaseline(const QString& work, const QString& pristine) {
  JobTimes out;
  const QString card = work + QStringLiteral("/card");
  const QString pc = work + QStringLiteral("/pc");
  const QString card2 = work + QStringLiteral("/card2");
  if (!Shell(QStringLiteral("cp -a %1 %2 && mkdir %3 %4 && sync")
                 .arg(Quoted(pristine), Quoted(card), Quoted(pc), Quoted(card2)))) {
    return out;
  }
  const auto timed = [](const QString& from, const QString& to) {
    const Clock::time_point start = Clock::now();
    const bool ok = Shell(QStringLiteral("cp -a %1/. %2 && sync && diff -r %1 %2 >/dev/null").arg(Quoted(from), Quoted(to)));
    return ok ? Seconds(Clock::now() - start) : -1.0;
  };
  out.backup = timed(card, pc);
  out.putBack = timed(pc, card2);
  return out;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

QString Cell(const std::vector<double>& v) {
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return QStringLiteral("%1 s (%2-%3)").arg(Median(v), 0, 'f', 2).arg(*lo, 0, 'f', 2).arg(*hi, 0, 'f', 2);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QList<int> counts = {1000, 5000, 20000};
  int runs = 3;
  QString dir = QDir::currentPath();
  const QStringList args = app.arguments();
  for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == u"--files") {
      counts.clear();
      for (const QString& n : args[i + 1].split(u',')) counts.append(n.toInt());
    } else if (args[i] == u"--runs") {
      runs = std::max(1, args[i + 1].toInt());
    } else if (args[i] == u"--dir") {
      dir = args[i + 1];
    }
  }
  struct Row {
    int files;
    std::vector<double> jobBackup, jobPutBack, cpBackup, cpPutBack;
  };
  std::vector<Row> rows;
  for (const int files : counts) {
    QTemporaryDir top(dir + QStringLiteral("/bench-owner-XXXXXX"));
    // Removed by rm: a name that is no UTF-8 is beyond QDir.
    top.setAutoRemove(false);
    const QString pristine = top.path() + QStringLiteral("/pristine");
    if (!top.isValid() || !MakeOwnerTree(pristine, files)) {
      std::fprintf(stderr, "cannot make the card of %d files below %s\n", files, qPrintable(dir));
      return 1;
    }
    Row row{files, {}, {}, {}, {}};
    for (int run = 0; run < runs; ++run) {
      const QString jobWork = top.path() + QStringLiteral("/job%1").arg(run);
      const QString cpWork = top.path() + QStringLiteral("/cp%1").arg(run);
      QDir().mkpath(jobWork);
      QDir().mkpath(cpWork);
      const JobTimes job = RunJob(jobWork, pristine);
      const JobTimes cp = RunBaseline(cpWork, pristine);
      if (job.backup < 0 || job.putBack < 0 || cp.backup < 0 || cp.putBack < 0) {
        std::fprintf(stderr, "run %d of %d files failed\n", run + 1, files);
        return 1;
      }
      std::printf("%d files, run %d: job backup %.2f s, put-back %.2f s; cp -a + sync + diff -r %.2f s, %.2f s\n",
                  files, run + 1, job.backup, job.putBack, cp.backup, cp.putBack);
      std::fflush(stdout);
      row.jobBackup.push_back(job.backup);
      row.jobPutBack.push_back(job.putBack);
      row.cpBackup.push_back(cp.backup);
      row.cpPutBack.push_back(cp.putBack);
      Shell(QStringLiteral("rm -rf %1 %2").arg(Quoted(jobWork), Quoted(cpWork)));
    }
    Shell(QStringLiteral("rm -rf %1").arg(Quoted(top.path())));
    rows.push_back(row);
  }
  std::printf("\n| files | backup | cp -a + sync + diff -r | put-back | cp -a + sync + diff -r |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    std::printf("| %d | %s | %s | %s | %s |\n", r.files, qPrintable(Cell(r.jobBackup)), qPrintable(Cell(r.cpBackup)),
                qPrintable(Cell(r.jobPutBack)), qPrintable(Cell(r.cpPutBack)));
  }
  return 0;
}
