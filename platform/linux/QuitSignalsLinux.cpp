// The end-signal watch of platform/QuitSignals.h: a self-pipe. The handler
// calls only write, sigaction and raise.
#include "platform/QuitSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the watch on its thread.
volatile std::sig_atomic_t g_quitRequested = 0;
volatile std::sig_atomic_t g_quitPipe = -1;

void OnEndSignal(int signo) {
  const int savedErrno = errno;
  if (g_quitRequested != 0) {
    // Asked before: the default action ends the process now (the signal is
    // blocked while we are here and comes as soon as we return).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(signo, &dfl, nullptr);
    ::raise(signo);
  } else {
    g_quitRequested = signo;
    const unsigned char byte = static_cast<unsigned char>(signo);
    const int fd = g_quitPipe;
    if (fd >= 0) (void)!::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

void SetDefaultActions() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (const int sig : kEndSignals) ::sigaction(sig, &dfl, nullptr);
}

}  // namespace

class QuitSignals::Impl {
 public:
  explicit Impl(std::function<void(int)> onQuit) : m_onQuit(std::move(onQuit)) {
    if (::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      m_fds[0] = m_fds[1] = -1;
      return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fds[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { Drain(); });
    g_quitRequested = 0;
    g_quitPipe = m_fds[1];
    struct sigaction sa {};
    sa.sa_handler = OnEndSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (const int sig : kEndSignals) sigaddset(&sa.sa_mask, sig);
    m_ok = true;
    for (const int sig : kEndSignals) m_ok = ::sigaction(sig, &sa, nullptr) == 0 && m_ok;
  }
  ~Impl() {
    SetDefaultActions();
    g_quitPipe = -1;
    m_notifier.reset();
    for (const int fd : m_fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool Ok() const { return m_ok; }

 private:
  void Drain() {
    unsigned char byte = 0;
    int signo = 0;
    while (::read(m_fds[0], &byte, 1) == 1) signo = byte;
    if (signo == 0 || m_handed) return;
    m_handed = true;
    if (m_onQuit) m_onQuit(signo);
  }

  std::function<void(int)> m_onQuit;
  int m_fds[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> m_notifier;
  bool m_ok = false;
  bool m_handed = false;
};

QuitSignals::QuitSignals(std::function<void(int signo)> onQuit) : m_impl(std::make_unique<Impl>(std::move(onQuit))) {}
QuitSignals::~QuitSignals() = default;
bool QuitSignals::Ok() const { return m_impl->Ok(); }
