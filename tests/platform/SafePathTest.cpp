/*
 * SafePath checks relative names from outside before they are joined to a root folder.
 * IsSafeRelative and Components accept names split at either slash or backslash, with no empty,
 * dot or dot-dot part, no colon, no leading separator and no control character. Join builds a path
 * under a root only from such a name, and IsUnder resolves dots and symbolic links on disk to tell
 * whether a path stays below a root.
 */
#include "platform/SafePath.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Names are UTF-16 literals, so Korean and control characters go in as they are.
struct NameCase {
  const char16_t* name;
  bool safe;
};

class SafeNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeNameTable, AcceptsOnlyPlainRelativeNames) {
  const QString name = QString::fromUtf16(GetParam().name);
  EXPECT_EQ(SafePath::IsSafeRelative(name), GetParam().safe) << name.toStdString();
}

// Only a part that is exactly "." or ".." is refused, so "..." and "a..b" pass; one trailing
// separator is allowed but "a//" is not, and a colon anywhere, as in "a/b:c", is refused.
INSTANTIATE_TEST_SUITE_P(
    Names, SafeNameTable,
    ::testing::Values(
        // good names, either separator, Korean, a folder's trailing separator
        NameCase{u"MAP/KOR/road.dat", true}, NameCase{u"Data\\Wav\\a.wav", true}, NameCase{u"a\\b/c", true},
        NameCase{u"지도/업데이트.zip", true}, NameCase{u"Data/", true}, NameCase{u"...", true},
        NameCase{u"a..b", true}, NameCase{u".hidden", true}, NameCase{u"name with spaces.txt", true},
        // parent and current folder in any position and with either separator
        NameCase{u"..", false}, NameCase{u"../x", false}, NameCase{u"a/../b", false}, NameCase{u"a\\..\\b", false},
        NameCase{u"a/..", false}, NameCase{u"..\\..\\etc\\passwd", false}, NameCase{u".", false},
        NameCase{u"./a", false}, NameCase{u"a/./b", false},
        // absolute and drive-qualified
        NameCase{u"/etc/passwd", false}, NameCase{u"\\Windows\\x", false}, NameCase{u"\\\\server\\share", false},
        NameCase{u"C:\\x", false}, NameCase{u"C:x", false}, NameCase{u"c:", false}, NameCase{u"a/b:c", false},
        // empty parts
        NameCase{u"", false}, NameCase{u"/", false}, NameCase{u"a//b", false}, NameCase{u"a\\/b", false},
        NameCase{u"a//", false},
        // control characters
        NameCase{u"a\nb", false}, NameCase{u"a/\tb", false}, NameCase{u"a\x7f", false}, NameCase{u"a\x85", false}));

TEST(SafePath, ComponentsSplitAtBothSeparators) {
  EXPECT_EQ(SafePath::Components("a\\b/c.txt"), QStringList({"a", "b", "c.txt"}));
  // The trailing separator adds no empty part to the list.
  EXPECT_EQ(SafePath::Components("Data/"), QStringList({"Data"}));
  // For an unsafe name Components gives no value at all instead of a shorter list.
  EXPECT_FALSE(SafePath::Components("a/../b").has_value());
  // NUL cannot hide a ".." behind it.
  EXPECT_FALSE(SafePath::IsSafeRelative(QString("ok") + QChar(0) + "/../x"));
  EXPECT_FALSE(SafePath::IsSafeRelative(QString("a") + QChar(0)));
}

class SafePathOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    root = tmp.path() + "/root";
    outside = tmp.path() + "/outside";
    ASSERT_TRUE(QDir().mkpath(root + "/inner"));
    ASSERT_TRUE(QDir().mkpath(outside));
  }
  QTemporaryDir tmp;
  QString root;
  QString outside;
};

TEST_F(SafePathOnDisk, JoinBuildsPathsUnderTheRootOnly) {
  // Backslashes in the name come out as slashes in the joined path.
  EXPECT_EQ(SafePath::Join(root, "inner\\new/file.txt"), root + "/inner/new/file.txt");
  // A root with a trailing slash does not double the separator.
  EXPECT_EQ(SafePath::Join(root + "/", "x"), root + "/x");
  EXPECT_FALSE(SafePath::Join(root, "../outside/x").has_value());
  EXPECT_FALSE(SafePath::Join(root, "C:\\x").has_value());
  // An empty root is refused.
  EXPECT_FALSE(SafePath::Join("", "x").has_value());
}

TEST_F(SafePathOnDisk, IsUnderResolvesDotsAndSymbolicLinks) {
  EXPECT_TRUE(SafePath::IsUnder(root, root));
  // A path that does not exist yet is judged by the part of it that does.
  EXPECT_TRUE(SafePath::IsUnder(root, root + "/inner/not/yet/there"));
  EXPECT_FALSE(SafePath::IsUnder(root, root + "/../outside"));
  // The check is by whole folder names, so root followed by "x" is not under root.
  EXPECT_FALSE(SafePath::IsUnder(root, root + "x/file"));  // a sibling sharing the prefix
  EXPECT_FALSE(SafePath::IsUnder(root, outside));

  // A link inside the root that leads out of it, used as a folder or as the
  // name itself, escapes; one that stays inside does not.
  ASSERT_TRUE(QFile::link(outside, root + "/escape"));
  ASSERT_TRUE(QFile::link(outside + "/victim.txt", root + "/dangling"));
  ASSERT_TRUE(QFile::link(root + "/inner", root + "/alias"));
  EXPECT_FALSE(SafePath::IsUnder(root, root + "/escape"));
  EXPECT_FALSE(SafePath::IsUnder(root, root + "/escape/new.txt"));
  // A link to a missing target outside the root still counts as escaping.
  EXPECT_FALSE(SafePath::IsUnder(root, root + "/dangling"));
  EXPECT_FALSE(SafePath::Join(root, "escape/new.txt").has_value());
  EXPECT_FALSE(SafePath::Join(root, "dangling").has_value());
  EXPECT_TRUE(SafePath::IsUnder(root, root + "/alias/file"));

  // The root itself may be reached through a link.
  ASSERT_TRUE(QFile::link(root, tmp.path() + "/rootlink"));
  // The root given through a link resolves to the same folder as the one it points at.
  EXPECT_TRUE(SafePath::IsUnder(tmp.path() + "/rootlink", root + "/inner"));
  EXPECT_TRUE(SafePath::IsUnder(root, tmp.path() + "/rootlink/inner"));
}

}  // namespace
