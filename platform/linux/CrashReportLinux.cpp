// The fatal-signal handler of platform/CrashReport.h. Everything the handler
// itself calls is async-signal-safe: open, write, close, fsync, rename,
// getpid, the gettid system call, sigaction, raise, pause, and
// backtrace/backtrace_symbols_fd, whose library is loaded at installation so
// that their first call inside the handler allocates nothing.
#include "platform/CrashReport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kPathBytes = 4096;
constexpr int kMaxFrames = 64;
constexpr std::size_t kAltStackBytes = 64 * 1024;

char g_reportPath[kPathBytes];
char g_tempPath[kPathBytes];
char g_markPath[kPathBytes];
std::atomic<bool> g_handling{false};
alignas(16) char g_altStack[kAltStackBytes];

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

void WriteNumber(int fd, unsigned long long value) {
  char digits[24];
  int pos = sizeof(digits);
  do {
    digits[--pos] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && pos > 0);
  WriteAll(fd, digits + pos, sizeof(digits) - pos);
}

void WriteReport(int sig, const siginfo_t* info) {
  const int fd = ::open(g_tempPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  WriteText(fd, "Kovenar crash report\nsignal: ");
  WriteNumber(fd, static_cast<unsigned>(sig));
  WriteText(fd, " (");
  WriteText(fd, SignalName(sig));
  WriteText(fd, ")\ncode: ");
  WriteNumber(fd, info ? static_cast<unsigned>(info->si_code) : 0U);
  WriteText(fd, "\naddress: ");
  WriteNumber(fd, info ? reinterpret_cast<unsigned long long>(info->si_addr) : 0ULL);
  WriteText(fd, "\nprocess: ");
  WriteNumber(fd, static_cast<unsigned>(::getpid()));
  WriteText(fd, "\nthread: ");
  WriteNumber(fd, static_cast<unsigned long long>(::syscall(SYS_gettid)));
  WriteText(fd, "\nstack:\n");
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  ::backtrace_symbols_fd(frames, count, fd);
  ::fsync(fd);
  ::close(fd);
  if (::rename(g_tempPath, g_reportPath) != 0) return;
  const int mark = ::open(g_markPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (mark >= 0) ::close(mark);
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  if (g_handling.exchange(true)) {
    // Another thread is writing the report; the process ends when it is done.
    for (;;) ::pause();
  }
  const int savedErrno = errno;
  if (g_reportPath[0] != '\0') WriteReport(sig, info);
  errno = savedErrno;
  // The default action ends the process with this signal, as if we had not
  // been here: at once for a raised signal (it stays blocked until we
  // return), and through the repeated fault for a hardware one.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

bool CopyPath(char* out, const QByteArray& path) {
  if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= kPathBytes) return false;
  std::memcpy(out, path.constData(), static_cast<std::size_t>(path.size()) + 1);
  return true;
}

}  // namespace

bool InstallCrashHandler(const QString& reportPath) {
  const QString absolute = QFileInfo(reportPath).absoluteFilePath();
  QDir().mkpath(QFileInfo(absolute).absolutePath());
  const QByteArray report = QFile::encodeName(absolute);
  const QByteArray temp = QFile::encodeName(absolute + QStringLiteral(".tmp"));
  const QByteArray mark = QFile::encodeName(CrashPendingMarkPath(absolute));
  if (!CopyPath(g_reportPath, report) || !CopyPath(g_tempPath, temp) || !CopyPath(g_markPath, mark)) return false;

  // Load the unwinder now: its first use allocates.
  void* frames[2];
  ::backtrace(frames, 2);

  // One alternate stack, for the thread that installs the handler first
  // (the main thread); other threads fault on their own stacks.
  static std::atomic<bool> altStackSet{false};
  if (!altStackSet.exchange(true)) {
    stack_t alt {};
    alt.ss_sp = g_altStack;
    alt.ss_size = kAltStackBytes;
    ::sigaltstack(&alt, nullptr);
  }

  struct sigaction sa {};
  sa.sa_sigaction = OnFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  bool ok = true;
  for (const int sig : kFatalSignals) ok = ::sigaction(sig, &sa, nullptr) == 0 && ok;
  return ok;
}
