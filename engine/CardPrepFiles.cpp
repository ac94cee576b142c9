// File helpers of the card preparation.
#include "common/PathText.h"
#include "engine/CardPrepFiles.h"

#include <QDir>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/NativeName.h"
#include "platform/SafePath.h"

namespace CardPrepFiles {

namespace {

// Folds only ASCII A to Z; every other character, including non-ASCII letters such as 'Ä' and 'ä',
// compares as it is.
char16_t FoldCase(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c; }

// Compares UTF-16 units position by position after ASCII folding, so "Music" matches "MUSIC",
// while strings of different length never match.
bool SameIgnoringCase(const QString& a, const QString& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i].unicode()) != FoldCase(b[i].unicode())) return false;
  }
  return true;
}

// lstat examines the entry itself, so a link reports as a link and is never resolved; every kind,
// size, time and identity query below goes through it.
bool LStat(const QString& path, struct stat* st) {
  return ::lstat(NativeName::Encode(path).constData(), st) == 0;
}

// The card root itself may be reached through a link (a drive setting).
bool IsFolder(const QString& path) {
  struct stat st {};
  // Unlike LStat this follows links; it is used only on the root or base folder, never on the
  // parts below them.
  return ::stat(NativeName::Encode(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

void SetError(int* error, int value) {
  // A zero value becomes EIO, so a caller reading *error after a false result never sees 0, for
  // instance when errno was left cleared.
  if (error != nullptr) *error = value != 0 ? value : EIO;
}

}  // namespace

Kind KindOf(const QString& path) {
  struct stat st {};
  // ENOENT, or ENOTDIR for a file standing where a folder is expected on the way, means nothing is
  // there. Any other failure, such as EACCES, is kUnreadable, so a caller never treats what it
  // cannot see as free.
  if (!LStat(path, &st)) return errno == ENOENT || errno == ENOTDIR ? Kind::kMissing : Kind::kUnreadable;
  if (S_ISREG(st.st_mode)) return Kind::kFile;
  if (S_ISDIR(st.st_mode)) return Kind::kFolder;
  if (S_ISLNK(st.st_mode)) return Kind::kLink;
  return Kind::kOther;
}

std::int64_t FileSize(const QString& path) {
  struct stat st {};
  // Because lstat is used, a link to a large file counts 0 rather than the size of the file it
  // points to.
  return LStat(path, &st) && S_ISREG(st.st_mode) ? std::int64_t(st.st_size) : 0;
}

std::optional<std::int64_t> ModifiedNs(const QString& path) {
  struct stat st {};
  if (!LStat(path, &st)) return std::nullopt;
  // Seconds times 1e9 plus the nanosecond part; for example, 2 s and 500 ns give 2000000500.
  return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

QString Identity(const QString& path) {
  struct stat st {};
  if (!LStat(path, &st)) return {};
  // Two paths that give the same "dev:ino" text name the same entry, for instance through a hard
  // link.
  return QString::number(qulonglong(st.st_dev)) + u':' + QString::number(qulonglong(st.st_ino));
}

std::optional<QStringList> ReadNames(const QString& folder) {
  QStringList names;
  DIR* d = ::opendir(NativeName::Encode(folder).constData());
  if (d == nullptr) return std::nullopt;
  for (;;) {
    // readdir returns null both at the end of the folder and on an error, so errno is cleared
    // before each call and read after the loop to tell the two apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    const QByteArray name(e->d_name);
    if (name == "." || name == "..") continue;
    names.append(NativeName::Decode(name));
  }
  // Taken before closedir, which may change errno.
  const bool whole = errno == 0;
  ::closedir(d);
  if (!whole) return std::nullopt;
  // Orders by a case-insensitive comparison and breaks ties exactly, so "A" and "a" always come
  // out in one fixed order: "A" first, since 'A' is a lower UTF-16 unit.
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    const int folded = a.compare(b, Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : a < b;
  });
  return names;
}

// A missing folder and a partial read both give an empty list here; callers that must tell them
// apart use ReadNames.
QStringList Names(const QString& folder) { return ReadNames(folder).value_or(QStringList()); }

bool IsCardPath(const QString& rel) {
  if (rel.isEmpty()) return false;
  // A leading, trailing or doubled slash produces an empty part, so a path such as "a//b" or "/a"
  // is refused.
  for (const QString& part : rel.split(u'/')) {
    if (part.isEmpty() || part == u"." || part == u".." || part.contains(QChar(0))) return false;
  }
  return true;
}

namespace {

bool IsPackagePath(const QString& rel) {
  if (!SafePath::IsSafeRelative(rel)) return false;
  for (const QChar c : rel) {
    // These are refused on top of SafePath's rule, because a FAT card cannot hold them in a name.
    if (QStringLiteral("<>:\"|?*").contains(c)) return false;
  }
  return true;
}

// owner: any card path, else the package's strict one. foldCase: existing
// parts are matched without regard to ASCII case when no exact one exists.
QString Target(const QString& root, const QString& rel, bool owner, bool foldCase) {
  // An empty result means there is no target. owner chooses between the loose card-path rule and
  // the strict package rule.
  if (root.isEmpty() || !(owner ? IsCardPath(rel) : IsPackagePath(rel))) return {};
  QString path = PathText::WithoutSlash(root);
  // The root must already exist as a folder; nothing is made here.
  if (!IsFolder(path)) return {};
  // One walk: each existing part is examined once, and every existing part
  // on the way must be a real folder; what stands at the end is the
  // caller's to judge.
  bool existing = true;
  const QStringList parts = rel.split(u'/', Qt::SkipEmptyParts);
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString& part = parts[i];
    if (existing) {
      QString found;
      // The exact name is tried first. Folding is tried only when nothing of that exact name
      // exists, so an unreadable entry of the exact name is still taken as found.
      Kind kind = KindOf(path + u'/' + part);
      if (kind != Kind::kMissing) {
        found = part;
      } else if (foldCase) {
        // Names come sorted, so when several names differ only in case, the first in that order
        // wins.
        for (const QString& name : Names(path)) {
          if (SameIgnoringCase(name, part)) {
            found = name;
            kind = KindOf(path + u'/' + name);
            break;
          }
        }
      }
      if (!found.isEmpty() && kind != Kind::kMissing) {
        // Every part but the last must be a real folder. A link, file or unreadable entry on the
        // way refuses the whole path, so no write can pass through a link out of root. The last
        // part may be anything.
        if (i + 1 < parts.size() && kind != Kind::kFolder) return {};
        path += u'/' + found;
        continue;
      }
      // Once one part is missing, nothing below it can exist, so the remaining parts are appended
      // as given without further lookups. For example, with /card/Music present and foldCase set,
      // "music/new/a.mp3" gives /card/Music/new/a.mp3.
      existing = false;
    }
    path += u'/' + part;
  }
  return path;
}

QString FileTarget(const QString& root, const QString& rel, bool owner, bool foldCase) {
  if (!(owner ? IsCardPath(rel) : IsPackagePath(rel))) return {};
  // slash is -1 for a bare name, so mid(0) keeps the whole of rel.
  const qsizetype slash = rel.lastIndexOf(u'/');
  const QString name = rel.mid(slash + 1);
  if (name.isEmpty()) return {};
  if (slash < 0) return IsFolder(PathText::WithoutSlash(root)) ? PathText::WithoutSlash(root) + u'/' + name : QString();
  // Only the folder part is matched; the file's own name is kept exactly.
  const QString folder = Target(root, rel.left(slash), owner, foldCase);
  if (folder.isEmpty()) return {};
  const Kind kind = KindOf(folder);
  // Target accepts anything as its last part, so the folder itself is checked here; a missing
  // folder is allowed.
  if (kind != Kind::kFolder && kind != Kind::kMissing) return {};  // the file's folder is something else
  return folder + u'/' + name;
}

}  // namespace

QString CardTarget(const QString& root, const QString& rel) { return Target(root, rel, false, true); }
QString CardFileTarget(const QString& root, const QString& rel) { return FileTarget(root, rel, false, true); }
QString OwnerTarget(const QString& root, const QString& rel, bool foldCase) { return Target(root, rel, true, foldCase); }
QString OwnerFileTarget(const QString& root, const QString& rel, bool foldCase) {
  return FileTarget(root, rel, true, foldCase);
}

bool MakeFolders(const QString& base, const QString& rel, int* error) {
  QString walk = PathText::WithoutSlash(base);
  // QDir::mkpath makes the base with all its parents but gives no errno, so its failure is
  // reported as ENOENT.
  if (!IsFolder(walk) && !QDir().mkpath(walk)) {
    SetError(error, ENOENT);
    return false;
  }
  for (const QString& part : rel.split(u'/', Qt::SkipEmptyParts)) {
    walk += u'/' + part;
    const Kind kind = KindOf(walk);
    if (kind == Kind::kFolder) continue;
    // Anything other than a real folder, including a link to a folder, stops the walk with
    // ENOTDIR.
    if (kind != Kind::kMissing) {
      SetError(error, ENOTDIR);
      return false;
    }
    // EEXIST is tolerated because the entry may appear between the check and mkdir; the kind check
    // that follows makes sure it is a real folder. The 0777 mode is reduced by the umask.
    if (::mkdir(NativeName::Encode(walk).constData(), 0777) != 0 && errno != EEXIST) {
      SetError(error, errno);
      return false;
    }
    if (KindOf(walk) != Kind::kFolder) {
      SetError(error, ENOTDIR);
      return false;
    }
  }
  return true;
}

std::optional<QByteArray> LinkTarget(const QString& path) {
  const QByteArray native = NativeName::Encode(path);
  std::vector<char> buffer(4096);
  for (;;) {
    // readlink does not add a NUL and cuts the text silently, so a result that fills the buffer
    // may be cut. The buffer then doubles (4096, 8192, ...) until the text fits with room to
    // spare.
    const ssize_t n = ::readlink(native.constData(), buffer.data(), buffer.size());
    // Fails for an entry that is no link, or one that is missing.
    if (n < 0) return std::nullopt;
    if (size_t(n) < buffer.size()) return QByteArray(buffer.data(), qsizetype(n));
    buffer.resize(buffer.size() * 2);
  }
}

bool MakeLink(const QString& path, const QByteArray& target, int* error) {
  if (::symlink(target.constData(), NativeName::Encode(path).constData()) == 0) return true;
  SetError(error, errno);
  return false;
}

bool RemoveEntry(const QString& path) {
  const Kind kind = KindOf(path);
  // A missing entry counts as removed, so removing twice succeeds.
  if (kind == Kind::kMissing) return true;
  if (kind == Kind::kFolder) return false;
  return ::unlink(NativeName::Encode(path).constData()) == 0;
}

bool RenameEntry(const QString& from, const QString& to, int* error) {
  // rename replaces an entry already standing at the target, as POSIX does.
  if (::rename(NativeName::Encode(from).constData(), NativeName::Encode(to).constData()) == 0) return true;
  SetError(error, errno);
  return false;
}

void Walk(const QString& folder, const QString& prefix, Tree& out) {
  // prefix is the relative path so far, either empty or ending in "/". The top call's prefix is
  // recorded when the walk itself cannot read its folder.
  const std::optional<QStringList> names = ReadNames(folder);
  if (!names) {
    // Records the folder without its slash, for example "music/" as "music".
    out.unreadable.append(prefix.endsWith(u'/') ? prefix.chopped(1) : prefix);
    return;
  }
  for (const QString& name : *names) {
    const QString path = folder + u'/' + name;
    switch (KindOf(path)) {
      case Kind::kFolder:
        // Each folder is appended before the recursion, so it precedes what it holds.
        out.folders.append(prefix + name);
        Walk(path, prefix + name + u'/', out);
        break;
      case Kind::kFile:
        out.files.append(prefix + name);
        // files and sizes grow together, so index i of sizes belongs to index i of files.
        out.sizes.append(FileSize(path));
        out.bytes += out.sizes.back();
        break;
      case Kind::kLink: out.links.append(prefix + name); break;
      case Kind::kOther: out.others.append(prefix + name); break;
      case Kind::kUnreadable: out.unreadable.append(prefix + name); break;
      case Kind::kMissing: break;  // gone since it was listed
    }
  }
}

void RemoveEmptyFolders(const QString& folder) {
  const QString base = PathText::WithoutSlash(folder);
  // Goes depth first, so a folder that becomes empty once its empty subfolders go is removed as
  // well.
  for (const QString& name : Names(base)) {
    if (KindOf(base + u'/' + name) == Kind::kFolder) RemoveEmptyFolders(base + u'/' + name);
  }
  ::rmdir(NativeName::Encode(base).constData());  // only an empty folder goes
}

QString InTheWay(const QString& root, const QString& rel, bool isFile) {
  QString path = PathText::WithoutSlash(root);
  const QStringList parts = rel.split(u'/', Qt::SkipEmptyParts);
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const bool last = i == parts.size() - 1;
    QString found;
    // For a file's last part only the exact name is looked up, as CardFileTarget keeps it; every
    // other part is matched as CardTarget matches it.
    if (KindOf(path + u'/' + parts[i]) != Kind::kMissing) {
      found = parts[i];
    } else if (!(last && isFile)) {
      for (const QString& name : Names(path)) {
        if (SameIgnoringCase(name, parts[i])) {
          found = name;
          break;
        }
      }
    }
    // A missing part means nothing further down can be in the way.
    if (found.isEmpty()) return {};
    path += u'/' + found;
    const Kind kind = KindOf(path);
    // A regular file of the file's exact name is not in the way; a folder, link or anything else
    // is returned.
    if (last && isFile) return kind == Kind::kFile ? QString() : path;
    // The first part on the way that is not a real folder is the entry in the way.
    if (kind != Kind::kFolder) return path;
  }
  return {};
}

namespace {

// Whether a FAT file system can hold name as one name: none of the
// characters it refuses, no trailing dot or space (it drops them), text
// that is UTF-8 (a byte kept as U+DC00+byte has no UTF-16 form) and no
// longer than a long name may be.
bool FitsFat(const QString& name) {
  // Counted in UTF-16 units, so a character outside the BMP counts as two.
  constexpr qsizetype kLongNameUnits = 255;
  if (name.isEmpty() || name.size() > kLongNameUnits || name.endsWith(u'.') || name.endsWith(u' ')) return false;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name[i];
    // Control characters below 0x20 and the listed characters are refused.
    if (c.unicode() < 0x20 || QStringLiteral("\\:*?\"<>|").contains(c)) return false;
    // A valid surrogate pair is stepped over as one character.
    if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
      ++i;
      continue;
    }
    if (c.isSurrogate()) return false;
  }
  return true;
}

}  // namespace

std::optional<NotOnFat> FirstNotOnFat(const QList<FatEntry>& entries) {
  // Each prefix ("a", "a/b", "a/b/c") is checked, so a clash in a folder name is reported at that
  // folder.
  QHash<QString, QString> byFolded;  // each path on the way, case folded -> as held
  for (const FatEntry& e : entries) {
    // A link is reported at once, before its name is checked.
    if (e.link) return NotOnFat{NotOnFat::Why::kLink, e.path, {}};
    QString path;
    for (const QString& part : e.path.split(u'/')) {
      path += (path.isEmpty() ? QString() : QStringLiteral("/")) + part;
      if (!FitsFat(part)) return NotOnFat{NotOnFat::Why::kName, path, {}};
      // caseBlind entries are neither registered nor compared.
      if (e.caseBlind) continue;
      // toCaseFolded uses full Unicode folding, which is broader than the ASCII-only FoldCase.
      const QString folded = path.toCaseFolded();
      const auto it = byFolded.constFind(folded);
      if (it == byFolded.cend()) {
        // The first spelling seen wins. For "Music/a" then "music/b", the prefix "music" folds to
        // a key already held as "Music", giving kTwin with path "music" and twin "Music".
        byFolded.insert(folded, path);
      } else if (*it != path) {
        return NotOnFat{NotOnFat::Why::kTwin, path, *it};
      }
    }
  }
  return std::nullopt;
}

QString Shown(const QString& name) { return NativeName::Display(name); }

}  // namespace CardPrepFiles
