/*
 * Sends a product's download report. DownloadReportTargetFor maps the product type to a host and
 * path, DownloadReportFieldsOf copies the product's fields under its lock, and SendDownloadReport
 * combines both into one GET through the caller's CWebPOST.
 */
#include "server/DownloadReport.h"

#include "model/ProductRecord.h"

DownloadReportTarget DownloadReportTargetFor(std::int32_t productType, const QString& updateHost,
                                             const QString& memberHost) {
  switch (productType) {
    case kProductTypeRolo: return {updateHost, QStringLiteral("QRD/roloQRDChkDown.mms")};
    case kProductTypeFenni: return {updateHost, QStringLiteral("QRD/fenniQRDChkDown.mms")};
    case kProductTypeUnit: return {memberHost, QStringLiteral("QRD/QRDChkDown.mms")};
    // Any other product type yields an empty host, which SendDownloadReport takes to mean no
    // report.
    default: return {};
  }
}

DownloadReportFields DownloadReportFieldsOf(const ProductRecord& product) {
  DownloadReportFields fields;
  // The lock is held until the function returns, so all nine fields come from one state of the
  // record.
  const auto lock = product.Lock();
  fields.d1 = product.m_strMemberId;
  fields.d2 = product.m_strModel;
  fields.d3 = product.m_strCarName;
  fields.d4 = product.m_strProductCode;
  fields.d6 = product.m_strUnitModel;
  fields.d7 = product.m_strUnitInfo0;
  fields.d8 = product.m_strUnitInfo1;
  fields.d9 = product.m_strUnitInfo2;
  fields.d10 = product.m_strUnitInfo3;
  return fields;
}

void SendDownloadReport(CWebPOST& web, const ProductRecord& product, const QString& updateHost,
                        const QString& memberHost) {
  const DownloadReportTarget target = DownloadReportTargetFor(product.m_nType, updateHost, memberHost);
  if (target.host.isEmpty()) return;
  web.GetWithD10(DownloadReportFieldsOf(product), target.host, target.path);
}
