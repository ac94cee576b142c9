/*
 * Checks UrlEncode in its two modes, the exact safe character sets of IsUrlSafeChar, and that text
 * is turned into windows-949 bytes before it is escaped.
 */
#include "common/UrlCodec.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(UrlCodec, EscapesTable) {
  struct Case {
    QByteArray in;
    int mode;
    const char* out;
  };
  // Mode 0 keeps letters, digits and "/.&=?:_"; mode 1 keeps letters, digits and ".-_". Every
  // other byte becomes "%" plus two lower-case hex digits, except a space, which becomes "+". So
  // "-" is "%2d" in mode 0.
  const Case cases[] = {
      {"", 0, ""},
      {"", 1, ""},
      {"a-b c", 1, "a-b+c"},
      {"a-b c", 0, "a%2db+c"},
      {"/x/y.txt?k=v", 0, "/x/y.txt?k=v"},
      {"/x/y.txt?k=v", 1, "%2fx%2fy.txt%3fk%3dv"},
      {"http://h:80/a&b=c_d", 0, "http://h:80/a&b=c_d"},
      {"line\nfeed\ttab", 1, "line%0afeed%09tab"},
      {"\xE9", 1, "%e9"},
      {"\xC7\xD1", 1, "%c7%d1"},     // one Korean character, two bytes
      {"ABCxyz019", 0, "ABCxyz019"},  // upper case stays
      {"100%", 1, "100%25"},          // "%" is escaped again, never passed on
      {"a+b", 1, "a%2bb"},
      {QByteArray("a\0b", 3), 1, "a%00b"},
      {"~!*'()", 1, "%7e%21%2a%27%28%29"},
      {"a-b", 7, "a-b"},  // any non-zero mode is mode 1
      {"a-b", -1, "a-b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrlEncode(c.in, c.mode), QString::fromLatin1(c.out))
        << c.in.toStdString() << " mode " << c.mode;
  }
}

TEST(UrlCodec, SafeSetsAreExactlyTheDocumentedOnes) {
  const char* const extra[] = {"/.&=?:_", ".-_"};
  for (int mode : {0, 1}) {
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      const bool alnum = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
      // The b != 0 test is needed because strchr also finds the terminating zero, which would
      // otherwise count byte 0 as safe.
      const bool expected = alnum || (b != 0 && std::strchr(extra[mode], b) != nullptr);
      EXPECT_EQ(IsUrlSafeChar(c, mode) != FALSE, expected) << "byte " << b << " mode " << mode;

      const QString escaped = UrlEncode(QByteArray(1, c), mode);
      if (expected) {
        EXPECT_EQ(escaped, QString(QChar(b)));
      } else if (b == ' ') {
        EXPECT_EQ(escaped, QStringLiteral("+"));
      } else {
        EXPECT_EQ(escaped, QString::asprintf("%%%02x", b)) << "byte " << b;
      }
    }
  }
}

TEST(UrlCodec, TextIsEncodedToWindows949First) {
  EXPECT_EQ(UrlEncode(QStringLiteral("한"), 1), QStringLiteral("%c7%d1"));
  // Two bytes, each written as "%" plus two digits, give 6 characters.
  EXPECT_EQ(UrlEncode(QStringLiteral("한"), 1).size(), 6);
  // "똠" is 0x8C 0x63: the trail byte is the letter "c" and passes unchanged.
  EXPECT_EQ(UrlEncode(QStringLiteral("똠"), 1), QStringLiteral("%8cc"));
  EXPECT_EQ(UrlEncode(QStringLiteral("홍 길동"), 1), QStringLiteral("%c8%ab+%b1%e6%b5%bf"));
  EXPECT_EQ(UrlEncode("a b", 1), QStringLiteral("a+b"));
  // A null pointer gives an empty string.
  EXPECT_EQ(UrlEncode(static_cast<const char*>(nullptr), 1), QString());
}

}  // namespace
