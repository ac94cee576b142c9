#include "engine/FileCrc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QFile>
#include <cerrno>
#include <vector>

FileReadBack ReadBackCrc(const QString& path, const std::atomic<bool>* cancel) {
  FileReadBack out;
  int fd;
  do {
    fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return out;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  std::vector<char> buffer(std::size_t{1} << 20);
  uLong crc = crc32(0L, Z_NULL, 0);
  std::int64_t read = 0;
  for (;;) {
    if (cancel != nullptr && cancel->load()) {
      ::close(fd);
      out.cancelled = true;
      return out;
    }
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
    read += n;
  }
  ::close(fd);
  out.ok = read == st.st_size;
  out.size = read;
  out.crc = static_cast<std::uint32_t>(crc);
  return out;
}
