#pragma once
// The reports the update engines post (or send) to the job control, in one
// table: each message number with the handler it goes to, and a small
// decoder per message that turns (wParam, lParam, payload) into a typed
// report. No handler reads wParam or lParam itself.
//
// The numbers are the engines' own (engine/EngineMessages.h,
// engine/JobMessages.h, common/WebPost.h). Decoding is pure: any thread may
// decode, but the job control decodes on its owner thread as the reports
// arrive.
#include <QString>
#include <QVariant>

#include <cstdint>

#include "platform/WinTypes.h"

// What a report asks of the job control: one kind per handler.
enum class EngineReport {
  kJobError,             // WM_JOB_ERROR -> OnJobError
  kDownloadTick,         // WM_DOWNLOAD_TICK -> OnDownloadTick
  kDownloadProgress,     // WM_DOWNLOAD_PROGRESS -> OnDownloadProgress
  kCopyPercent,          // WM_BACKUP_/FORMAT_/RESTORE_PROGRESS -> OnCopyPercent
  kCopyTick,             // WM_COPY_TICK -> OnCopyTick
  kCopyProgress,         // WM_COPY_PROGRESS -> OnCopyProgress
  kTelvBackupProgress,   // WM_TELV_BACKUP_PROGRESS -> OnTelvBackupProgress
  kDownloadComplete,     // WM_DOWNLOAD_COMPLETE -> OnDownloadComplete
  kEnterBackupStage,     // WM_BACKUP_DONE -> OnEnterBackupStage
  kEnterRestoreStage,    // WM_FORMAT_DONE -> OnEnterRestoreStage
  kEnterCalculateStage,  // WM_RESTORE_DONE -> OnEnterCalculateStage
  kCopyComplete,         // WM_COPY_COMPLETE -> OnCopyComplete
  kMapCopied,            // WM_MAP_COPIED -> OnMapCopied
  kDownloadFileStart,    // WM_DOWNLOAD_FILE_START -> OnDownloadFileStart
  kCopyRemainingTime,    // WM_COPY_REMAINING_TIME -> OnCopyRemainingTime
};

struct EngineReportEntry {
  UINT message;
  EngineReport report;
  const char* name;  // the message's name, for traces
};

// Every engine message the job control handles, in message-number order.
extern const EngineReportEntry kEngineReports[];
extern const int kEngineReportCount;

// The entry of a message number; null for a message that is no engine report.
const EngineReportEntry* FindEngineReport(UINT message);

// ---- Typed reports ----

// WM_JOB_ERROR: the error code (JobErrorCode) and its detail. The copy errors
// 401 to 403 carry the file text in the payload (the popup puts it in place
// of its "%s": the file and the reason); the card preparation's errors 103,
// 201 and 3 carry their cause there (for the log and the popup's details);
// the download error 301 carries a detail code in lParam.
struct JobErrorReport {
  int code = 0;
  int detail = 0;
  QString text;
};
JobErrorReport DecodeJobError(WPARAM w, LPARAM l, const QVariant& payload);
// The copy errors 401 to 403: the copy thread waits for the user's answer.
bool IsCopyError(int code);

// WM_DOWNLOAD_PROGRESS: KB received in this run (unsigned 32-bit) and the
// package's KB total (signed 32-bit).
struct DownloadProgressReport {
  std::uint32_t receivedKb = 0;
  std::int32_t totalKb = 0;
};
DownloadProgressReport DecodeDownloadProgress(WPARAM w, LPARAM l);

// WM_COPY_PROGRESS: KB copied (unsigned 32-bit) and the KB to copy.
struct CopyProgressReport {
  std::uint32_t copiedKb = 0;
  std::uint64_t totalKb = 0;
};
CopyProgressReport DecodeCopyProgress(WPARAM w, LPARAM l);

// WM_BACKUP_PROGRESS, WM_RESTORE_PROGRESS, WM_TELV_BACKUP_PROGRESS (KB done,
// KB total) and WM_FORMAT_PROGRESS (percent, 100).
struct StagePercentReport {
  std::uint32_t done = 0;
  std::int32_t total = 0;
};
StagePercentReport DecodeStagePercent(WPARAM w, LPARAM l);

// WM_DOWNLOAD_FILE_START: wParam 1 announces a file, whose name is the payload.
struct FileStartReport {
  bool announced = false;
  QString name;
};
FileStartReport DecodeDownloadFileStart(WPARAM w, const QVariant& payload);

// WM_MAP_COPIED: wParam 1 with the payload {file name, folder}.
struct MapCopiedReport {
  bool copied = false;
  QString file;
  QString folder;
};
MapCopiedReport DecodeMapCopied(WPARAM w, const QVariant& payload);
