#pragma once
// Window messages that the job's engines (download, unzip, card preparation,
// copy) send to their owner window, and the error codes of WM_JOB_ERROR.
// The numbers are fixed; every engine and the frame take them from here.
// (The download progress messages live with the HTTP client, common/WebPost.h;
// the drive watcher's message with engine/DriveMonitor.h.)
#include "platform/WinTypes.h"

// wParam = JobErrorCode; lParam = a detail code (301) or 0. For the copy
// errors 401 to 403 the message payload is the text the popup shows in place
// of its "%s": the file concerned, and the reason where there is one.
constexpr UINT WM_JOB_ERROR = WM_USER + 257;

constexpr UINT WM_BACKUP_PROGRESS = WM_USER + 771;       // KB done, KB total of the step
constexpr UINT WM_FORMAT_PROGRESS = WM_USER + 772;       // percent, 100
constexpr UINT WM_RESTORE_PROGRESS = WM_USER + 773;      // KB done, KB total of the step
constexpr UINT WM_COPY_TICK = WM_USER + 774;             // entries handled this pass, percent of the file
constexpr UINT WM_COPY_PROGRESS = WM_USER + 775;         // KB copied, the product's copy total in KB
constexpr UINT WM_TELV_BACKUP_PROGRESS = WM_USER + 777;  // KB done, KB total of the step
constexpr UINT WM_DOWNLOAD_COMPLETE = WM_USER + 1026;
constexpr UINT WM_BACKUP_DONE = WM_USER + 1027;
constexpr UINT WM_FORMAT_DONE = WM_USER + 1028;
constexpr UINT WM_RESTORE_DONE = WM_USER + 1029;
constexpr UINT WM_COPY_COMPLETE = WM_USER + 1031;
constexpr UINT WM_MAP_COPIED = WM_USER + 1281;           // 1, 0; payload: {file name, folder}
constexpr UINT WM_DOWNLOAD_FILE_START = WM_USER + 1282;
constexpr UINT WM_COPY_REMAINING_TIME = WM_USER + 1286;  // the copy step's KB total (low 32 bits), 0

// wParam of WM_JOB_ERROR. Every code except 401 to 403 makes the frame stop
// the job; 401 to 403 wait for the user's answer (retry or end).
enum JobErrorCode : int {
  kJobErrorRestore = 3,      // card preparation: restore failed
  kJobErrorNoRoom = 102,     // not enough room on the PC
  kJobErrorBackup = 103,     // card preparation: backup failed
  kJobErrorFormat = 201,     // card preparation: format failed
  kJobErrorDownload = 301,   // downloads and extraction; lParam = detail code
  kJobErrorCopy = 401,       // copy to the card failed
  kJobErrorCopySize = 402,   // size check of a copied file failed
  kJobErrorCopyCrc = 403,    // CRC-32 check of a copied file failed
};
