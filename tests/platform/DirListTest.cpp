/*
 * Tests the folder helpers against Windows-style rules: MatchesPattern for wildcard names,
 * FindEntries for listing one folder by pattern and entry kind, and FindPathCaseInsensitive for
 * resolving a relative path one component at a time regardless of case. The on-disk fixture gives
 * each test an empty temporary folder, and Touch creates empty files in it.
 */
#include "platform/DirList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

struct PatternCase {
  const char* name;
  const char* pattern;
  bool matches;
};

class PatternTable : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternTable, MatchesLikeWindowsPatterns) {
  const auto& c = GetParam();
  EXPECT_EQ(MatchesPattern(QString::fromUtf8(c.name), QString::fromUtf8(c.pattern)), c.matches)
      << c.name << " vs " << c.pattern;
}

// Matching ignores case and must cover the whole name. '?' takes exactly one character, and '*',
// '*.*' and an empty pattern accept a name without a dot, just as 'README.*' accepts 'README'. The
// last case has many stars and must fail, since the name ends in 'b' and the pattern in 'c'.
INSTANTIATE_TEST_SUITE_P(
    Patterns, PatternTable,
    ::testing::Values(PatternCase{"MAP.VER", "*.ver", true}, PatternCase{"map.ver", "*.VER", true},
                      PatternCase{"map.ver.bak", "*.ver", false}, PatternCase{"Backup_210301090000", "Backup_*", true},
                      PatternCase{"backup_", "Backup_*", true}, PatternCase{"Backup", "Backup_*", false},
                      PatternCase{"swversion.info", "swversion.info*", true},
                      PatternCase{"SWVERSION.INFO.1", "swversion.info*", true},
                      PatternCase{"data.001", "data.???", true}, PatternCase{"data.01", "data.???", false},
                      PatternCase{"README", "*.*", true}, PatternCase{"README", "*", true},
                      PatternCase{"README", "", true}, PatternCase{"README", "README.*", true},
                      PatternCase{"README.txt", "README.*", true}, PatternCase{"READMEtxt", "README.*", false},
                      PatternCase{"a*b", "a*b", true}, PatternCase{"axxbyyb", "a*b", true},
                      PatternCase{"axxbyyc", "a*b", false}, PatternCase{"지도.zip", "지도.*", true},
                      PatternCase{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*c", false}));

class DirListOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    dir = tmp.path();
  }
  void Touch(const QString& name) {
    QFile f(dir + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QTemporaryDir tmp;
  QString dir;
};

TEST_F(DirListOnDisk, SortsCaseInsensitivelyThenCaseSensitively) {
  for (const char* name : {"b.ver", "B.VER", "a.ver", "C.ver", "A.Ver", "c.txt"}) Touch(name);
  // Names are sorted ignoring case first, then case-sensitively to break ties, so 'A.Ver' comes
  // before 'a.ver'; the pattern leaves out 'c.txt'.
  EXPECT_EQ(FindEntries(dir, "*.ver", EntryFilter::Files), QStringList({"A.Ver", "a.ver", "B.VER", "b.ver", "C.ver"}));
  EXPECT_EQ(FindEntries(dir, "*", EntryFilter::Both).size(), 6);
  // A folder that does not exist gives an empty list.
  EXPECT_TRUE(FindEntries(dir + "/missing", "*", EntryFilter::Both).isEmpty());
}

TEST_F(DirListOnDisk, FiltersFilesAndRealFoldersOnly) {
  Touch("file.dat");
  ASSERT_TRUE(QDir(dir).mkdir("Folder"));
  ASSERT_TRUE(QFile::link(dir + "/Folder", dir + "/linkToFolder"));
  ASSERT_TRUE(QFile::link(dir + "/nowhere", dir + "/dangling"));
  // A named pipe is neither a file nor a folder, so it must appear in no list.
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "/pipe").constData(), 0600), 0);

  EXPECT_EQ(FindEntries(dir, "*", EntryFilter::Dirs), QStringList({"Folder"}));
  // Links count as files whatever they point at, even a folder or nothing; only the real folder is
  // a Dirs entry.
  EXPECT_EQ(FindEntries(dir, "*", EntryFilter::Files), QStringList({"dangling", "file.dat", "linkToFolder"}));
  EXPECT_EQ(FindEntries(dir, "*", EntryFilter::Both), QStringList({"dangling", "file.dat", "Folder", "linkToFolder"}));
}

TEST_F(DirListOnDisk, ResolvesPathsWhateverTheirCase) {
  ASSERT_TRUE(QDir(dir).mkpath("ZELO_Ver_Info/SWVersion"));
  Touch("ZELO_Ver_Info/SWVersion/SwVersion.Info");
  // Backslash and slash both separate components, and each component is matched against the real
  // name ignoring case.
  EXPECT_EQ(FindPathCaseInsensitive(dir, "zelo_ver_info\\swversion/SWVERSION.INFO"),
            dir + "/ZELO_Ver_Info/SWVersion/SwVersion.Info");
  EXPECT_EQ(FindPathCaseInsensitive(dir, "ZELO_Ver_Info"), dir + "/ZELO_Ver_Info");
  EXPECT_EQ(FindPathCaseInsensitive(dir, ""), dir);
  EXPECT_FALSE(FindPathCaseInsensitive(dir, "zelo_ver_info/missing").has_value());
  // Climbing out of the base with '..' gives no result, and neither does a wildcard.
  EXPECT_FALSE(FindPathCaseInsensitive(dir, "../" + QDir(dir).dirName()).has_value());
  EXPECT_FALSE(FindPathCaseInsensitive(dir, "*").has_value());  // a name, not a pattern

  // Two names differing only in case: the exact one wins, else the first in order.
  Touch("Map.dat");
  Touch("MAP.dat");
  EXPECT_EQ(FindPathCaseInsensitive(dir, "MAP.dat"), dir + "/MAP.dat");
  // With no exact match, the first name in sorted order is taken: 'MAP.dat' sorts before 'Map.dat'
  // because 'A' is below 'a'.
  EXPECT_EQ(FindPathCaseInsensitive(dir, "map.DAT"), dir + "/MAP.dat");

  // A link on the card that leads out of it is not followed.
  QTemporaryDir elsewhere;
  ASSERT_TRUE(QFile::link(elsewhere.path(), dir + "/Escape"));
  // The link leads to another temporary folder outside dir, so resolving through it gives no
  // result.
  EXPECT_FALSE(FindPathCaseInsensitive(dir, "escape").has_value());
}

}  // namespace
