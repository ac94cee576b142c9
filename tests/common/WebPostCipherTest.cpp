// The vehicle-log field cipher, Base64 and the multipart boundary.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "common/TelvCipher.h"
#include "common/WebPost.h"
#include "platform/Profile.h"
#include "tests/common/TestCipherKey.h"

namespace {
using webtest::kTestKey;

// One row of the Base64 table: the raw input and the exact encoded text the encoder must return.
struct Base64Case {
  const char* in;
  const char* out;
};

// Each input length from zero to six bytes shows the padding rule: one leftover byte gives two
// '=', two leftover bytes give one, and a whole 3-byte group gives none.
TEST(WebPostCipher, Base64MatchesRfc4648Vectors) {
  const Base64Case cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  // The input is streamed after a failure so the failing row can be told apart.
  for (const Base64Case& c : cases) {
    EXPECT_EQ(Base64Encode(QByteArray(c.in)), QByteArray(c.out)) << c.in;
  }
}

// 0xfb 0xff 0xbf is the bit run 111110 111111 111110 111111, which gives indices 62, 63, 62, 63,
// the only two characters outside letters and digits. Then 0x00 0x80 gives "AIA" with one '=' of
// padding.
TEST(WebPostCipher, Base64UsesPlusSlashAndHighBytes) {
  const unsigned char bytes[] = {0xfb, 0xff, 0xbf, 0x00, 0x80};
  EXPECT_EQ(Base64Encode(bytes, sizeof bytes), QByteArray("+/+/AIA="));
}

// One known answer: a plaintext field and its encrypted form in Base64.
struct CipherCase {
  QByteArray plain;
  QByteArray base64;  // from an independent AES implementation
};

// The output lengths show the padding: the empty, 2-, 5- and 15-byte inputs each give 24 Base64
// characters (16 bytes). The 16-byte input gives 44 characters (32 bytes), so a whole block of
// padding is added when the input fills its last block.
TEST(WebPostCipher, EncryptFieldKnownAnswers) {
  const CipherCase cases[] = {
      {"", "BJiXSBVu/WANms7iJn3Mww=="},
      {"01", "WYgBomAVouPZMuGSISJXjg=="},
      {"1.0.0", "JHpZeVe8J+mQwVz7O7VgZA=="},
      {"ABCDEFGHIJKLMNO", "n1himSk4p/T97xjFrdYHyw=="},
      {"ABCDEFGHIJKLMNOP", "7PrAg6WtuTkTrzc4OuBkFH4MsaMsoZyMX1rFMhMJdFA="},
  };
  // ASSERT inside the loop stops at the first row that returns nothing, before it is dereferenced.
  for (const CipherCase& c : cases) {
    const std::optional<QByteArray> out = EncryptField(c.plain, kTestKey);
    ASSERT_TRUE(out.has_value()) << c.plain.constData();
    EXPECT_EQ(*out, c.base64) << c.plain.constData();
  }
}

// A key or an IV of the wrong length gives an empty optional rather than a shortened or padded
// cipher.
TEST(WebPostCipher, EncryptFieldRefusesKeysOfTheWrongSize) {
  EXPECT_FALSE(EncryptField("01", TelvCipherKey{"short", "fedcba9876543210"}).has_value());
  EXPECT_FALSE(EncryptField("01", TelvCipherKey{kTestKey.key, "short"}).has_value());
}

// Each test starts with no key set in the process, no key-file variable and a config directory
// inside its own temporary folder, so no outside profile or environment can supply a key.
class WebPostKeySetting : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTelvCipherKey(std::nullopt);
    qunsetenv("KV_TELV_KEY_FILE");
    // An empty profile of our own.
    qputenv("KV_CONFIG_DIR", QFile::encodeName(dir.filePath("config")));
  }
  // Clears the process key and both variables again so later suites see none of this fixture's
  // state.
  void TearDown() override {
    SetTelvCipherKey(std::nullopt);
    qunsetenv("KV_TELV_KEY_FILE");
    qunsetenv("KV_CONFIG_DIR");
  }
  // Writes or overwrites telv.key in the temporary folder and returns its path. The permissions
  // are set after the file is closed, so a second call changes both the content and the mode of
  // the same path.
  QString WriteKeyFile(const QByteArray& text, QFile::Permissions perms) {
    const QString path = dir.filePath("telv.key");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    file.setPermissions(perms);
    return path;
  }
  QTemporaryDir dir;
};

// With neither a process key, a key file nor a profile entry, the one-argument EncryptField
// returns nothing at all.
TEST_F(WebPostKeySetting, NoKeyMeansNoEncryption) {
  EXPECT_FALSE(ConfiguredTelvCipherKey().has_value());
  EXPECT_FALSE(EncryptField(QStringLiteral("01")).has_value());
}

// The file holds the key on one line and the IV on the next.
TEST_F(WebPostKeySetting, KeyFileReadableByOwnerOnly) {
  const QByteArray text = kTestKey.key + "\n" + kTestKey.iv + "\n";
  const QString path = WriteKeyFile(text, QFile::ReadOwner | QFile::WriteOwner);
  qputenv("KV_TELV_KEY_FILE", QFile::encodeName(path));
  ASSERT_TRUE(ConfiguredTelvCipherKey().has_value());
  EXPECT_EQ(EncryptField(QStringLiteral("01")), std::optional<QByteArray>("WYgBomAVouPZMuGSISJXjg=="));

  // Open to others: refused rather than trusted.
  WriteKeyFile(text, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
  // Only the mode changed, and the result is now empty, so the key file is read and checked again
  // on each call.
  EXPECT_FALSE(ConfiguredTelvCipherKey().has_value());

  // A key of the wrong length is no key.
  WriteKeyFile("tooshort\nfedcba9876543210\n", QFile::ReadOwner | QFile::WriteOwner);
  EXPECT_FALSE(ConfiguredTelvCipherKey().has_value());
}

// KV_TELV_KEY_FILE is unset by SetUp, so only the profile entry can name the file here.
TEST_F(WebPostKeySetting, KeyFileNamedInTheProfile) {
  const QString path = WriteKeyFile(kTestKey.key + "\n" + kTestKey.iv + "\n",
                                    QFile::ReadOwner | QFile::WriteOwner);
  {
    // The profile is synced and destroyed inside this block before the key is looked up.
    CProfile profile;
    ASSERT_TRUE(profile.WriteString(QStringLiteral("Settings"), QStringLiteral("TelvKeyFile"), path));
    ASSERT_TRUE(profile.Sync());
  }
  ASSERT_TRUE(ConfiguredTelvCipherKey().has_value());
  EXPECT_EQ(ConfiguredTelvCipherKey()->key, kTestKey.key);
}

// Only the line ending leaves a line: blanks at either end are part of the
// key or the IV.
TEST_F(WebPostKeySetting, KeyFileLinesKeepTheirBlanks) {
  // The first and last byte of the key are swapped for blanks. The IV keeps its first 15 bytes and
  // ends in a blank.
  const QByteArray spacedKey = " " + kTestKey.key.mid(1, 30) + " ";
  const QByteArray spacedIv = kTestKey.iv.left(15) + " ";
  struct Case {
    QByteArray text;
    QByteArray key;
    QByteArray iv;
  };
  // The rows cover LF endings, CRLF endings, and an IV line that has no line ending at all.
  const Case cases[] = {
      {spacedKey + "\n" + spacedIv + "\n", spacedKey, spacedIv},
      {spacedKey + "\r\n" + spacedIv + "\r\n", spacedKey, spacedIv},
      {kTestKey.key + "\r\n" + kTestKey.iv, kTestKey.key, kTestKey.iv},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const QString path = WriteKeyFile(c.text, QFile::ReadOwner | QFile::WriteOwner);
    qputenv("KV_TELV_KEY_FILE", QFile::encodeName(path));
    const std::optional<TelvCipherKey> key = ConfiguredTelvCipherKey();
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->key, c.key);
    EXPECT_EQ(key->iv, c.iv);
  }
  // A line that is too long once its blanks count is refused, not trimmed.
  WriteKeyFile(kTestKey.key + " \n" + kTestKey.iv + "\n", QFile::ReadOwner | QFile::WriteOwner);
  // The key line is one byte longer than the key because of its trailing blank.
  EXPECT_FALSE(ConfiguredTelvCipherKey().has_value());
}

// A key set with SetTelvCipherKey makes the one-argument EncryptField match the known answer for
// "1.0.0" from the table above.
TEST_F(WebPostKeySetting, KeySetInProcessWins) {
  SetTelvCipherKey(kTestKey);
  EXPECT_EQ(EncryptField(QStringLiteral("1.0.0")), std::optional<QByteArray>("JHpZeVe8J+mQwVz7O7VgZA=="));
}

// The boundary is empty until MakeBoundary is called.
TEST(WebPostBoundary, FormAndFreshness) {
  CWebPOST web;
  EXPECT_TRUE(web.Boundary().isEmpty());
  ASSERT_TRUE(web.MakeBoundary());
  const QString first = web.Boundary();
  // The expected length follows from this form: 15 characters of prefix, plus 32 hex digits, plus
  // 1 closing '-', gives 48.
  static const QRegularExpression form(QStringLiteral("^-WEBPOST AGENT-[0-9a-f]{32}-$"));
  EXPECT_TRUE(form.match(first).hasMatch()) << first.toStdString();
  EXPECT_EQ(first.size(), 48);
  // A second call replaces the boundary instead of keeping the first one.
  web.MakeBoundary();
  EXPECT_NE(web.Boundary(), first);
}
}  // namespace
