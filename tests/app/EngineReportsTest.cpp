// The table of engine reports and the decoders of their parameters.
#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>

#include "app/EngineReports.h"
#include "common/WebPost.h"
#include "engine/EngineMessages.h"
#include "engine/JobMessages.h"

namespace {

// Each message number must appear once in kEngineReports, and FindEngineReport must return an
// entry with the same report for it, so a duplicated number fails here.
TEST(EngineReports, EveryMessageOnceAndFoundByNumber) {
  QSet<UINT> seen;
  for (int i = 0; i < kEngineReportCount; ++i) {
    const EngineReportEntry& entry = kEngineReports[i];
    EXPECT_FALSE(seen.contains(entry.message)) << entry.name;
    seen.insert(entry.message);
    const EngineReportEntry* found = FindEngineReport(entry.message);
    ASSERT_NE(found, nullptr) << entry.name;
    EXPECT_EQ(found->report, entry.report) << entry.name;
  }
  // The numbers are the engines' own.
  struct Case {
    UINT message;
    EngineReport report;
  };
  // Fixed WM_USER offsets tie the table to the exact values the engines send, so renumbering a
  // header constant fails one of these rows.
  for (const Case& c : {Case{WM_USER + 257, EngineReport::kJobError},
                        Case{WM_USER + 770, EngineReport::kDownloadProgress},
                        Case{WM_USER + 772, EngineReport::kCopyPercent},
                        Case{WM_USER + 775, EngineReport::kCopyProgress},
                        Case{WM_USER + 777, EngineReport::kTelvBackupProgress},
                        Case{WM_USER + 1026, EngineReport::kDownloadComplete},
                        Case{WM_USER + 1028, EngineReport::kEnterRestoreStage},
                        Case{WM_USER + 1031, EngineReport::kCopyComplete},
                        Case{WM_USER + 1286, EngineReport::kCopyRemainingTime}}) {
    const EngineReportEntry* found = FindEngineReport(c.message);
    ASSERT_NE(found, nullptr) << c.message;
    EXPECT_EQ(found->report, c.report) << found->name;
  }
  // A message missing from the table, such as WM_TIMER, yields null.
  EXPECT_EQ(FindEngineReport(WM_TIMER), nullptr);
  EXPECT_EQ(FindEngineReport(WM_USER + 513), nullptr);  // the drive watcher's, not a job report
}

// A download error keeps its detail and carries no text. Codes 401 to 403 are copy errors whose
// text names the file, with detail 0. Codes 3 and 102 are not copy errors.
TEST(EngineReports, JobErrorCarriesDetailOrText) {
  const JobErrorReport download = DecodeJobError(301, 6, {});
  EXPECT_EQ(download.code, 301);
  EXPECT_EQ(download.detail, 6);
  EXPECT_TRUE(download.text.isEmpty());
  for (int code : {401, 402, 403}) {
    const JobErrorReport copy = DecodeJobError(WPARAM(code), 0, QStringLiteral("Map/NQ_2GB.DV (write)"));
    EXPECT_TRUE(IsCopyError(copy.code));
    EXPECT_EQ(copy.text, QStringLiteral("Map/NQ_2GB.DV (write)"));
    EXPECT_EQ(copy.detail, 0);
  }
  EXPECT_FALSE(IsCopyError(3));
  EXPECT_FALSE(IsCopyError(102));
}

TEST(EngineReports, ProgressTakesTheEnginesWidths) {
  // KB received is unsigned 32-bit, the total signed 32-bit.
  const DownloadProgressReport d = DecodeDownloadProgress(WPARAM(0x1'FFFF'FFFFull), LPARAM(-1));
  EXPECT_EQ(d.receivedKb, 0xFFFFFFFFu);
  EXPECT_EQ(d.totalKb, -1);
  // The copy total keeps all 64 bits, so 0x100000010 is not cut down to 16.
  const CopyProgressReport c = DecodeCopyProgress(WPARAM(5000), LPARAM(0x1'0000'0010ll));
  EXPECT_EQ(c.copiedKb, 5000u);
  EXPECT_EQ(c.totalKb, 0x1'0000'0010ull);
  const StagePercentReport s = DecodeStagePercent(42, 100);
  EXPECT_EQ(s.done, 42u);
  EXPECT_EQ(s.total, 100);
}

// Announcements count only with wParam 1. The download start carries its file name, and the
// map-copied list gives the file and then the folder. With wParam 0 the file start is not
// announced and the map is not copied.
TEST(EngineReports, AnnouncementsNeedWParamOne) {
  EXPECT_EQ(DecodeDownloadFileStart(1, QStringLiteral("Korea.dp1")).name, QStringLiteral("Korea.dp1"));
  EXPECT_FALSE(DecodeDownloadFileStart(0, QStringLiteral("Korea.dp1")).announced);
  const MapCopiedReport map = DecodeMapCopied(1, QStringList{QStringLiteral("NQ_2GB.DV"), QStringLiteral("Map")});
  EXPECT_TRUE(map.copied);
  EXPECT_EQ(map.file, QStringLiteral("NQ_2GB.DV"));
  EXPECT_EQ(map.folder, QStringLiteral("Map"));
  EXPECT_FALSE(DecodeMapCopied(0, QStringList{QStringLiteral("x")}).copied);
}

}  // namespace
