/*
 * Builds the guest start page's lists from the product list. Model groups are gathered raw,
 * deduplicated and sorted before the "CV" cut, so their order follows the full group names.
 * Vehicle rows are sorted by code plus name and then lose the code. The version search fills a
 * SoftwareVersionHits whose found list can be passed back to GuestVehicleRows as its filter. No
 * state is kept between calls.
 */
#include "wizard/GuestSearch.h"

#include <algorithm>
#include <vector>

#include "engine/UtilManager.h"
#include "platform/TextCodec.h"

void SortStringList(QStringList& rows) {
  if (rows.size() < 2) return;
  std::vector<std::pair<QByteArray, QString>> keyed;
  // Each row's byte key is built once here instead of inside the comparator, so the conversion
  // runs once per row rather than once per comparison.
  keyed.reserve(static_cast<std::size_t>(rows.size()));
  for (const QString& row : rows) keyed.emplace_back(TextCodec::ToCp949(row), row);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  rows.clear();
  // The rows are moved back out of the pairs in sorted order, replacing the originals.
  for (auto& [bytes, row] : keyed) rows.append(std::move(row));
}

namespace {

bool IsCv(const QString& company) { return company.compare(QStringLiteral("CV"), Qt::CaseInsensitive) == 0; }

QString CutForCv(const QString& group, const QString& company) {
  if (!IsCv(company)) return group;
  // With a "CV" brand, "AB_AVN_2" becomes "AVN_2"; a group without "_" stays whole.
  const qsizetype at = group.indexOf(QLatin1Char('_'));
  return at < 0 ? group : group.mid(at + 1);
}

QString RawGroup(const ProductRecord& product) { return CUtilManager::GetModelGroupName(product.m_strModel); }

}  // namespace

QString GuestModelGroup(const ProductRecord& product, const QString& company) {
  return CutForCv(RawGroup(product), company);
}

QStringList GuestModelGroups(const ProductList& products, const QString& company) {
  QStringList groups;
  for (const ProductRecord& product : products) {
    const QString group = RawGroup(product);
    // Groups are compared before the cut, so for "CV" two groups such as "X_AVN" and "Y_AVN" both
    // stay and both show as "AVN".
    if (!groups.contains(group)) groups.append(group);
  }
  SortStringList(groups);
  for (QString& group : groups) group = CutForCv(group, company);
  return groups;
}

QStringList GuestVehicleRows(const ProductList& products, const QString& group, const QString& company,
                             const ProductList* found) {
  QStringList keys;
  for (const ProductRecord& product : products) {
    if (product.m_nPairKind == 2) continue;
    if (GuestModelGroup(product, company).compare(group, Qt::CaseInsensitive) != 0) continue;
    if (found != nullptr) {
      // A product passes when any found product has its name, whatever that found product's group.
      const bool listed = std::any_of(found->begin(), found->end(), [&](const ProductRecord& hit) {
        return hit.m_strCarName.compare(product.m_strCarName, Qt::CaseInsensitive) == 0;
      });
      if (!listed) continue;
    }
    // The key begins with the three-character list-order code, so the sort follows that code
    // first. Example: code "012", name "Car*" gives "012Car*", then "012Car" and finally the row
    // "Car".
    keys.append(product.m_strCarCode + product.m_strCarName);
  }
  SortStringList(keys);
  QStringList rows;
  rows.reserve(keys.size());
  for (QString key : keys) {
    key.remove(QLatin1Char('*'));
    rows.append(key.mid(3));
  }
  return rows;
}

namespace {

bool MatchesVersion(const ProductRecord& product, const QString& text) {
  const QStringList codes = product.m_strUnitCode.split(QLatin1Char('|'));
  // The lambda takes each code by value, so the "SOP_CP" replacement never touches the product.
  // Example: "ABC_SOP_CP1|XYZ" with text "ABC_SOP1" matches through its first code. The prefix
  // test is case-sensitive; only the text is upper-cased.
  return std::any_of(codes.begin(), codes.end(), [&](QString code) {
    code.replace(QStringLiteral("SOP_CP"), QStringLiteral("SOP"));
    return code.startsWith(text);
  });
}

}  // namespace

int SearchBySoftwareVersion(const ProductList& products, const QString& text, const QString& company,
                            SoftwareVersionHits& hits) {
  // Resetting the hits keeps results of an earlier call out of this one.
  hits = SoftwareVersionHits{};
  QString wanted = text.toUpper();
  // An empty text would match every product.
  while (!wanted.isEmpty()) {
    for (const ProductRecord& product : products) {
      if (!MatchesVersion(product, wanted)) continue;
      QString name = product.m_strCarName;
      hits.vehicles.append(name.remove(QLatin1Char('*')));
      QString group = GuestModelGroup(product, company);
      group.remove(QLatin1Char('*'));
      if (!hits.models.contains(group)) hits.models.append(group);
      if (product.m_nPairKind != 2) hits.found.push_back(product);
    }
    // Example: "AB" finds nothing, so "A" is tried; if "A" also finds nothing, a length under two
    // ends the loop. A single character is therefore the last text searched.
    if (!hits.found.empty() || wanted.size() < 2) break;
    wanted.chop(1);
  }
  // Every match appends a name, including second packages and repeated names, so the count can
  // exceed the rows listed.
  return static_cast<int>(hits.vehicles.size());
}
