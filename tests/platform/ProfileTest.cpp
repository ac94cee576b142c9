/*
 * CProfile keeps string and int values by section and key in a file. The tests write values, save
 * them through Sync or destruction, and reopen the file. They check values with any characters,
 * defaults for missing or unreadable numbers, and removal of a key or a whole section. They also
 * check that a save writes a new file and renames it over the old, that a failed save is reported,
 * and that the default file sits in the folder ConfigFolder names.
 */
#include "platform/Profile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>  // link()

namespace {

// Returns an empty array when the file cannot be opened, so a contains check then fails instead of
// the test stopping.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    // Every test gets a fresh folder; the file itself is not created here.
    path = tmp.path() + "/profile.ini";
  }
  QTemporaryDir tmp;
  QString path;
};

TEST_F(ProfileTest, ValuesSurviveAReopenWhateverTheirCharacters) {
  // Values that look like ini syntax: commas, quotes, backslashes, semicolons, equals signs, a
  // leading @Variant or #, a newline and a tab, a Korean section and an empty value.
  const QList<std::pair<QString, QString>> values = {
      {"USER", ""},
      {"USER", "plain"},
      {"Settings", "a, b, c"},
      {"Settings", "  leading and trailing  "},
      {"Settings", "\"quoted\" 'single'"},
      {"PATH", "C:\\Program Files\\x;y=z"},
      {"PATH", "/home/user/데이터 폴더"},
      {"member@example.com", "@Variant(not really)"},
      {"member@example.com", "#not a comment"},
      {"회원 설정", "똠 지도\nsecond line\ttab"},
  };
  {
    CProfile profile(path);
    int i = 0;
    // Keys are numbered by position in values, Key0 to Key9, so the read loop below rebuilds the
    // same names.
    for (const auto& [section, value] : values) ASSERT_TRUE(profile.WriteString(section, QString("Key%1").arg(i++), value));
    ASSERT_TRUE(profile.Sync());
  }
  CProfile reopened(path);
  int i = 0;
  for (const auto& [section, value] : values) {
    const QString key = QString("Key%1").arg(i++);
    EXPECT_TRUE(reopened.Contains(section, key));
    EXPECT_EQ(reopened.GetString(section, key, "default"), value) << key.toStdString();
  }
}

TEST_F(ProfileTest, NumbersDefaultsAndRemoval) {
  CProfile profile(path);
  EXPECT_EQ(profile.GetInt("Settings", "Missing", 7), 7);
  EXPECT_EQ(profile.GetString("Settings", "Missing", "dflt"), "dflt");
  ASSERT_TRUE(profile.WriteInt("Settings", "Negative", -12));
  ASSERT_TRUE(profile.WriteString("Settings", "Spaced", " 42 "));
  ASSERT_TRUE(profile.WriteString("Settings", "Word", "abc"));
  EXPECT_EQ(profile.GetInt("Settings", "Negative", 0), -12);
  EXPECT_EQ(profile.GetString("Settings", "Negative"), "-12");
  // Spaces around the digits are accepted, giving 42, while a word that is no number falls back to
  // the default, here 5.
  EXPECT_EQ(profile.GetInt("Settings", "Spaced", 0), 42);
  EXPECT_EQ(profile.GetInt("Settings", "Word", 5), 5);

  // An empty section or key is refused.
  EXPECT_FALSE(profile.WriteString("", "Key", "x"));
  EXPECT_FALSE(profile.WriteString("Settings", "", "x"));

  ASSERT_TRUE(profile.WriteString("OV", "A", "1"));
  ASSERT_TRUE(profile.WriteString("OV", "B", "2"));
  EXPECT_TRUE(profile.Remove("OV", "A"));
  EXPECT_FALSE(profile.Contains("OV", "A"));
  EXPECT_TRUE(profile.Contains("OV", "B"));
  // Removing by section alone drops every key in it and leaves the other sections alone.
  EXPECT_TRUE(profile.Remove("OV"));
  EXPECT_FALSE(profile.Contains("OV", "B"));
  EXPECT_TRUE(profile.Contains("Settings", "Word"));
}

TEST_F(ProfileTest, SavesReplaceTheFileInsteadOfRewritingIt) {
  CProfile profile(path);
  ASSERT_TRUE(profile.WriteString("USER", "Name", "first"));
  ASSERT_TRUE(profile.Sync());
  const QByteArray before = ReadAll(path);
  ASSERT_TRUE(before.contains("first"));

  // A second name for the old file keeps the old contents only when the
  // save wrote a new file and renamed it over the old one.
  const QString oldName = tmp.path() + "/old-link.ini";
  ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(oldName).constData()), 0);
  ASSERT_TRUE(profile.WriteString("USER", "Name", "second"));
  ASSERT_TRUE(profile.Sync());
  EXPECT_EQ(ReadAll(oldName), before);
  EXPECT_TRUE(ReadAll(path).contains("second"));

  QDir dir(tmp.path());
  // Only the two names remain, so the save left no temporary file behind.
  EXPECT_EQ(dir.entryList(QDir::Files, QDir::Name), QStringList({"old-link.ini", "profile.ini"}));
}

TEST_F(ProfileTest, ReportsAFailedSave) {
  // The folder of the file is a plain file: no save can succeed, even as root.
  const QString notAFolder = tmp.path() + "/not-a-folder";
  QFile blocker(notAFolder);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  CProfile profile(notAFolder + "/profile.ini");
  // The write only changes what is held in memory and succeeds; the failure shows at Sync.
  ASSERT_TRUE(profile.WriteString("USER", "Name", "x"));
  EXPECT_FALSE(profile.Sync());
}

TEST_F(ProfileTest, UserProfileLivesInTheConfigFolder) {
  const QByteArray saved = qgetenv("KV_CONFIG_DIR");
  // KV_CONFIG_DIR, when set, is the folder ConfigFolder returns.
  qputenv("KV_CONFIG_DIR", QFile::encodeName(tmp.path()));
  EXPECT_EQ(ConfigFolder(), tmp.path());
  {
    CProfile profile;
    EXPECT_EQ(profile.FilePath(), tmp.path() + "/Torvi Updater Plus.ini");
    ASSERT_TRUE(profile.WriteString("USER", "ID", "someone"));
  }  // saved on destruction
  EXPECT_TRUE(ReadAll(tmp.path() + "/Torvi Updater Plus.ini").contains("someone"));
  if (saved.isNull())
    qunsetenv("KV_CONFIG_DIR");
  else
    qputenv("KV_CONFIG_DIR", saved);
  // With the variable unset, ConfigFolder ends in a fixed folder name; the check is waived when a
  // value was set before the test.
  EXPECT_TRUE(ConfigFolder().endsWith("/VELLGARD") || !saved.isNull());
}

}  // namespace
