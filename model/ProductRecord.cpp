/*
 * Maps package types to product type and grade, tests grade-set membership, and gives the record
 * its locked copy, file count, description check and list order. Counting and the description
 * check walk the file list under the record's recursive lock.
 */
#include "model/ProductRecord.h"

#include <QByteArray>

#include "platform/TextCodec.h"

ProductTypeGrade TypeGradeForPackageType(const QString& packageType) {
  struct Row {
    const char* name;
    ProductTypeGrade typeGrade;
  };
  static constexpr Row kRows[] = {
      {"ROLO_v4", {kProductTypeRolo, 1}},   {"rolo_v5", {kProductTypeUnit, 1}},
      {"rolo_3d", {kProductTypeRolo, 3}},   {"FENNI_LOW", {kProductTypeFenni, 1}},
      {"FENNI_HIGH", {kProductTypeFenni, 2}},
  };
  for (const Row& row : kRows) {
    if (packageType.compare(QLatin1String(row.name), Qt::CaseInsensitive) == 0) return row.typeGrade;
  }
  // Names outside the table, and the empty name, give Rolo grade 2; "fenni_high" matches
  // case-insensitively to Fenni grade 2, while "FENNI_MID" gives Rolo grade 2.
  return {kProductTypeRolo, 2};
}

bool GradeCodeFits(std::int32_t productType, std::int32_t productGrade, std::int32_t gradeCode) {
  // Rolo takes every nonzero code whatever its grade; Fenni grade 1 takes codes 1 and 2, grade 2
  // codes 1 and 3, so Fenni grade 2 with code 2 gives false; other types and grades take nothing.
  if (productType == kProductTypeRolo) return gradeCode != 0;
  if (productType == kProductTypeFenni) {
    if (productGrade == 1) return gradeCode == 1 || gradeCode == 2;
    if (productGrade == 2) return gradeCode == 1 || gradeCode == 3;
  }
  return false;
}

ProductRecord& ProductRecord::operator=(const ProductRecord& other) {
  if (this == &other) return *this;
  // The copy is made under the other record's lock before this one's is taken, so the two locks
  // are never held at once.
  ProductRecordData copy = other.CopyData();
  std::lock_guard guard(m_lock);
  static_cast<ProductRecordData&>(*this) = std::move(copy);
  return *this;
}

int ProductRecord::CountFilesInState(std::int32_t first, std::int32_t last) const {
  std::lock_guard guard(m_lock);
  int count = 0;
  for (const PackageFile& file : m_listFile) {
    if (file.IsStateIn(first, last)) ++count;
  }
  return count;
}

bool ProductRecord::HasUsableDescription(QString* why) const {
  const auto refuse = [why](const QString& text) {
    if (why != nullptr) *why = text;
    return false;
  };
  if (m_bDescMissing != 0) return refuse(QStringLiteral("the product's description could not be read"));
  std::lock_guard guard(m_lock);
  // Both bounds are inclusive: -1 and 2^40 + 1 are refused, 0 and 2^40 accepted; the first bad
  // file names the message.
  const auto inRange = [](std::int64_t size) { return size >= 0 && size <= kMaxPackageFileSize; };
  for (const PackageFile& file : m_listFile) {
    if (!inRange(file.m_nFileSize) || !inRange(file.m_nZipSize)) {
      return refuse(QStringLiteral("the product's description gives an impossible size for ") + file.m_strFileName);
    }
  }
  return true;
}

namespace {
QByteArray SortKey(const ProductRecord& record) {
  // The prefix is the same for every record, so the order is that of the models' windows-949
  // bytes.
  return QByteArrayLiteral("[OV] ") + TextCodec::ToCp949(record.m_strModel);
}
}  // namespace

bool ProductRecordLess(const ProductRecord& a, const ProductRecord& b) {
  // QByteArray compares as unsigned bytes, the order of the stored texts.
  return SortKey(a) < SortKey(b);
}

void SortProductList(ProductList& list) {
  // std::list::sort is a stable merge sort and never moves the elements.
  list.sort(ProductRecordLess);
}
