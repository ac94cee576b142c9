/*
 * Resolve and Look pass base through PathText::WithoutSlash and leave the case-insensitive
 * matching to the DirList look-ups. FileSize and FirstFileWithSuffix build on them and use
 * QFileInfo, so anything that is not a regular file counts as missing.
 */
#include "engine/CardPath.h"

#include <QFileInfo>
#include <QStringList>

#include "common/PathText.h"

namespace CardPath {

std::optional<QString> Resolve(const QString& base, const QString& relative) {
  return FindPathCaseInsensitive(PathText::WithoutSlash(base), relative);
}

PathLookup Look(const QString& base, const QString& relative, QString* path) {
  return LookUpPathCaseInsensitive(PathText::WithoutSlash(base), relative, path);
}

qint64 FileSize(const QString& base, const QString& relative) {
  const std::optional<QString> path = Resolve(base, relative);
  if (!path) return 0;
  const QFileInfo info(*path);
  return info.isFile() ? info.size() : 0;
}

QString FirstFileWithSuffix(const QString& folder, const QString& suffix) {
  // QFileInfo checks each match again, so the first regular file in FindEntries' order wins.
  for (const QString& name : FindEntries(folder, u'*' + suffix, EntryFilter::Files)) {
    const QFileInfo info(folder + u'/' + name);
    if (info.isFile()) return info.filePath();
  }
  return {};
}

}  // namespace CardPath
