#pragma once
// The storage text of a vehicle (ProductRecord::m_strMedium, the vehicle
// list's storage column) whose map goes to the unit's hard disk only.
// A constant; any thread.
#include <QString>

inline const QString kDvdStorage = QStringLiteral("DVD(하드디스크)");
