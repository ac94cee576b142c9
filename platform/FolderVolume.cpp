/*
 * Matches a folder to a volume in one of two ways. A drive-letter path takes the first volume with
 * that letter. Any other absolute path takes the volume whose cleaned folder is its longest
 * component-wise prefix.
 */
#include "FolderVolume.h"

#include <QDir>

namespace {

// "/a/b/" and "/a//b" -> "/a/b"; "\" taken as "/"; "" for a relative path.
QString CleanLocal(const QString& path) {
  QString p = path;
  p.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (!p.startsWith(QLatin1Char('/'))) return {};
  return QDir::cleanPath(p);
}

bool IsUnderOrSame(const QString& folder, const QString& mount) {
  if (mount == QLatin1String("/")) return true;
  return folder == mount || folder.startsWith(mount + QLatin1Char('/'));
}

}  // namespace

FolderVolume FindFolderVolume(const QList<VolumeInfo>& volumes, const QString& folder) {
  FolderVolume found;
  // For "E:\", what follows "E:" is only separators, so mountRoot is true; for "E:\Maps" it is
  // false.
  if (const std::optional<QChar> letter = VolumeTable::LetterOf(folder)) {
    for (const VolumeInfo& v : volumes) {
      if (v.letter != *letter) continue;
      QString rest = folder.mid(2);
      rest.remove(QLatin1Char('\\'));
      rest.remove(QLatin1Char('/'));
      found.driveType = v.driveType;
      found.mountRoot = rest.isEmpty();
      found.volume = v;
      return found;
    }
    return found;
  }
  const QString local = CleanLocal(folder);
  if (local.isEmpty()) return found;
  int bestLength = -1;
  for (const VolumeInfo& v : volumes) {
    const QString mount = CleanLocal(v.folder);
    if (mount.isEmpty() || !IsUnderOrSame(local, mount)) continue;
    // Between mounts of equal length, the earlier entry is kept. "/" always matches, but any
    // longer mount wins; for "/media/card/Maps", "/media/card" beats "/".
    if (mount.size() <= bestLength) continue;
    bestLength = static_cast<int>(mount.size());
    found.driveType = v.driveType;
    found.mountRoot = local == mount;
    found.volume = v;
  }
  return found;
}
