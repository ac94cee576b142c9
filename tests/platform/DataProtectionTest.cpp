/*
 * Tests ProtectData and UnprotectData, which seal bytes under a per-user key file in the folder
 * named by KV_CONFIG_DIR. The fixture points that variable at a fresh temporary folder for each
 * test and restores it afterwards, so every test starts with no key file. The first ProtectData
 * creates the key, later calls reuse it, and UnprotectData never creates one. The tests cover
 * round trips, tampering, a replaced key, and key files that are too open, damaged or reached
 * through a link.
 */
#include "platform/DataProtection.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Points the config folder at a fresh temporary folder for one test.
class DataProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    // qgetenv gives a null array when the variable is unset, which lets TearDown unset it again
    // rather than set it empty.
    saved = qgetenv("KV_CONFIG_DIR");
    qputenv("KV_CONFIG_DIR", QFile::encodeName(tmp.path() + "/config"));
    keyFile = tmp.path() + "/config/user.key";
  }
  void TearDown() override {
    if (saved.isNull())
      qunsetenv("KV_CONFIG_DIR");
    else
      qputenv("KV_CONFIG_DIR", saved);
  }
  QTemporaryDir tmp;
  QByteArray saved;
  QString keyFile;
};

TEST_F(DataProtectionTest, RoundTripsUnderAKeyOnlyTheUserCanRead) {
  EXPECT_FALSE(QFile::exists(keyFile));
  // The samples include an empty array, the bytes 0, 0x80 and 0xff, multi-byte UTF-8 text and
  // 100000 bytes.
  const QList<QByteArray> samples = {QByteArray(), QByteArray("id:password"), QByteArray("\0\x80\xff", 3),
                                     QString::fromUtf8("회원:비밀번호 똠").toUtf8(), QByteArray(100000, 'x')};
  for (const QByteArray& data : samples) {
    const QByteArray sealed = ProtectData(data);
    ASSERT_FALSE(sealed.isEmpty());
    // Only samples longer than four bytes are searched for in the output, because a short one
    // could appear there by chance.
    EXPECT_FALSE(data.size() > 4 && sealed.contains(data));
    EXPECT_EQ(UnprotectData(sealed), data);
  }
  EXPECT_EQ(UserKeyFilePath(), keyFile);
  const QFileInfo key(keyFile);
  ASSERT_TRUE(key.exists());
  EXPECT_EQ(key.size(), 32);
  // Masking out the owner and user read/write bits must leave nothing, so any group or other
  // permission fails the check.
  EXPECT_EQ(key.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
            QFile::Permissions());

  // Fresh randomness every time, and the key stays the same.
  EXPECT_NE(ProtectData("same"), ProtectData("same"));
  // An unchanged modification time after two more calls shows that the key file was reused, not
  // rewritten.
  EXPECT_EQ(QFileInfo(keyFile).lastModified(), key.lastModified());
}

TEST_F(DataProtectionTest, AnyChangeMakesTheDataUnreadable) {
  const QByteArray sealed = ProtectData("member:secret");
  ASSERT_FALSE(sealed.isEmpty());
  for (qsizetype i = 0; i < sealed.size(); ++i) {
    QByteArray changed = sealed;
    // Flips the lowest bit of one byte at a time, for example 0x41 becomes 0x40; every such change
    // must be rejected.
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    EXPECT_FALSE(UnprotectData(changed).has_value()) << "byte " << i;
  }
  EXPECT_FALSE(UnprotectData(sealed.chopped(1)).has_value());
  EXPECT_FALSE(UnprotectData(sealed + "x").has_value());
  EXPECT_FALSE(UnprotectData(QByteArray()).has_value());
  EXPECT_FALSE(UnprotectData("not protected at all, just text").has_value());
}

TEST_F(DataProtectionTest, AnotherKeyCannotRead) {
  const QByteArray sealed = ProtectData("member:secret");
  ASSERT_TRUE(QFile::remove(keyFile));
  EXPECT_FALSE(UnprotectData(sealed).has_value());  // reading never creates a key
  EXPECT_FALSE(QFile::exists(keyFile));
  ASSERT_FALSE(ProtectData("other").isEmpty());  // a new key
  EXPECT_FALSE(UnprotectData(sealed).has_value());
}

TEST_F(DataProtectionTest, KeepsAnUnusableKeyFileAndTightensAWideOne) {
  ASSERT_FALSE(ProtectData("x").isEmpty());
  // Opens the key to others; protecting still works and the extra read bit is removed again.
  ASSERT_TRUE(QFile::setPermissions(keyFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
  const QByteArray sealed = ProtectData("still works");
  EXPECT_EQ(UnprotectData(sealed), QByteArray("still works"));
  EXPECT_FALSE(QFileInfo(keyFile).permissions() & QFile::ReadOther);

  // A damaged key file is an error, never silently replaced.
  QFile damaged(keyFile);
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
  damaged.write("short");
  damaged.close();
  EXPECT_TRUE(ProtectData("x").isEmpty());
  EXPECT_FALSE(UnprotectData(sealed).has_value());
  QFile check(keyFile);
  ASSERT_TRUE(check.open(QIODevice::ReadOnly));
  EXPECT_EQ(check.readAll(), QByteArray("short"));

  // Nor is a key reached through a symbolic link used.
  ASSERT_TRUE(QFile::remove(keyFile));
  QFile elsewhere(tmp.path() + "/planted.key");
  ASSERT_TRUE(elsewhere.open(QIODevice::WriteOnly));
  elsewhere.write(QByteArray(32, 'k'));
  elsewhere.close();
  // A well-sized 32-byte key that is linked in from elsewhere is still refused.
  ASSERT_TRUE(QFile::link(tmp.path() + "/planted.key", keyFile));
  EXPECT_TRUE(ProtectData("x").isEmpty());
}

}  // namespace
