#pragma once
// What the guest start page lists of the product list, without widgets: the
// model groups, the vehicle rows of a group and the search by the unit's
// software version. Any thread (pure functions over the values given).
//
// Fields read: m_strModel (the detailed model, whose group the model-group
// table gives), m_strCarCode (the three-character list-order code),
// m_strCarName (the vehicle's name), m_strUnitCode (the "|"-separated
// software codes of the unit) and m_nPairKind (2: the second package of a
// two-package unit, never listed on its own).
#include <QString>
#include <QStringList>

#include "model/ProductRecord.h"

// Sorts ascending in place by the rows' windows-949 bytes (as strcmp would);
// equal rows keep their order.
void SortStringList(QStringList& rows);

// The model group of a product; for brand "CV" (any case) a group holding
// "_" shows only its part after the first "_".
QString GuestModelGroup(const ProductRecord& product, const QString& company);

// The model list's rows: each product's group once (compared exactly before
// the "CV" cut), sorted, then cut for brand "CV".
QStringList GuestModelGroups(const ProductList& products, const QString& company);

// The vehicle list's rows for a group (compared without regard to case):
// list-order code + name sorted, then every "*" removed and the code's three
// characters dropped. Second packages are left out. With found given, only
// vehicles whose name (any case) is the name of a product in found.
QStringList GuestVehicleRows(const ProductList& products, const QString& group, const QString& company,
                             const ProductList* found = nullptr);

// The outcome of a software-version search.
struct SoftwareVersionHits {
  QStringList models;    // groups of the matching products, each once
  QStringList vehicles;  // names (without "*") of the matching products
  ProductList found;     // copies of the matching products, second packages left out
};

// Finds the products one of whose software codes ("SOP_CP" read as "SOP")
// begins with text (upper-cased). While nothing is found and the text has
// two or more characters, the last character is dropped and the search runs
// again. Answers the number of vehicle rows.
int SearchBySoftwareVersion(const ProductList& products, const QString& text, const QString& company,
                            SoftwareVersionHits& hits);
