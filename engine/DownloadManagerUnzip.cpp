// The unzip pass of the download manager: extraction of the downloaded
// archives, the CRC-32 checks, the self-extracting map pieces, the clean-up
// of archive parts, the complete PC version file and the download report.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "engine/UtilManager.h"
#include "engine/DownloadManager.h"
#include "model/PackageFile.h"
#include "common/PathText.h"
#include "model/ProductRecord.h"
#include "engine/zip/ZipReader.h"
#include "engine/PcFile.h"
#include "platform/Event.h"
#include "platform/SafePath.h"
#include "server/DownloadReport.h"

namespace {

// CRC-32 checks read this much per step; the stop flag is looked at after
// every block.
constexpr qint64 kCrcBlock = qint64(256) * 1024;
constexpr int kCrcAttempts = 5;
constexpr int kCrcAttemptWaitMs = 50;
constexpr int kExtractTries = 3;
constexpr int kDeleteTries = 10;
constexpr int kPresenceChecks = 20;

// Why a package file is not ready (after "<file>: ").
constexpr const char* kCrcFailed = "CRC 검사에 실패했습니다. (파일이 손상되었습니다)";
constexpr const char* kWrongSize = "파일 크기가 제품 설명과 다릅니다.";
constexpr const char* kNoPlace = "파일을 둘 폴더나 이름이 올바르지 않습니다.";

// Self-extracting map pieces: opened again after the outer archive gave
// them, their contents going into a folder named like the piece without
// ".exe"; "ovc.exe" unpacks into its own folder.
const QStringList& MapPieces() {
  static const QStringList names = {QStringLiteral("HTML.exe"), QStringLiteral("IMAGE.exe"),
                                    QStringLiteral("SPOT.exe"), QStringLiteral("MAP.exe")};
  return names;
}
const QString kOvc = QStringLiteral("ovc.exe");

using PathText::Slashed;

QString Absolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

bool SamePath(const QString& a, const QString& b) { return Absolute(a) == Absolute(b); }

bool Exists(const QString& path) {
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

// Deletes the volumes of the split archive whose last volume is
// archivePath ("base.000", "base.001", ... and archivePath itself), except
// keep: the file extracted from an archive that bears its own name. Also
// removes stray "base.NNN" files that the reader would take for volumes.
// True when none of them is left.
bool DeleteArchive(const QString& archivePath, int partCount, const QString& keep) {
  QStringList volumes = ZipReader::VolumePaths(archivePath);
  const QFileInfo info(archivePath);
  const qsizetype dot = info.fileName().lastIndexOf(u'.');
  const QString base = info.path() + u'/' + (dot < 0 ? info.fileName() : info.fileName().left(dot));
  for (int i = 0; i + 1 < partCount; ++i) {
    const QString volume = base + QStringLiteral(".%1").arg(i, 3, 10, QLatin1Char('0'));
    if (!volumes.contains(volume)) volumes << volume;
  }
  bool allGone = true;
  for (const QString& volume : volumes) {
    if (!keep.isEmpty() && SamePath(volume, keep)) continue;
    if (!Exists(volume)) continue;
    CUtilManager::DeleteFileForce(volume);
    if (Exists(volume)) allGone = false;
  }
  return allGone;
}

// Moves archive volumes out of the way of the entries that would replace
// them (an archive "MAP.exe" holding "MAP.exe"). The reader keeps every
// volume open, so it still reads the moved ones; a failed extraction puts
// them back, so a new try finds the archive whole.
class VolumesAside {
 public:
  VolumesAside(const QStringList& volumes, const QStringList& targets) {
    for (const QString& volume : volumes) {
      const bool hit = std::any_of(targets.begin(), targets.end(),
                                   [&](const QString& t) { return SamePath(t, volume); });
      if (!hit) continue;
      const QString aside = volume + QStringLiteral(".extracting");
      CUtilManager::DeleteFileForce(aside);
      if (QFile::rename(volume, aside)) m_moved.push_back({volume, aside});
    }
  }
  ~VolumesAside() {
    for (const auto& [volume, aside] : m_moved) {
      if (m_keepExtracted) {
        CUtilManager::DeleteFileForce(aside);
      } else {
        CUtilManager::DeleteFileForce(volume);
        QFile::rename(aside, volume);
      }
    }
  }
  VolumesAside(const VolumesAside&) = delete;
  VolumesAside& operator=(const VolumesAside&) = delete;
  void KeepExtracted() { m_keepExtracted = true; }

 private:
  std::vector<std::pair<QString, QString>> m_moved;
  bool m_keepExtracted = false;
};

class FlagWhile {
 public:
  explicit FlagWhile(std::atomic<bool>& flag) : m_flag(flag) { m_flag.store(true); }
  ~FlagWhile() { m_flag.store(false); }
  FlagWhile(const FlagWhile&) = delete;
  FlagWhile& operator=(const FlagWhile&) = delete;

 private:
  std::atomic<bool>& m_flag;
};

// The extraction behind CDownloadManager::ExtractZip.
int ExtractArchive(const QString& archivePath, const QString& destFolder, const QString& fileName,
                   const QString& crcText, const std::atomic<bool>& stop, std::atomic<bool>& extracting,
                   const CDownloadManager::ExtractHook& hook) {
  const QString archive = Slashed(archivePath);
  QString dest = destFolder.isEmpty() ? StripFileName(archive) : Slashed(destFolder);
  if (dest.isEmpty()) dest = QFileInfo(archive).absolutePath();
  while (dest.size() > 1 && dest.endsWith(u'/')) dest.chop(1);
  qCDebug(lcDownload) << "CDownloadManager::ExtractZip() - strZipName =" << archive;

  ZipReader reader;
  if (reader.Open(archive) != ZipResult::Ok) {
    qCWarning(lcDownload) << "cannot open" << archive << ":" << reader.ErrorText();
    return -3;
  }
  QStringList targets;
  for (const ZipEntry& entry : reader.Entries()) {
    if (const std::optional<QString> target = SafePath::Join(dest, entry.name)) targets << *target;
  }
  VolumesAside aside(ZipReader::VolumePaths(archive), targets);
  if (hook.reached) reader.SetWrittenHook(hook.afterBytes, hook.reached);

  QElapsedTimer timer;
  timer.start();
  std::vector<ZipExtracted> extracted;
  ZipResult result;
  {
    FlagWhile busy(extracting);
    result = reader.ExtractAll(dest, stop, {}, &extracted);
  }
  reader.Close();
  qCDebug(lcDownload).noquote() << QStringLiteral("Zip Extract Time : %1 secs").arg(timer.elapsed() / 1000);
  if (result != ZipResult::Ok) {
    qCWarning(lcDownload) << "extraction of" << archive << "failed:" << reader.ErrorText();
    return ToExtractCode(result);
  }

  // The package's own CRC of the file the archive holds; the contents of
  // the self-extracting pieces have only the archive's per-entry CRCs.
  if (QFileInfo(archive).suffix().compare(QLatin1String("exe"), Qt::CaseInsensitive) != 0) {
    const std::uint32_t expected = CUtilManager::CrcFromText(crcText);
    const std::optional<QString> path = SafePath::Join(dest, fileName);
    if (!path) return -2;
    const auto it = std::find_if(extracted.begin(), extracted.end(),
                                 [&](const ZipExtracted& x) { return SamePath(x.path, *path); });
    if (it != extracted.end()) {
      if (it->crc != expected) {
        CUtilManager::DeleteFileForce(*path);
        return -2;
      }
    } else {
      // Not among the entries: whatever lies there must carry the CRC.
      const int r = CUtilManager::CheckCRC(*path, expected, &stop);
      if (r == 2) return kExtractCancelled;
      if (r != 1) return -2;
    }
  }
  aside.KeepExtracted();
  return 1;
}


}  // namespace

// ---------------------------------------------------------------------------
// CRC-32

std::uint32_t CUtilManager::CrcFromText(const QString& text) {
  bool ok = false;
  const qint64 value = text.trimmed().toLongLong(&ok);
  return ok ? static_cast<std::uint32_t>(static_cast<quint64>(value)) : 0;
}

int CUtilManager::CheckCRC(const QString& path, std::uint32_t expected, const std::atomic<bool>* cancel) {
  qCDebug(lcDownload) << "CUtilManager::CheckCRC()";
  static const std::atomic<bool> kNever{false};
  const std::atomic<bool>& stop = cancel != nullptr ? *cancel : kNever;
  std::vector<char> block(static_cast<size_t>(kCrcBlock));
  int openFailures = 0;
  int shortReads = 0;
  while (openFailures < kCrcAttempts && shortReads < kCrcAttempts) {
    // A pause before each new attempt after a failed one.
    if (openFailures + shortReads > 0 && !SleepFor(kCrcAttemptWaitMs, stop)) return 2;
    if (stop.load()) return 2;
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
      ++openFailures;
      continue;
    }
    const qint64 length = file.size();
    uLong crc = crc32(0, nullptr, 0);
    qint64 total = 0;
    for (;;) {
      const qint64 n = file.read(block.data(), kCrcBlock);
      if (n <= 0) break;  // end of file, or a read error: counted as a short read below
      crc = crc32_z(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<size_t>(n));
      total += n;
      if (stop.load()) return 2;
    }
    file.close();
    if (total != length) {
      ++shortReads;
      continue;
    }
    if (static_cast<std::uint32_t>(crc) == expected) return 1;
    DeleteFileForce(path);
    return 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Extraction

int CDownloadManager::ExtractZip(const QString& archivePath, const QString& destFolder, const QString& fileName,
                                 const QString& crcText) {
  return ExtractArchive(archivePath, destFolder, fileName, crcText, m_bCancelFlag, m_bExtracting, m_extractHook);
}

void CDownloadManager::DeletePackageZips(ProductRecord* product, const QString& folder) {
  if (product == nullptr || product->m_bCopyStarted == 1) return;
  std::vector<PackageFile*> files;
  {
    const auto lock = product->Lock();
    for (PackageFile& entry : product->m_listFile) files.push_back(&entry);
  }
  for (PackageFile* entry : files) {
    if (!MapPieces().contains(entry->m_strFileName)) continue;
    const QString path = CUtilManager::GetPcFilePath(product, folder, *entry);
    if (!path.isEmpty()) CUtilManager::DeleteFileForce(path);
  }
}

// ---------------------------------------------------------------------------
// The unzip pass

// How one file of the unzip pass came out: the pass goes on with the next
// file, or it ends on a stop or on an error the job reports.
struct CDownloadManager::UnzipStep {
  enum Kind { kNext, kCancelled, kError };
  Kind kind = kNext;
  const char* where = "";  // kCancelled: where the stop was seen
  LPARAM detail = 0;       // kError: the package error
  QString cause;           // kError: "<file>: <why>"; empty: the file being extracted

  static UnzipStep Next() { return {}; }
  static UnzipStep Cancelled(const char* where) {
    UnzipStep step;
    step.kind = kCancelled;
    step.where = where;
    return step;
  }
  static UnzipStep Error(LPARAM detail, const QString& cause = QString()) {
    UnzipStep step;
    step.kind = kError;
    step.detail = detail;
    step.cause = cause;
    return step;
  }
};

// One archive's extraction: what it works on, and how it came out.
struct CDownloadManager::ArchiveExtraction {
  QString archivePath;
  QString filePath;
  QString innerDest;  // where a map piece's or ovc.exe's contents go; empty: none
  QString crcText;
  std::int32_t parts = 0;
  bool ovc = false;
  bool extracted = false;
  int lastTry = 1;
  bool present = false;
};

namespace {

QString UnzipCause(const PackageFile& entry, const char* why) {
  return entry.m_strFileName + QStringLiteral(": ") + QString::fromUtf8(why);
}

// The archive's name and part count come from the download thread, which
// sets them together under the product's lock: read them the same way,
// never one without the other.
void ReadArchiveHandOver(ProductRecord* product, const PackageFile& entry, std::int32_t* count, QString* name) {
  const auto lock = product->Lock();
  *count = entry.m_nNumSpan;
  *name = entry.m_strZipName;
}

}  // namespace

int CDownloadManager::UnzipFile(ProductRecord* product, const QString& folder) {
  qCDebug(lcDownload) << "CDownloadManager::UnzipFile() - Start";
  m_bUnzipRunning = 1;
  if (product == nullptr || folder.isEmpty()) return LeaveUnzip(UnzipStep::Error(kPackageErrorMissing));

  std::vector<PackageFile*> files;
  {
    const auto lock = product->Lock();
    for (PackageFile& entry : product->m_listFile) files.push_back(&entry);
  }
  for (PackageFile* file : files) {
    if (IsCancelled()) return LeaveUnzip(UnzipStep::Cancelled("(1)"));
    const UnzipStep step = UnzipOne(product, folder, *file);
    if (step.kind != UnzipStep::kNext) return LeaveUnzip(step);
  }
  SetCurUnzipFile(QString());

  // Anything still on its way or waiting: the next pass looks again.
  for (PackageFile* file : files) {
    if (IsCancelled()) return LeaveUnzip(UnzipStep::Cancelled("(1)"));
    const std::int32_t s = file->State();
    if ((s >= kStateToDownload && s <= kStateExtracting) || s == kStateReconnecting) return -1;
  }
  return FinishUnzip(product, folder);
}

int CDownloadManager::LeaveUnzip(const UnzipStep& step) {
  if (step.kind == UnzipStep::kCancelled) {
    qCDebug(lcDownload) << "CDownloadManager::UnzipFile - m_bCancelFlag is TRUE" << step.where;
    SetCurUnzipFile(QString());
    m_bUnzipRunning = 0;
    m_hUnzipEnded.Set();
    return 0;
  }
  const QString file = step.cause.isEmpty() ? CurUnzipFile() : step.cause;
  SetCurUnzipFile(QString());
  m_bUnzipRunning = 0;
  m_hUnzipEnded.Set();
  PostJobError(kJobErrorPackage, step.detail, file);
  return 0;
}

// A file that did not come out right goes back to the download once; the
// second time the job ends with an error. False: end the pass with it.
bool CDownloadManager::SendBackForDownload(ProductRecord* product, PackageFile& entry) {
  if (entry.m_bExtractRetried != 0) {
    entry.m_bExtractRetried = 0;
    return false;
  }
  entry.m_bExtractRetried = 1;
  entry.m_nPercent = 0;
  entry.SetState(kStateToDownload);
  product->m_bDownloadDone = 0;
  RequestDownloadAgain();
  return true;
}

void CDownloadManager::MarkUnzipReady(ProductRecord* product, PackageFile& entry) {
  entry.m_bExtractRetried = 0;
  entry.m_bZipOnPc = 0;
  entry.m_nPcVer = entry.m_nServerVer.load();
  entry.SetState(kStateReadyToCopy);
  ++product->m_nCopyCount;
  if (m_fileReadyObserver) m_fileReadyObserver();
}

CDownloadManager::UnzipStep CDownloadManager::UnzipOne(ProductRecord* product, const QString& folder,
                                                       PackageFile& entry) {
  std::int32_t parts = 0;
  QString zipName;
  ReadArchiveHandOver(product, entry, &parts, &zipName);
  const QString fileFolder = CUtilManager::GetPcFileFolder(product, folder, entry);
  const QString filePath = CUtilManager::GetPcFilePath(product, folder, entry);
  if (parts == 0) return UnzipPlainFile(product, entry, fileFolder, filePath);
  return UnzipArchive(product, entry, fileFolder, filePath);
}

// A plain file, taken only once it has arrived whole.
CDownloadManager::UnzipStep CDownloadManager::UnzipPlainFile(ProductRecord* product, PackageFile& entry,
                                                             const QString& fileFolder, const QString& filePath) {
  if (!entry.TryTransition(kStateDownloaded, kStateExtracting)) return UnzipStep::Next();
  if (filePath.isEmpty()) {
    entry.SetState(kStateNotPlanned);
    return UnzipStep::Error(kPackageErrorMissing, UnzipCause(entry, kNoPlace));
  }
  bool ready = false;
  const char* why = "받은 파일이 없습니다.";
  // The download computed the CRC-32 as the bytes arrived; a file that
  // was already on the PC is read for it.
  const std::optional<std::uint32_t> arrivedCrc = TakeArrivedCrc(&entry);
  if (Exists(filePath)) {
    const std::uint32_t expected = static_cast<std::uint32_t>(entry.m_nCrc.load());
    int r = 0;
    if (arrivedCrc && PcFile::Size(filePath) == entry.m_nFileSize) {
      r = *arrivedCrc == expected ? 1 : 0;
      if (r == 0) CUtilManager::DeleteFileForce(filePath);
    } else {
      r = CUtilManager::CheckCRC(filePath, expected, &m_bCancelFlag);
    }
    if (r == 2 || IsCancelled()) {
      entry.SetState(kStateDownloaded);
      return UnzipStep::Cancelled("(1.1)");
    }
    ready = r == 1 && PcFile::Size(filePath) == entry.m_nFileSize;
    why = r == 1 ? kWrongSize : kCrcFailed;
  } else if (entry.m_nFileSize == 0 && entry.m_nZipSize == 0) {
    QFile empty(filePath);
    ready = QDir().mkpath(fileFolder) && empty.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (ready) entry.m_bNeedCopy = 1;
    why = "빈 파일을 만들 수 없습니다.";
  }
  if (ready) {
    MarkUnzipReady(product, entry);
  } else if (!SendBackForDownload(product, entry)) {
    entry.SetState(kStateExtracting);
    return UnzipStep::Error(kPackageErrorMissing, UnzipCause(entry, why));
  }
  return UnzipStep::Next();
}

CDownloadManager::UnzipStep CDownloadManager::UnzipArchive(ProductRecord* product, PackageFile& entry,
                                                           const QString& fileFolder, const QString& filePath) {
  // A job started after a stop during extraction takes the file it left
  // half-extracted again, whatever was under way when it stopped (a big
  // archive's extraction or still the downloads): only this thread moves a
  // file into extraction, so one found there is a leftover, and a pass that
  // skipped it would wait for it for ever.
  if (m_bUnzipDone == 0 && entry.TryTransition(kStateExtracting, kStateDownloaded)) {
    entry.m_bNeedCopy = 1;
  }
  if (!entry.TryTransition(kStateDownloaded, kStateExtracting)) return UnzipStep::Next();
  // Taken now: the download thread no longer touches it.
  ArchiveExtraction x;
  QString zipName;
  ReadArchiveHandOver(product, entry, &x.parts, &zipName);
  if (x.parts < 0) {
    entry.SetState(kStateNotPlanned);
    entry.m_nPercent = 0;
    product->m_bDownloadDone = 0;
    return UnzipStep::Error(kPackageErrorPartCount, UnzipCause(entry, "제품 설명의 분할 개수가 올바르지 않습니다."));
  }
  if (filePath.isEmpty() || !SafePath::IsPlainName(zipName)) {
    entry.SetState(kStateNotPlanned);
    return UnzipStep::Error(kPackageErrorMissing, UnzipCause(entry, kNoPlace));
  }
  SetCurUnzipFile(entry.m_strFileName);
  product->m_nUnzipArchiveSize = static_cast<std::uint64_t>(std::max<std::int64_t>(entry.m_nZipSize, 0));

  x.archivePath = fileFolder + zipName;
  x.filePath = filePath;
  x.crcText = QString::number(entry.m_nCrc.load());
  x.ovc = entry.m_strFileName == kOvc;
  if (MapPieces().contains(entry.m_strFileName)) x.innerDest = fileFolder + entry.m_strFileName.chopped(4);
  if (x.ovc) x.innerDest = fileFolder;
  const UnzipStep extraction = ExtractPackageArchive(entry, x);
  if (extraction.kind != UnzipStep::kNext) return extraction;

  if (IsCancelled()) return UnzipStep::Cancelled("(6)");
  if (x.present) {
    MarkUnzipReady(product, entry);
    const std::uint64_t zipSize = static_cast<std::uint64_t>(std::max<std::int64_t>(entry.m_nZipSize, 0));
    if (product->m_wDownloadPercent != 100) {
      const std::uint64_t remain = product->m_nDownloadRemain;
      product->m_nDownloadRemain = remain > zipSize ? remain - zipSize : 0;
    } else {
      product->m_nDownloadDone += zipSize;
    }
    return UnzipStep::Next();
  }
  qCWarning(lcDownload) << "not ready after extraction, fetched again:" << entry.m_strFileName;
  CUtilManager::DeleteFileForce(filePath);
  if (!SendBackForDownload(product, entry)) {
    entry.m_nPercent = 0;
    const char* why = x.extracted ? kWrongSize : x.lastTry == -2 ? kCrcFailed : "압축 해제에 실패했습니다.";
    return UnzipStep::Error(kPackageErrorMissing, UnzipCause(entry, why));
  }
  return UnzipStep::Next();
}

// The archive extracted (a map piece or ovc.exe then opened on its own),
// tried again a few times; the archive deleted, whatever came of it (a file
// that did not come out right is fetched again); the file looked for.
CDownloadManager::UnzipStep CDownloadManager::ExtractPackageArchive(PackageFile& entry, ArchiveExtraction& x) {
  const DownloadTimings& t = m_timings;
  bool outerDone = false;
  // A stop before a piece's contents are all out removes the piece: the
  // next job's plan would take a piece on the PC for installed and copy a
  // missing or half folder. Its archive, where it is still there, is
  // extracted again; where it is gone, the piece is fetched again.
  const auto leaveBeforeContents = [&](const char* where) {
    if (!x.innerDest.isEmpty()) CUtilManager::DeleteFileForce(x.filePath);
    return UnzipStep::Cancelled(where);
  };
  for (int attempt = 0; attempt < kExtractTries && !x.extracted; ++attempt) {
    int r = 1;
    if (!outerDone) {
      r = ExtractZip(x.archivePath, QString(), entry.m_strFileName, x.crcText);
      if (r == kExtractCancelled || IsCancelled()) return leaveBeforeContents("(6)");
      if (r == 1) {
        outerDone = true;
        // The piece is opened on its own next: no volume may lie beside it.
        if (!x.innerDest.isEmpty()) DeleteArchive(x.archivePath, x.parts, x.filePath);
      }
    }
    if (outerDone && !x.innerDest.isEmpty()) {
      r = ExtractZip(x.filePath, x.innerDest, entry.m_strFileName, x.crcText);
      if (r == kExtractCancelled || IsCancelled()) return leaveBeforeContents(x.ovc ? "(ovc.exe)" : "(6)");
    }
    x.extracted = r == 1;
    x.lastTry = r;
    if (!x.extracted && attempt + 1 < kExtractTries && !SleepFor(t.extractRetryMs, m_bCancelFlag))
      return leaveBeforeContents("(6)");
  }

  for (int i = 0; i < kDeleteTries; ++i) {
    if (i > 0 && !SleepFor(t.presenceCheckMs, m_bCancelFlag))
      return x.extracted ? UnzipStep::Cancelled("(6)") : leaveBeforeContents("(6)");
    if (IsCancelled()) return x.extracted ? UnzipStep::Cancelled("(6)") : leaveBeforeContents("(6)");
    if (DeleteArchive(x.archivePath, x.parts, x.filePath)) break;
  }

  if (!x.extracted) return UnzipStep::Next();
  for (int i = 0; i < kPresenceChecks && !x.present; ++i) {
    x.present = x.ovc || PcFile::Size(x.filePath) == entry.m_nFileSize;
    if (!x.present && !SleepFor(t.presenceCheckMs, m_bCancelFlag)) {
      entry.m_nPercent = 0;
      return UnzipStep::Cancelled("(6)");
    }
  }
  return UnzipStep::Next();
}

// Every file is ready: the complete version file, the hand-over to the
// copy, the download report and the packages' clean-up.
int CDownloadManager::FinishUnzip(ProductRecord* product, const QString& folder) {
  const DownloadTimings& t = m_timings;
  // The complete version file is the job's last write.
  WritePcVerFile(1);
  // The hand-over to the copy: no pause once the copy is under way.
  const auto copyStarted = [product] { return product->m_bCopyStarted == 1; };
  if (!WaitFor(nullptr, t.unzipEndMs, copyStarted)) return LeaveUnzip(UnzipStep::Cancelled("(1)"));
  PostToOwner(WM_DOWNLOAD_COMPLETE, 0, 0);

  SendDownloadReport(m_web, *product, m_strUpdateHost, m_strMemberHost);

  m_bUnzipDone = 1;
  // A copy that starts within this time keeps the self-extracting pieces.
  WaitFor(nullptr, t.unzipEndMs, copyStarted);
  DeletePackageZips(product, folder);
  m_bUnzipRunning = 0;
  product->m_nJobStage = kStageCopy;
  m_hUnzipEnded.Set();
  qCDebug(lcDownload) << "CDownloadManager::UnzipFile() - END";
  return 1;
}
