/*
 * Maps the engine's window messages to report kinds and unpacks their WPARAM, LPARAM and payload
 * into typed reports for the frame. kEngineReports pairs each message with a kind and its
 * printable name. FindEngineReport looks a message up, and the Decode functions unpack the values
 * of the kinds that carry data.
 */
#include "app/EngineReports.h"

#include <QStringList>

#include "common/WebPost.h"
#include "engine/EngineMessages.h"
#include "engine/JobMessages.h"

// Backup, format and restore progress all map to kCopyPercent, so a caller handles the three
// alike. The third field is the message identifier as text.
const EngineReportEntry kEngineReports[] = {
    {WM_JOB_ERROR, EngineReport::kJobError, "WM_JOB_ERROR"},
    {WM_DOWNLOAD_TICK, EngineReport::kDownloadTick, "WM_DOWNLOAD_TICK"},
    {WM_DOWNLOAD_PROGRESS, EngineReport::kDownloadProgress, "WM_DOWNLOAD_PROGRESS"},
    {WM_BACKUP_PROGRESS, EngineReport::kCopyPercent, "WM_BACKUP_PROGRESS"},
    {WM_FORMAT_PROGRESS, EngineReport::kCopyPercent, "WM_FORMAT_PROGRESS"},
    {WM_RESTORE_PROGRESS, EngineReport::kCopyPercent, "WM_RESTORE_PROGRESS"},
    {WM_COPY_TICK, EngineReport::kCopyTick, "WM_COPY_TICK"},
    {WM_COPY_PROGRESS, EngineReport::kCopyProgress, "WM_COPY_PROGRESS"},
    {WM_TELV_BACKUP_PROGRESS, EngineReport::kTelvBackupProgress, "WM_TELV_BACKUP_PROGRESS"},
    {WM_DOWNLOAD_COMPLETE, EngineReport::kDownloadComplete, "WM_DOWNLOAD_COMPLETE"},
    {WM_BACKUP_DONE, EngineReport::kEnterBackupStage, "WM_BACKUP_DONE"},
    {WM_FORMAT_DONE, EngineReport::kEnterRestoreStage, "WM_FORMAT_DONE"},
    {WM_RESTORE_DONE, EngineReport::kEnterCalculateStage, "WM_RESTORE_DONE"},
    {WM_COPY_COMPLETE, EngineReport::kCopyComplete, "WM_COPY_COMPLETE"},
    {WM_MAP_COPIED, EngineReport::kMapCopied, "WM_MAP_COPIED"},
    {WM_DOWNLOAD_FILE_START, EngineReport::kDownloadFileStart, "WM_DOWNLOAD_FILE_START"},
    {WM_COPY_REMAINING_TIME, EngineReport::kCopyRemainingTime, "WM_COPY_REMAINING_TIME"},
};
const int kEngineReportCount = int(sizeof(kEngineReports) / sizeof(kEngineReports[0]));

// A linear search in table order, returning null for a message not listed.
const EngineReportEntry* FindEngineReport(UINT message) {
  for (const EngineReportEntry& entry : kEngineReports) {
    if (entry.message == message) return &entry;
  }
  return nullptr;
}

bool IsCopyError(int code) { return code == kJobErrorCopy || code == kJobErrorCopySize || code == kJobErrorCopyCrc; }

JobErrorReport DecodeJobError(WPARAM w, LPARAM l, const QVariant& payload) {
  JobErrorReport r;
  r.code = int(w);
  r.text = payload.toString();
  // Copy errors leave detail at its default. For other codes, LPARAM is the detail, truncated to
  // int.
  if (!IsCopyError(r.code)) r.detail = int(l);
  return r;
}

DownloadProgressReport DecodeDownloadProgress(WPARAM w, LPARAM l) {
  return DownloadProgressReport{std::uint32_t(w), std::int32_t(l)};
}

CopyProgressReport DecodeCopyProgress(WPARAM w, LPARAM l) {
  return CopyProgressReport{std::uint32_t(w), std::uint64_t(l)};
}

StagePercentReport DecodeStagePercent(WPARAM w, LPARAM l) {
  return StagePercentReport{std::uint32_t(w), std::int32_t(l)};
}

FileStartReport DecodeDownloadFileStart(WPARAM w, const QVariant& payload) {
  FileStartReport r;
  // Only WPARAM 1 announces a file; any other value leaves the name empty.
  r.announced = w == 1;
  if (r.announced) r.name = payload.toString();
  return r;
}

MapCopiedReport DecodeMapCopied(WPARAM w, const QVariant& payload) {
  MapCopiedReport r;
  r.copied = w == 1;
  if (r.copied) {
    const QStringList parts = payload.toStringList();
    // value() gives empty strings when the payload list is shorter, so a missing file or folder
    // comes out empty rather than failing.
    r.file = parts.value(0);
    r.folder = parts.value(1);
  }
  return r;
}
