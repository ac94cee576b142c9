// File helpers of the card preparation.
#include "common/PathText.h"
#include "engine/CardPrepFiles.h"

#include <QDir>
#include <QFileInfo>

#include "platform/DirList.h"
#include "platform/SafePath.h"

namespace CardPrepFiles {

QString CardTarget(const QString& root, const QString& rel) {
  if (root.isEmpty() || rel.isEmpty() || !SafePath::IsSafeRelative(rel)) return {};
  for (const QChar c : rel) {
    if (QStringLiteral("<>:\"|?*").contains(c)) return {};
  }
  QString path = PathText::WithoutSlash(root);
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
  if (!SafePath::IsUnder(PathText::WithoutSlash(root), path)) return {};
  return path;
}

QString CardFileTarget(const QString& root, const QString& rel) {
  const qsizetype slash = rel.lastIndexOf(u'/');
  const QString name = rel.mid(slash + 1);
  if (name.isEmpty()) return {};
  if (slash < 0) return CardTarget(root, rel).isEmpty() ? QString() : PathText::WithoutSlash(root) + u'/' + name;
  const QString folder = CardTarget(root, rel.left(slash));
  if (folder.isEmpty() || CardTarget(root, rel).isEmpty()) return {};
  return folder + u'/' + name;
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
  const QString base = PathText::WithoutSlash(folder);
  for (const QString& name : FindEntries(base, QStringLiteral("*"), EntryFilter::Dirs)) {
    RemoveEmptyFolders(base + u'/' + name);
  }
  QDir().rmdir(base);  // only an empty folder goes
}

}  // namespace CardPrepFiles
