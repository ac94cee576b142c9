/*
 * Turns the job's byte counts and elapsed seconds into the progress step's percents and texts.
 * UnzipFiguresOf reads a product under its lock, and its result feeds UnzipEstimate. The other
 * functions take plain numbers or a folder, and nothing is stored between calls.
 */
#include "wizard/ProgressText.h"

#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <atomic>

#include "model/ProductRecord.h"

namespace progress_text {

QString MinutesSeconds(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  // Each number is padded with spaces to width two: 125 s gives " 2 분  5 초".
  return QStringLiteral("%1 분 %2 초").arg(seconds / 60, 2).arg(seconds % 60, 2);
}

UnzipFigures UnzipFiguresOf(const ProductRecord& product) {
  UnzipFigures f;
  const auto lock = product.Lock();
  for (const PackageFile& file : product.m_listFile) {
    const std::int64_t zip = file.m_nZipSize;
    // Files without a positive zip size, or not planned, add nothing to the total.
    if (zip <= 0 || file.State() == kStateNotPlanned) continue;
    f.total += zip;
    if (file.IsStateIn(kStateReadyToCopy, kStateDone)) f.done += zip;
  }
  f.current = static_cast<std::int64_t>(product.m_nUnzipArchiveSize.load());
  return f;
}

// Example: total 1000, done 400, current 200 gives base 40 and ceiling 60. Not resumed, with t 90
// and bar 45, the result is 40 + 3 = 43. With t 30 it stays at 40, since t must exceed 30. Resumed
// with t 50, it is 50. A ceiling below the bar keeps the base.
int UnzipEstimate(const UnzipFigures& f, std::uint32_t t, bool resumed, int barPercent) {
  if (f.total <= 0) return 100;
  const int base = static_cast<int>(100 * f.done / f.total);
  const int ceiling = base + static_cast<int>(100 * f.current / f.total);
  std::int64_t p = base;
  if (resumed) {
    if (t > 5 && ceiling >= barPercent) p = base + t / 5;
  } else if (t > 30 && ceiling >= barPercent) {
    p = base + t / 30;
  }
  if (p >= ceiling) p = ceiling;
  return static_cast<int>(p);
}

int ScaledCopyPercent(int copyBase, int copyPercent) {
  // Example: base 60 and copy 50 % give 60 + 50 * 40 / 100 = 80; copy 0 gives 60, and copy 100
  // gives 100.
  return copyBase + copyPercent * (100 - copyBase) / 100;
}

QString CopyTimeLeft(const CopyTimeInput& in) {
  // The negated test also treats a NaN rate as unknown.
  if (!(in.copyRateKbs > 0)) return QStringLiteral("계산 중...");
  const int percent = std::clamp(in.copyPercent, 0, 100);
  const double bytesLeft = double(in.copyTotalBytes) * double(100 - percent) / 100.0;
  // Example: 1000 MB total at 40 % leaves 600 MB; at 2048 KB/s that is 300 s, shown as " 5 분  0
  // 초".
  const double secondsLeft = bytesLeft / 1024.0 / in.copyRateKbs;
  // Clamped far below the integer range: anything above an hour reads the same.
  std::int64_t seconds = static_cast<std::int64_t>(std::min(secondsLeft, 1.0e7));
  // Example: a copy estimate of 300 s with 400 s of download left shows 490 s.
  if (!in.downloadDone && in.offered && in.downloadSecondsLeft >= seconds) seconds = in.downloadSecondsLeft + 90;
  // 1860 s (31 min) gives the over-30 text; 1859 s divides to 30 and is still shown in minutes and
  // seconds.
  if (seconds / 60 > 30) return QStringLiteral("30분 이상");
  return MinutesSeconds(seconds);
}

QString BigArchiveLine(std::uint64_t source, std::uint64_t target) {
  if (source == 0) return {};
  // Example: source 1000 and target 750 leave 250 missing, so q is 25 and 75 % is shown; a target
  // at or above the source shows 100.
  const std::uint64_t missing = source > target ? source - target : 0;
  const int q = static_cast<int>(double(missing) / double(source) * 100.0);
  const int shown = std::clamp(100 - q, 0, 100);
  return QStringLiteral("대용량 압축파일을 해제하고 있습니다.. %1%").arg(shown);
}

std::uint64_t TpegImageBytes(const QString& folder, const std::atomic<bool>* stop) {
  std::uint64_t sum = 0;
  if (folder.isEmpty()) return 0;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    if (stop != nullptr && stop->load()) break;
    const QString path = it.next();
    // The test is case-sensitive on the whole path, so a matching folder name counts every file
    // below it.
    if (path.contains(QStringLiteral("TPEG_IMAGE"))) sum += static_cast<std::uint64_t>(it.fileInfo().size());
  }
  return sum;
}

}  // namespace progress_text
