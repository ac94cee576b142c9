/*
 * Builds the vehicle list's rows from products and accepts only local picture paths.
 */
#include "pages/VehicleRows.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

#include "platform/TextCodec.h"

QStringList VehicleRows(const ProductList& products) {
  struct Key {
    QByteArray bytes;  // how the keys are ordered
    QString text;
  };
  std::vector<Key> keys;
  for (const ProductRecord& product : products) {
    if (product.m_nPairKind == 2) continue;
    QString key = product.m_strModel + product.m_strCarCode + QLatin1Char('*') + product.m_strCarName;
    QByteArray bytes = TextCodec::ToCp949(key);
    keys.push_back({std::move(bytes), std::move(key)});
  }
  // The comparison is over the encoded bytes, not the UTF-16 text. Stable sorting keeps equal keys
  // in the order the products came.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.bytes < b.bytes; });
  QStringList rows;
  rows.reserve(static_cast<qsizetype>(keys.size()));
  for (const Key& key : keys) {
    // The first "*" is taken, so a "*" inside the model or the code moves the cut. For example,
    // model "A*", code "1", name "X" gives key "A*1*X", which shows "1*X" and then "1X".
    QString shown = key.text.mid(key.text.indexOf(QLatin1Char('*')) + 1);
    shown.remove(QLatin1Char('*'));
    rows.append(shown);
  }
  return rows;
}

QString LocalPicturePath(const QString& path) {
  QString text = path.trimmed();
  if (text.isEmpty()) return {};
  // "C:\..." keeps its drive letter; "scheme:" with two or more letters is an address.
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
  if (scheme.match(text).hasMatch()) return {};
  // Backslashes are turned into slashes by hand, because on Unix fromNativeSeparators leaves "\"
  // unchanged.
  text.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return QDir::cleanPath(QDir::fromNativeSeparators(text));
}
