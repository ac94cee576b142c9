#include "platform/RawFile.h"

#include <QFile>

#include "platform/NativeName.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

bool CRawFile::Fail() {
  m_error = errno != 0 ? errno : EIO;
  return false;
}

bool CRawFile::OpenRead(const QString& path) { return OpenReadAt(AT_FDCWD, NativeName::Encode(path)); }

bool CRawFile::OpenWrite(const QString& path) { return OpenWriteAt(AT_FDCWD, NativeName::Encode(path)); }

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
  if (!statted || !S_ISREG(st.st_mode)) {
    m_error = statted ? EINVAL : errno;
    Close();
    return false;
  }
  m_size = st.st_size;
  return true;
}

bool CRawFile::OpenWriteAt(int folderFd, const QByteArray& name) {
  Close();
  m_fd = OpenAtNoIntr(folderFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  if (m_fd < 0) return Fail();
  m_size = 0;
  return true;
}

qint64 CRawFile::Read(char* data, qint64 size) {
  for (;;) {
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

bool CRawFile::Close() {
  if (m_fd < 0) return true;
  const int fd = m_fd;
  m_fd = -1;
  return ::close(fd) == 0 || Fail();
}

bool SyncFolder(const QString& folder) { return OnFolder(folder, ::fsync); }

bool SyncFileSystem(const QString& path) { return OnFolder(path, ::syncfs); }

FileAccess AccessOf(const QString& path) {
  struct stat st {};
  if (::stat(NativeName::Encode(path).constData(), &st) != 0) return FileAccess::kMissing;
  return (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 ? FileAccess::kShared : FileAccess::kOwnerOnly;
}
