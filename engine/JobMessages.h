#pragma once
// Window messages of the card preparation and the copy to the card, and the
// error codes they send with WM_JOB_ERROR. WM_JOB_ERROR itself and the
// download engine's messages and codes are in engine/EngineMessages.h.
// Numbers only, no thread rule of their own: the copy manager's preparation
// and copy threads post or send these messages (engine/CopyManager.h says
// which), and the owner window handles them on its own thread.
#include "engine/EngineMessages.h"
#include "platform/WinTypes.h"

// For the copy errors 401 to 403 the WM_JOB_ERROR payload is the text the
// popup shows in place of its "%s": the file concerned, and the reason where
// there is one.

constexpr UINT WM_BACKUP_PROGRESS = WM_USER + 771;       // KB done, KB total of the step
constexpr UINT WM_FORMAT_PROGRESS = WM_USER + 772;       // percent, 100
constexpr UINT WM_RESTORE_PROGRESS = WM_USER + 773;      // KB done, KB total of the step
constexpr UINT WM_COPY_TICK = WM_USER + 774;             // entries handled this pass, percent of the file
constexpr UINT WM_COPY_PROGRESS = WM_USER + 775;         // KB copied, the product's copy total in KB
constexpr UINT WM_TELV_BACKUP_PROGRESS = WM_USER + 777;  // KB done, KB total of the step
constexpr UINT WM_BACKUP_DONE = WM_USER + 1027;
constexpr UINT WM_FORMAT_DONE = WM_USER + 1028;
constexpr UINT WM_RESTORE_DONE = WM_USER + 1029;
constexpr UINT WM_COPY_COMPLETE = WM_USER + 1031;
constexpr UINT WM_MAP_COPIED = WM_USER + 1281;           // 1, 0; payload: {file name, folder}
constexpr UINT WM_COPY_REMAINING_TIME = WM_USER + 1286;  // the copy step's KB total (low 32 bits), 0

// Codes of WM_JOB_ERROR sent by the card preparation and the copy. The
// preparation's codes make the frame stop the job; 401 to 403 wait for the
// user's answer (retry or end).
enum CopyJobErrorCode : int {
  kJobErrorRestore = 3,      // card preparation: restore failed
  kJobErrorBackup = 103,     // card preparation: backup failed
  kJobErrorFormat = 201,     // card preparation: format failed
  kJobErrorCopy = 401,       // copy to the card failed
  kJobErrorCopySize = 402,   // size check of a copied file failed
  kJobErrorCopyCrc = 403,    // CRC-32 check of a copied file failed
};
