// CopyManager: copy to the card (SDCopy) and the copy helpers that the
// preparation steps use too.
#include <zlib.h>

#include <QDir>
#include <algorithm>
#include <chrono>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <cerrno>
#include <optional>
#include <vector>

#include "engine/UtilManager.h"
#include "engine/BlockCopy.h"
#include "engine/CardPrepFiles.h"
#include "engine/CopyManager.h"
#include "engine/FileCrc.h"
#include "engine/ProductPaths.h"
#include "model/PackageFile.h"
#include "common/PathText.h"
#include "model/ProductRecord.h"
#include "model/StorageDrive.h"
#include "platform/DirList.h"
#include "platform/Event.h"
#include "platform/RawFile.h"
#include "platform/SafePath.h"
#include "platform/VolumeTable.h"

namespace {

constexpr std::int64_t kBlockBytes = 1 << 20;  // copies go in 1 MiB blocks
constexpr std::uint64_t kMapExtraKB = 61440;   // what each "MAP.exe" adds to the step's total
constexpr DWORD kCopyFailIfExists = 1;

const QString kMapExe = QStringLiteral("MAP.exe");
const QString kOvcExe = QStringLiteral("ovc.exe");

QString Reason(const QString& name, const QString& reason) { return name + QStringLiteral(" : ") + reason; }

const QString kReasonTooLarge =
    QStringLiteral("파일이 너무 큽니다. 메모리카드의 파일 시스템(FAT32)은 4GB 이상의 파일을 담을 수 없습니다.");
const QString kReasonBadName = QStringLiteral("파일 이름이나 경로가 올바르지 않습니다.");
const QString kReasonNoSource = QStringLiteral("압축을 푼 파일이 PC에 없습니다.");
const QString kReasonVerFile = QStringLiteral("메모리카드에 버전 파일을 쓸 수 없습니다.");

// The system's reason for an errno ("No space left on device").
QString SystemReason(int error) {
  return error != 0 ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("unknown error");
}
QString SizeReason(std::int64_t onCard, std::int64_t expected) {
  return QStringLiteral("메모리카드의 파일 크기가 다릅니다 (%1 / %2 바이트).").arg(onCard).arg(expected);
}
QString CrcReason(std::uint32_t onCard, std::uint32_t expected) {
  return QStringLiteral("메모리카드의 파일 CRC가 다릅니다 (%1 / %2).")
      .arg(onCard, 8, 16, QLatin1Char('0'))
      .arg(expected, 8, 16, QLatin1Char('0'));
}

// The regular files below folder, as paths relative to it, in a stable
// order. Symbolic links and special files are left out.
void CollectFiles(const QString& folder, const QString& prefix, QStringList& out) {
  for (const QString& name : FindEntries(folder, QStringLiteral("*"), EntryFilter::Files)) {
    const QFileInfo info(folder + u'/' + name);
    if (info.isSymLink() || !info.isFile()) continue;
    out.append(prefix + name);
  }
  for (const QString& name : FindEntries(folder, QStringLiteral("*"), EntryFilter::Dirs)) {
    CollectFiles(folder + u'/' + name, prefix + name + u'/', out);
  }
}

using PathText::Slashed;

}  // namespace

bool FileTooLargeForCard(const QString& fileSystem, std::int64_t size) {
  static const QStringList kFat = {QStringLiteral("vfat"), QStringLiteral("msdos"), QStringLiteral("fat"),
                                   QStringLiteral("fat32"), QStringLiteral("fat16"), QStringLiteral("umsdos")};
  constexpr std::int64_t kFatLimit = std::int64_t{1} << 32;  // FAT32 files stay below 4 GiB
  return size >= kFatLimit && kFat.contains(fileSystem.trimmed().toLower());
}

// ---- Sizes and progress ----

std::uint64_t CopyManager::ChkCopySize() {
  ProductRecord* product = m_pProduct;
  if (product == nullptr) return 0;
  const int format = product->m_bFormat;
  if (format != 0 && format != 1) return 0;
  auto lock = product->Lock();
  std::uint64_t kb = 0;
  for (const PackageFile& entry : product->m_listFile) {
    const bool counted = format == 1 ? (entry.m_bNeedCopy == 1 || entry.State() != kStateNotPlanned)
                                     : (entry.m_bNeedCopy == 1 && entry.State() != kStateDone);
    if (counted) kb += static_cast<std::uint64_t>(std::max<std::int64_t>(entry.m_nFileSize, 0)) / 1024;
  }
  return kb;
}

bool CopyManager::CopyProgressRoutine(std::int64_t transferred, std::int64_t total) {
  if (m_bCancel.load()) return false;
  const double percent = total > 0 ? double(transferred) / double(total) * 100.0 : 100.0;
  const UINT step = m_nProgressMsg.load();
  if (step == WM_COPY_PROGRESS) {
    if (PackageFile* entry = m_pCurEntry.load()) entry->m_nPercent = static_cast<std::int32_t>(percent);
  }
  // At most one report every 20 ms, and always the last block's.
  constexpr std::int64_t kReportGapNs = 20'000'000;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               (m_hooks.clock ? m_hooks.clock() : std::chrono::steady_clock::now()).time_since_epoch())
                               .count();
  const bool last = transferred >= total;
  if (!last && m_bProgressSent.load() && now - m_nLastProgressTicks.load() < kReportGapNs) return true;
  m_nLastProgressTicks = now;
  m_bProgressSent = true;
  const std::uint64_t done = m_nDoneKB.load() + static_cast<std::uint64_t>(std::max<std::int64_t>(transferred, 0)) / 1024;
  const UINT msg = step;
  if (msg == WM_COPY_PROGRESS) {
    const std::uint64_t totalKB = m_pProduct != nullptr ? m_pProduct->m_nCopyTotal.load() / 1024 : 0;
    Post(WM_COPY_TICK, WPARAM(m_nHandledCount.load()), LPARAM(static_cast<int>(percent)));
    Post(WM_COPY_PROGRESS, WPARAM(std::uint32_t(done)), LPARAM(std::uint32_t(totalKB)));
  } else if (msg != 0) {
    // Every other step reports against its own total.
    Post(msg, WPARAM(std::uint32_t(done)), LPARAM(std::uint32_t(m_nTotalKB.load())));
  }
  return true;
}

// ---- Copy helpers ----

CopyResult CopyManager::CopyFileToSD(const QString& source, const QString& target, int* errorCode,
                                     std::uint32_t* sourceCrc, std::int64_t* bytes) {
  const QString src = Slashed(source);
  const QString dst = Slashed(target);
  if (errorCode != nullptr) *errorCode = 0;
  // Onto the card only through the card stage's handle.
  const QString rel = CardRel(dst);
  const qsizetype slash = dst.lastIndexOf(u'/');
  if (rel.isEmpty()) {
    if (slash > 0) CUtilManager::CreateFolderPath(dst.left(slash));
    CUtilManager::DeleteFileForce(dst);
  }
  if (m_hooks.beforeCopy) {
    if (const int injected = m_hooks.beforeCopy(src, dst)) {
      if (errorCode != nullptr) *errorCode = injected;
      return CopyResult::kFailed;
    }
  }
  const auto progress = [this](std::int64_t done, std::int64_t total) {
    if (m_hooks.afterBlock && done > 0) m_hooks.afterBlock(done, total);
    return CopyProgressRoutine(done, total);
  };
  const BlockCopy copy = rel.isEmpty() ? CopyBlocks(src, dst, progress, sourceCrc != nullptr, kBlockBytes)
                                       : CopyBlocks(src, m_cardDir, rel, progress, sourceCrc != nullptr, kBlockBytes);
  if (errorCode != nullptr) *errorCode = copy.error;
  if (sourceCrc != nullptr) *sourceCrc = copy.crc;
  if (bytes != nullptr) *bytes = copy.bytes;
  return copy.result;
}

CopyResult CopyManager::ZQV_CopyFileEx(const QString& source, const QString& target,
                                       const std::atomic<bool>* cancel, DWORD copyFlags, int* errorCode) {
  const auto fail = [errorCode](int error) {
    if (errorCode != nullptr) *errorCode = error != 0 ? error : EIO;
    return CopyResult::kFailed;
  };
  if (errorCode != nullptr) *errorCode = 0;
  const QString src = Slashed(source);
  QString dst = Slashed(target);
  const QFileInfo info(src);
  if (info.isSymLink()) return CopyResult::kDone;  // links are never followed off the medium
  if (!info.exists()) return fail(ENOENT);
  auto cancelled = [&] { return m_bCancel.load() || (cancel != nullptr && cancel->load()); };
  if (info.isDir()) {
    errno = 0;
    if (!CheckAndMakeFolder(dst, 1)) return fail(errno);
    while (dst.size() > 1 && dst.endsWith(u'/')) dst.chop(1);
    for (const QString& name : FindEntries(src, QStringLiteral("*"))) {
      if (cancelled()) return CopyResult::kCancelled;
      const CopyResult r = ZQV_CopyFileEx(src + u'/' + name, dst + u'/' + name, cancel, copyFlags, errorCode);
      if (r != CopyResult::kDone) return r;
    }
    return cancelled() ? CopyResult::kCancelled : CopyResult::kDone;
  }
  if (!info.isFile()) return fail(EINVAL);
  errno = 0;
  if (!CheckAndMakeFolder(dst, 0)) return fail(errno);
  if ((copyFlags & kCopyFailIfExists) != 0 && QFileInfo::exists(dst)) return fail(EEXIST);
  if (cancelled()) return CopyResult::kCancelled;
  if (m_hooks.beforeCopy) {
    if (const int injected = m_hooks.beforeCopy(src, dst)) return fail(injected);
  }
  const BlockCopy copy = CopyBlocks(src, dst, [&](std::int64_t done, std::int64_t total) {
    if (m_hooks.afterBlock && done > 0) m_hooks.afterBlock(done, total);
    if (cancel != nullptr && cancel->load()) return false;
    return CopyProgressRoutine(done, total);
  }, false, kBlockBytes);
  if (copy.result == CopyResult::kDone) m_nDoneKB += static_cast<std::uint64_t>(copy.bytes) / 1024;
  if (copy.result == CopyResult::kFailed) return fail(copy.error);
  return copy.result;
}

BOOL CopyManager::CheckAndMakeFolder(const QString& path, int isFolder) const {
  QString local = Slashed(path);
  if (isFolder == 0) {
    const qsizetype slash = local.lastIndexOf(u'/');
    local = slash < 0 ? QString() : local.left(slash);
  }
  // A drive path ("E:\...") is a path on that drive; a bare drive exists.
  if (const std::optional<QChar> letter = VolumeTable::LetterOf(local)) {
    if (local.size() <= 3) return TRUE;
    const std::optional<QString> mapped = Volumes().LocalPath(local);
    if (!mapped) return FALSE;
    local = *mapped;
  }
  if (local.isEmpty() || !local.startsWith(u'/')) return FALSE;
  if (QFileInfo(local).isDir()) return TRUE;
  return QDir().mkpath(local) ? TRUE : FALSE;
}

int CopyManager::FindDelimeter(const QString& path, int start) {
  if (start < 0) start = 0;
  const qsizetype slash = path.indexOf(u'/', start);
  const qsizetype backslash = path.indexOf(u'\\', start);
  if (slash < 0) return static_cast<int>(backslash);
  if (backslash < 0) return static_cast<int>(slash);
  return static_cast<int>(std::min(slash, backslash));
}

bool CopyManager::DeleteSplitParts(const QString& path, const QString& /*unused*/, int count) {
  const qsizetype dot = path.lastIndexOf(u'.');
  const QString base = dot > 0 ? path.left(dot) : path;
  for (int i = 1; i <= count; ++i) {
    QString name = i == count ? path : base + QStringLiteral(".%1").arg(i - 1, 3, 10, QLatin1Char('0'));
    name = Slashed(name);
    const QFileInfo info(name);
    if (!info.exists() && !info.isSymLink()) return false;
    CUtilManager::DeleteFileForce(name);
  }
  return true;
}

// ---- The copy loop ----

namespace {

struct EntryRef {
  PackageFile* entry;
  QString name;
  QString folder;
};

std::vector<EntryRef> Snapshot(ProductRecord* product) {
  std::vector<EntryRef> out;
  auto lock = product->Lock();
  out.reserve(product->m_listFile.size());
  for (PackageFile& entry : product->m_listFile) out.push_back({&entry, entry.m_strFileName, entry.m_strFolder});
  return out;
}

}  // namespace

void CopyManager::SetCurrent(const QString& file, const QString& folder, bool post) {
  {
    std::lock_guard lock(m_lock);
    m_strCurFile = file;
    m_strCurFolder = folder;
  }
  if (post && !file.isEmpty()) Post(WM_MAP_COPIED, 1, 0, QStringList{file, folder});
}

QString CopyManager::ProductFolder() const {
  // The product code names a folder of its own, never a path.
  const QString code = m_pProduct != nullptr ? m_pProduct->m_strProductCode : QString();
  const std::optional<QStringList> parts = SafePath::Components(code);
  if (m_strDataPath.isEmpty() || !parts || parts->size() != 1) return {};
  return QDir::cleanPath(m_strDataPath) + u'/' + parts->front() + u'/';
}

QString CopyManager::CardFileSystem() const {
  if (m_strDriveRoot.isEmpty()) return {};
  return Volumes().FileSystemName(m_strDriveRoot);
}

bool CopyManager::PaceAgainstDownload() const {
  const ProductRecord* p = m_pProduct;
  const int percent = p->m_wDownloadPercent;
  if (percent < 1 || percent > 99) return false;
  const auto copyLeft = static_cast<std::uint32_t>(p->m_nCopyLeft.load());
  const auto limit = static_cast<std::uint32_t>(p->m_nDownloadLeft.load()) + 90u;
  if (copyLeft <= 2 || copyLeft > limit) return false;
  if (p->m_bUpdateAllowed != 1 || p->m_bUnzipDone != 0) return false;
  QString model;
  {
    auto lock = p->Lock();
    model = p->m_strUnitModel;
  }
  return model.compare(QLatin1String("553"), Qt::CaseInsensitive) != 0;
}

CopyResult CopyManager::ReportCopyError(int code, const QString& text) {
  {
    std::lock_guard lock(m_lock);
    m_strErrorFile = text;
  }
  m_bErrorPending = true;
  // The owner may take the card out while the question is open, and put it
  // back or put another in its place: on FAT that one has the same device
  // and root inode, so a held folder would pass for the card. The folder is
  // let go (the card is not kept busy meanwhile), and the retry opens the
  // card again through the whole check: the volume table and the identity.
  m_cardDir.Close();
  if (Cancelled()) return CopyResult::kCancelled;
  Send(WM_JOB_ERROR, WPARAM(code), 0, text);
  // The answer: the pending flag cleared (retry), or a stop (end).
  std::unique_lock lock(m_lock);
  m_cond.wait(lock, [this] { return !m_bErrorPending.load() || Cancelled(); });
  return Cancelled() ? CopyResult::kCancelled : CopyResult::kDone;
}

CopyResult CopyManager::WriteCardVerFile(int mode) {
  for (;;) {
    if (Cancelled()) return CopyResult::kCancelled;
    // The card is the job's before the write and still after it (and, for
    // the finished flag, after the card's caches went out): a version file
    // is never taken as written when the card went away.
    bool present = HoldCard();
    if (present && m_hooks.beforeVerFile) m_hooks.beforeVerFile();
    if (present && CUtilManager::WriteVerFile(m_strCardFolder, m_pProduct, m_pDrive, mode, &m_cardDir) != 0) {
      if (mode == 1) SyncCard();
      present = CardStillThere();
      if (present) return CopyResult::kDone;
    }
    const QString name = ProductPaths::VerFileName(m_pProduct->m_strProductCode);
    if (ReportCopyError(kJobErrorCopy, Reason(name, present ? kReasonVerFile : kCardRemovedText)) ==
        CopyResult::kCancelled) {
      return CopyResult::kCancelled;
    }
  }
}

CopyResult CopyManager::CopyVerified(PackageFile& entry, const QString& source, const QString& target,
                                     const QString& reportName, const Expected& expected) {
  auto backToReady = [&entry] {
    entry.m_nPercent = 0;
    entry.SetState(kStateReadyToCopy);
  };
  for (int attempt = 0;; ++attempt) {
    if (Cancelled()) {
      backToReady();
      return CopyResult::kCancelled;
    }
    entry.SetState(kStateCopying);
    entry.m_bZipOnPc = 0;

    // Faults that no retry mends are reported at once.
    QString problem;
    if (source.isEmpty() || target.isEmpty()) {
      problem = kReasonBadName;
    } else if (!HoldCard()) {
      problem = kCardRemovedText;
    } else if (FileTooLargeForCard(m_strCardFileSystem, QFileInfo(source).size())) {
      problem = kReasonTooLarge;
    }
    if (!problem.isEmpty()) {
      backToReady();
      if (ReportCopyError(kJobErrorCopy, Reason(reportName, problem)) == CopyResult::kCancelled) {
        return CopyResult::kCancelled;
      }
      continue;
    }

    m_pCurEntry = &entry;
    int error = 0;
    std::uint32_t sourceCrc = 0;
    std::int64_t bytes = 0;
    // The source's CRC only where nothing else says what the file must be.
    const CopyResult copied =
        CopyFileToSD(source, target, &error, expected.fromSource ? &sourceCrc : nullptr, &bytes);
    m_pCurEntry = nullptr;
    if (copied == CopyResult::kCancelled || Cancelled()) {
      backToReady();
      return CopyResult::kCancelled;
    }
    if (copied == CopyResult::kFailed) {
      backToReady();
      if (error == EFBIG) {
        if (ReportCopyError(kJobErrorCopy, Reason(reportName, kReasonTooLarge)) == CopyResult::kCancelled) {
          return CopyResult::kCancelled;
        }
        continue;
      }
      if (attempt < 2) {
        if (!Pause(m_timings.retryWaitMs)) return CopyResult::kCancelled;
        continue;
      }
      if (ReportCopyError(kJobErrorCopy, Reason(reportName, SystemReason(error))) == CopyResult::kCancelled) {
        return CopyResult::kCancelled;
      }
      continue;
    }

    // What is on the card now: size, then CRC-32 read back from the medium.
    const std::int64_t wantSize = expected.fromSource ? bytes : expected.size;
    const std::uint32_t wantCrc = expected.fromSource ? sourceCrc : expected.crc;
    const QString rel = CardRel(target);
    const FileReadBack back = rel.isEmpty() ? ReadBackCrc(target, &m_bCancel) : ReadBackCrc(m_cardDir, rel, &m_bCancel);
    if (back.cancelled || Cancelled()) {
      backToReady();
      return CopyResult::kCancelled;
    }
    if (!back.ok || back.size != wantSize) {
      backToReady();
      if (attempt < 2) {
        if (!Pause(m_timings.retryWaitMs)) return CopyResult::kCancelled;
        continue;
      }
      RemoveCardFile(target);
      const QString why = back.ok ? SizeReason(back.size, wantSize) : SystemReason(EIO);
      if (ReportCopyError(kJobErrorCopySize, Reason(reportName, why)) == CopyResult::kCancelled) {
        return CopyResult::kCancelled;
      }
      continue;
    }
    if (back.crc != wantCrc) {
      RemoveCardFile(target);
      backToReady();
      if (ReportCopyError(kJobErrorCopyCrc, Reason(reportName, CrcReason(back.crc, wantCrc))) ==
          CopyResult::kCancelled) {
        return CopyResult::kCancelled;
      }
      continue;
    }
    // What was read back is on the card only if the card is still the one
    // it was before the copy.
    if (!CardStillThere()) {
      backToReady();
      if (ReportCopyError(kJobErrorCopy, Reason(reportName, kCardRemovedText)) == CopyResult::kCancelled) {
        return CopyResult::kCancelled;
      }
      continue;
    }
    return CopyResult::kDone;
  }
}

CopyManager::EntryPlaces CopyManager::BeginEntry(const PackageFile& entry, bool folderPackage) {
  ProductRecord* product = m_pProduct;
  const QString productFolder = ProductFolder();
  EntryPlaces places;
  {
    auto lock = product->Lock();
    places.name = entry.m_strFileName;
    places.folder = entry.m_strFolder;
    places.pcPath = folderPackage ? CUtilManager::GetPcFileFolder(product, productFolder, entry)
                                  : CUtilManager::GetPcFilePath(product, productFolder, entry);
    places.cardRel = CUtilManager::GetCardRelativePath(product, entry);
  }
  SetCurrent(places.name, places.folder, !folderPackage || places.name != kMapExe);
  return places;
}

CopyResult CopyManager::CopyEntry(PackageFile& entry) {
  const EntryPlaces places = BeginEntry(entry, false);
  const QString target = CardPrepFiles::CardFileTarget(m_strRootFolder, places.cardRel);
  Expected expected;
  expected.size = entry.m_nFileSize;
  expected.crc = static_cast<std::uint32_t>(entry.m_nCrc.load());
  const CopyResult r = CopyVerified(entry, places.pcPath, target, places.name, expected);
  if (r != CopyResult::kDone) return r;
  m_nDoneKB += static_cast<std::uint64_t>(std::max<std::int64_t>(entry.m_nFileSize, 0)) / 1024;
  return CopyResult::kDone;
}

CopyResult CopyManager::CopyFolderPackage(PackageFile& entry, const QStringList& subFolders) {
  const EntryPlaces places = BeginEntry(entry, true);
  const QString& name = places.name;
  const QString& pcBase = places.pcPath;
  // The entry's folder on the card: its card path without the name.
  const qsizetype slash = places.cardRel.lastIndexOf(u'/');
  const QString cardBase = slash < 0 ? QString() : places.cardRel.left(slash + 1);
  for (;;) {
    if (Cancelled()) {
      entry.m_nPercent = 0;
      entry.SetState(kStateReadyToCopy);
      return CopyResult::kCancelled;
    }
    entry.SetState(kStateCopying);
    entry.m_bZipOnPc = 0;

    // Every file of the extracted folders, relative to the entry's folder.
    QStringList files;
    if (!pcBase.isEmpty()) {
      for (const QString& sub : subFolders) CollectFiles(pcBase + sub, sub + u'/', files);
    }
    if (files.isEmpty()) {
      entry.SetState(kStateReadyToCopy);
      const QString why = pcBase.isEmpty() ? kReasonBadName : kReasonNoSource;
      if (ReportCopyError(kJobErrorCopy, Reason(name, why)) == CopyResult::kCancelled) return CopyResult::kCancelled;
      continue;
    }
    for (const QString& rel : files) {
      Expected expected;
      expected.fromSource = true;
      const QString source = pcBase + rel;
      const QString target = CardPrepFiles::CardFileTarget(m_strRootFolder, cardBase + rel);
      const std::int64_t size = QFileInfo(source).size();
      const CopyResult r = CopyVerified(entry, source, target, Reason(name, rel), expected);
      if (r != CopyResult::kDone) return r;
      m_nDoneKB += static_cast<std::uint64_t>(size) / 1024;
    }
    return CopyResult::kDone;
  }
}

CopyResult CopyManager::SDCopy() {
  if (Cancelled()) return CopyResult::kCancelled;
  ProductRecord* product = m_pProduct;
  if (product == nullptr) return CopyResult::kFailed;
  product->m_bCopyStarted = 1;
  m_strCardFileSystem = CardFileSystem();

  // Each "MAP.exe" adds its extracted pieces to the step's total.
  for (const EntryRef& ref : Snapshot(product)) {
    if (ref.name != kMapExe) continue;
    m_nTotalKB += kMapExtraKB;
    Send(WM_COPY_REMAINING_TIME, WPARAM(std::uint32_t(m_nTotalKB.load())), 0);
  }
  m_nDoneKB = 0;

  for (;;) {
    if (Cancelled()) return CopyResult::kCancelled;
    if (m_strRootFolder.isEmpty() || m_strDataPath.isEmpty()) {
      // Nowhere to copy from or to: nothing to do but wait for the stop.
      while (!Cancelled()) m_hWakeEvent.Wait(1000);
      return CopyResult::kCancelled;
    }
    if (!m_bVerStarted) {
      // The card's version file says "unfinished" until every file is there.
      if (WriteCardVerFile(0) == CopyResult::kCancelled) return CopyResult::kCancelled;
      m_bVerStarted = true;
    }

    m_nHandledCount = 0;
    const std::vector<EntryRef> entries = Snapshot(product);
    for (const EntryRef& ref : entries) {
      if (Cancelled()) return CopyResult::kCancelled;
      PackageFile& entry = *ref.entry;
      if (PaceAgainstDownload()) {
        // The download is behind: leave this entry for a later pass, after
        // a wait that ends once the pacing no longer holds (the frame wakes
        // the copy as the download's progress moves).
        if (!WaitUntil(&m_hWakeEvent, m_timings.paceWaitMs, m_bCancel, [this] { return !PaceAgainstDownload(); }) ||
            Cancelled()) {
          return CopyResult::kCancelled;
        }
        continue;
      }
      const int state = entry.State();
      if (state == kStateNotPlanned) continue;
      if (state != kStateReadyToCopy) {
        ++m_nHandledCount;
        continue;
      }
      if (entry.m_bNeedCopy == 0) entry.m_bNeedCopy = 1;

      if (!m_bFormat && entry.m_nCardVer == entry.m_nServerVer) {
        // The card already holds this version.
        if (entry.TryTransition(kStateReadyToCopy, kStateDone)) {
          --product->m_nCopyCount;
          if (m_nSkipAccount == 0) m_nDoneKB += static_cast<std::uint64_t>(std::max<std::int64_t>(entry.m_nFileSize, 0)) / 1024;
          m_nSkipAccount = 1;
        }
        ++m_nHandledCount;
        continue;
      }
      if (ref.name == kOvcExe) {
        // Its content stays on the PC; it is retired without a copy.
        entry.TryTransition(kStateReadyToCopy, kStateNotPlanned);
        continue;
      }
      const QStringList subFolders = ProductPaths::ExtractedFolders(ref.name);
      const CopyResult r = subFolders.isEmpty() ? CopyEntry(entry) : CopyFolderPackage(entry, subFolders);
      if (r == CopyResult::kCancelled) return CopyResult::kCancelled;
      entry.m_nCardVer = entry.m_nServerVer.load();
      entry.SetState(kStateDone);
      --product->m_nCopyCount;
      const int skip = m_nSkipAccount;
      if (skip == -1 || skip == 1) m_nSkipAccount = 0;
      ++m_nHandledCount;
    }

    EndOfPassCleanup();
    bool pending = false;
    for (const EntryRef& ref : Snapshot(product)) {
      const int state = ref.entry->State();
      if (state != kStateNotPlanned && state != kStateDone) {
        pending = true;
        break;
      }
    }
    if (pending) {
      // The next pass once a file is ready to copy (the download side wakes
      // the copy), at the latest after passWaitMs.
      WaitUntil(&m_hWakeEvent, m_timings.passWaitMs, m_bCancel, [this] { return AnyEntryToCopy(); });
      continue;
    }
    // Every planned file is on the card and verified.
    if (WriteCardVerFile(1) == CopyResult::kCancelled) return CopyResult::kCancelled;
    if (Cancelled()) return CopyResult::kCancelled;
    Post(WM_COPY_COMPLETE, 0, 0);
    return CopyResult::kDone;
  }
}

bool CopyManager::AnyEntryToCopy() const {
  ProductRecord* product = m_pProduct;
  if (product == nullptr) return false;
  auto lock = product->Lock();
  return std::any_of(product->m_listFile.begin(), product->m_listFile.end(),
                     [](const PackageFile& e) { return e.State() == kStateReadyToCopy; });
}

void CopyManager::EndOfPassCleanup() {
  // The self-extracting pieces are not needed on the PC once extracted.
  static const QStringList kPieces = {kMapExe, kOvcExe, QStringLiteral("HTML.exe"), QStringLiteral("SPOT.exe")};
  ProductRecord* product = m_pProduct;
  const QString productFolder = ProductFolder();
  for (const EntryRef& ref : Snapshot(product)) {
    if (!kPieces.contains(ref.name) || ref.entry->IsStateIn(kStateToDownload, kStateExtracting)) continue;
    QString path;
    {
      auto lock = product->Lock();
      path = CUtilManager::GetPcFilePath(product, productFolder, *ref.entry);
    }
    if (!path.isEmpty()) DeleteSplitParts(path, QString(), 1);
  }
}

void CopyManager::SyncCard() const {
  if (m_strRootFolder.isEmpty()) return;
  SyncFileSystem(m_strRootFolder);
}
