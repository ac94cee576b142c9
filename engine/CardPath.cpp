#include "engine/CardPath.h"

#include <QFileInfo>
#include <QStringList>

#include "platform/DirList.h"

namespace CardPath {

std::optional<QString> Resolve(const QString& base, const QString& relative) {
  QString root = base;
  while (root.size() > 1 && root.endsWith(u'/')) root.chop(1);
  return FindPathCaseInsensitive(root, relative);
}

qint64 FileSize(const QString& base, const QString& relative) {
  const std::optional<QString> path = Resolve(base, relative);
  if (!path) return 0;
  const QFileInfo info(*path);
  return info.isFile() ? info.size() : 0;
}

QString FirstFileWithSuffix(const QString& folder, const QString& suffix) {
  for (const QString& name : FindEntries(folder, u'*' + suffix, EntryFilter::Files)) {
    const QFileInfo info(folder + u'/' + name);
    if (info.isFile()) return info.filePath();
  }
  return {};
}

}  // namespace CardPath
