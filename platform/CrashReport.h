#pragma once
// Our stand-in for the crash dump: a fatal-signal handler that writes the
// program's crash report file, then lets the signal end the process as it
// would have without us.
//
// The handler (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) runs on whichever
// thread faulted. It uses async-signal-safe calls only: the report path is
// prepared when the handler is installed, the report (signal, process and
// thread ids, the stack as backtrace_symbols_fd prints it) goes to a
// temporary file that is renamed over the report, and a pending mark next to
// it tells the next start that there is a new report to mention. It shows
// nothing: a window from a crashing thread can hang instead of ending. The
// next start shows the notice (TakeCrashNotice). A second thread that faults
// while the first writes waits for the process to end.
#include <QString>

// The user's application-data folder: $KV_APPDATA_DIR when set, else the
// user's data folder (XDG data home).
QString AppDataFolder();

// AppDataFolder() + "/crashDump.dmp".
QString CrashReportPath();

// Installs the handler for the process, writing to reportPath (its folder
// is created). The main thread gets an alternate signal stack, so a stack
// overflow there is still reported. Calling it again replaces the path.
// False when the handlers could not be installed.
bool InstallCrashHandler(const QString& reportPath = CrashReportPath());

// The mark the handler leaves beside a new report.
QString CrashPendingMarkPath(const QString& reportPath);

// At start: when an earlier run left a new report at reportPath, the notice
// for the user ("[Saved dump file to '<path>']") and the mark is removed, so
// each report is mentioned once. Empty when there is nothing new.
QString TakeCrashNotice(const QString& reportPath = CrashReportPath());
