/*
 * Tests LoadPackageInfo, which reads a windows-949 catalogue file into two lists: plain entries
 * (kind, number, text) from the lines before the "##" marker, and extra entries (product type,
 * catalogue fields, set flags, grade, file pattern, caption) from the lines after it. It also
 * tests how an extra entry stamps those values onto a PackageFile through ApplyTo. The tests check
 * both line endings, that the lists are replaced rather than appended to, failure on a missing
 * file, and the shipped catalogue file.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "DataModelTestSupport.h"
#include "model/PackageCatalog.h"
#include "platform/TextCodec.h"

namespace datamodel_test {

TEST(PackageCatalogTest, ReadsBothBlocksWithEitherLineEnd) {
  // The test expects the blank line to give an all-zero entry and the "x" to read as number 0. It
  // expects the "||dropped" line and "bad|line" to be skipped, and a line with only eight fields
  // to get an empty caption.
  const char* text =
      "1|10| 지도 \n"
      "\n"
      "8|x|내비\n"
      "2\n"
      "##|anything\n"
      "1|3|1|0|1|1|1|NQ_2GB.DV| 전국 지도 \n"
      "2|0|0|0|0|0|0||dropped\n"
      "2|7|1|1|0|3|1|*|나머지\n"
      "bad|line\n"
      "8|255|2|1|1|1|1|x\n";
  // Both endings must give the same lists, so a stray CR never ends up in a kind, a number or a
  // caption.
  for (const bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CR LF" : "LF");
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/PackageInfo.txt");
    QString content = QString::fromUtf8(text);
    if (crlf) content.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    // The file is written in windows-949, the encoding the loader decodes, so the Korean text must
    // round-trip.
    WriteBytes(path, TextCodec::ToCp949(content));

    // Both lists start with stale elements (3 and 2), so the counts of 4 and 3 below prove that
    // the loader clears the lists first.
    std::list<PackageEntry> entries(3);  // whatever was there before goes
    std::list<PackageExtraEntry> extras(2);
    ASSERT_EQ(LoadPackageInfo(entries, extras, path), TRUE);
    ASSERT_EQ(entries.size(), 4u);
    auto e = entries.begin();
    EXPECT_EQ(e->m_cKind, '1');
    EXPECT_EQ(e->m_nNumber, 10);
    // Entry text is trimmed, while a caption below keeps its spaces.
    EXPECT_EQ(e->m_strText, QStringLiteral("지도"));
    ++e;
    EXPECT_EQ(e->m_cKind, 0);
    EXPECT_EQ(e->m_nNumber, 0);
    EXPECT_TRUE(e->m_strText.isEmpty());
    ++e;
    EXPECT_EQ(e->m_cKind, '8');
    EXPECT_EQ(e->m_nNumber, 0);
    ++e;
    EXPECT_EQ(e->m_cKind, '2');

    ASSERT_EQ(extras.size(), 3u);
    auto x = extras.begin();
    EXPECT_EQ(x->m_nProductType, 1);
    EXPECT_EQ(x->m_nCatalogField1, 3);
    EXPECT_EQ(x->m_nCatalogField2, 1);
    EXPECT_EQ(x->m_bAlways, 0);
    EXPECT_EQ(x->m_bMinimalSet, 1);
    EXPECT_EQ(x->m_nGrade, 1);
    EXPECT_EQ(x->m_bFullSet, 1);
    EXPECT_EQ(x->m_strPattern, QStringLiteral("NQ_2GB.DV"));
    EXPECT_EQ(x->m_strCaption, QStringLiteral(" 전국 지도 ")) << "taken as it stands";
    EXPECT_FALSE(x->AppliesToAll());
    ++x;
    EXPECT_EQ(x->m_strPattern, QStringLiteral("*"));
    EXPECT_EQ(x->m_nGrade, 3);
    EXPECT_TRUE(x->AppliesToAll());
    ++x;
    EXPECT_EQ(x->m_nCatalogField1, 255);
    EXPECT_TRUE(x->m_strCaption.isEmpty());

    // Loading again gives the same lists.
    ASSERT_EQ(LoadPackageInfo(entries, extras, path), TRUE);
    EXPECT_EQ(entries.size(), 4u);
    EXPECT_EQ(extras.size(), 3u);
  }
}

// Failure still clears both lists, so a caller never sees the stale contents.
TEST(PackageCatalogTest, MissingFileFailsWithEmptyLists) {
  std::list<PackageEntry> entries(1);
  std::list<PackageExtraEntry> extras(1);
  EXPECT_EQ(LoadPackageInfo(entries, extras, QStringLiteral("/nonexistent/Info/PackageInfo.txt")), FALSE);
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(extras.empty());
}

TEST(PackageCatalogTest, ShippedCatalogueCoversEveryProductType) {
  std::list<PackageEntry> entries;
  std::list<PackageExtraEntry> extras;
  ASSERT_EQ(LoadPackageInfo(entries, extras, SourceFile(QStringLiteral("res/Info/PackageInfo.txt"))), TRUE);
  for (const char kind : {'1', '2', '8'}) {
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const PackageEntry& e) { return e.m_cKind == kind; }))
        << kind;
  }
  for (const int type : {1, 2, 8}) {
    SCOPED_TRACE(type);
    // Every type ends with a line for all remaining files, and its captions
    // decode as Korean text.
    const PackageExtraEntry* last = nullptr;
    for (const PackageExtraEntry& x : extras) {
      if (x.m_nProductType != type) continue;
      last = &x;
      EXPECT_FALSE(x.m_strCaption.isEmpty());
      EXPECT_FALSE(x.m_strCaption.contains(QChar::ReplacementCharacter));
      EXPECT_GE(x.m_nGrade, 0);
      EXPECT_LE(x.m_nGrade, 3);
    }
    ASSERT_NE(last, nullptr);
    // A trailing "*" line gives every file of the type a catalogue line.
    EXPECT_TRUE(last->AppliesToAll());
  }
}

// ApplyTo overwrites every class field, including zeros: m_bAlways and m_bFullSet go from the 1s
// set by SetUncataloguedValues to the line's 0s.
TEST(PackageCatalogTest, LinesGiveFilesTheirClass) {
  PackageExtraEntry line;
  line.m_strCaption = QStringLiteral("안전운전 데이터");
  line.m_nCatalogField1 = 2;
  line.m_nCatalogField2 = 1;
  line.m_bMinimalSet = 1;
  line.m_nGrade = 3;
  PackageFile file;
  SetUncataloguedValues(file);
  line.ApplyTo(file);
  EXPECT_EQ(file.m_strCaption, QStringLiteral("안전운전 데이터"));
  EXPECT_EQ(file.m_nCatalogField1, 2);
  EXPECT_EQ(file.m_bAlways, 0);
  EXPECT_EQ(file.m_bMinimalSet, 1);
  EXPECT_EQ(file.m_nGrade, 3);
  EXPECT_EQ(file.m_bFullSet, 0);
}

}  // namespace datamodel_test
