// Reading product descriptions: keys and values, sections, carried values,
// sizes, and the checks that refuse unsafe names before they reach a path.
#include "server/ProductInf.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <vector>

#include "platform/TextCodec.h"
#include "tests/server/InfText.h"

namespace {

using inftest::Inf;

// The pointers point into info.m_listFile and stay valid only while info lives and its list is not
// changed.
std::vector<const PackageFile*> Files(const ProductInfo& info) {
  std::vector<const PackageFile*> out;
  for (const PackageFile& f : info.m_listFile) out.push_back(&f);
  return out;
}

TEST(ProductInfParseTest, ProductKeysAndOneSection) {
  ProductInfo info;
  // Setting the user id lets $USERID$ in OWNER expand to "user"; the id is also readable as the
  // key USERID.
  info.m_strUserId = "user";
  // The "# END" line ends reading, so the FILE_2 entry after it must not appear; the size check
  // below expects exactly one file.
  ASSERT_TRUE(ParseFileInfoInf(&info, Inf({
                                   "# comment",
                                   "PACKAGE_TYPE = \"FENNI_LOW\"",
                                   "NOTIFY_URL = \"http://h:81/n.html\"",
                                   "MODEL_CAPTION=\"쏘나타\"\"DN8\"",
                                   "  ROOT_URL=http://127.0.0.1:8080/pkg",
                                   "OWNER = $USERID$-x",
                                   "[FILE_1]",
                                   "FILEINFO_PATH = \"maps\"",
                                   "DEST_PATH = \"Vantor\\Map\"",
                                   "AG_FILENAME = \"지도.bin\"",
                                   "AG_FILESIZE = \"123\"",
                                   "AG_FILECRC = \"-5\"",
                                   "AG_NUMSPAN = \"3\"",
                                   "AG_ZIPNAME = \"Map.zip\"",
                                   "AG_ZIPSIZE = \"-1\"",
                                   "AG_VER = \"20240502\"",
                                   "AG_PACKAGE = \"4294967297\"",
                                   "#",
                                   "# END",
                                   "[FILE_2]",
                                   "AG_FILENAME = \"after-end.bin\"",
                                   "#",
                               })));
  EXPECT_EQ(FindInfValue(&info, "PACKAGE_TYPE"), "FENNI_LOW");
  EXPECT_EQ(FindInfValue(&info, "NOTIFY_URL"), "http://h:81/n.html");
  // Product-wide values join their first two pieces with a blank.
  EXPECT_EQ(FindInfValue(&info, "MODEL_CAPTION"), "쏘나타 DN8");
  EXPECT_EQ(FindInfValue(&info, "OWNER"), "user-x");
  EXPECT_EQ(FindInfValue(&info, "USERID"), "user");
  // ROOT_URL was written unquoted after leading blanks and comes back with a '/' appended.
  EXPECT_EQ(info.m_strRootUrl, "http://127.0.0.1:8080/pkg/");

  const auto files = Files(info);
  ASSERT_EQ(files.size(), 1u);
  const PackageFile& f = *files[0];
  EXPECT_EQ(f.m_strFileInfoPath, "http://127.0.0.1:8080/pkg/maps");
  EXPECT_EQ(f.m_strFolder, "Vantor\\Map");
  EXPECT_EQ(f.m_strFileName, "지도.bin");
  EXPECT_EQ(f.m_nFileSize, 123);
  EXPECT_EQ(f.m_nCrc, -5);
  EXPECT_EQ(f.m_nNumSpan, 3);
  EXPECT_EQ(f.m_strZipName, "Map.zip");
  // "-1" read as a size wraps to the unsigned 32-bit value 4294967295, while the CRC above keeps
  // its sign as -5.
  EXPECT_EQ(f.m_nZipSize, 4294967295LL);
  EXPECT_EQ(f.m_nServerVer, 20240502);
  // 4294967297 is 2^32 + 1, so keeping the low 32 bits leaves 1.
  EXPECT_EQ(f.m_nPackage, 1);  // low 32 bits
  // Versions, depth and the two need flags are not read from the description; these are the values
  // every new entry starts with.
  EXPECT_EQ(f.m_nPcVer, -1);
  EXPECT_EQ(f.m_nCardVer, -1);
  EXPECT_EQ(f.m_nDepth, -1);
  EXPECT_EQ(f.m_bNeedDownload, 1);
  EXPECT_EQ(f.m_bNeedCopy, 1);
}

TEST(ProductInfParseTest, SectionsCarryFourValuesAndNeedAClosingLine) {
  ProductInfo info;
  ASSERT_TRUE(ParseFileInfoInf(&info, Inf({
                                   "[FOLDER_1]",
                                   "FILEINFO_PATH = \"http://h/a\"",
                                   "DEST_PATH = \"/Data\"",
                                   "AG_ZIPNAME = \"a.zip\"",
                                   "AG_LASTNAME = \"a.zip\"",
                                   "AG_FILENAME = \"x\"",
                                   "AG_FILESIZE = \"7\"",
                                   "AG_NUMSPAN = \"2\"",
                                   "#",
                                   "[FILE_2]",
                                   "AG_FILENAME = \"y\"",
                                   "#",
                                   "[FILE_3]",
                                   "AG_FILESIZE = \"9\"",
                                   "#",  // no file name: no entry
                                   "[FILE_4]",
                                   "DEST_PATH = \"Other\"",
                                   "AG_FILENAME = \"z\"",
                                   "# closes too",
                                   "[FILE_5]",
                                   "AG_FILENAME = \"lost\"",
                                   "# END",
                               },
                               "\n")));
  const auto files = Files(info);
  ASSERT_EQ(files.size(), 3u);
  // FILEINFO_PATH, DEST_PATH, AG_ZIPNAME and AG_LASTNAME carry into following sections until
  // replaced, as FILE_2 shows. FILE_3 has no name and makes no entry. Any line starting with '#'
  // closes an entry, but "# END" stops reading before FILE_5 is closed, so only three entries come
  // out.
  EXPECT_EQ(files[0]->m_strFolder, "Data");  // leading separator dropped
  EXPECT_EQ(files[1]->m_strFileName, "y");
  EXPECT_EQ(files[1]->m_strFolder, "Data");
  EXPECT_EQ(files[1]->m_strFileInfoPath, "http://h/a");
  EXPECT_EQ(files[1]->m_strZipName, "a.zip");
  EXPECT_EQ(files[1]->m_strLastName, "a.zip");
  // Size and span are not carried, so FILE_2 falls back to zero for both.
  EXPECT_EQ(files[1]->m_nFileSize, 0);  // not carried
  EXPECT_EQ(files[1]->m_nNumSpan, 0);
  EXPECT_EQ(files[2]->m_strFileName, "z");
  EXPECT_EQ(files[2]->m_strFolder, "Other");
}

TEST(ProductInfParseTest, ValuesKeysAndLongLines) {
  ProductInfo info;
  const QString longValue(3000, u'v');
  ASSERT_TRUE(ParseFileInfoInf(&info, Inf({
                                   "XPACKAGE_TYPE = \"first\"",
                                   "PACKAGE_TYPE = \"second\"",
                                   "==  SPACED = \"a\" b \"c\"",
                                   "NOEQUALS",
                                   "LONG = \"" + longValue + "\"",
                                   "ROOT = \"$ROOT_URL$/x.zip\"",
                                   "[FILE_1]",
                                   "PRODUCT_INFO=\"a\"\"b\"\"c\"",
                                   "AG_FILENAME = \"f\"",
                                   "DEST_PATH = \"$PASSWORD$Sub$X\"",
                                   "AG_FILECRC = \"4294967295\"",
                                   "ERROR = \"12abc\"",
                                   "#",
                               })));
  // Containment: the first stored key holding the name wins.
  EXPECT_EQ(FindInfValue(&info, "PACKAGE_TYPE"), "first");
  // The blank before the first quote is a piece of its own.
  EXPECT_EQ(FindInfValue(&info, "SPACED"), "a");
  EXPECT_EQ(FindInfValue(&info, "NOEQUALS"), "");
  // The 3000-character value comes back whole.
  EXPECT_EQ(FindInfValue(&info, "LONG"), longValue);  // not cut at 1,023 characters
  EXPECT_EQ(FindInfValue(&info, "ROOT"), "ROOT_URL/x.zip");  // no ROOT_URL stored: the name stays
  const auto files = Files(info);
  ASSERT_EQ(files.size(), 1u);
  // Inside a section the first two pieces join directly.
  EXPECT_EQ(files[0]->m_strProductInfo, "ab");
  EXPECT_EQ(files[0]->m_strFolder, "SubX");  // stored keys removed
  // 4294967295 does not fit a signed 32-bit CRC and is read as -1.
  EXPECT_EQ(files[0]->m_nCrc, -1);          // written unsigned
  // ERROR takes its leading digits, so "12abc" gives 12.
  EXPECT_EQ(files[0]->m_nError, 12);
}

TEST(ProductInfParseTest, ExpandInfValue) {
  ProductInfo info;
  // ROOT_URL is stored twice, and the expansions below show the first value, "abc", is the one
  // used.
  AddInfKeyValue(&info, "ROOT_URL", "abc");
  AddInfKeyValue(&info, "ROOT_URL", "second");
  struct Case {
    const char* value;
    int flag;
    const char* expected;
  } cases[] = {
      {"$ROOT_URL$/x.zip", 1, "abc/x.zip"},
      {"$ROOT_URL$/x.zip", 0, "/x.zip"},
      {"ab$$cd", 1, "ab"},
      {"  plain  ", 1, "plain"},
      {"a$root_url$b", 1, "aroot_urlb"},  // keys match exactly
      {"$ROOT_URL", 1, "abc"},
      {"x$", 1, "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpandInfValue(&info, c.value, c.flag), c.expected) << c.value << " flag " << c.flag;
  }
}

// Negative text wraps to unsigned 32 bits: -1 gives 4294967295 and -2147483648 gives 2^32 - 2^31 =
// 2147483648. Values past 32 bits such as 6000000000 are kept. Empty or non-numeric text gives 0,
// and " 42kb" gives 42, because leading blanks are skipped and trailing letters ignored. The
// description check in the next test is stricter.
TEST(ProductInfParseTest, ParseInfSize) {
  struct Case {
    const char* text;
    std::int64_t expected;
  } cases[] = {
      {"123", 123}, {"-1", 4294967295LL}, {"-2147483648", 2147483648LL}, {"6000000000", 6000000000LL},
      {"", 0},      {"abc", 0},           {" 42kb", 42},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInfSize(c.text), c.expected) << c.text;
}

// A number outside the range its use allows, or a size that is no number,
// refuses the description, and the error names the value; the edges of
// each range are taken.
TEST(ProductInfParseTest, NumbersOutOfRangeRefuseTheDescription) {
  struct Case {
    const char* line;
    bool ok;
  };
  // Case "AG_NUMSPAN" accepts 0 to 999. AG_FILESIZE accepts up to 2^40 = 1099511627776 and also
  // -1. Text with trailing letters or inner blanks, such as "12ab" or "12 34", is refused here
  // even though ParseInfSize alone would read its leading digits.
  const Case cases[] = {
      {"AG_NUMSPAN = \"999\"", true},           {"AG_NUMSPAN = \"-1\"", false},
      {"AG_NUMSPAN = \"1000\"", false},         {"AG_NUMSPAN = \"2147483647\"", false},
      {"AG_NUMSPAN = \"-2\"", false},          {"AG_NUMSPAN = \"99999999999999999999\"", false},
      {"AG_NUMSPAN = \"0\"", true},            {"AG_NUMSPAN = \"1\"", true},
      {"AG_FILESIZE = \"1099511627776\"", true}, {"AG_FILESIZE = \"1099511627777\"", false},
      {"AG_FILESIZE = \"-1\"", true},           {"AG_FILESIZE = \"-99999999999\"", false},
      {"AG_ZIPSIZE = \"9223372036854775807\"", false}, {"AG_ZIPSIZE = \"-4294967297\"", false},
      {"AG_FILESIZE = \"lots\"", false},       {"AG_ZIPSIZE = \"x12\"", false},
      {"AG_FILESIZE = \"-\"", false},          {"AG_ZIPSIZE = \"0\"", true},
      {"AG_FILESIZE = \"12ab\"", false},       {"AG_ZIPSIZE = \"12 34\"", false},
      {"AG_FILESIZE = \"-12x\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ProductInfo info;
    // The lowercase "rolo_v5" package type and the single named file make every case a valid
    // description except for the line under test.
    EXPECT_EQ(ParseFileInfoInf(&info, Inf({"PACKAGE_TYPE = \"rolo_v5\"", "[FILE_1]", "AG_FILENAME = \"a.bin\"",
                                           QString::fromLatin1(c.line), "#"})) != FALSE,
              c.ok);
    EXPECT_EQ(info.m_listFile.size(), c.ok ? 1u : 0u);
    if (!c.ok) {
      // Case section(u'"', 1, 1) takes the text between the first two quotes, e.g. 1000 from
      // AG_NUMSPAN = "1000", and the error must quote it.
      const QString value = QString::fromLatin1(c.line).section(u'"', 1, 1);
      EXPECT_TRUE(info.m_strError.contains(value)) << info.m_strError.toStdString();
    }
  }
}

// A reply with none of a description's keys (an error page, say) is not a
// description without files: it is refused. One key of either kind is
// enough.
TEST(ProductInfParseTest, ReplyWithoutAnyDescriptionKeyIsRefused) {
  struct Case {
    QByteArray body;
    bool ok;
  };
  // An empty body, an HTML page, and a body with only an unknown key and "# END" are all refused.
  // PACKAGE_TYPE, MODEL_CAPTION or a single file entry is enough to accept.
  const Case cases[] = {
      {"", false},
      {"<html><body>Service unavailable</body></html>\r\n", false},
      {"HELLO = \"world\"\r\n# END\r\n", false},
      {"PACKAGE_TYPE = \"rolo_v5\"\r\n", true},
      {"MODEL_CAPTION = \"x\"\r\n", true},
      {"[FILE_1]\r\nAG_FILENAME = \"a.bin\"\r\n#\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.toStdString());
    ProductInfo info;
    EXPECT_EQ(ParseFileInfoInf(&info, c.body) != FALSE, c.ok);
    EXPECT_EQ(info.m_strError.isEmpty(), c.ok);
  }
}

// Every unsafe value refuses the whole description: no files come out.
TEST(ProductInfParseTest, UnsafeValuesRefuseTheDescription) {
  const QStringList bad = {
      "DEST_PATH = \"..\\..\\home\"",
      "DEST_PATH = \"Map/../../x\"",
      "DEST_PATH = \"C:\\Windows\"",
      "DEST_PATH = \"Map\x01\"",
      "AG_FILENAME = \"../evil.bin\"",
      "AG_FILENAME = \"a\\b.bin\"",
      "AG_FILENAME = \"..\"",
      "AG_ZIPNAME = \"sub/evil.zip\"",
      "AG_LASTNAME = \"c:evil\"",
      "FOLDER_NAME = \"../up\"",
      "FILEINFO_PATH = \"file:///etc\"",
      "FILEINFO_PATH = \"ftp://h/p\"",
      "FILEINFO_PATH = \"javascript:alert(1)\"",
  };
  for (const QString& line : bad) {
    ProductInfo info;
    // The bad line sits in FILE_2 after an accepted FILE_1, so an empty list proves earlier
    // entries are dropped too.
    EXPECT_FALSE(ParseFileInfoInf(&info, Inf({"[FILE_1]", "AG_FILENAME = \"good.bin\"", "#", "[FILE_2]", line,
                                              "AG_FILENAME = \"x.bin\"", "#"})))
        << line.toStdString();
    EXPECT_TRUE(info.m_listFile.empty()) << line.toStdString();
    EXPECT_FALSE(info.m_strError.isEmpty());
  }
  // Product-wide URLs with schemes other than http or https are refused as well.
  for (const QString& line : {QStringLiteral("NOTIFY_URL = \"file:///etc/passwd\""),
                              QStringLiteral("ROOT_URL = \"smb://share/x\"")}) {
    ProductInfo info;
    EXPECT_FALSE(ParseFileInfoInf(&info, Inf({line, "[FILE_1]", "AG_FILENAME = \"a\"", "#"}))) << line.toStdString();
  }
  // Safe forms of the same values are taken.
  ProductInfo info;
  // Accepted here: https with a port, a FILEINFO_PATH with no scheme, and a name that merely
  // starts with "..".
  EXPECT_TRUE(ParseFileInfoInf(&info, Inf({"NOTIFY_URL = \"https://h:8443/n\"", "[FILE_1]",
                                           "FILEINFO_PATH = \"127.0.0.1:8080/pkg\"", "DEST_PATH = \"\\\\a\\b\\\"",
                                           "FOLDER_NAME = \"MAP\"", "AG_FILENAME = \"..a.bin\"", "#"})));
  ASSERT_EQ(info.m_listFile.size(), 1u);
  // The literal is \\a\b\, so leading separators are dropped and the trailing one is kept.
  EXPECT_EQ(info.m_listFile.front().m_strFolder, "a\\b\\");
}

}  // namespace
