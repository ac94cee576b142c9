#include "platform/SafePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include "platform/NativeName.h"

namespace {

bool IsSafeComponent(const QString& part) {
  if (part.isEmpty() || part == u"." || part == u"..") return false;
  for (const QChar c : part) {
    // ':' covers drive letters ("C:") and alternate data streams alike.
    if (c == u':' || c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control) return false;
  }
  return true;
}

QString Absolute(const QString& path) {
  return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

// The path with "." and ".." removed lexically and every symbolic link
// among its existing leading parts resolved. Parts that do not exist are
// kept as they stand. Nothing for a dangling or looping link: where it
// leads cannot be known, so nothing may be written through it.
std::optional<QString> Resolve(const QString& path) {
  const QStringList parts = Absolute(path).split(u'/', Qt::SkipEmptyParts);
  QString current;  // "" stands for "/"
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString candidate = current + u'/' + parts[i];
    struct stat st {};
    if (::lstat(NativeName::Encode(candidate).constData(), &st) != 0) {
      // The rest does not exist (or cannot be seen): keep it lexically.
      for (qsizetype j = i; j < parts.size(); ++j) current += u'/' + parts[j];
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      const QString target = QFileInfo(candidate).canonicalFilePath();
      if (target.isEmpty()) return std::nullopt;
      current = target == u"/" ? QString() : target;
    } else {
      current = candidate;
    }
  }
  return current.isEmpty() ? QStringLiteral("/") : current;
}

}  // namespace

namespace SafePath {

std::optional<QStringList> Components(const QString& name) {
  if (name.isEmpty()) return std::nullopt;
  QStringList parts;
  qsizetype start = 0;
  for (qsizetype i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != u'/' && name[i] != u'\\') continue;
    const QString part = name.mid(start, i - start);
    start = i + 1;
    // A single trailing separator marks a folder; an empty part anywhere
    // else (leading = absolute, doubled = "a//b") is refused.
    if (part.isEmpty() && i == name.size() && i > 0 && !parts.isEmpty()) break;
    if (!IsSafeComponent(part)) return std::nullopt;
    parts.append(part);
  }
  return parts;
}

bool IsSafeRelative(const QString& name) { return Components(name).has_value(); }

std::optional<QString> Join(const QString& root, const QString& name) {
  const auto parts = Components(name);
  if (!parts) return std::nullopt;
  QString joined = root;
  while (joined.size() > 1 && joined.endsWith(u'/')) joined.chop(1);
  if (joined != u"/") joined += u'/';
  joined += parts->join(u'/');
  if (!IsUnder(root, joined)) return std::nullopt;
  return joined;
}

bool IsUnder(const QString& root, const QString& path) {
  if (root.isEmpty() || path.isEmpty()) return false;
  const auto resolvedRoot = Resolve(root);
  const auto resolvedPath = Resolve(path);
  if (!resolvedRoot || !resolvedPath) return false;
  if (*resolvedPath == *resolvedRoot) return true;
  const QString prefix = *resolvedRoot == u"/" ? *resolvedRoot : *resolvedRoot + u'/';
  return resolvedPath->startsWith(prefix);
}

bool IsPlainName(const QString& name) {
  return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') && IsSafeRelative(name);
}

}  // namespace SafePath
