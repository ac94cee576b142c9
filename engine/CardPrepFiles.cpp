// File helpers of the card preparation.
#include "engine/CardPrepFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <vector>

#include "platform/DirList.h"
#include "platform/SafePath.h"

namespace CardPrepFiles {

QString Clean(QString folder) {
  folder.replace(u'\\', u'/');
  while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
  return folder;
}

Content Read(const QString& path, const std::atomic<bool>* cancel) {
  Content out;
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

QString CardTarget(const QString& root, const QString& rel) {
  if (root.isEmpty() || rel.isEmpty() || !SafePath::IsSafeRelative(rel)) return {};
  for (const QChar c : rel) {
    if (QStringLiteral("<>:\"|?*").contains(c)) return {};
  }
  QString path = Clean(root);
  bool existing = true;
  for (const QString& part : rel.split(u'/', Qt::SkipEmptyParts)) {
    if (existing) {
      if (QFileInfo::exists(path + u'/' + part)) {
        path += u'/' + part;
        continue;
      }
      // part holds no wildcard (checked above): a case-blind look-up.
      const QStringList names = FindEntries(path, part);
      if (!names.isEmpty()) {
        path += u'/' + names.first();
        continue;
      }
      existing = false;
    }
    path += u'/' + part;
  }
  if (!SafePath::IsUnder(Clean(root), path)) return {};
  return path;
}

void Walk(const QString& folder, const QString& prefix, Tree& out) {
  for (const QString& name : FindEntries(folder, QStringLiteral("*"))) {
    const QString path = folder + u'/' + name;
    const QFileInfo info(path);
    if (info.isSymLink()) continue;
    if (info.isDir()) {
      out.folders.append(prefix + name);
      Walk(path, prefix + name + u'/', out);
    } else if (info.isFile()) {
      out.files.append(prefix + name);
      out.bytes += info.size();
    }
  }
}

void RemoveEmptyFolders(const QString& folder) {
  const QString base = Clean(folder);
  for (const QString& name : FindEntries(base, QStringLiteral("*"), EntryFilter::Dirs)) {
    RemoveEmptyFolders(base + u'/' + name);
  }
  QDir().rmdir(base);  // only an empty folder goes
}

}  // namespace CardPrepFiles
