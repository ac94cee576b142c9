#pragma once
// Window messages that the update engines post to their owner, and the job
// error codes that travel with WM_JOB_ERROR. The numbers are the program's
// own and never change. (WM_DOWNLOAD_TICK and WM_DOWNLOAD_PROGRESS come with
// the HTTP client, common/WebPost.h; WM_DRIVE_CHANGED with the drive
// watcher, engine/DriveMonitor.h.)
// Numbers only, no thread rule of their own: the download engine's threads
// post these messages, and the owner window handles them on its own thread.
#include "platform/WinTypes.h"

// A job error: wParam = the error code, lParam = its detail (0 when the
// code has none).
constexpr UINT WM_JOB_ERROR = WM_USER + 257;
// Every file of the package is ready (wParam 0, lParam 0).
constexpr UINT WM_DOWNLOAD_COMPLETE = WM_USER + 1026;
// A file's download begins: wParam 1, lParam 0; the payload carries the
// file's name (QString).
constexpr UINT WM_DOWNLOAD_FILE_START = WM_USER + 1282;

// Codes of WM_JOB_ERROR posted by the download engine.
constexpr WPARAM kJobErrorDiskFull = 102;  // too little free space for the download
constexpr WPARAM kJobErrorPackage = 301;   // download or extraction; lParam is the detail
// Details of kJobErrorPackage.
constexpr LPARAM kPackageErrorMissing = 1;     // a file missing or of the wrong size
constexpr LPARAM kPackageErrorRename = 4;      // the parts could not be given their archive names
constexpr LPARAM kPackageErrorPartCount = 5;   // a negative part count
constexpr LPARAM kPackageErrorDownload = 6;    // a part failed in every try
constexpr LPARAM kPackageErrorBadName = 7;     // the description names an unsafe folder or file
