// The card's folder held open for one card stage (see CardDir.h).
#include "engine/CardDir.h"

#include <QList>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/NativeName.h"
#include "platform/RawFile.h"

namespace {

// A link as the last name fails with ELOOP instead of being followed, and child processes never
// inherit the handle.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A zero errno becomes EIO, so a failure never reads as success.
void SetCardError(int* error, int value) {
  if (error != nullptr) *error = value != 0 ? value : EIO;
}

// rel's names as the card's bytes; nothing when a name is empty, "." or "..".
std::optional<QList<QByteArray>> CardNames(const QString& rel) {
  QList<QByteArray> out;
  // An empty rel is the card's folder itself (no names), and each caller decides whether that is
  // allowed. For example, "a/b.txt" gives two names, while "a//b" or "a/../b" gives nothing.
  if (rel.isEmpty()) return out;
  for (const QString& part : rel.split(u'/')) {
    if (part.isEmpty() || part == u"." || part == u"..") return std::nullopt;
    out.append(NativeName::Encode(part));
  }
  return out;
}

int OpenFolderAt(int at, const QByteArray& name) {
  int fd;
  do {
    // The open is retried when a signal interrupts it.
    fd = ::openat(at, name.constData(), kFolderFlags);
  } while (fd < 0 && errno == EINTR);
  // A link where a folder must be is no folder.
  if (fd < 0 && errno == ELOOP) errno = ENOTDIR;
  return fd;
}

}  // namespace

// The folder that holds the last name of a path, opened below the handle
// one real folder at a time (made as needed with make).
class CardDir::Parent {
 public:
  // With whole, every name is a folder to open; otherwise the last name is only kept in name. A
  // bad rel fails with EINVAL, and a closed card folder with EBADF.
  Parent(const CardDir& dir, const QString& rel, bool make, bool whole = false) {
    const std::optional<QList<QByteArray>> names = CardNames(rel);
    if (!names || (!whole && names->isEmpty()) || !dir.IsOpen()) {
      error = dir.IsOpen() ? EINVAL : EBADF;
      return;
    }
    // The walk starts at the card's own handle, which is not owned and so is never closed here.
    fd = dir.m_fd;
    const qsizetype folders = whole ? names->size() : names->size() - 1;
    for (qsizetype i = 0; i < folders; ++i) {
      int next = OpenFolderAt(fd, (*names)[i]);
      if (next < 0 && errno == ENOENT && make) {
        // EEXIST is accepted because the folder may have appeared since the failed open. The
        // reopen below still refuses a link put there.
        if (::mkdirat(fd, (*names)[i].constData(), 0777) != 0 && errno != EEXIST) {
          Fail();
          return;
        }
        next = OpenFolderAt(fd, (*names)[i]);
      }
      if (next < 0) {
        Fail();
        return;
      }
      // The previous owned handle is closed before the next one is taken, so the walk holds at
      // most one handle of its own.
      Release();
      fd = next;
      own = true;
    }
    if (!whole) name = names->back();
  }
  ~Parent() { Release(); }
  Parent(const Parent&) = delete;
  Parent& operator=(const Parent&) = delete;

  bool Ok() const { return fd >= 0; }

  int fd = -1;
  bool own = false;
  int error = 0;
  QByteArray name;

 private:
  void Fail() {
    // errno is read before Release, because close may change it.
    error = errno != 0 ? errno : EIO;
    Release();
    fd = -1;
  }
  void Release() {
    if (own && fd >= 0) ::close(fd);
    own = false;
  }
};

bool CardDir::Open(const QString& root, int* error) {
  Close();
  int fd;
  do {
    // Unlike the folders below it, the root may be reached through a link. Its device and inode
    // are kept for StillAtRoot.
    fd = ::open(NativeName::Encode(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    SetCardError(error, errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  m_fd = fd;
  m_root = root;
  m_device = std::uint64_t(st.st_dev);
  m_inode = std::uint64_t(st.st_ino);
  return true;
}

void CardDir::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_root.clear();
  m_device = 0;
  m_inode = 0;
}

bool CardDir::StillAtRoot() const {
  if (m_fd < 0) return false;
  struct stat held {};
  struct stat here {};
  if (::fstat(m_fd, &held) != 0 || ::stat(NativeName::Encode(m_root).constData(), &here) != 0) return false;
  const auto same = [this](const struct stat& st) {
    return S_ISDIR(st.st_mode) && std::uint64_t(st.st_dev) == m_device && std::uint64_t(st.st_ino) == m_inode;
  };
  // The held folder and the folder at the path now must both match the stored identity. st_nlink >
  // 0 rejects a folder that was deleted while it was held open.
  return same(held) && same(here) && held.st_nlink > 0;
}

CardPrepFiles::Kind CardDir::KindOf(const QString& rel) const {
  using Kind = CardPrepFiles::Kind;
  if (rel.isEmpty()) return IsOpen() ? Kind::kFolder : Kind::kMissing;
  const Parent parent(*this, rel, false);
  struct stat st {};
  if (!parent.Ok() || ::fstatat(parent.fd, parent.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Kind::kMissing;
  }
  if (S_ISREG(st.st_mode)) return Kind::kFile;
  if (S_ISDIR(st.st_mode)) return Kind::kFolder;
  if (S_ISLNK(st.st_mode)) return Kind::kLink;
  return Kind::kOther;
}

bool CardDir::MakeFolders(const QString& rel, int* error) const {
  const Parent folder(*this, rel, true, true);
  if (!folder.Ok()) SetCardError(error, folder.error);
  return folder.Ok();
}

bool CardDir::OpenWrite(const QString& rel, CRawFile& file, unsigned permissions) const {
  const Parent parent(*this, rel, true);
  if (!parent.Ok()) return file.Refuse(parent.error);
  struct stat st {};
  if (::fstatat(parent.fd, parent.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return file.Refuse(EISDIR);
    // The old entry is unlinked so OpenWriteAt makes a new file. ENOENT means it vanished between
    // the stat and the unlink, which is accepted.
    if (::unlinkat(parent.fd, parent.name.constData(), 0) != 0 && errno != ENOENT) return file.Refuse(errno);
  }
  return file.OpenWriteAt(parent.fd, parent.name, permissions);
}

bool CardDir::SetFolderStamp(const QString& rel, const FileStamp& stamp, int* error) const {
  // An empty rel is refused, so the card's own folder is never stamped.
  if (rel.isEmpty()) {
    SetCardError(error, EINVAL);
    return false;
  }
  // With whole, fd is the folder at rel itself.
  const Parent folder(*this, rel, false, true);
  if (!folder.Ok()) {
    SetCardError(error, folder.error);
    return false;
  }
  return SetFolderStampAt(folder.fd, stamp, error);
}

bool CardDir::OpenRead(const QString& rel, CRawFile& file) const {
  const Parent parent(*this, rel, false);
  if (!parent.Ok()) return file.Refuse(parent.error);
  return file.OpenReadAt(parent.fd, parent.name);
}

bool CardDir::Remove(const QString& rel) const {
  const Parent parent(*this, rel, false);
  // A folder on the way that cannot be reached counts as removed only when it is missing.
  if (!parent.Ok()) return parent.error == ENOENT;
  struct stat st {};
  if (::fstatat(parent.fd, parent.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) return false;
  return ::unlinkat(parent.fd, parent.name.constData(), 0) == 0 || errno == ENOENT;
}

bool CardDir::Rename(const QString& from, const QString& to, int* error) const {
  const Parent source(*this, from, false);
  // Neither side makes folders, so the target's folder must already exist.
  const Parent target(*this, to, false);
  if (!source.Ok() || !target.Ok()) {
    SetCardError(error, source.Ok() ? target.error : source.error);
    return false;
  }
  if (::renameat(source.fd, source.name.constData(), target.fd, target.name.constData()) == 0) return true;
  SetCardError(error, errno);
  return false;
}

bool CardDir::MakeLink(const QString& rel, const QByteArray& target, int* error) const {
  const Parent parent(*this, rel, false);
  if (!parent.Ok()) {
    SetCardError(error, parent.error);
    return false;
  }
  if (::symlinkat(target.constData(), parent.fd, parent.name.constData()) == 0) return true;
  SetCardError(error, errno);
  return false;
}

std::optional<QByteArray> CardDir::LinkTarget(const QString& rel) const {
  const Parent parent(*this, rel, false);
  if (!parent.Ok()) return std::nullopt;
  std::vector<char> buffer(4096);
  for (;;) {
    // readlinkat neither terminates nor reports truncation. A result that fills the buffer may be
    // cut short, so the buffer doubles and the read repeats (a 4096-byte target is read again with
    // 8192 bytes).
    const ssize_t n = ::readlinkat(parent.fd, parent.name.constData(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (size_t(n) < buffer.size()) return QByteArray(buffer.data(), qsizetype(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<QStringList> CardDir::FileNames(const QString& rel) const {
  const Parent folder(*this, rel, false, true);
  if (!folder.Ok()) return std::nullopt;
  // The listing takes its own handle (closedir closes it).
  const int fd = ::openat(folder.fd, ".", kFolderFlags);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  QStringList names;
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    // fd now belongs to dir but stays valid until closedir. Entries that cannot be stat'd are
    // skipped, and links are listed without being followed.
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    names.append(NativeName::Decode(name));
  }
  ::closedir(dir);
  return names;
}

bool CardDir::SameFile(const QString& a, const QString& b) const {
  const Parent first(*this, a, false);
  const Parent second(*this, b, false);
  struct stat one {};
  struct stat two {};
  // Both names are compared by device and inode without following links. A missing name gives
  // false.
  return first.Ok() && second.Ok() &&
         ::fstatat(first.fd, first.name.constData(), &one, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstatat(second.fd, second.name.constData(), &two, AT_SYMLINK_NOFOLLOW) == 0 &&
         one.st_dev == two.st_dev && one.st_ino == two.st_ino;
}

bool CardDir::Sync(int* error) const {
  if (m_fd < 0) {
    SetCardError(error, EBADF);
    return false;
  }
  // syncfs flushes the whole file system the card folder is on, and fsync flushes the folder
  // itself. Both must succeed.
  if (::syncfs(m_fd) == 0 && ::fsync(m_fd) == 0) return true;
  SetCardError(error, errno);
  return false;
}
