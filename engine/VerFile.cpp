#include "engine/VerFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/NumberText.h"
#include "platform/TextCodec.h"

namespace VerFileText {

namespace {
// Creates prefix + six random characters exclusively and opens it for
// writing. The mode is the one every new file gets (0666 less the process's
// umask, applied by the system), so the version file stays readable by
// everyone; the umask itself is never read or changed, which no thread
// could do without racing every other thread that creates files.
int CreateTemporary(const QByteArray& prefix, QByteArray* name) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    QByteArray candidate = prefix;
    for (int i = 0; i < 6; ++i) candidate += kChars[QRandomGenerator::system()->bounded(int(sizeof kChars) - 1)];
    const int fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *name = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool WriteAll(int fd, const QByteArray& bytes) {
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= n;
  }
  return true;
}
}  // namespace

bool WriteFileAtomically(const QString& path, const QByteArray& bytes) {
  const QFileInfo info(path);
  const QByteArray dir = QFile::encodeName(info.absolutePath());
  const QByteArray target = QFile::encodeName(info.absoluteFilePath());
  QByteArray temp;
  const int fd = CreateTemporary(dir + "/." + QFile::encodeName(info.fileName()) + ".tmp-", &temp);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.constData(), target.constData()) == 0;
  if (!ok) {
    ::unlink(temp.constData());
    return false;
  }
  const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY);
  if (dirFd >= 0) {
    ::fsync(dirFd);  // the rename itself reaches the medium
    ::close(dirFd);
  }
  return true;
}

}  // namespace VerFileText

std::int32_t VerFile::MapVersion() const {
  const std::int32_t value = NumberText::LeadingInt32(HeaderField(1));
  // A negative number is no version (and would overflow when scaled).
  if (value < 0) return 0;
  return value < 10000000 ? value * 100 : value;
}

std::int32_t VerFile::CameraVersion() const { return NumberText::LeadingInt32(HeaderField(2)); }

std::int32_t VerFile::Complete() const { return NumberText::LeadingInt32(HeaderField(7)); }

VerFile::Status VerFile::Parse(const QByteArray& bytes, VerFile& out) {
  out = VerFile();
  if (bytes.isEmpty() || bytes.size() > kMaxFileBytes || bytes.contains('\0') || !bytes.endsWith('\n')) {
    return Status::kDamaged;
  }
  bool haveHeader = false;
  qsizetype start = 0;
  while (start < bytes.size()) {
    qsizetype end = bytes.indexOf('\n', start);
    QByteArray line = bytes.mid(start, end - start);
    start = end + 1;
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) continue;
    const QStringList fields = TextCodec::FromCp949(line).split(u'|');
    if (!haveHeader) {
      if (fields.at(0) != u"*") return Status::kDamaged;
      out.m_header = fields;
      haveHeader = true;
      continue;
    }
    out.m_rawLines.append(line);
    if (fields.at(0) == u"*" || fields.size() < 4) continue;  // names no file
    VerFileLine entry;
    entry.m_strFolder = fields.at(0);
    entry.m_strName = fields.at(1);
    entry.m_nVersion = NumberText::LeadingInt32(fields.at(2));
    entry.m_nKind = NumberText::LeadingInt32(fields.at(3));
    out.m_lines.push_back(std::move(entry));
  }
  return haveHeader ? Status::kOk : Status::kDamaged;
}

VerFile::Status VerFile::Read(const QString& path, VerFile& out) {
  out = VerFile();
  QFile file(path);
  if (!file.exists()) return Status::kMissing;
  if (!file.open(QIODevice::ReadOnly)) return Status::kMissing;
  if (file.size() > kMaxFileBytes) return Status::kDamaged;
  const QByteArray bytes = file.read(kMaxFileBytes + 1);
  return Parse(bytes, out);
}
