// File names as bytes: every byte string survives Decode and Encode, valid
// UTF-8 is the usual text, and the folder listing and raw files take such
// names as the file system holds them.
#include "platform/NativeName.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <unistd.h>

#include "platform/DirList.h"
#include "platform/RawFile.h"

namespace {

TEST(NativeName, EveryByteStringRoundTrips) {
  const QByteArray cases[] = {
      "plain.txt", "\xeb\x82\xb4 \xec\x82\xac\xec\xa7\x84.jpg", "\xff\xfe", "a\x01\x1f\x7f", "\xc3(", "\xed\xa0\x80",
      "\xf0\x9f\x98\x80", "\xe0\x80\xaf", "\xf4\x90\x80\x80", "end\xe2\x82", "\\?*<>:\"|",
  };
  for (const QByteArray& bytes : cases) {
    EXPECT_EQ(NativeName::Encode(NativeName::Decode(bytes)), bytes) << bytes.toHex().constData();
  }
  QByteArray all;
  for (int b = 1; b < 256; ++b) all.append(char(b));
  EXPECT_EQ(NativeName::Encode(NativeName::Decode(all)), all);
  // Valid UTF-8 is decoded as usual.
  EXPECT_EQ(NativeName::Decode("\xeb\x82\xb4"), QStringLiteral("내"));
  EXPECT_EQ(NativeName::Encode(QStringLiteral("내 사진")), QStringLiteral("내 사진").toUtf8());
  EXPECT_EQ(NativeName::Display(NativeName::Decode("a\xff\x01" "b")), QStringLiteral("a\\xFF\\x01b"));
}

TEST(NativeName, ListingAndRawFilesKeepTheBytes) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray name = "n\xff\xfe.bin";
  const QByteArray path = QFile::encodeName(dir.path()) + '/' + name;
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  ::close(fd);
  const QStringList names = FindEntries(dir.path(), QStringLiteral("*"));
  ASSERT_EQ(names.size(), 1);
  EXPECT_EQ(NativeName::Encode(names.first()), name);
  CRawFile file;
  ASSERT_TRUE(file.OpenRead(dir.path() + u'/' + names.first()));
  EXPECT_EQ(file.Size(), 3);
}

}  // namespace
