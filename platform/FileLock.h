#pragma once
// An exclusive lock between processes (and between objects of one
// process) on a lock file, for work that only one program may do at a time.
// The operating system releases it when its holder ends, so a crashed
// holder never leaves it taken.
// Threads: one object belongs to one thread, which makes, locks, unlocks and
// destroys it (the self-updater's on the thread that runs its check or
// update, the local-window server's on the thread that calls Listen and
// Close); objects on different threads exclude each other as those of
// different programs do.
// Only the stop flag given to Lock may be raised from another thread.
#include <QString>

#include <atomic>

class CFileLock {
 public:
  // The lock file is created when missing (its folder must exist) and is
  // never deleted.
  explicit CFileLock(const QString& path);
  ~CFileLock();  // releases the lock
  CFileLock(const CFileLock&) = delete;
  CFileLock& operator=(const CFileLock&) = delete;

  // Takes the lock, trying for up to timeoutMs (0: once) and giving up early
  // when *stop becomes true. True when held (also when it already was).
  bool Lock(int timeoutMs, const std::atomic<bool>* stop = nullptr);
  void Unlock();
  bool IsLocked() const { return m_fd >= 0; }
  const QString& Path() const { return m_path; }

 private:
  QString m_path;
  int m_fd = -1;
};
