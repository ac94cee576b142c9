// kv-demo: one whole update job against the bundled reference servers.
//   kv-demo [--dir DIR] [--member ID] [--product CODE] [--no-card | --card PATH]
//           [--package-mib N] [--rate-mib R] [--card-mib R]
// Starts the reference servers in this process with the sample catalogue,
// makes a folder-backed card (drive E:) holding some of the owner's files,
// signs in as a sample member and runs the job with the engines: download,
// extraction, backup, format, restore and copy. Prints the progress and the
// result; the exit code is 0 when the card was updated and verified.
// Without --dir everything lives in a temporary folder that is removed at
// the end. --card PATH uses a folder (or a mounted stick) of your own as
// the card instead of the sample one in the working folder. The profile and keys go to $KV_CONFIG_DIR, by default the
// working folder's profile/. --package-mib makes the product's map file N
// MiB large, --rate-mib lets the servers send at most R MiB/s and
// --card-mib lets the card take at most R MiB/s: a job a person can watch.
// Ctrl+C, SIGTERM and SIGHUP stop the job as the program's close does: the
// job stops, what it took off the card goes back, and the exit code is 0
// (1 when the owner's data could not be put back; the line says where it
// is kept).
// For the tests: with KV_TEST_DEMO_HOLD naming a file, the job holds before
// it puts the owner's data back onto the cleared card (the restore step)
// and writes that file; a signal then stops the restore and the job.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include "engine/UtilManager.h"
#include "engine/JobMessages.h"
#include "platform/VolumeTable.h"
#include "testing/CardRate.h"
#include "testing/JobDriver.h"
#include "testing/JobSetup.h"
#include "testing/ProgramOptions.h"
#include "testing/RefServer.h"
#include "testing/SampleCatalog.h"

namespace {

void PrintUsage() {
  std::fprintf(stderr,
               "usage: kv-demo [--dir DIR] [--member ID] [--product CODE] [--no-card | --card PATH]\n"
               "               [--package-mib N] [--rate-mib R] [--card-mib R]\n");
}

const char* StageName(int stage) {
  switch (stage) {
    case kStageIdle: return "idle";
    case kStageBackup: return "backup";
    case kStageDelete: return "delete";
    case kStageRestore: return "restore";
    case kStageCalculate: return "preparing";
    case kStageDownload: return "download";
    case kStageUnzip: return "extracting";
    case kStageFinishing: return "finishing";
    case kStageCopy: return "copy to card";
    case kStageTelvBackup: return "vehicle-log backup";
  }
  return "?";
}

const char* StateName(int state) {
  switch (state) {
    case kStateNotPlanned: return "not planned";
    case kStateToDownload: return "to download";
    case kStateDownloading: return "downloading";
    case kStateDownloaded: return "downloaded";
    case kStateExtracting: return "extracting";
    case kStateReadyToCopy: return "ready to copy";
    case kStateCopying: return "copying";
    case kStateDone: return "done";
    case kStateReconnecting: return "reconnecting";
  }
  return "?";
}

QByteArray Utf8(const QString& text) { return text.toUtf8(); }

// The first of Ctrl+C, SIGTERM or SIGHUP; the job is stopped from the main
// thread. A second Ctrl+C ends the program at once.
std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
void OnInterrupt(int signo) {
  int none = 0;
  g_interrupted.compare_exchange_strong(none, signo);
  std::signal(SIGINT, SIG_DFL);
}

const char* SignalName(int signo) { return signo == SIGINT ? "Ctrl+C" : "a signal"; }

// What each job error code means, in English, beside the text the program's
// error popup shows for it. detail -1: any detail.
struct ErrorWords {
  int code;
  int detail;
  const char* name;
  const char* meaning;
  const char* popup;
};

constexpr ErrorWords kErrorWords[] = {
    {3, -1, "restore", "putting the owner's backed-up data back onto the card failed",
     "복구 중 오류가 발생했습니다."},
    {102, -1, "disk full", "too little free space in the data folder for the download",
     "하드디스크의 용량이 부족합니다."},
    {103, -1, "backup", "backing up the owner's data from the card failed (the card was left as it was)",
     "백업 중 오류가 발생했습니다.[103]"},
    {201, -1, "format", "deleting (formatting) the card's old contents failed",
     "삭제(포맷)중 오류가 발생하였습니다."},
    {301, 1, "ERR_FILE_SIZE", "a downloaded file is missing or has the wrong size",
     "다운로드 중 오류가 발생했습니다. / 오류코드 1 : ERR_FILE_SIZE"},
    {301, 3, "ERR_UNZIP_FAIL_MODULE", "extracting a downloaded archive failed",
     "압축 해제 중 오류가 발생했습니다. / 오류코드 3 : ERR_UNZIP_FAIL_MODULE"},
    {301, 4, "ERR_UNZIP_FAIL_RENAME", "the downloaded parts could not be given their archive names",
     "압축 해제 중 오류가 발생했습니다. / 오류코드 4 : ERR_UNZIP_FAIL_RENAME"},
    {301, 5, "ERR_AG_NUMSPAN", "the package description gives a negative part count",
     "다운로드 중 오류가 발생했습니다. / 오류코드 5 : ERR_AG_NUMSPAN"},
    {301, 6, "ERR_DOWNLOAD", "a part of a file failed to download in every try (server refused or unreachable)",
     "다운로드 중 오류가 발생했습니다. / 오류코드 6 : ERR_DOWNLOAD"},
    {301, 7, "unsafe name", "the package description names an unsafe folder or file; nothing was written there",
     "다운로드 중 오류가 발생했습니다."},
    {301, -1, "download", "the download or the extraction failed", "다운로드 중 오류가 발생했습니다."},
    {401, -1, "ERR_COPY", "copying a file to the card failed", "오류코드 201 : ERR_COPY (%s)"},
    {402, -1, "ERR_FILE_SIZE", "a file copied to the card has the wrong size", "오류코드 202 : ERR_FILE_SIZE (%s)"},
    {403, -1, "ERR_FILE_CRC", "a file copied to the card fails its CRC-32 check", "오류코드 203 : ERR_FILE_CRC (%s)"},
};

// "error 301/6 (ERR_DOWNLOAD): <meaning>; cause: <text> [<popup text>]"
QByteArray ErrorInWords(int code, int detail, const QString& cause) {
  const ErrorWords* found = nullptr;
  for (const ErrorWords& w : kErrorWords) {
    if (w.code == code && (w.detail == detail || w.detail == -1)) {
      found = &w;
      break;
    }
  }
  QString line = QStringLiteral("error %1").arg(code);
  if (code == 301) line += QStringLiteral("/%1").arg(detail);
  if (found == nullptr) {
    line += QStringLiteral(": unknown error code");
  } else {
    line += QStringLiteral(" (%1): %2").arg(QLatin1String(found->name), QLatin1String(found->meaning));
  }
  if (!cause.isEmpty()) line += QStringLiteral("; cause: ") + cause;
  if (found != nullptr) {
    QString popup = QString::fromUtf8(found->popup);
    popup.replace(QStringLiteral("%s"), cause);
    line += QStringLiteral(" [") + popup + u']';
  }
  return line.toUtf8();
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

quint32 FileCrc(const QString& path, qint64* size) {
  QFile f(path);
  *size = -1;
  if (!f.open(QIODevice::ReadOnly)) return 0;
  uLong crc = crc32(0, nullptr, 0);
  QByteArray block;
  qint64 total = 0;
  while (!(block = f.read(1 << 20)).isEmpty()) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(block.constData()), uInt(block.size()));
    total += block.size();
  }
  *size = total;
  return quint32(crc);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) std::signal(signo, OnInterrupt);
  std::signal(SIGPIPE, SIG_IGN);
  QString dir;
  int packageMib = 0;
  double rateMib = 0;
  double cardMib = 0;
  QString memberId = QStringLiteral("orvane01");
  QString productCode;
  QString ownCard;
  bool noCard = false;
  ProgramOptions options;
  options.Text("--dir", &dir, true);
  options.WholeNumber("--package-mib", 1024, &packageMib);
  options.Number("--rate-mib", 100000, &rateMib);
  options.Number("--card-mib", 100000, &cardMib);
  options.Text("--member", &memberId, true);
  options.Text("--product", &productCode, true);
  options.Text("--card", &ownCard);
  options.Switch("--no-card", &noCard);
  switch (options.Read(argc, argv)) {
    case ProgramOptions::Result::kOk: break;
    case ProgramOptions::Result::kHelp: PrintUsage(); return 0;
    case ProgramOptions::Result::kBad: PrintUsage(); return 2;
  }
  const bool withCard = !noCard;

  if (!ownCard.isEmpty() && !withCard) {
    PrintUsage();
    return 2;
  }
  if (!ownCard.isEmpty() && ownCard.contains(u';')) {
    std::fprintf(stderr, "kv-demo: the card folder's path may not hold ';'\n");
    return 2;
  }
  if (!ownCard.isEmpty() && !QFileInfo(ownCard).isDir()) {
    std::fprintf(stderr, "kv-demo: the card folder %s does not exist\n", Utf8(ownCard).constData());
    return 2;
  }

  std::unique_ptr<QTemporaryDir> temp;
  if (dir.isEmpty()) {
    temp = std::make_unique<QTemporaryDir>();
    if (!temp->isValid()) {
      std::fprintf(stderr, "kv-demo: cannot make a temporary folder\n");
      return 1;
    }
    dir = temp->path();
  }
  if (!QDir().mkpath(dir)) {
    std::fprintf(stderr, "kv-demo: cannot create %s\n", Utf8(dir).constData());
    return 1;
  }
  dir = QFileInfo(dir).canonicalFilePath();
  // The demo's profile and keys live in its working folder, never in the
  // user's own profile.
  if (qEnvironmentVariableIsEmpty("KV_CONFIG_DIR")) {
    qputenv("KV_CONFIG_DIR", QFile::encodeName(dir + QStringLiteral("/profile")));
  }
  const QString dataPath = dir + QStringLiteral("/data/");
  const QString cardRoot = ownCard.isEmpty() ? dir + QStringLiteral("/card") : QFileInfo(ownCard).canonicalFilePath();

  RefServer server;
  if (!server.Start()) {
    std::fprintf(stderr, "kv-demo: %s\n", Utf8(server.ErrorText()).constData());
    return 1;
  }
  if (rateMib > 0) server.SetRateLimit(qint64(rateMib * 1024 * 1024));
  SampleCatalog catalog;
  if (packageMib > 0) catalog.SetLargeMap(packageMib, productCode.isEmpty() ? memberId : productCode);
  // A large map takes seconds to prepare: a line per step.
  QElapsedTimer preparing;
  if (packageMib > 0) {
    std::printf("Preparing the sample catalogue with a %d MiB map (this takes a few seconds):\n", packageMib);
    std::fflush(stdout);
    preparing.start();
    catalog.SetStepReport([](const QString& line) {
      std::printf("  %s\n", Utf8(line).constData());
      std::fflush(stdout);
    });
  }
  if (!catalog.Install(server, dir + QStringLiteral("/served"))) {
    std::fprintf(stderr, "kv-demo: sample catalogue: %s\n", Utf8(catalog.ErrorText()).constData());
    return 1;
  }
  if (preparing.isValid()) std::printf("Sample catalogue ready (%.1f s)\n", double(preparing.elapsed()) / 1000.0);
  const SampleMember* member = catalog.Member(memberId);
  if (member == nullptr) {
    std::fprintf(stderr, "kv-demo: no sample member %s; members:", Utf8(memberId).constData());
    for (const SampleMember& m : catalog.Members()) std::fprintf(stderr, " %s", Utf8(m.id).constData());
    std::fprintf(stderr, "\n");
    return 2;
  }
  std::printf("Reference servers on 127.0.0.1: HTTP %d, HTTPS %d\n", server.HttpPort(), server.HttpsPort());
  std::printf("Working folder: %s\n", Utf8(dir).constData());
  std::printf("Profile folder: %s\n", qgetenv("KV_CONFIG_DIR").constData());

  // The card: a folder-backed removable drive E: with the owner's files.
  QString folderDrives;
  if (withCard && ownCard.isEmpty()) {
    QDir().mkpath(cardRoot + QStringLiteral("/ZELO_Ver_Info"));
    WriteFile(cardRoot + QStringLiteral("/notes.txt"), "the owner's notes\n");
    WriteFile(cardRoot + QStringLiteral("/Vantor_Rolo/BackUp/user.db"), QByteArray(4096, 'u'));
    folderDrives = QStringLiteral("E=") + cardRoot + QStringLiteral(":removable:total=2G:free=1G");
  } else if (withCard) {
    // Without sizes the drive reports its file system's own size and room.
    folderDrives = QStringLiteral("E=") + cardRoot + QStringLiteral(":removable");
    std::printf("Your card folder: the job backs up the owner's data in it, deletes the old map and\n"
                "software files, copies the new ones and puts the owner's data back\n");
  }
  if (withCard) {
    std::printf("Card E: %s\n", Utf8(cardRoot).constData());
  }
  VolumeTable volumes(testing_support::FolderDriveSources(dir, folderDrives, dataPath));

  JobDriverConfig config = testing_support::RefServerJobConfig(server);
  config.dataPath = dataPath;
  config.packageInfoPath = QStringLiteral(KV_SOURCE_DIR "/res/Info/PackageInfo.txt");
  config.volumes = &volumes;
  JobDriver driver(config);

  std::printf("Signing in as %s (%s)...\n", Utf8(member->id).constData(), Utf8(member->brand).constData());
  if (!driver.SignIn(member->id, member->brand, member->password)) {
    std::fprintf(stderr, "kv-demo: sign-in failed: %s\n", Utf8(driver.MemberMessage()).constData());
    return 1;
  }
  if (g_interrupted != 0) {
    std::printf("Stopped by %s before the job; nothing was changed\n", SignalName(g_interrupted));
    return 0;
  }
  for (const ProductRecord& p : driver.Products()) {
    std::printf("  product %s: %s, %zu files\n", Utf8(p.m_strProductCode).constData(),
                Utf8(p.m_strCarName).constData(), p.m_listFile.size());
  }
  ProductRecord* product = driver.SelectProduct(productCode);
  if (product == nullptr) {
    std::fprintf(stderr, "kv-demo: no product %s for %s; products:", Utf8(productCode).constData(),
                 Utf8(member->id).constData());
    for (const ProductRecord& p : driver.Products()) std::fprintf(stderr, " %s", Utf8(p.m_strProductCode).constData());
    std::fprintf(stderr, "\n");
    return 2;
  }
  std::unique_ptr<CardRate> cardRate;
  CopyTestHooks hooks;
  if (cardMib > 0 && withCard) {
    cardRate = std::make_unique<CardRate>(cardMib);
    hooks.afterBlock = [r = cardRate.get()](std::int64_t done, std::int64_t total) { r->AfterBlock(done, total); };
  }
  const QString holdFile = qEnvironmentVariable("KV_TEST_DEMO_HOLD");
  if (!holdFile.isEmpty() && withCard) {
    // On the preparation thread: held until the signal, which stops the
    // restore before it has put anything back (the main thread then stops
    // the job).
    hooks.prepareStep = [holdFile](CopyTestHooks::Step step) {
      if (step != CopyTestHooks::Step::kRestore) return CopyResult::kDone;
      WriteFile(holdFile, "held before the restore\n");
      while (g_interrupted.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return CopyResult::kCancelled;
    };
  }
  driver.Job().Copier().SetTestHooks(hooks);
  if (withCard && !driver.SelectDrive(u'E')) {
    std::fprintf(stderr, "kv-demo: the card cannot be read\n");
    return 1;
  }
  if (withCard) {
    std::printf("Updating %s onto the card (format %s, backup %s)\n", Utf8(product->m_strProductCode).constData(),
                product->m_bFormat ? "on" : "off", product->m_bBackup ? "on" : "off");
  } else {
    std::printf("Updating %s into the data folder only (no card: nothing is copied, backed up or formatted)\n",
                Utf8(product->m_strProductCode).constData());
  }

  // The end of the format or, with the format off, of the delete step.
  const char* const cleared = product->m_bFormat ? "card formatted" : "old map and software files deleted from the card";
  driver.Job().SetReportObserver([&driver, cleared](UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
      case WM_BACKUP_DONE: std::printf("  backup of the owner's data done\n"); break;
      case WM_FORMAT_DONE: std::printf("  %s\n", cleared); break;
      case WM_RESTORE_DONE: std::printf("  owner's data restored\n"); break;
      case WM_DOWNLOAD_FILE_START:
        std::printf("  downloading %s\n", Utf8(driver.Job().CurrentFile()).constData());
        break;
      case WM_DOWNLOAD_COMPLETE: std::printf("  download and extraction complete\n"); break;
      case WM_COPY_COMPLETE: std::printf("  copy to the card complete\n"); break;
      case WM_JOB_ERROR: {
        // The report has been handled: the scripted answer holds its text.
        const JobErrorReport& asked = driver.Questions().LastJobError();
        const QString cause = asked.code == int(w) ? asked.text : QString();
        std::printf("  job %s\n", ErrorInWords(int(w), int(l), cause).constData());
        break;
      }
      default: break;
    }
    std::fflush(stdout);
  });
  // One line a second while something moves; when nothing has moved for
  // five seconds, one line that says what the job waits for. Ctrl+C stops
  // the job through the job control, as the program's Stop button does.
  QByteArray lastLine;
  int quietSeconds = 0;
  bool stopAsked = false;
  driver.SetProgressHook(
      [&](const ProductRecord& p) {
        if (g_interrupted != 0 && !stopAsked) {
          stopAsked = true;
          std::printf("%s: stopping the job...\n", g_interrupted.load() == SIGINT ? "Ctrl+C" : "Signal");
          std::fflush(stdout);
          driver.Job().Stop();
          return;
        }
        const int stage = p.m_nJobStage;
        QByteArray line = QByteArray("  [") + StageName(stage) + "] ";
        if (stage == kStageDownload || stage == kStageUnzip) {
          line += QByteArray::number(unsigned(p.m_wDownloadPercent.load())) + "% downloaded, " +
                  QByteArray::number(p.m_dDownloadRate.load(), 'f', 0) + " KB/s";
        } else if (stage != kStageIdle && stage != kStageCalculate) {
          line += QByteArray::number(unsigned(p.m_wStagePercent.load())) + "%";
          if (stage == kStageCopy) line += ", " + QByteArray::number(p.m_dCopyRate.load(), 'f', 0) + " KB/s";
        }
        if (line.endsWith(' ')) line.chop(1);
        if (line != lastLine) {
          lastLine = line;
          quietSeconds = 0;
          std::printf("%s\n", line.constData());
        } else if (++quietSeconds % 5 == 0) {
          const char* what = stage == kStageDownload ? "the server (a part may be retried)"
                             : stage == kStageCopy || stage == kStageBackup || stage == kStageRestore ||
                                     stage == kStageDelete
                                 ? "the card"
                                 : "the engines";
          std::printf("  ... still %s: waiting for %s, nothing moved for %d s\n", StageName(stage), what,
                      quietSeconds);
        }
        std::fflush(stdout);
      },
      1000);

  const JobOutcome outcome = driver.Run(30 * 60 * 1000);
  if (g_interrupted != 0) {
    // As the program's close: what the stopped job took off the card goes
    // back onto it before the end.
    std::printf("Stopped by %s (%s)\n", SignalName(g_interrupted), JobResultName(outcome.result));
    std::fflush(stdout);
    const bool back = driver.Job().PutBackOwnerData();
    const QString kept = driver.Job().Outcome().ownerDataFolder;
    if (!back) {
      // The working folder holds it: it stays.
      if (temp) temp->setAutoRemove(false);
      std::printf("The owner's data could not be put back onto the card; it is kept in %s\n", Utf8(kept).constData());
    } else if (withCard) {
      std::printf("The owner's data is on the card\n");
    }
    if (back && temp) std::printf("The temporary working folder is removed\n");
    return back ? 0 : 1;
  }
  std::printf("Result: %s", JobResultName(outcome.result));
  if (outcome.errorCode != 0) {
    std::printf(", %s", ErrorInWords(outcome.errorCode, outcome.errorDetail, outcome.errorText).constData());
  } else if (!outcome.errorText.isEmpty()) {
    std::printf(", %s", Utf8(outcome.errorText).constData());
  }
  std::printf(", stage at the end: %s\n", StageName(outcome.stage));

  int bad = 0;
  for (const JobFileOutcome& f : outcome.files) {
    const PackageFile* entry = nullptr;
    for (const PackageFile& e : product->m_listFile) {
      if (e.m_strFileName == f.name && e.m_strFolder == f.folder) entry = &e;
    }
    QString check;
    if (!f.cardPath.isEmpty() && f.state == kStateDone && entry != nullptr) {
      qint64 size = 0;
      const quint32 crc = FileCrc(f.cardPath, &size);
      const bool plainFile = QFileInfo(f.cardPath).isFile();
      if (plainFile && (size != entry->m_nFileSize || crc != quint32(entry->m_nCrc.load()))) {
        check = QStringLiteral(", card copy differs from the server's CRC");
        ++bad;
      } else if (plainFile) {
        check = QStringLiteral(", CRC ok");
      } else {
        check = QStringLiteral(", extracted folders copied");
      }
    }
    const QString shown = QString(f.folder).replace(u'\\', u'/') + u'/' + f.name;
    std::printf("  %-40s %-14s%s\n", Utf8(shown).constData(), StateName(f.state), Utf8(check).constData());
  }
  std::fflush(stdout);
  return outcome.result == JobResult::kCompleted && bad == 0 ? 0 : 1;
}
