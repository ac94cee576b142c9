/*
 * Tests CardPrepFiles' reading of a card folder: listing one folder, walking a tree into its
 * folders, files and unreadable entries, telling a missing path from one that cannot be examined,
 * resolving a card path against what exists in any letter case, and finding the first entry a FAT
 * file system cannot hold. Each test builds a small card under a QTemporaryDir. The permission
 * tests chmod one folder, check while a copytest::NoReadOverride is held and its Ok() is asserted,
 * then give the folder mode 0700 back so the temporary folder can be removed.
 */
#include "engine/CardPrepFiles.h"
#include "tests/engine/CopyManagerTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// A folder whose entries cannot be listed is never taken for an empty one:
// the walk names it, and the listing says it failed.
TEST(CardPrepFilesTest, AFolderThatCannotBeReadIsNamedNotTakenForEmpty) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString root = tmp.path() + QStringLiteral("/card");
  // The song inside makes the locked folder non-empty, so a walk that took an unreadable folder
  // for an empty one would lose a file.
  ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Music/locked")));
  QFile song(root + QStringLiteral("/Music/locked/song.mp3"));
  ASSERT_TRUE(song.open(QIODevice::WriteOnly));
  song.close();
  QFile plain(root + QStringLiteral("/plain.txt"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  // The system call takes the path in its encoded bytes; mode 0 leaves the folder neither listable
  // nor enterable until the 0700 after the block.
  const QByteArray locked = QFile::encodeName(root + QStringLiteral("/Music/locked"));
  ASSERT_EQ(::chmod(locked.constData(), 0), 0);
  {
    copytest::NoReadOverride lowered;
    ASSERT_TRUE(lowered.Ok());
    // A folder that cannot be listed and a plain file both give nullopt, never an empty list.
    EXPECT_FALSE(CardPrepFiles::ReadNames(root + QStringLiteral("/Music/locked")).has_value());
    EXPECT_TRUE(CardPrepFiles::ReadNames(root + QStringLiteral("/plain.txt")) == std::nullopt) << "not a folder";
    CardPrepFiles::Tree tree;
    // An empty prefix makes every recorded path relative to root, so the locked folder is recorded
    // as "Music/locked".
    CardPrepFiles::Walk(root, QString(), tree);
    EXPECT_EQ(tree.unreadable, QStringList({QStringLiteral("Music/locked")}));
    // The locked folder is in both folders and unreadable; song.mp3 is in neither list, since it
    // was never seen.
    EXPECT_EQ(tree.folders, QStringList({QStringLiteral("Music"), QStringLiteral("Music/locked")}));
    EXPECT_EQ(tree.files, QStringList({QStringLiteral("plain.txt")}));
    CardPrepFiles::Tree whole;
    // Walking the locked folder itself records its path relative to its own root, which is the
    // empty string.
    CardPrepFiles::Walk(root + QStringLiteral("/Music/locked"), QString(), whole);
    EXPECT_EQ(whole.unreadable, QStringList({QString()})) << "the walk's own folder";
  }
  ::chmod(locked.constData(), 0700);
}

// Existing parts of the card path are found in any letter case, as on a
// FAT card; the rest is taken as given; names the card cannot hold or that
// leave the card give no target.
TEST(CardPrepFilesTest, CardTargetMatchesExistingPartsInAnyCase) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString root = dir.filePath(QStringLiteral("card"));
  // The folders Data/Nation and the file Old.BIN fix the letter case that matching must find.
  ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Data/Nation")));
  QFile old(root + QStringLiteral("/Data/Nation/Old.BIN"));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.close();

  // Example: "data/nation/old.bin" gives "Data/Nation/Old.BIN", since every part exists;
  // "Data/New/x.bin" keeps "New" and "x.bin" as given. Empty paths, paths climbing above root,
  // absolute paths, and names with ':', '?', '*' or a tab give an empty QString.
  struct Case {
    const char* rel;
    const char* want;  // below root; nullptr: no target
  } cases[] = {
      {"DATA/NATION/k.bin", "Data/Nation/k.bin"},
      {"data/nation/old.bin", "Data/Nation/Old.BIN"},
      {"Data/New/x.bin", "Data/New/x.bin"},
      {"Other/Sub/x.bin", "Other/Sub/x.bin"},
      {"", nullptr},
      {"../x.bin", nullptr},
      {"Data/../../x.bin", nullptr},
      {"/etc/x.bin", nullptr},
      {"Data/a:b.bin", nullptr},
      {"Data/a?b.bin", nullptr},
      {"Data/a*.bin", nullptr},
      {"Data/a\tb.bin", nullptr},
  };
  // Each case runs again with a trailing slash on the base, and the expected result is the same.
  for (const QString& base : {root, root + u'/'}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.rel);
      const QString got = CardPrepFiles::CardTarget(base, QString::fromUtf8(c.rel));
      EXPECT_EQ(got, c.want ? root + u'/' + QString::fromUtf8(c.want) : QString());
    }
  }
  // An empty base gives no target.
  EXPECT_TRUE(CardPrepFiles::CardTarget(QString(), QStringLiteral("x.bin")).isEmpty());
}

// A file's folders are found in any case, its own name is kept: on a card
// that tells case apart, the owner's case variant of a package file is not
// the package file's target.
TEST(CardPrepFilesTest, CardFileTargetKeepsTheFilesOwnName) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString root = dir.filePath(QStringLiteral("card"));
  ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Map")));
  // Each QFile closes as it leaves scope, leaving an empty file behind.
  for (const char* name : {"Map/korea.DP2", "top.TXT"}) {
    QFile f(root + u'/' + QString::fromUtf8(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }

  // Only folders are matched in any case. "MAP/Korea.dp2" gives "Map/Korea.dp2", not the existing
  // "korea.DP2", and "Top.txt" stays "Top.txt" beside "top.TXT". "Map/" names no file, so it gives
  // no target.
  struct Case {
    const char* rel;
    const char* want;  // below root; nullptr: no target
  } cases[] = {
      {"Map/Korea.dp2", "Map/Korea.dp2"},
      {"MAP/Korea.dp2", "Map/Korea.dp2"},
      {"map/korea.DP2", "Map/korea.DP2"},
      {"Map/New/x.bin", "Map/New/x.bin"},
      {"Top.txt", "Top.txt"},
      {"", nullptr},
      {"Map/", nullptr},
      {"../x.bin", nullptr},
      {"Map/../../x.bin", nullptr},
      {"Map/a?b.bin", nullptr},
  };
  for (const QString& base : {root, root + u'/'}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.rel);
      const QString got = CardPrepFiles::CardFileTarget(base, QString::fromUtf8(c.rel));
      EXPECT_EQ(got, c.want ? root + u'/' + QString::fromUtf8(c.want) : QString());
    }
  }
}

// An entry of a folder that can be listed but not entered is unreadable,
// never missing: the walk names it.
TEST(CardPrepFilesTest, AnEntryThatCannotBeExaminedIsUnreadableNotMissing) {
  // Both modes keep the read bit but drop the execute bit, so the folder can be listed while its
  // entries cannot be examined.
  for (const mode_t mode : {mode_t(0600), mode_t(0400)}) {
    SCOPED_TRACE(mode);
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = tmp.path() + QStringLiteral("/card");
    ASSERT_TRUE(copytest::Write(root + QStringLiteral("/Music/locked/song.mp3"), "song"));
    const QByteArray locked = QFile::encodeName(root + QStringLiteral("/Music/locked"));
    ASSERT_EQ(::chmod(locked.constData(), mode), 0);
    {
      copytest::NoReadOverride lowered;
      ASSERT_TRUE(lowered.Ok());
      // The file inside is kUnreadable. A path in a readable folder that does not exist is
      // kMissing. A path below the unexaminable file is kUnreadable too, not kMissing.
      EXPECT_EQ(CardPrepFiles::KindOf(root + QStringLiteral("/Music/locked/song.mp3")), CardPrepFiles::Kind::kUnreadable);
      EXPECT_EQ(CardPrepFiles::KindOf(root + QStringLiteral("/Music/none.mp3")), CardPrepFiles::Kind::kMissing);
      EXPECT_EQ(CardPrepFiles::KindOf(root + QStringLiteral("/Music/locked/song.mp3/x")), CardPrepFiles::Kind::kUnreadable);
      CardPrepFiles::Tree tree;
      CardPrepFiles::Walk(root, QString(), tree);
      // Here the listing succeeds, so the walk names the file rather than its folder, and no file
      // counts as read.
      EXPECT_EQ(tree.unreadable, QStringList({QStringLiteral("Music/locked/song.mp3")}));
      EXPECT_TRUE(tree.files.isEmpty());
    }
    ::chmod(locked.constData(), 0700);
  }
}

// What a FAT file system (vfat, exFAT) cannot hold is named; everything
// else passes.
TEST(CardPrepFilesTest, WhatFatCannotHoldIsNamed) {
  using Why = CardPrepFiles::NotOnFat::Why;
  // An empty why means every entry passes. Otherwise path is the entry reported and twin is the
  // name it clashes with.
  struct Case {
    const char* name;
    QList<CardPrepFiles::FatEntry> entries;
    std::optional<Why> why;  // nothing: FAT holds them all
    QString path;
    QString twin;
  };
  // A lone surrogate, used by the case below as the name whose bytes are not UTF-8.
  const QString notUtf8 = QString::fromUtf16(u"a\xDCFF.txt");
  const std::vector<Case> cases = {
      {"plain names, Hangul, an emoji, the same folder twice",
       {{QStringLiteral("Music")}, {QStringLiteral("Music/내 노래 🎵.mp3")}, {QStringLiteral("Music/b.mp3")}},
       std::nullopt, {}, {}},
      {"a link", {{QStringLiteral("notes.txt")}, {QStringLiteral("Music/l"), true}}, Why::kLink,
       QStringLiteral("Music/l"), {}},
      {"case twins", {{QStringLiteral("Music/a.txt")}, {QStringLiteral("music/a.txt")}}, Why::kTwin,
       QStringLiteral("music"), QStringLiteral("Music")},
      {"case twins in a folder", {{QStringLiteral("M/a.txt")}, {QStringLiteral("M/A.TXT")}}, Why::kTwin,
       QStringLiteral("M/A.TXT"), QStringLiteral("M/a.txt")},
      {"a colon", {{QStringLiteral("a:b.txt")}}, Why::kName, QStringLiteral("a:b.txt"), {}},
      {"a backslash in a folder's name", {{QStringLiteral("x\\y/z.txt")}}, Why::kName, QStringLiteral("x\\y"), {}},
      {"a question mark", {{QStringLiteral("what?.txt")}}, Why::kName, QStringLiteral("what?.txt"), {}},
      {"a quote", {{QStringLiteral("say\"hi\"")}}, Why::kName, QStringLiteral("say\"hi\""), {}},
      {"a control character", {{QStringLiteral("ctl\x01.txt")}}, Why::kName, QStringLiteral("ctl\x01.txt"), {}},
      {"a trailing dot", {{QStringLiteral("Music./a.txt")}}, Why::kName, QStringLiteral("Music."), {}},
      {"a trailing space", {{QStringLiteral("a.txt ")}}, Why::kName, QStringLiteral("a.txt "), {}},
      {"bytes that are not UTF-8", {{notUtf8}}, Why::kName, notUtf8, {}},
      {"a name of 256 characters", {{QString(256, u'n')}}, Why::kName, QString(256, u'n'), {}},
      {"a name of 255 characters", {{QString(255, u'n')}}, std::nullopt, {}, {}},
      {"the unit's data, which goes back to its folders found in any case",
       {{QStringLiteral("Vantor_Rolo/USERDATA/x.bin")}, {QStringLiteral("Vantor_Rolo/UserData/MyVoice/v.wav"), false, true}},
       std::nullopt, {}, {}},
  };
  // Example: for "Music/a.txt" then "music/a.txt", the path reported is the folder "music" with
  // twin "Music". Inside one folder, "M/A.TXT" is reported against "M/a.txt". For "Music./a.txt",
  // only the folder "Music." is named. A 256-character name fails and a 255-character name passes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<CardPrepFiles::NotOnFat> found = CardPrepFiles::FirstNotOnFat(c.entries);
    // Comparing presence first keeps the dereferences below from touching an empty optional.
    ASSERT_EQ(found.has_value(), c.why.has_value());
    if (!found) continue;
    EXPECT_EQ(found->why, *c.why);
    EXPECT_EQ(found->path, c.path);
    EXPECT_EQ(found->twin, c.twin);
  }
}

}  // namespace
