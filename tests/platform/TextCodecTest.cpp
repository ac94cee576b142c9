#include "platform/TextCodec.h"

#include <gtest/gtest.h>

TEST(TextCodec, RoundTripsHangulOutsideEucKr) {
  // "똠" is one of the syllables only the extended (Unified Hangul) table has.
  const QString text = QString::fromUtf8("똠 지도 업데이트 ABC");
  const QByteArray bytes = TextCodec::ToCp949(text);
  EXPECT_EQ(bytes.left(2), QByteArray("\x8c\x63", 2));
  EXPECT_EQ(TextCodec::FromCp949(bytes), text);
}

TEST(TextCodec, EucKrRangeUsesTwoBytesPerSyllable) {
  const QByteArray bytes = TextCodec::ToCp949(QString::fromUtf8("가"));
  EXPECT_EQ(bytes, QByteArray("\xb0\xa1", 2));
}
