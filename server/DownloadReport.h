#pragma once
// The download report: once every file of a product's package has been
// extracted, the server of its line hears which member downloaded which
// product (a GET with the fields D1 to D10, CWebPOST::GetWithD10). Rolo and
// Fenni products report to the update host, units to the member server;
// other product types send none.
//
// Threads: SendDownloadReport blocks its caller (the extraction's worker);
// the product's fields are read under its lock.
#include <QString>

#include <cstdint>

#include "common/WebPost.h"

class ProductRecord;

// Where the report of a product type goes: host and path; an empty host
// means no report.
struct DownloadReportTarget {
  QString host;
  QString path;
};
DownloadReportTarget DownloadReportTargetFor(std::int32_t productType, const QString& updateHost,
                                             const QString& memberHost);

// The report's fields of a product: member id, model, car name, product
// code and the unit's model and four info values.
DownloadReportFields DownloadReportFieldsOf(const ProductRecord& product);

// Sends the product's report through web (its stop flag ends it early);
// nothing for a product type without a report. The reply is not read and a
// failed report changes nothing.
void SendDownloadReport(CWebPOST& web, const ProductRecord& product, const QString& updateHost,
                        const QString& memberHost);
