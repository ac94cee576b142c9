// The guest page's lists and its software-version search over small
// product lists (the model-group table is empty: a model is its own group).
#include <gtest/gtest.h>

#include "wizard/GuestSearch.h"

namespace {

ProductRecord Product(const QString& model, const QString& code, const QString& name, const QString& versions,
                      int pairKind = 0) {
  ProductRecord p;
  p.m_strModel = model;
  p.m_strCarCode = code;
  p.m_strCarName = name;
  p.m_strUnitCode = versions;
  p.m_nPairKind = pairKind;
  return p;
}

ProductList Catalogue() {
  ProductList list;
  list.push_back(Product("SONATA", "003", "쏘나타 2019", "PD.KOR.1100|SOP_CP.KOR.2000"));
  list.push_back(Product("SONATA", "001", "쏘나*타 2021", "PD.KOR.1200"));
  list.push_back(Product("AVANTE", "002", "아반떼", "PX.KOR.3000"));
  list.push_back(Product("AVANTE", "002", "아반떼 2팩", "PX.KOR.3000", 2));
  list.push_back(Product("GRANDEUR", "001", "그랜저", "QZ.KOR.7777"));
  return list;
}

TEST(GuestSearchTest, ModelGroupsOnceSortedAndCutForCv) {
  EXPECT_EQ(GuestModelGroups(Catalogue(), "OV"), (QStringList{"AVANTE", "GRANDEUR", "SONATA"}));
  ProductList cv;
  cv.push_back(Product("B02_Sedan", "001", "b", "X"));
  cv.push_back(Product("A01_Hatch", "001", "a", "X"));
  cv.push_back(Product("NoCode", "001", "c", "X"));
  // Sorted by the whole text, shown after the first "_" (brand any case).
  EXPECT_EQ(GuestModelGroups(cv, "cv"), (QStringList{"Hatch", "Sedan", "NoCode"}));
  EXPECT_EQ(GuestModelGroups(cv, "OV"), (QStringList{"A01_Hatch", "B02_Sedan", "NoCode"}));
  EXPECT_TRUE(GuestModelGroups(ProductList{}, "OV").isEmpty());
}

TEST(GuestSearchTest, VehicleRowsByCodeWithoutStarsAndSecondPackages) {
  const ProductList list = Catalogue();
  // 001 before 003 whatever the names; "*" never shown.
  EXPECT_EQ(GuestVehicleRows(list, "sonata", "OV"), (QStringList{"쏘나타 2021", "쏘나타 2019"}));
  EXPECT_EQ(GuestVehicleRows(list, "AVANTE", "OV"), (QStringList{"아반떼"}));
  EXPECT_TRUE(GuestVehicleRows(list, "NONE", "OV").isEmpty());
  ProductList found;
  found.push_back(Product("SONATA", "003", "쏘나타 2019", ""));
  EXPECT_EQ(GuestVehicleRows(list, "SONATA", "OV", &found), (QStringList{"쏘나타 2019"}));
  ProductList cv;
  cv.push_back(Product("A01_Sedan", "005", "세단", "X"));
  EXPECT_EQ(GuestVehicleRows(cv, "Sedan", "CV"), (QStringList{"세단"}));
}

TEST(GuestSearchTest, SoftwareVersionSearchCases) {
  struct Case {
    const char* text;
    int rows;
    QStringList vehicles;
    QStringList models;
    int found;
  };
  const Case cases[] = {
      {"PD.KOR.12", 1, {"쏘나타 2021"}, {"SONATA"}, 1},
      {"pd.kor.1", 2, {"쏘나타 2019", "쏘나타 2021"}, {"SONATA"}, 2},  // lower case finds upper case
      {"SOP.KOR", 1, {"쏘나타 2019"}, {"SONATA"}, 1},                // "SOP_CP" read as "SOP"
      {"SOP.KOR.2X", 1, {"쏘나타 2019"}, {"SONATA"}, 1},             // second code, after one back-off
      {"QZ.KOR.7777999", 1, {"그랜저"}, {"GRANDEUR"}, 1},            // several back-offs
      {"PX", 2, {"아반떼", "아반떼 2팩"}, {"AVANTE"}, 1},             // second package listed, not found
      {"Z", 0, {}, {}, 0},                                           // one character: no retry
      {"", 0, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SoftwareVersionHits hits;
    EXPECT_EQ(SearchBySoftwareVersion(Catalogue(), c.text, "OV", hits), c.rows) << c.text;
    EXPECT_EQ(hits.vehicles, c.vehicles) << c.text;
    EXPECT_EQ(hits.models, c.models) << c.text;
    EXPECT_EQ(static_cast<int>(hits.found.size()), c.found) << c.text;
  }
}

TEST(GuestSearchTest, SortIsByteWiseAndStable) {
  QStringList rows{"b", "B", "a", "가", "A"};
  SortStringList(rows);
  EXPECT_EQ(rows, (QStringList{"A", "B", "a", "b", "가"}));
}

}  // namespace
