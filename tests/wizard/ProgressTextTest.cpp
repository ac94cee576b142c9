// The progress step's figures and the finish step's guide choice.
#include <gtest/gtest.h>

#include "model/ProductRecord.h"
#include "wizard/DlgStep4.h"
#include "wizard/ProgressText.h"

namespace progress_text {

namespace {

// Each case is cut off at a step: 95 s gives three points (43) and 12 s after a resume gives two
// (42), while exactly 30 s, or exactly 5 s after a resume, still gives only the base 40.
TEST(ProgressText, ExtractionEstimate) {
  // base 40, ceiling 55 out of 100 bytes.
  const UnzipFigures f{100, 40, 15};
  struct Case {
    std::uint32_t t;
    bool resumed;
    int bar;
    int expected;
  };
  const Case cases[] = {
      {95, false, 0, 43},     // one point per 30 s
      {1200, false, 0, 55},   // never past the current archive
      {30, false, 0, 40},     // not before 30 s
      {12, true, 0, 42},      // one point per 5 s after a resume
      {5, true, 0, 40},
      {95, false, 60, 40},    // the bar is already past the ceiling: base
  };
  // The last case's bar of 60 is already above the ceiling of 55, so the estimate falls back to
  // the base instead of growing.
  for (const Case& c : cases) EXPECT_EQ(UnzipEstimate(f, c.t, c.resumed, c.bar), c.expected) << c.t;
  // With no total there is nothing left to estimate, and the result is a full 100.
  EXPECT_EQ(UnzipEstimate(UnzipFigures{0, 0, 0}, 100, false, 0), 100) << "no total";
}

TEST(ProgressText, ExtractionFiguresFromThePlannedArchives) {
  ProductRecord p;
  const struct {
    std::int64_t zip;
    std::int32_t state;
  } files[] = {{100, kStateDone}, {200, kStateExtracting}, {300, kStateDownloaded}, {50, kStateNotPlanned}, {0, kStateDownloaded}};
  for (const auto& f : files) {
    PackageFile file;
    file.m_nZipSize = f.zip;
    file.SetState(f.state);
    p.m_listFile.push_back(file);
  }
  p.m_nUnzipArchiveSize = 200;
  // The total of 600 counts the done, extracting and downloaded archives (100 + 200 + 300), and
  // leaves out the 50-byte archive that is not planned; done is the 100 of the finished archive.
  const UnzipFigures figures = UnzipFiguresOf(p);
  EXPECT_EQ(figures.total, 600);
  EXPECT_EQ(figures.done, 100);
  // Current equals the product's m_nUnzipArchiveSize of 200, which here is also the size of the
  // extracting archive.
  EXPECT_EQ(figures.current, 200);
}

TEST(ProgressText, CopyTimeLeft) {
  struct Case {
    const char* name;
    CopyTimeInput in;
    const char* expected;
  };
  // For the over-30-minutes case, 4000 MiB at 1024 KB/s would take about 4000 s, which is past
  // 1800 s, so the text turns into a fixed line.
  const Case cases[] = {
      {"rate unknown", {100u << 20, 10, 0.0, true, true, 0}, "계산 중..."},
      {"negative rate", {100u << 20, 10, -5.0, true, true, 0}, "계산 중..."},
      // 100 MiB, half copied, 1024 KB/s: 50 s left.
      {"from the bytes left", {100u << 20, 50, 1024.0, true, true, 0}, " 0 분 50 초"},
      {"the download takes longer", {100u << 20, 50, 1024.0, false, true, 200}, " 4 분 50 초"},
      {"over 30 minutes", {4000u << 20, 0, 1024.0, true, true, 0}, "30분 이상"},
      {"all copied", {100u << 20, 100, 1024.0, true, true, 0}, " 0 분  0 초"},
  };
  for (const Case& c : cases) EXPECT_EQ(CopyTimeLeft(c.in), QString::fromUtf8(c.expected)) << c.name;
}

TEST(ProgressText, TimesCopyScaleAndBigArchiveLine) {
  // Minutes and seconds are each padded to two places, so 125 s reads " 2 분  5 초", and a negative
  // count reads as zero.
  EXPECT_EQ(MinutesSeconds(125), QStringLiteral(" 2 분  5 초"));
  EXPECT_EQ(MinutesSeconds(-1), QStringLiteral(" 0 분  0 초"));
  EXPECT_EQ(ScaledCopyPercent(0, 57), 57);
  // The copy fills the rest of the bar above the first figure: 40 + 50 × (100 − 40) / 100 = 70,
  // and 40 + 99 × 0.6 = 99.4 is shown as 99.
  EXPECT_EQ(ScaledCopyPercent(40, 50), 70);
  EXPECT_EQ(ScaledCopyPercent(40, 99), 99);
  // With no archive size there is no line. Otherwise the percent is done over total, 250 of 1000
  // giving 25%, and it never goes past 100%.
  EXPECT_EQ(BigArchiveLine(0, 10), QString());
  EXPECT_EQ(BigArchiveLine(1000, 250), QStringLiteral("대용량 압축파일을 해제하고 있습니다.. 25%"));
  EXPECT_EQ(BigArchiveLine(1000, 1000), QStringLiteral("대용량 압축파일을 해제하고 있습니다.. 100%"));
  EXPECT_EQ(BigArchiveLine(1000, 5000), QStringLiteral("대용량 압축파일을 해제하고 있습니다.. 100%")) << "more on the card";
}

TEST(FinishStep, SystemUpdateGuideType) {
  struct Case {
    int platform;
    const char* storage;
    const char* brand;
    int expected;
  };
  // Platform, storage and brand are matched without regard to case ("sd카드", "tv"). Any mix with no
  // guide, for example platform 9 on CV or platform 13 on an SD card, gives −1.
  const Case cases[] = {
      {9, "SD카드", "OV", 3}, {9, "sd카드", "tv", 3}, {9, "SD카드", "CV", -1}, {7, "SD카드", "CV", 4},
      {11, "SD카드", "CV", 5}, {12, "SD카드", "OV", 5}, {8, "SD카드", "TV", 6},  {14, "USB", "OV", 7},
      {14, "usb", "CV", -1},   {13, "USB", "CV", 8},    {13, "SD카드", "OV", -1}, {7, "USB", "OV", -1},
      {1, "SD카드", "OV", -1}, {9, "DVD(하드디스크)", "OV", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CDlgStep4::GetSystemUpdateGuideType(c.platform, QString::fromUtf8(c.storage), QString::fromUtf8(c.brand)),
              c.expected)
        << c.platform << " " << c.storage << " " << c.brand;
}

}  // namespace

}  // namespace progress_text
