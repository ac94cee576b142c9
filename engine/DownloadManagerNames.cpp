// The names of split archives in the download folder: the parts as they
// are fetched ("Map001.zip", ...), checked, renamed to the names the ZIP
// reader opens ("Map.000", ..., "Map.zip") and deleted; and the folders the
// download creates.
#include "engine/DownloadManager.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>

#include "common/PathText.h"
#include "engine/PcFile.h"
#include "engine/UtilManager.h"
#include "platform/SafePath.h"

namespace {

// Holds a name split at its last dot: "Map.zip" gives base "Map" and ext "zip", and "a.b.zip"
// gives base "a.b" and ext "zip".
struct ArchiveName {
  QString base;
  QString ext;
};

// Split at the last "."; without one the whole name and an empty extension.
ArchiveName SplitArchiveName(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot < 0) return {name, QString()};
  return {name.left(dot), name.mid(dot + 1)};
}

// Pads to at least three digits: 7 gives "007" and 12 gives "012". Numbers above 999 keep all
// their digits.
QString ThreeDigits(int n) { return QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0')); }

// Download name of part i: "base001.ext".
QString PartName(const ArchiveName& a, int part) { return a.base + ThreeDigits(part) + u'.' + a.ext; }

// std::rename's handling of an existing target depends on the platform, so RenameZipFile deletes
// the target first.
bool MoveFile(const QString& from, const QString& to) {
  return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

}  // namespace

QString CDownloadManager::DownloadPartName(const QString& archiveName, int part) {
  return PartName(SplitArchiveName(archiveName), part);
}

// ---------------------------------------------------------------------------
// Split-archive names

int CDownloadManager::CheckZipFile(const QString& archiveName, int partCount, std::int64_t archiveSize,
                                   const QString& folder) {
  // A name that IsPlainName refuses returns 0, just as a missing part does, so parts are only
  // looked for inside folder.
  if (!SafePath::IsPlainName(archiveName)) return 0;
  const ArchiveName archive = SplitArchiveName(archiveName);
  const QString dir = PathText::WithSlash(folder);
  std::int64_t sum = 0;
  for (int i = 1; i <= partCount; ++i) {
    const std::int64_t size = PcFile::Size(dir + PartName(archive, i));
    if (size < 0) return 0;
    sum += size;
  }
  // For example, parts of 400, 400 and 200 bytes with archiveSize 1000 give 1. Any other sum gives
  // 0.
  if (sum != archiveSize) {
    qCWarning(lcDownload) << "parts of" << archiveName << "add up to" << sum << "instead of" << archiveSize;
    return 0;
  }
  return 1;
}

int CDownloadManager::RenameZipFile(const QString& archiveName, int partCount, std::int64_t archiveSize,
                                    const QString& folder) {
  if (!SafePath::IsPlainName(archiveName)) return 0;
  const ArchiveName archive = SplitArchiveName(archiveName);
  const QString dir = PathText::WithSlash(folder);
  const QString full = dir + archiveName;
  std::int64_t before = 0;
  std::int64_t after = 0;
  for (int i = 1; i <= partCount; ++i) {
    const QString source = dir + PartName(archive, i);
    // For three parts of "Map.zip", Map001.zip becomes Map.000, Map002.zip becomes Map.001 and
    // Map003.zip becomes Map.zip.
    const QString target = i < partCount ? dir + archive.base + u'.' + ThreeDigits(i - 1) : full;
    const std::int64_t size = PcFile::Size(source);
    // A part found only under its target name adds nothing to before or after, so the result is -2
    // unless that part is empty. Only a part found under neither name returns 0.
    if (size >= 0) {
      before += size;
      if (QFileInfo(target).isFile()) CUtilManager::DeleteFileForce(target);
      if (!MoveFile(source, target)) {
        qCWarning(lcDownload) << "cannot rename" << source << "to" << target;
      }
      // A failed move or an unreadable target adds 0 here, which leaves after short and gives -1.
      after += std::max<std::int64_t>(PcFile::Size(target), 0);
    } else if (!QFileInfo::exists(target)) {
      return 0;
    }
  }
  // before is checked first, so -2 means the downloaded parts never added up, whatever the renames
  // did.
  if (before != archiveSize) return -2;
  return after == archiveSize ? 1 : -1;
}

bool CDownloadManager::DelZipFile(const QString& archivePath, const QString& /*unused*/, int partCount) {
  qCDebug(lcDownload) << "CDownloadManager::DelZipFile() - strZipName =" << archivePath;
  const QString path = PathText::Slashed(archivePath);
  const qsizetype slash = path.lastIndexOf(u'/');
  const qsizetype dot = path.lastIndexOf(u'.');
  // The base is taken only from a dot after the last slash, so a dot in a folder name is ignored.
  const QString base = dot > slash ? path.left(dot) : path;
  for (int i = 1; i <= partCount; ++i) {
    const QString file = i < partCount ? base + u'.' + ThreeDigits(i - 1) : path;
    // Files before the first missing one have already been deleted.
    if (!QFileInfo(file).isFile()) return false;
    CUtilManager::DeleteFileForce(file);
  }
  return true;
}

int CDownloadManager::MyCreateDirectoryA(const QString& path) {
  qCDebug(lcDownload) << "CDownloadManager::MyCreateDirectoryA()";
  if (path.isEmpty()) return 0;
  CUtilManager::CreateFolderPath(PathText::Slashed(path));
  // The result comes from whether the folder exists afterwards, so a folder that already existed
  // gives 1.
  return QFileInfo(PathText::Slashed(path)).isDir() ? 1 : 0;
}
