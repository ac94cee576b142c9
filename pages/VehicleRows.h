#pragma once
// What the vehicle page shows of the member's products, without widgets:
// the rows of its vehicle list and the picture files it may load.
// Any thread (pure functions over the values given).
#include <QString>
#include <QStringList>

#include "model/ProductRecord.h"

// The list rows for the products, in list order: each product except the
// second package of a two-package unit (pair kind 2) gives the key model +
// vehicle code + "*" + caption; the keys are sorted by their windows-949
// bytes (equal keys keep their order) and each row shows the key's text
// after its first "*", with any further "*" taken out.
QStringList VehicleRows(const ProductList& products);

// A picture path as the page loads it: "\" and "/" both separate folders,
// doubled separators and "." parts are folded ("/a//b/./c.jpg" ->
// "/a/b/c.jpg"). Anything that is not a local file path (an address with a
// scheme such as "http:" or "file:") gives an empty text: the page never
// loads a picture from elsewhere.
QString LocalPicturePath(const QString& path);
