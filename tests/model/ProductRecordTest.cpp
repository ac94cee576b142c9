/*
 * Tests the product and file records: their defaults, deep copy and assignment of the file list, a
 * stable sort by model, the package-type and grade-code tables, file state changes and counters
 * under several threads, and the values given to files that have no catalogue line. The records
 * come from the small builders in DataModelTestSupport.h.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <atomic>
#include <thread>
#include <vector>

#include "DataModelTestSupport.h"
#include "model/PackageCatalog.h"
#include "model/ProductRecord.h"

namespace datamodel_test {

TEST(ProductRecordTest, FreshRecordHasTheDocumentedDefaults) {
  const ProductRecord record;
  EXPECT_EQ(record.m_nType, 0);
  EXPECT_EQ(record.m_nPlatformType, 1);
  EXPECT_EQ(record.m_bBackup, 1);
  EXPECT_EQ(record.m_bFormat, 1);
  EXPECT_EQ(record.m_nUpdateMode, 0);
  EXPECT_EQ(record.m_nDownloadTotal, 0u);
  EXPECT_EQ(record.m_wDownloadPercent, 0);
  EXPECT_EQ(record.m_dCopyRate, 0.0);
  EXPECT_TRUE(record.m_strModel.isEmpty());
  EXPECT_TRUE(record.m_listFile.empty());

  const PackageFile file;
  EXPECT_EQ(file.m_bNeedDownload, 1);
  EXPECT_EQ(file.m_bNeedCopy, 1);
  EXPECT_EQ(file.m_nPcVer, -1);
  EXPECT_EQ(file.m_nCardVer, -1);
  // A new file starts as not planned and is marked as needing both download and copy; versions of
  // -1 mean none is known on the PC or the card.
  EXPECT_EQ(file.State(), kStateNotPlanned);
  EXPECT_EQ(file.m_nFileSize, 0);
}

TEST(ProductRecordTest, CopiesCarryEveryMemberAndTheFileList) {
  ProductRecord record = MakeProduct(QStringLiteral("P1"), kProductTypeFenni);
  record.m_strCarName = QStringLiteral("셀빅");
  // Five billion does not fit in 32 bits, so this checks that the copy keeps the full 64-bit
  // total.
  record.m_nCopyTotal = 5'000'000'000ull;
  record.m_dDownloadRate = 12.5;
  record.m_listFile.push_back(MakeFile(QStringLiteral("Data"), QStringLiteral("a.bin"), 10, 3));
  record.m_listFile.back().SetState(kStateReadyToCopy);

  const ProductRecord copy(record);
  EXPECT_EQ(copy.m_strCarName, QStringLiteral("셀빅"));
  EXPECT_EQ(copy.m_nCopyTotal, 5'000'000'000ull);
  EXPECT_EQ(copy.m_dDownloadRate, 12.5);
  ASSERT_EQ(copy.m_listFile.size(), 1u);
  EXPECT_EQ(copy.m_listFile.front().State(), kStateReadyToCopy);

  // The copy owns its own list.
  record.m_listFile.front().SetState(kStateDone);
  EXPECT_EQ(copy.m_listFile.front().State(), kStateReadyToCopy);

  ProductRecord assigned;
  assigned = record;
  EXPECT_EQ(assigned.m_strProductCode, QStringLiteral("P1"));
  EXPECT_EQ(assigned.m_listFile.front().State(), kStateDone);

  // Self-assignment through a reference must leave the list and the other members intact rather
  // than clear them first.
  ProductRecord& self = assigned;
  assigned = self;
  ASSERT_EQ(assigned.m_listFile.size(), 1u);
  EXPECT_EQ(assigned.m_listFile.front().m_strFileName, QStringLiteral("a.bin"));
  EXPECT_EQ(assigned.m_nCopyTotal, 5'000'000'000ull);
}

TEST(ProductRecordTest, SortIsStableByModelInStoredByteOrder) {
  ProductList list;
  const QStringList models = {QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("PDA"),
                              QStringLiteral("a"), QStringLiteral("셀빅"), QStringLiteral("")};
  int order = 0;
  for (const QString& model : models) {
    ProductRecord record;
    record.m_strModel = model;
    // m_nVerExtra is used only as a tag that records the original position, so stability can be
    // checked after the sort.
    record.m_nVerExtra = order++;  // reply order
    list.push_back(record);
  }
  const ProductRecord* second = &*std::next(list.begin());  // the first "A"
  SortProductList(list);

  QStringList sorted;
  QList<int> replyOrder;
  for (const ProductRecord& record : list) {
    sorted << record.m_strModel;
    replyOrder << record.m_nVerExtra;
  }
  // Upper case before lower case, Latin before the windows-949 lead bytes.
  EXPECT_EQ(sorted, (QStringList{QStringLiteral(""), QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("B"),
                                 QStringLiteral("PDA"), QStringLiteral("a"), QStringLiteral("셀빅")}));
  // The empty model sorts first at position 0, so positions 1 and 2 hold the two "A" records,
  // still in reply order 1 then 2.
  EXPECT_EQ(replyOrder.mid(1, 2), (QList<int>{1, 2}));
  EXPECT_EQ(&*std::next(list.begin()), second) << "entries never move";
}

TEST(ProductRecordTest, PackageTypeTable) {
  struct Case {
    const char* packageType;
    int type;
    int grade;
  };
  // The known names match in any letter case. Anything else, including the empty string and "
  // rolo_v5" with a leading space, falls back to type 1, grade 2. For example, "rolo_3d" gives
  // type 1, grade 3.
  const Case cases[] = {
      {"ROLO_v4", 1, 1}, {"rolo_V4", 1, 1},    {"rolo_v5", 8, 1},    {"Rolo_V5", 8, 1},
      {"rolo_3d", 1, 3}, {"FENNI_LOW", 2, 1},  {"fenni_high", 2, 2}, {"", 1, 2},
      {"other", 1, 2},   {" rolo_v5", 1, 2},
  };
  for (const Case& c : cases) {
    const ProductTypeGrade tg = TypeGradeForPackageType(QString::fromLatin1(c.packageType));
    EXPECT_EQ(tg.type, c.type) << c.packageType;
    EXPECT_EQ(tg.grade, c.grade) << c.packageType;
  }
  EXPECT_EQ(kReplyTypeGrade.type, 8);
  EXPECT_EQ(kReplyTypeGrade.grade, 1);
}

TEST(ProductRecordTest, GradeCodeFitsTable) {
  struct Case {
    int type, grade, code;
    bool fits;
  };
  // Each row is type, grade, code and whether the code fits. For example, type 2 grade 2 accepts
  // codes 1 and 3 but not 2, and types 8 and 0 accept nothing listed here.
  const Case cases[] = {
      {1, 2, 0, false}, {1, 2, 1, true},  {1, 1, 3, true},  {2, 1, 1, true},  {2, 1, 2, true},
      {2, 1, 3, false}, {2, 2, 1, true},  {2, 2, 2, false}, {2, 2, 3, true},  {2, 3, 1, false},
      {8, 1, 1, false}, {0, 1, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GradeCodeFits(c.type, c.grade, c.code), c.fits) << c.type << "/" << c.grade << "/" << c.code;
  }
}

// Eight threads race the same ReadyToCopy to Copying change; exactly one may win. Once the file is
// Copying, a change that expects ReadyToCopy must fail.
TEST(ProductRecordTest, OnlyOneThreadTakesAFile) {
  PackageFile file;
  file.SetState(kStateReadyToCopy);
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (file.TryTransition(kStateReadyToCopy, kStateCopying)) ++winners;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_EQ(file.State(), kStateCopying);
  EXPECT_FALSE(file.TryTransition(kStateReadyToCopy, kStateDone));
}

// 4 threads × 10000 rounds gives 120000 for the +3 counter, 40000 for the count and 20000.0 for
// the 0.5 steps. The totals only come out exact if each update is atomic. 0.5 and every partial
// sum up to 20000 are exact doubles, so comparing with == is sound.
TEST(ProductRecordTest, CountersAddUpAcrossThreads) {
  ProductRecord record;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 10000; ++n) {
        record.m_nDownloadDone += 3;
        ++record.m_nCopyCount;
        record.m_dCopyRate += 0.5;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(record.m_nDownloadDone, 120000u);
  EXPECT_EQ(record.m_nCopyCount, 40000);
  EXPECT_EQ(record.m_dCopyRate, 20000.0);
}

// Without a catalogue line, a file gets the Korean caption shown and field 255, and it is in every
// set with grade 1.
TEST(ProductRecordTest, CatalogueValuesForFilesWithoutALine) {
  PackageFile file;
  SetUncataloguedValues(file);
  EXPECT_EQ(file.m_strCaption, QStringLiteral("알수없음"));
  EXPECT_EQ(file.m_nCatalogField1, 255);
  EXPECT_EQ(file.m_nCatalogField2, 1);
  EXPECT_EQ(file.m_bAlways, 1);
  EXPECT_EQ(file.m_bMinimalSet, 1);
  EXPECT_EQ(file.m_nGrade, 1);
  EXPECT_EQ(file.m_bFullSet, 1);
}

}  // namespace datamodel_test
