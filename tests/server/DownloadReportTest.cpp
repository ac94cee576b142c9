// The download report's target by product type, and the fields it carries.
#include "server/DownloadReport.h"

#include <gtest/gtest.h>

#include "model/ProductRecord.h"

namespace {

const QString kUpdate = QStringLiteral("update.example");
const QString kMember = QStringLiteral("member.example");

TEST(DownloadReport, EachLineReportsToItsOwnHostAndPath) {
  struct Case {
    std::int32_t type;
    QString host;
    QString path;
  };
  // Rolo and Fenni report to the update host and Unit to the member host, each on its own path;
  // types 0, 4 and -1 get an empty host and path.
  const Case cases[] = {
      {kProductTypeRolo, kUpdate, QStringLiteral("QRD/roloQRDChkDown.mms")},
      {kProductTypeFenni, kUpdate, QStringLiteral("QRD/fenniQRDChkDown.mms")},
      {kProductTypeUnit, kMember, QStringLiteral("QRD/QRDChkDown.mms")},
      {0, QString(), QString()},
      {4, QString(), QString()},
      {-1, QString(), QString()},
  };
  for (const Case& c : cases) {
    // Tags every failure with the type of its row.
    SCOPED_TRACE(c.type);
    const DownloadReportTarget target = DownloadReportTargetFor(c.type, kUpdate, kMember);
    EXPECT_EQ(target.host, c.host);
    EXPECT_EQ(target.path, c.path);
  }
}

TEST(DownloadReport, FieldsComeFromTheirOwnProductValues) {
  ProductRecord product;
  product.m_strMemberId = QStringLiteral("member");
  product.m_strModel = QStringLiteral("model");
  // A non-ASCII car name checks that the text passes through unchanged.
  product.m_strCarName = QStringLiteral("쏘나타");
  product.m_strProductCode = QStringLiteral("CV_M278");
  product.m_strUnitModel = QStringLiteral("unit");
  product.m_strUnitInfo0 = QStringLiteral("i0");
  product.m_strUnitInfo1 = QStringLiteral("i1");
  product.m_strUnitInfo2 = QStringLiteral("i2");
  product.m_strUnitInfo3 = QStringLiteral("i3");
  const DownloadReportFields f = DownloadReportFieldsOf(product);
  // Each field gets a distinct value, so a swapped mapping fails; d5 is not part of the
  // comparison.
  const QString got[] = {f.d1, f.d2, f.d3, f.d4, f.d6, f.d7, f.d8, f.d9, f.d10};
  const QString want[] = {QStringLiteral("member"), QStringLiteral("model"), QStringLiteral("쏘나타"),
                          QStringLiteral("CV_M278"), QStringLiteral("unit"), QStringLiteral("i0"),
                          QStringLiteral("i1"), QStringLiteral("i2"), QStringLiteral("i3")};
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i], want[i]);
  }
}

}  // namespace
