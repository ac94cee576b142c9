/*
 * Holds an exclusive advisory flock on a lock file, polling without blocking every 50 ms at most
 * until a deadline passes or a stop flag is set. While the lock is held, its descriptor lives in
 * m_fd. Unlock or the destructor releases it.
 */
#include "platform/FileLock.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {
constexpr int kRetryMs = 50;

int OpenLockFile(const QByteArray& path) {
  // Creates the file as 0644 if it is absent; O_NOFOLLOW refuses a link as the final component.
  int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  // A holder with only read access to a shared lock file can lock it too.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  return fd;
}
}  // namespace

CFileLock::CFileLock(const QString& path) : m_path(path) {}

CFileLock::~CFileLock() { Unlock(); }

bool CFileLock::Lock(int timeoutMs, const std::atomic<bool>* stop) {
  // A lock already held returns true again without taking it twice.
  if (m_fd >= 0) return true;
  const QByteArray path = QFile::encodeName(m_path);
  // A zero or negative timeout gives an already-expired deadline, so exactly one attempt is made.
  const QDeadlineTimer deadline(timeoutMs > 0 ? timeoutMs : 0);
  for (;;) {
    const int fd = OpenLockFile(path);
    if (fd >= 0) {
      int r;
      do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
      } while (r != 0 && errno == EINTR);
      if (r == 0) {
        m_fd = fd;
        return true;
      }
      ::close(fd);
    }
    if (deadline.hasExpired() || (stop != nullptr && stop->load())) return false;
    // Sleeps 50 ms, or less when the deadline is nearer, but never under 1 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(
        std::min<qint64>(kRetryMs, std::max<qint64>(1, deadline.remainingTime()))));
    if (stop != nullptr && stop->load()) return false;
  }
}

void CFileLock::Unlock() {
  if (m_fd < 0) return;
  ::flock(m_fd, LOCK_UN);
  ::close(m_fd);
  // Resetting to -1 makes a second Unlock, or the destructor after Unlock, a no-op.
  m_fd = -1;
}
