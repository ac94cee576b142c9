#include "engine/CardPath.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>

namespace CardPath {

namespace {
std::optional<QString> FindPart(const QString& folder, const QString& part) {
  const QString exact = folder + u'/' + part;
  if (QFileInfo::exists(exact)) return exact;
  QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                             QDir::Name);
  for (const QString& name : names) {
    if (name.compare(part, Qt::CaseInsensitive) == 0) return folder + u'/' + name;
  }
  return std::nullopt;
}
}  // namespace

std::optional<QString> Resolve(const QString& base, const QString& relative) {
  QString path = base;
  while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
  if (!QFileInfo(path).isDir()) return std::nullopt;
  const QStringList parts = relative.split(u'/', Qt::SkipEmptyParts);
  for (const QString& part : parts) {
    const std::optional<QString> next = FindPart(path, part);
    if (!next) return std::nullopt;
    path = *next;
  }
  return path;
}

qint64 FileSize(const QString& base, const QString& relative) {
  const std::optional<QString> path = Resolve(base, relative);
  if (!path) return 0;
  const QFileInfo info(*path);
  return info.isFile() ? info.size() : 0;
}

QString FirstFileWithSuffix(const QString& folder, const QString& suffix) {
  QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
  });
  for (const QString& name : names) {
    if (name.endsWith(suffix, Qt::CaseInsensitive)) return folder + u'/' + name;
  }
  return {};
}

}  // namespace CardPath
