#pragma once
// What the progress step computes from the job's figures, without widgets:
// the estimate of a big archive's extraction, the time texts and the copy
// time left. Pure functions; any thread.
#include <QString>

#include <atomic>
#include <cstdint>

class ProductRecord;

namespace progress_text {

// "%2d 분 %2d 초" of a number of seconds (negative counts as 0).
QString MinutesSeconds(std::int64_t seconds);

// The extraction's figures in bytes: the archives of the plan in all, those
// already extracted, and the one being extracted now.
struct UnzipFigures {
  std::int64_t total = 0;
  std::int64_t done = 0;
  std::int64_t current = 0;
};
UnzipFigures UnzipFiguresOf(const ProductRecord& product);

// The extraction's percent: 100 without a total; otherwise the extracted
// share (base) plus one point per 30 s of the stage (per 5 s once the user
// has paused and resumed), never past the end of the current archive
// (ceiling), and only while the ceiling has not fallen below the bar.
int UnzipEstimate(const UnzipFigures& figures, std::uint32_t secondsInStage, bool resumed, int barPercent);

// The copy percent rescaled onto what was left at the last pause.
int ScaledCopyPercent(int copyBase, int copyPercent);

// The copy time left: "계산 중..." while the copy rate is not known (0 or
// less); otherwise the bytes still to copy over the rate (KB/s), or the
// download's time left + 90 s while the download has not ended and takes
// longer; "30분 이상" above 30 minutes.
struct CopyTimeInput {
  std::uint64_t copyTotalBytes = 0;
  int copyPercent = 0;
  double copyRateKbs = 0;
  bool downloadDone = false;
  bool offered = true;
  std::int64_t downloadSecondsLeft = 0;
};
QString CopyTimeLeft(const CopyTimeInput& in);

// The big archive's line once the copy has reached 99 %: how much of the
// downloaded big-archive files (source bytes) the card holds (target bytes).
// Empty when the source is empty.
QString BigArchiveLine(std::uint64_t sourceBytes, std::uint64_t targetBytes);

// Bytes of the files below folder whose path contains "TPEG_IMAGE"; the
// walk ends early (with what it has) once stop is set.
std::uint64_t TpegImageBytes(const QString& folder, const std::atomic<bool>* stop = nullptr);

}  // namespace progress_text
