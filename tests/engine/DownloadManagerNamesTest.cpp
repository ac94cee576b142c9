// Split-archive names on the PC: the size check over the download names,
// the renaming to volume names, deleting the volumes, making folders.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "engine/DownloadManager.h"

namespace {

// Creates the parent folders first, then writes `size` bytes of 'p' and truncates any earlier
// content. It returns false when the file cannot be opened or fewer bytes than asked were written.
bool Write(const QString& path, qint64 size) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(QByteArray(size, 'p')) == size;
}

// Lists only regular files, sorted by name, so subfolders never show up and the result can be
// compared as an ordered list.
QStringList Files(const QString& folder) { return QDir(folder).entryList(QDir::Files, QDir::Name); }

// name -> size of the files in a case's folder
using Layout = QList<QPair<QString, qint64>>;

// One row of the table: the files laid down with their sizes, the total size handed to both calls,
// and what each call and the folder must show afterwards.
struct NameCase {
  const char* what;
  Layout present;
  std::int64_t archiveSize;
  int check;             // CheckZipFile
  int rename;            // RenameZipFile
  QStringList after;     // the folder after RenameZipFile
};

TEST(DownloadManagerNames, CheckAndRenameSplitArchives) {
  // Worked example of the first row: Map001.zip, Map002.zip and Map003.zip hold 100 + 100 + 40 =
  // 240 bytes, matching archiveSize. They become Map.000 and Map.001, and the last part takes the
  // archive name Map.zip. The table expects the renaming to happen even at 241, but RenameZipFile
  // then returns -2. With Map002.zip absent, only the first part is renamed and it returns 0. For
  // Data, Data001. becomes Data.000 and the last part becomes Data.
  const NameCase cases[] = {
      {"three download names adding up",
       {{"Map001.zip", 100}, {"Map002.zip", 100}, {"Map003.zip", 40}},
       240, 1, 1, {"Map.000", "Map.001", "Map.zip"}},
      {"sizes do not add up",
       {{"Map001.zip", 100}, {"Map002.zip", 100}, {"Map003.zip", 40}},
       241, 0, -2, {"Map.000", "Map.001", "Map.zip"}},
      {"a download name missing",
       {{"Map001.zip", 100}, {"Map003.zip", 40}},
       240, 0, 0, {"Map.000", "Map003.zip"}},
      {"only the volume names from an earlier pass",
       {{"Map.000", 100}, {"Map.001", 100}, {"Map.zip", 40}},
       240, 0, -2, {"Map.000", "Map.001", "Map.zip"}},
      {"stale volumes are replaced",
       {{"Map001.zip", 100}, {"Map002.zip", 100}, {"Map003.zip", 40}, {"Map.000", 7}, {"Map.zip", 9}},
       240, 1, 1, {"Map.000", "Map.001", "Map.zip"}},
      {"name without extension",
       {{"Data001.", 10}, {"Data002.", 5}},
       15, 1, 1, {"Data", "Data.000"}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh temporary folder, removed when `dir` goes out of scope at the end of
    // the iteration.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& [name, size] : c.present) ASSERT_TRUE(Write(dir.filePath(name), size));
    // The archive name follows the first listed file: rows starting with Data use the
    // extensionless name and two parts, and every other row uses Map.zip and three parts.
    const QString archive = c.present.first().first.startsWith(QLatin1String("Data")) ? QStringLiteral("Data")
                                                                                     : QStringLiteral("Map.zip");
    const int parts = archive == QLatin1String("Data") ? 2 : 3;

    // CheckZipFile gets the folder without a trailing slash and RenameZipFile with one, so both
    // forms are exercised.
    EXPECT_EQ(CDownloadManager::CheckZipFile(archive, parts, c.archiveSize, dir.path()), c.check);
    EXPECT_EQ(CDownloadManager::RenameZipFile(archive, parts, c.archiveSize, dir.path() + u'/'), c.rename);
    EXPECT_EQ(Files(dir.path()), c.after);
    // The first volume's name is the archive name up to its first dot plus .000, e.g. Map.zip
    // gives Map.000 and Data gives Data.000. Its size must equal the first download part's (100 or
    // 10). In the stale case this shows the old 7-byte Map.000 was replaced, not kept.
    if (c.rename == 1) {
      // The first part became the first volume.
      const QString firstVolume = archive.section(u'.', 0, 0) + QStringLiteral(".000");
      EXPECT_EQ(QFileInfo(dir.filePath(firstVolume)).size(), c.present.first().second);
    }
  }
}

// Archive names that climb out with .., name a subfolder, or are just .. must be refused with 0 by
// both calls.
TEST(DownloadManagerNames, ArchiveNamesThatLeaveTheFolderAreRefused) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(Write(dir.filePath("in/x001.zip"), 5));
  ASSERT_TRUE(Write(dir.filePath("in/x002.zip"), 5));
  const QString folder = dir.filePath("in");
  for (const QString& name : {QStringLiteral("../x.zip"), QStringLiteral("sub/x.zip"), QStringLiteral("..")}) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_EQ(CDownloadManager::CheckZipFile(name, 2, 10, folder), 0);
    EXPECT_EQ(CDownloadManager::RenameZipFile(name, 2, 10, folder), 0);
  }
  // The parts keep their download names and nothing was written beside the in folder.
  EXPECT_EQ(Files(folder), (QStringList{"x001.zip", "x002.zip"}));
  EXPECT_EQ(Files(dir.path()), QStringList{});
}

TEST(DownloadManagerNames, DeleteVolumes) {
  struct Case {
    const char* what;
    QStringList present;
    int parts;
    bool result;
    QStringList left;
  };
  // With three parts, Map.000, Map.001 and Map.zip go and unrelated files stay. With one part,
  // only the archive itself goes and its .000 stays. When Map.001 is absent, Map.000 is removed,
  // deletion stops, false is returned and Map.zip is left. Zero parts deletes nothing and still
  // returns true.
  const Case cases[] = {
      {"every volume", {"Map.000", "Map.001", "Map.zip", "other.bin"}, 3, true, {"other.bin"}},
      {"one part: the archive itself", {"ovc.zip", "ovc.000"}, 1, true, {"ovc.000"}},
      {"stops at the first missing", {"Map.000", "Map.zip"}, 3, false, {"Map.zip"}},
      {"no parts: nothing", {"Map.zip"}, 0, true, {"Map.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QString& name : c.present) ASSERT_TRUE(Write(dir.filePath(name), 3));
    const QString archive = dir.filePath(c.present.first().startsWith(QLatin1String("ovc")) ? "ovc.zip" : "Map.zip");
    // The archive is given as a full path, with an empty second argument.
    EXPECT_EQ(CDownloadManager::DelZipFile(archive, QString(), c.parts), c.result);
    EXPECT_EQ(Files(dir.path()), c.left);
  }
}

TEST(DownloadManagerNames, CreateFolders) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Backslashes, a doubled separator and a trailing slash are all accepted, and every missing
  // level is created.
  EXPECT_EQ(CDownloadManager::MyCreateDirectoryA(dir.path() + QStringLiteral("\\a\\\\b/c/")), 1);
  EXPECT_TRUE(QFileInfo(dir.filePath("a/b/c")).isDir());
  EXPECT_EQ(CDownloadManager::MyCreateDirectoryA(dir.filePath("a/b/c")), 1);  // already there
  // An empty path, a path naming a file, and a path below a file all give 0.
  EXPECT_EQ(CDownloadManager::MyCreateDirectoryA(QString()), 0);
  ASSERT_TRUE(Write(dir.filePath("file"), 1));
  EXPECT_EQ(CDownloadManager::MyCreateDirectoryA(dir.filePath("file")), 0);
  EXPECT_EQ(CDownloadManager::MyCreateDirectoryA(dir.filePath("file/below")), 0);
}

}  // namespace
