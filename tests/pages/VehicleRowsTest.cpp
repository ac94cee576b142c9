// The vehicle list's rows and the picture paths the vehicle page loads;
// the my-car pages by brand.
#include <gtest/gtest.h>

#include "pages/SignInLinks.h"
#include "pages/VehicleRows.h"

namespace {

// Builds one product row; the product code is always "P_" plus the car code, and by default the
// row is allowed to update, has pair kind 0 and the medium "SD카드".
ProductRecord Vehicle(const QString& model, const QString& carCode, const QString& caption, int allowed = 1,
                      int pairKind = 0, const QString& medium = QStringLiteral("SD카드")) {
  ProductRecord r;
  r.m_strModel = model;
  r.m_strCarCode = carCode;
  r.m_strCarName = caption;
  r.m_strProductCode = QStringLiteral("P_") + carCode;
  r.m_bUpdateAllowed = allowed;
  r.m_nPairKind = pairKind;
  r.m_strMedium = medium;
  return r;
}

TEST(VehicleRowsTest, KeysSortByModelThenCodeAndShowTheCaption) {
  struct Case {
    const char* what;
    QStringList expected;
    ProductList list;
  };
  // Each case's expected list is the captions in row order; for example, codes 003, 001, 002 under
  // one model come out 가, 나, 다.
  const Case cases[] = {
      {"list order within one model", {"가", "나", "다"},
       {Vehicle("M", "003", "다"), Vehicle("M", "001", "가"), Vehicle("M", "002", "나")}},
      {"model before code", {"B1", "A9"}, {Vehicle("Orvane K7", "009", "A9"), Vehicle("Orvane A1", "001", "B1")}},
      {"second packages are left out", {"Q9"}, {Vehicle("T", "001", "Q9", 1, 1), Vehicle("T", "001", "Q9", 1, 2)}},
      {"stars after the first are taken out", {"AB C"}, {Vehicle("M", "001", "A*B C")}},
      {"equal keys keep their order", {"X", "X"}, {Vehicle("M", "001", "X"), Vehicle("M", "001", "X")}},
      {"bytes, not letters: upper case first", {"b", "a"}, {Vehicle("m", "001", "a"), Vehicle("M", "001", "b")}},
      {"an empty list", {}, {}},
  };
  // SCOPED_TRACE puts the case's label on every failure reported inside this pass of the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(VehicleRows(c.list), c.expected);
  }
}

TEST(VehicleRowsTest, PicturePathsAreLocalAndClean) {
  const std::pair<QString, QString> cases[] = {
      {"/data/Product/a.png", "/data/Product/a.png"},
      {"/data//Product/./navi/b.png", "/data/Product/navi/b.png"},
      {"\\data\\\\Product\\c.png", "/data/Product/c.png"},
      {"/data/Product/../Product/d.png", "/data/Product/d.png"},
      {"", ""},
      {"http://example.com/a.png", ""},
      {"file:///etc/passwd", ""},
      {"  /x/y.png ", "/x/y.png"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(LocalPicturePath(in), out) << in.toStdString();
}

// The page is chosen by the brand code: "TV" goes to brand2Site, while "OV" and "CV" both get one
// long fixed path on brand1Site.
TEST(VehicleLinksTest, MyCarPageByBrand) {
  PopupLinkSettings s;
  s.brand1Site = QStringLiteral("www.brand1.example");
  s.brand2Site = QStringLiteral("www.brand2.example");
  const SignInLinks fromSite(s);
  EXPECT_EQ(fromSite.MyCarPage(QStringLiteral("TV")).toString(),
            QStringLiteral("https://www.brand2.example/kr/view/qmcr/mycar.do"));
  const QString brand1 = QStringLiteral(
      "https://www.brand1.example/kr/ko/mypage/my-car-information/my-car-registration-management/retention-car");
  EXPECT_EQ(fromSite.MyCarPage(QStringLiteral("OV")).toString(), brand1);
  EXPECT_EQ(fromSite.MyCarPage(QStringLiteral("CV")).toString(), brand1);
  // A new SignInLinks is built from the changed settings; with brand2MyCar set, "TV" gets that
  // address unchanged instead of the page built from brand2Site, and Brand2MyCar returns it too.
  s.brand2MyCar = QStringLiteral("https://cars.brand2.example/my");
  EXPECT_EQ(SignInLinks(s).MyCarPage(QStringLiteral("TV")).toString(), s.brand2MyCar);
  EXPECT_EQ(SignInLinks(s).Brand2MyCar().toString(), s.brand2MyCar);
}

}  // namespace
