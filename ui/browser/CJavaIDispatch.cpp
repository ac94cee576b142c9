/*
 * Keeps window.external's functions as an ordered list of named handlers. Names map to 1-based ids
 * by a linear search, and a handler runs by its id. ScriptInt helps handlers read one argument by
 * its script position from the reversed dispatch order.
 */
#include "ui/browser/CJavaIDispatch.h"

#include <cmath>
#include <limits>

CJavaIDispatch::stIDispatchFunc::stIDispatchFunc(QString funcName, Handler funcHandler)
    : name(std::move(funcName)), handler(std::move(funcHandler)) {}

CJavaIDispatch::stIDispatchFunc::~stIDispatchFunc() = default;

CJavaIDispatch::CJavaIDispatch() = default;
CJavaIDispatch::~CJavaIDispatch() = default;

// Duplicates are not checked. A second entry with an existing name still gets the next id, but
// DispIdOf stops at the first match, so only an Invoke with the later id directly reaches it.
void CJavaIDispatch::AddFunction(const QString& name, Handler handler) {
  m_entries.push_back(std::make_unique<stIDispatchFunc>(name, std::move(handler)));
}

QStringList CJavaIDispatch::Names() const {
  QStringList names;
  for (const auto& entry : m_entries) names.append(entry->name);
  return names;
}

DISPID CJavaIDispatch::DispIdOf(const QString& name) const {
  for (size_t i = 0; i < m_entries.size(); ++i) {
    // Position i answers id i + 1, which leaves 0 and negative values to mean unknown. For
    // example, the third entry answers 3.
    if (m_entries[i]->name == name) return static_cast<DISPID>(i + 1);
  }
  return DISPID_UNKNOWN;
}

HRESULT CJavaIDispatch::GetIDsOfNames(const QStringList& names, QList<DISPID>* ids) const {
  HRESULT hr = S_OK;
  // The output holds one slot per name, unknown ones included, so ids line up with names by index.
  // A single unknown name makes the whole result DISP_E_UNKNOWNNAME.
  if (ids) ids->clear();
  for (const QString& name : names) {
    const DISPID id = DispIdOf(name);
    if (id == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    if (ids) ids->append(id);
  }
  return hr;
}

HRESULT CJavaIDispatch::Invoke(DISPID id, WORD flags, const QVariant* args, int count, QVariant* result) {
  // Negative ids are as unknown as 0 or ids past the end.
  if (id < 1 || id > Count()) return S_OK;
  // Property reads and method calls are independent bits, so flags with both set the result to
  // true and also run the handler.
  if ((flags & DISPATCH_PROPERTYGET) && result) *result = QVariant(true);
  if (flags & DISPATCH_METHOD) {
    const stIDispatchFunc& entry = *m_entries[static_cast<size_t>(id - 1)];
    // A negative count, or a positive count without an array, becomes an empty call, so the
    // handler is then given null and 0.
    if (count < 0 || (count > 0 && !args)) count = 0;
    if (entry.handler) entry.handler(count > 0 ? args : nullptr, count);
  }
  return S_OK;
}

bool CJavaIDispatch::ScriptInt(const QVariant* args, int count, int scriptIndex, int* value) {
  if (!args || scriptIndex < 0 || scriptIndex >= count) return false;
  // Dispatch order is reversed. With count 3, script index 0 reads args[2] and index 2 reads
  // args[0].
  const QVariant& arg = args[count - 1 - scriptIndex];
  double number = 0;
  switch (arg.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
      number = arg.toDouble();
      break;
    default:
      return false;
  }
  // Fractions fail the comparison with their truncated value, so 2.5 is refused and 2.0 gives 2.
  // The range check then keeps the cast defined, so 3e9 is refused.
  if (!std::isfinite(number) || number != std::trunc(number)) return false;
  if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) return false;
  if (value) *value = static_cast<int>(number);
  return true;
}
