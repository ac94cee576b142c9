/*
 * Checks each window.external call from a page against the limits declared in the header. An
 * accepted call goes to the site's queue; a refused call logs one warning and goes no further.
 */
#include "ui/browser/CJavaExternal.h"

#include <QDebug>

#include <cmath>

#include "ui/browser/CJavaControlSite.h"

CJavaExternal::CJavaExternal(CJavaControlSite* site) : QObject(site), m_site(site) {}

// Returns false at the first argument that fails, and an empty list passes. UnknownType (an
// invalid QVariant) is let through with the null, boolean and integer kinds.
bool CJavaExternal::ArgumentsAcceptable(const QVariantList& args) {
  if (args.size() > kMaxArgs) return false;
  for (const QVariant& arg : args) {
    switch (arg.typeId()) {
      case QMetaType::UnknownType:
      case QMetaType::Nullptr:
      case QMetaType::Bool:
      case QMetaType::Int:
      case QMetaType::UInt:
      case QMetaType::LongLong:
      case QMetaType::ULongLong:
        break;
      case QMetaType::Double:
      case QMetaType::Float:
        // NaN or an infinity in any argument refuses the whole call.
        if (!std::isfinite(arg.toDouble())) return false;
        break;
      case QMetaType::QString:
        if (arg.toString().size() > kMaxTextLength) return false;
        break;
      default:
        // Objects, arrays and anything else a raw channel message can carry.
        return false;
    }
  }
  return true;
}

// The name is checked before the arguments, so a call that fails on both logs only the name
// warning.
void CJavaExternal::call(const QString& name, const QVariantList& args) {
  if (name.isEmpty() || name.size() > kMaxNameLength) {
    qWarning("window.external: call with a bad name refused");
    return;
  }
  if (!ArgumentsAcceptable(args)) {
    qWarning() << "window.external:" << name << "refused: unacceptable arguments";
    return;
  }
  m_site->QueueExternalCall(name, args);
}
