// AtomicFile on POSIX calls: open(O_EXCL), fsync, rename or link.
#include "platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {

namespace {

bool WriteAll(int fd, const QByteArray& bytes) {
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    left -= n;
  }
  return true;
}

// The mode to give the file after creating it, or -1 to leave the one the
// creation gave (0666 less the umask).
int ModeFor(const QByteArray& target, int requested) {
  if (requested >= 0) return requested & 07777;
  if (requested != kKeepMode) return -1;
  struct stat st {};
  if (::stat(target.constData(), &st) == 0 && S_ISREG(st.st_mode)) return int(st.st_mode & 07777);
  return -1;
}

// Creates prefix + six random characters exclusively, opened for writing.
// With a mode still to come it starts private (0600), else with 0666 for
// the system to narrow by the umask.
int CreateTemporary(const QByteArray& prefix, bool modeFollows, QByteArray* name) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    QByteArray candidate = prefix;
    for (int i = 0; i < 6; ++i) candidate += kChars[QRandomGenerator::system()->bounded(int(sizeof kChars) - 1)];
    const int fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, modeFollows ? 0600 : 0666);
    if (fd >= 0) {
      *name = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void SyncFolder(const QByteArray& dir) {
  const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result Write(const QString& path, const QByteArray& bytes, const Options& options) {
  const QFileInfo info(path);
  const QByteArray dir = QFile::encodeName(info.absolutePath());
  const QByteArray target = QFile::encodeName(info.absoluteFilePath());
  // A hidden name that keeps the target's extension out of reach of
  // readers that list "*.ver" and the like.
  const int mode = ModeFor(target, options.mode);
  QByteArray temp;
  const int fd = CreateTemporary(dir + "/." + QFile::encodeName(info.fileName()) + ".tmp-", mode >= 0, &temp);
  if (fd < 0) return Result::kFailed;
  bool ok = (mode < 0 || ::fchmod(fd, static_cast<mode_t>(mode)) == 0) && WriteAll(fd, bytes) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  Result result = ok ? Result::kWritten : Result::kFailed;
  if (ok && options.replace) {
    if (::rename(temp.constData(), target.constData()) != 0) result = Result::kFailed;
  } else if (ok) {
    if (::link(temp.constData(), target.constData()) != 0) result = errno == EEXIST ? Result::kExists : Result::kFailed;
  }
  if (result != Result::kWritten || !options.replace) ::unlink(temp.constData());
  if (result == Result::kWritten) SyncFolder(dir);
  return result;
}

bool Write(const QString& path, const QByteArray& bytes) { return Write(path, bytes, Options{}) == Result::kWritten; }

bool Write(const QString& path, const QByteArray& bytes, int mode) {
  Options options;
  options.mode = mode;
  return Write(path, bytes, options) == Result::kWritten;
}

}  // namespace AtomicFile
