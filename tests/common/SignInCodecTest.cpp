#include "common/SignInCodec.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <random>

#include "platform/Profile.h"

namespace {

// Every case runs against an empty profile of its own and no key override.
class SignInCodec : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(config_.isValid());
    qputenv("KV_CONFIG_DIR", config_.path().toLocal8Bit());
    qunsetenv("KV_SIGNIN_KEY");
  }
  void TearDown() override {
    qunsetenv("KV_CONFIG_DIR");
    qunsetenv("KV_SIGNIN_KEY");
  }
  QTemporaryDir config_;
};

TEST_F(SignInCodec, KnownAnswersWithTheDefaultKey) {
  CodecBuffer buf;
  EXPECT_EQ(DefaultSignInKey(), QStringLiteral("Wind Copper Marigold"));
  EXPECT_EQ(EncodeSignInText(buf, QStringLiteral("A")), QStringLiteral("16"));  // 'A' ^ 'W'
  EXPECT_EQ(EncodeSignInText(buf, QStringLiteral("ab:cd")), QStringLiteral("360B540744"));
  EXPECT_EQ(buf.length, 5);
  // The key against itself: every byte 0, kept by length, not cut at a zero.
  EXPECT_EQ(EncodeSignInText(buf, QStringLiteral("Wind Copper Marigold")), QString(40, u'0'));
  EXPECT_EQ(DecodeSignInText(buf, QString(40, u'0')), QStringLiteral("Wind Copper Marigold"));
  EXPECT_EQ(DecodeSignInText(buf, QStringLiteral("360B540744")), QStringLiteral("ab:cd"));
}

TEST_F(SignInCodec, LongTextsRepeatTheKeyFromItsStart) {
  CodecBuffer buf;
  const QString encoded = EncodeSignInText(buf, QString(45, u'x'));
  ASSERT_EQ(encoded.size(), 90);
  // 'x' ^ 'W' = 0x2F at positions 0, 20 and 40; 'x' ^ 'i' = 0x11 after them.
  for (int pos : {0, 20, 40}) {
    EXPECT_EQ(encoded.mid(2 * pos, 4), QStringLiteral("2F11")) << pos;
  }
  EXPECT_EQ(DecodeSignInText(buf, encoded), QString(45, u'x'));
}

TEST_F(SignInCodec, KoreanTextGoesThroughWindows949) {
  CodecBuffer buf;
  const QString text = QStringLiteral("회원:비밀번호똠");  // "똠" exists only in windows-949
  const QString encoded = EncodeSignInText(buf, text);
  EXPECT_EQ(encoded.size(), 2 * 15);  // 7 two-byte characters and ":"
  for (const QChar c : encoded) {
    EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) << encoded.toStdString();
  }
  EXPECT_EQ(DecodeSignInText(buf, encoded), text);
}

TEST_F(SignInCodec, RoundTripOverRandomBytesAndKeys) {
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 300; ++round) {
    QByteArray text(round % 70, '\0');
    for (char& c : text) c = static_cast<char>(byte(rng));
    if (round % 3 == 0 && !text.isEmpty()) text[0] = '\0';
    if (round % 5 == 0 && text.size() > 1) text[1] = static_cast<char>(0x80 + round % 128);
    QByteArray key(1 + round % 23, '\0');
    for (char& c : key) c = static_cast<char>(byte(rng));
    if (round % 2) key.clear();  // the default key

    CodecBuffer buf;
    XorWithKeyToBuffer(buf, text, key);
    const QByteArray hex = BytesToHexText(buf);
    ASSERT_EQ(hex.size(), 2 * text.size());
    HexTextToBytes(buf, hex);
    ASSERT_EQ(buf.length, text.size());
    ASSERT_EQ(XorBufferWithKey(buf, key), text) << round;
  }
}

TEST_F(SignInCodec, MalformedTextsDecodeWithoutComplaint) {
  CodecBuffer buf;
  // An odd last character is ignored.
  EXPECT_EQ(DecodeSignInText(buf, QStringLiteral("360B5")), QStringLiteral("ab"));
  // Lower case is not hex here: 'f' counts as 102 - 55 = 47, so "2f" is the
  // byte 2 * 16 + 47 = 0x4F, not 0x2F.
  HexTextToBytes(buf, "2f");
  ASSERT_EQ(buf.length, 1);
  EXPECT_EQ(static_cast<unsigned char>(buf.bytes[0]), 0x4F);
  EXPECT_NE(DecodeSignInText(buf, QStringLiteral("2f")), QStringLiteral("x"));
  EXPECT_EQ(DecodeSignInText(buf, QStringLiteral("2F")), QStringLiteral("x"));
  // Digits below '0' wrap within 8 bits.
  HexTextToBytes(buf, "!!");
  EXPECT_EQ(static_cast<unsigned char>(buf.bytes[0]), ((33 - 48) * 16 + (33 - 48)) & 0xFF);
}

TEST_F(SignInCodec, EmptyTextsAndBuffers) {
  CodecBuffer buf;
  EXPECT_EQ(buf.length, -1);
  EXPECT_EQ(BytesToHexText(buf), QByteArray());
  EXPECT_EQ(XorBufferWithKey(buf, "k"), QByteArray());
  EXPECT_EQ(EncodeSignInText(buf, QString()), QString());
  EXPECT_EQ(buf.length, 0);
  EXPECT_EQ(DecodeSignInText(buf, QString()), QString());
  EXPECT_EQ(DecodeSignInText(buf, QStringLiteral("7")), QString());

  EncodeSignInText(buf, QStringLiteral("abc"));
  FreeCodecBuffer(buf);
  EXPECT_EQ(buf.length, -1);
  EXPECT_TRUE(buf.bytes.isEmpty());

  // A buffer that claims more than it holds is read only as far as it goes.
  CodecBuffer odd;
  odd.bytes = QByteArray("\x01", 1);
  odd.length = 10;
  EXPECT_EQ(BytesToHexText(odd), QByteArray("01"));
}

TEST_F(SignInCodec, OwnKeyAndKeyOverride) {
  CodecBuffer buf;
  const QString withKey = EncodeSignInText(buf, QStringLiteral("id:pw"), QStringLiteral("K"));
  EXPECT_EQ(withKey, QStringLiteral("222F713B3C"));  // every byte ^ 'K'
  EXPECT_EQ(DecodeSignInText(buf, withKey, QStringLiteral("K")), QStringLiteral("id:pw"));

  const QString withDefault = EncodeSignInText(buf, QStringLiteral("id:pw"));
  EXPECT_EQ(withDefault, QStringLiteral("3E0D541457"));
  {
    CProfile profile;
    profile.WriteString(QStringLiteral("Settings"), QStringLiteral("SignInKey"), QStringLiteral("K"));
    ASSERT_TRUE(profile.Sync());
  }
  EXPECT_EQ(DefaultSignInKey(), QStringLiteral("K"));
  EXPECT_EQ(EncodeSignInText(buf, QStringLiteral("id:pw")), withKey);
  qputenv("KV_SIGNIN_KEY", "Wind Copper Marigold");  // the environment wins
  EXPECT_EQ(EncodeSignInText(buf, QStringLiteral("id:pw")), withDefault);
}

}  // namespace
