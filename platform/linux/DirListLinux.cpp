/*
 * Lists folders and matches names on Linux, folding case for ASCII letters only. FindEntries reads
 * raw names with readdir and filters them by a glob pattern. It classifies each entry with lstat,
 * then sorts case-insensitively with a case-sensitive tie-break. LookUpPathCaseInsensitive walks a
 * relative path one component at a time. At each step it takes the exact name if it exists,
 * otherwise the first case-folded match. A result that ends outside root is refused.
 */
#include "platform/DirList.h"

#include "platform/NativeName.h"
#include "platform/PathJoin.h"
#include "platform/SafePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Only A-Z are folded; other letters, including non-ASCII ones, compare exactly.
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c; }

// '*' matches any run of UTF-16 units, including an empty run; '?' matches exactly one. A failed
// match after a star retries with the star absorbing one more unit.
bool Match(const char16_t* n, const char16_t* nEnd, const char16_t* p, const char16_t* pEnd) {
  // Iterative glob with single-star backtracking: linear in practice and
  // never exponential.
  const char16_t* starP = nullptr;
  const char16_t* starN = nullptr;
  while (n < nEnd) {
    if (p < pEnd && *p == u'*') {
      // Remembers where the pattern resumes after the star and which name position the star
      // currently covers up to.
      starP = ++p;
      starN = n;
    } else if (p < pEnd && (*p == u'?' || FoldAscii(*p) == FoldAscii(*n))) {
      ++p;
      ++n;
    } else if (starP) {
      p = starP;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pEnd && *p == u'*') ++p;
  return p == pEnd;
}

bool EqualsAsciiFold(const QString& a, const QString& b) {
  // Lengths are compared in UTF-16 units, so names that differ only by non-ASCII case never count
  // as equal.
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i].unicode()) != FoldAscii(b[i].unicode())) return false;
  return true;
}

bool MatchString(const QString& name, const QString& pattern) {
  const auto* n = reinterpret_cast<const char16_t*>(name.utf16());
  const auto* p = reinterpret_cast<const char16_t*>(pattern.utf16());
  return Match(n, n + name.size(), p, p + pattern.size());
}

enum class Kind { File, Dir, Skip };

// Uses lstat first, so a link is judged as a link before its target is looked at.
Kind KindOf(const QString& path) {
  const QByteArray native = NativeName::Encode(path);
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0) return Kind::Skip;
  if (S_ISDIR(st.st_mode)) return Kind::Dir;
  if (S_ISREG(st.st_mode)) return Kind::File;
  if (S_ISLNK(st.st_mode)) {
    // A link is a file entry, unless it leads to something that is neither
    // a file nor a folder.
    struct stat target {};
    // A dangling link still counts as a file entry.
    if (::stat(native.constData(), &target) != 0) return Kind::File;  // dangling
    // A link to a folder is reported as File, not Dir, so the Dirs filter leaves it out.
    return (S_ISREG(target.st_mode) || S_ISDIR(target.st_mode)) ? Kind::File : Kind::Skip;
  }
  return Kind::Skip;
}

// Ties after case folding fall back to code-unit order, so "A" (0x41) sorts before "a" (0x61).
// Qt's case-insensitive compare folds more than ASCII.
bool NameLess(const QString& a, const QString& b) {
  const int folded = a.compare(b, Qt::CaseInsensitive);
  return folded != 0 ? folded < 0 : a < b;
}

// An unreadable folder yields an empty list. Names are decoded from raw bytes through NativeName.
QStringList ListNames(const QString& dir) {
  QStringList names;
  DIR* d = ::opendir(NativeName::Encode(dir).constData());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    const QString name = NativeName::Decode(QByteArray(e->d_name));
    if (name == u"." || name == u"..") continue;
    names.append(name);
  }
  ::closedir(d);
  return names;
}

}  // namespace

bool MatchesPattern(const QString& name, const QString& pattern) {
  // An empty pattern, "*" and "*.*" accept every name, including names without a dot.
  if (pattern.isEmpty() || pattern == u"*" || pattern == u"*.*") return true;
  if (MatchString(name, pattern)) return true;
  // "name.*" also finds "name" itself.
  return pattern.endsWith(u".*") && MatchString(name, pattern.chopped(2));
}

QStringList FindEntries(const QString& dir, const QString& pattern, EntryFilter filter) {
  QStringList found;
  for (const QString& name : ListNames(dir)) {
    if (!MatchesPattern(name, pattern)) continue;
    // An entry removed since the listing fails lstat and is dropped as Skip.
    const Kind kind = KindOf(JoinPath(dir, name));
    if (kind == Kind::Skip) continue;
    if (filter == EntryFilter::Files && kind != Kind::File) continue;
    if (filter == EntryFilter::Dirs && kind != Kind::Dir) continue;
    found.append(name);
  }
  // Stable sort keeps the readdir order for names that NameLess considers equal.
  std::stable_sort(found.begin(), found.end(), NameLess);
  return found;
}

// Returns kFound and fills path only when every component resolved inside root. It returns
// kMissing when a component has no match. It returns kRefused when SafePath rejects relative or
// the walk left root; path is cleared first in every case.
PathLookup LookUpPathCaseInsensitive(const QString& root, const QString& relative, QString* path) {
  if (path) path->clear();
  // An empty relative path resolves to root itself, if root exists.
  if (relative.isEmpty()) {
    if (!QFileInfo::exists(root)) return PathLookup::kMissing;
    if (path) *path = root;
    return PathLookup::kFound;
  }
  const auto parts = SafePath::Components(relative);
  if (!parts) return PathLookup::kRefused;
  QString current = root;
  PathLookup state = PathLookup::kFound;
  for (const QString& part : *parts) {
    const QString exact = JoinPath(current, part);
    struct stat st {};
    // An exact name wins, checked with lstat, so a link counts as present without being followed.
    if (::lstat(NativeName::Encode(exact).constData(), &st) == 0) {
      current = exact;
      continue;
    }
    QStringList candidates;
    for (const QString& name : ListNames(current))
      if (EqualsAsciiFold(name, part)) candidates.append(name);
    if (candidates.isEmpty()) {
      state = PathLookup::kMissing;
      break;
    }
    // Several case variants can match; for "data" with "Data" and "DATA" present, NameLess puts
    // "DATA" first and it is chosen.
    std::sort(candidates.begin(), candidates.end(), NameLess);
    current = JoinPath(current, candidates.front());
  }
  // What was found so far must lie inside root, also when a later part is
  // missing: a link out of root makes the whole name refused.
  // (Nothing was passed through when the first part is missing.)
  if (current != root && !SafePath::IsUnder(root, current)) return PathLookup::kRefused;
  if (state == PathLookup::kFound && path) *path = current;
  return state;
}

// Collapses both kMissing and kRefused into nullopt.
std::optional<QString> FindPathCaseInsensitive(const QString& root, const QString& relative) {
  QString path;
  if (LookUpPathCaseInsensitive(root, relative, &path) != PathLookup::kFound) return std::nullopt;
  return path;
}
