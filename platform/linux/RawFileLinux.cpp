/*
 * Wraps a POSIX file descriptor for reading and writing plain files, retrying calls cut short by
 * EINTR and keeping the errno of the last failure in m_error, and adds free functions for file
 * stamps (access and modification times in nanoseconds plus the nine permission bits), folder
 * syncs and an owner-only check. Each open first closes any descriptor still held, refuses a
 * symbolic link in last place through O_NOFOLLOW, and, when reading, refuses anything but a
 * regular file. Paths go through NativeName::Encode, while the *At variants take a folder
 * descriptor and an already encoded name.
 */
#include "platform/RawFile.h"

#include <QFile>

#include "platform/NativeName.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// O_CLOEXEC is added to every open, so no descriptor opened here passes into a program started by
// exec.
int OpenAtNoIntr(int folderFd, const QByteArray& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(folderFd, name.constData(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenNoIntr(const QString& path, int flags, mode_t mode = 0) {
  return OpenAtNoIntr(AT_FDCWD, NativeName::Encode(path), flags, mode);
}

qint64 Nanoseconds(const struct timespec& t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; }

// C++ division truncates toward zero, so -1500000000 ns gives -1 s and -500000000 ns; the fix
// turns this into -2 s and 500000000 ns, because futimens takes nanoseconds only in the range 0 to
// 999999999.
struct timespec TimeSpec(qint64 ns) {
  struct timespec t {};
  t.tv_sec = time_t(ns / 1000000000);
  t.tv_nsec = long(ns % 1000000000);
  if (t.tv_nsec < 0) {  // before the epoch
    t.tv_sec -= 1;
    t.tv_nsec += 1000000000;
  }
  return t;
}

FileStamp StampOfStat(const struct stat& st) {
  // Masking with 0777 drops the file type and the setuid, setgid and sticky bits.
  return {Nanoseconds(st.st_atim), Nanoseconds(st.st_mtim), unsigned(st.st_mode & 0777)};
}

// The times first: a change of the permission bits leaves them alone.
// FAT holds no permission bits and refuses a change of them (EPERM; a
// user-space driver may not offer the call at all).
int ApplyStamp(int fd, const FileStamp& stamp) {
  const struct timespec times[2] = {TimeSpec(stamp.accessed), TimeSpec(stamp.modified)};
  // A zero errno falls back to EIO, because a zero return means success to every caller of
  // ApplyStamp.
  if (::futimens(fd, times) != 0) return errno != 0 ? errno : EIO;
  if (::fchmod(fd, mode_t(stamp.permissions & 0777)) != 0 && errno != EPERM && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    return errno != 0 ? errno : EIO;
  }
  return 0;
}

// call on a descriptor of folder: false when the folder cannot be opened
// or call fails.
bool OnFolder(const QString& folder, int (*call)(int)) {
  const int fd = OpenNoIntr(folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  const bool ok = call(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// Fail returns false so that callers can end with "return Fail();"; errno 0 becomes EIO so that
// m_error always holds a real error.
bool CRawFile::Fail() {
  m_error = errno != 0 ? errno : EIO;
  return false;
}

bool CRawFile::OpenRead(const QString& path) { return OpenReadAt(AT_FDCWD, NativeName::Encode(path)); }

bool CRawFile::OpenWrite(const QString& path, unsigned permissions) {
  return OpenWriteAt(AT_FDCWD, NativeName::Encode(path), permissions);
}

bool CRawFile::Refuse(int error) {
  Close();
  m_error = error != 0 ? error : EIO;
  return false;
}

bool CRawFile::OpenReadAt(int folderFd, const QByteArray& name) {
  Close();
  m_fd = OpenAtNoIntr(folderFd, name, O_RDONLY | O_NOFOLLOW);
  if (m_fd < 0) return Fail();
  struct stat st {};
  const bool statted = ::fstat(m_fd, &st) == 0;
  // A folder, device or pipe gives EINVAL, while a failed fstat keeps its own errno; m_error is
  // set before Close, and a failing close would replace it.
  if (!statted || !S_ISREG(st.st_mode)) {
    m_error = statted ? EINVAL : errno;
    Close();
    return false;
  }
  m_size = st.st_size;
  m_stamp = StampOfStat(st);
  return true;
}

bool CRawFile::OpenWriteAt(int folderFd, const QByteArray& name, unsigned permissions) {
  Close();
  // The mode takes effect only when the file is created and is reduced by the umask; an existing
  // file is truncated and keeps its bits, which is why SetStamp exists.
  m_fd = OpenAtNoIntr(folderFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode_t(permissions & 0777));
  if (m_fd < 0) return Fail();
  m_size = 0;
  m_stamp = {};
  return true;
}

bool CRawFile::SetStamp(const FileStamp& stamp) {
  const int error = ApplyStamp(m_fd, stamp);
  if (error == 0) return true;
  m_error = error;
  return false;
}

qint64 CRawFile::Read(char* data, qint64 size) {
  for (;;) {
    // A short count is normal, and 0 means end of file; only EINTR is retried.
    const ssize_t n = ::read(m_fd, data, static_cast<size_t>(size));
    if (n >= 0) return n;
    if (errno != EINTR) {
      Fail();
      return -1;
    }
  }
}

bool CRawFile::WriteAll(const char* data, qint64 size) {
  while (size > 0) {
    const ssize_t n = ::write(m_fd, data, static_cast<size_t>(size));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail();
    }
    // A zero count with bytes still left would loop forever, so it counts as an I/O error.
    if (n == 0) {
      m_error = EIO;
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

bool CRawFile::Sync() { return ::fsync(m_fd) == 0 || Fail(); }

void CRawFile::AdviseSequential() { ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

void CRawFile::DropCache() { ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_DONTNEED); }

void CRawFile::AdviseWillNeed() { ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_WILLNEED); }

// m_fd is cleared before close, so a failed close is never retried on a number the system may
// already have reused; with nothing open, Close reports success.
bool CRawFile::Close() {
  if (m_fd < 0) return true;
  const int fd = m_fd;
  m_fd = -1;
  return ::close(fd) == 0 || Fail();
}

std::optional<FileStamp> StampOf(const QString& path) {
  struct stat st {};
  // lstat gives the stamp of a symbolic link itself, not of its target; a missing path gives
  // nullopt.
  if (::lstat(NativeName::Encode(path).constData(), &st) != 0) return std::nullopt;
  return StampOfStat(st);
}

bool SetFolderStamp(const QString& folder, const FileStamp& stamp, int* error) {
  const int fd = OpenNoIntr(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) {
    if (error != nullptr) *error = errno != 0 ? errno : EIO;
    return false;
  }
  const bool ok = SetFolderStampAt(fd, stamp, error);
  ::close(fd);
  return ok;
}

bool SetFolderStampAt(int folderFd, const FileStamp& stamp, int* error) {
  const int failed = ApplyStamp(folderFd, stamp);
  if (failed != 0 && error != nullptr) *error = failed;
  return failed == 0;
}

bool SyncFolder(const QString& folder) { return OnFolder(folder, ::fsync); }

// syncfs flushes the whole file system that holds path, and path must be a folder, because
// OnFolder opens it with O_DIRECTORY.
bool SyncFileSystem(const QString& path) { return OnFolder(path, ::syncfs); }

FileAccess AccessOf(const QString& path) {
  struct stat st {};
  // stat follows links; any group or other bit counts as shared, so 0640 gives kShared and 0600
  // gives kOwnerOnly.
  if (::stat(NativeName::Encode(path).constData(), &st) != 0) return FileAccess::kMissing;
  return (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 ? FileAccess::kShared : FileAccess::kOwnerOnly;
}
