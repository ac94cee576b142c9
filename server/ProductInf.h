#pragma once
// Product and file-info descriptions: the ".inf" text that the update host
// keeps for every product code. Its first part holds product-wide
// "KEY = value" lines (package type, notify address, installer auto-start,
// caption, root address); from the first "[FILE_" or "[FOLDER_" line on,
// sections closed by a "#" line describe the package files. ReadProductInf
// completes every record of a product list from its description and the
// package catalogue.
//
// Threads: ReadProductInf and FetchFileInfoInf block their caller; the member
// refresh runs them on its worker, over a product list of its own. A
// ProductInfo is used by one thread at a time. The parsers and helpers keep
// nothing between calls: any thread.
//
// Names, folders and addresses are checked while parsing: a description
// with one unsafe value is refused whole, as if it could not be read, so a
// package is never silently shortened and nothing from it reaches a path.
// So are numbers outside the range their use allows (kMaxInfParts, and
// kMaxPackageFileSize for the sizes), a reply that holds none of a
// description's keys (an error page served as a description), a
// description larger or with more sections than the settings allow, and one
// that names a file twice.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <list>

#include "model/PackageCatalog.h"
#include "model/PackageFile.h"
#include "model/ProductRecord.h"
#include "platform/WinTypes.h"
#include "server/ServerSettings.h"

// A part count is at most this (part names carry three digits).
constexpr std::int32_t kMaxInfParts = 999;

struct InfKeyValue {
  QString m_strKey;
  QString m_strValue;
};

// The parse of one description; reused from product to product.
struct ProductInfo {
  // The product-wide keys in file order, after "USERID" and "PASSWORD".
  std::list<InfKeyValue> m_listKeyValue;
  // One entry per section that a "#" line closed with a file name.
  std::list<PackageFile> m_listFile;
  QString m_strUserId;    // value of "$USERID$"
  QString m_strPassword;  // value of "$PASSWORD$"
  QString m_strRootUrl;   // ROOT_URL + "/" of the last parse
  QString m_strError;     // why the last description was refused; empty when it was read
};

// Completes every record of list from its description (product code +
// ".inf" in the record's m_strInfBaseUrl): type and grade, notify address,
// installer auto-start, caption of a "PDA" model, theme, the file list with
// the catalogue's values (extras: the catalogue's second block) and the size
// sums; then merges each two-package unit into its first record. A record
// whose description cannot be fetched or is refused gets m_bDescMissing and
// keeps its type. FALSE for an empty list or when *stop is 1; else TRUE.
BOOL ReadProductInf(ProductInfo* info, const std::atomic<int>* stop, ProductList* list,
                    const std::list<PackageExtraEntry>* extras,
                    const ServerSettings& settings = ServerSettings::Load());

// Fetches urlFolder + "/" + fileName (http, or https when the folder says
// so; a host and port in the folder are used) and parses it into info.
// FALSE when the request fails or the description is refused. A stop flag
// (may be null) set to 1 ends the request in flight.
BOOL FetchFileInfoInf(ProductInfo* info, const QString& urlFolder, const QString& fileName,
                      const ServerSettings& settings = ServerSettings::Load(),
                      const std::atomic<int>* stop = nullptr);

// Parses description bytes (windows-949; lines end in "\r\n" or "\n";
// reading stops at a zero byte or a line containing "# END"). Empties both
// lists first. FALSE, with m_strError set and no files, when a value is
// unsafe, when the bytes or the sections pass the bounds of settings, or
// when two entries name one file (one path on the PC or on the card).
BOOL ParseFileInfoInf(ProductInfo* info, const QByteArray& body,
                      const ServerSettings& bounds = ServerSettings{});

// Replaces "$KEY$" references to stored keys by their values (flag 1) or
// removes them (flag 0). Segments between '$' are looked up exactly; an
// empty segment after the first ends the expansion.
QString ExpandInfValue(const ProductInfo* info, const QString& value, int flag);
// The value of the first stored key that contains key; empty when none does.
QString FindInfValue(const ProductInfo* info, const QString& key);
void AddInfKeyValue(ProductInfo* info, const QString& key, const QString& value);
// A size as the descriptions write it: a text holding '-' is a negative
// 32-bit number written for an unsigned one (2^32 minus the value without
// its '-'); any other text is a 64-bit decimal.
std::int64_t ParseInfSize(const QString& text);
