// kv-demo: one whole update job against the bundled reference servers.
//   kv-demo [--dir DIR] [--member ID] [--product CODE] [--no-card]
// Starts the reference servers in this process with the sample catalogue,
// makes a folder-backed card (drive E:) holding some of the owner's files,
// signs in as a sample member and runs the job with the engines: download,
// extraction, backup, format, restore and copy. Prints the progress and the
// result; the exit code is 0 when the card was updated and verified.
// Without --dir everything lives in a temporary folder that is removed at
// the end.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/UtilManager.h"
#include "engine/JobMessages.h"
#include "platform/VolumeTable.h"
#include "testing/JobDriver.h"
#include "testing/JobSetup.h"
#include "testing/RefServer.h"
#include "testing/SampleCatalog.h"

namespace {

void PrintUsage() {
  std::fprintf(stderr, "usage: kv-demo [--dir DIR] [--member ID] [--product CODE] [--no-card]\n");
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
  QString dir;
  QString memberId = QStringLiteral("orvane01");
  QString productCode;
  bool withCard = true;
  for (int i = 1; i < argc; ++i) {
    const auto value = [&](QString& out) {
      if (i + 1 >= argc) return false;
      out = QString::fromLocal8Bit(argv[++i]);
      return true;
    };
    bool ok = true;
    if (std::strcmp(argv[i], "--dir") == 0) {
      ok = value(dir);
    } else if (std::strcmp(argv[i], "--member") == 0) {
      ok = value(memberId);
    } else if (std::strcmp(argv[i], "--product") == 0) {
      ok = value(productCode);
    } else if (std::strcmp(argv[i], "--no-card") == 0) {
      withCard = false;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage();
      return 0;
    } else {
      ok = false;
    }
    if (!ok) {
      PrintUsage();
      return 2;
    }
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
  const QString dataPath = dir + QStringLiteral("/data/");
  const QString cardRoot = dir + QStringLiteral("/card");

  RefServer server;
  if (!server.Start()) {
    std::fprintf(stderr, "kv-demo: %s\n", Utf8(server.ErrorText()).constData());
    return 1;
  }
  SampleCatalog catalog;
  if (!catalog.Install(server, dir + QStringLiteral("/served"))) {
    std::fprintf(stderr, "kv-demo: sample catalogue: %s\n", Utf8(catalog.ErrorText()).constData());
    return 1;
  }
  const SampleMember* member = catalog.Member(memberId);
  if (member == nullptr) {
    std::fprintf(stderr, "kv-demo: no sample member %s; members:", Utf8(memberId).constData());
    for (const SampleMember& m : catalog.Members()) std::fprintf(stderr, " %s", Utf8(m.id).constData());
    std::fprintf(stderr, "\n");
    return 2;
  }
  std::printf("Reference servers on 127.0.0.1: HTTP %d, HTTPS %d\n", server.HttpPort(), server.HttpsPort());
  std::printf("Working folder: %s\n", Utf8(dir).constData());

  // The card: a folder-backed removable drive E: with the owner's files.
  QString folderDrives;
  if (withCard) {
    QDir().mkpath(cardRoot + QStringLiteral("/ZELO_Ver_Info"));
    WriteFile(cardRoot + QStringLiteral("/notes.txt"), "the owner's notes\n");
    WriteFile(cardRoot + QStringLiteral("/Vantor_Rolo/BackUp/user.db"), QByteArray(4096, 'u'));
    folderDrives = QStringLiteral("E=") + cardRoot + QStringLiteral(":removable:total=2G:free=1G");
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
  for (const ProductRecord& p : driver.Products()) {
    std::printf("  product %s: %s, %zu files\n", Utf8(p.m_strProductCode).constData(),
                Utf8(p.m_strCarName).constData(), p.m_listFile.size());
  }
  ProductRecord* product = driver.SelectProduct(productCode);
  if (product == nullptr) {
    std::fprintf(stderr, "kv-demo: no product %s\n", Utf8(productCode).constData());
    return 2;
  }
  if (withCard && !driver.SelectDrive(u'E')) {
    std::fprintf(stderr, "kv-demo: the card cannot be read\n");
    return 1;
  }
  std::printf("Updating %s%s (format %s, backup %s)\n", Utf8(product->m_strProductCode).constData(),
              withCard ? " onto the card" : " into the data folder", product->m_bFormat ? "on" : "off",
              product->m_bBackup ? "on" : "off");

  driver.Job().SetReportObserver([&driver](UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
      case WM_BACKUP_DONE: std::printf("  backup of the owner's data done\n"); break;
      case WM_FORMAT_DONE: std::printf("  card formatted\n"); break;
      case WM_RESTORE_DONE: std::printf("  owner's data restored\n"); break;
      case WM_DOWNLOAD_FILE_START:
        std::printf("  downloading %s\n", Utf8(driver.Job().CurrentFile()).constData());
        break;
      case WM_DOWNLOAD_COMPLETE: std::printf("  download and extraction complete\n"); break;
      case WM_COPY_COMPLETE: std::printf("  copy to the card complete\n"); break;
      case WM_JOB_ERROR: std::printf("  job error %d (%d)\n", int(w), int(l)); break;
      default: break;
    }
    std::fflush(stdout);
  });
  driver.SetProgressHook(
      [](const ProductRecord& p) {
        std::printf("  [%s] download %u%%, stage %u%%, %.0f KB/s down, %.0f KB/s copy\n", StageName(p.m_nJobStage),
                    unsigned(p.m_wDownloadPercent.load()), unsigned(p.m_wStagePercent.load()),
                    p.m_dDownloadRate.load(), p.m_dCopyRate.load());
        std::fflush(stdout);
      },
      1000);

  const JobOutcome outcome = driver.Run(30 * 60 * 1000);
  std::printf("Result: %s", JobResultName(outcome.result));
  if (outcome.errorCode != 0) std::printf(", error %d (%d)", outcome.errorCode, outcome.errorDetail);
  if (!outcome.errorText.isEmpty()) std::printf(", %s", Utf8(outcome.errorText).constData());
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
