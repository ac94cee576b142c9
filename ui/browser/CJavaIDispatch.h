#pragma once
// window.external of the hosted pages: functions of the application that page
// script calls by name. The application adds its entries once at start-up;
// an entry's DISPID is its 1-based position in the list, so the order of
// AddFunction fixes the ids. GUI thread only (the pages call on it).
//
// Arguments reach a handler in dispatch order: the LAST script argument
// comes first. window.external.__WindowSize(400, 300) gives the handler
// args[0] == 300, args[1] == 400 and count 2.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

#include "platform/WinTypes.h"

class CJavaIDispatch {
 public:
  using Handler = std::function<int(const QVariant* args, int count)>;

  // One window.external function: its name (exact, case-sensitive) and its
  // handler. The handler's result is never passed back to the script.
  struct stIDispatchFunc {
    stIDispatchFunc(QString funcName, Handler funcHandler);
    virtual ~stIDispatchFunc();
    QString name;
    Handler handler;
  };

  CJavaIDispatch();
  ~CJavaIDispatch();
  CJavaIDispatch(const CJavaIDispatch&) = delete;
  CJavaIDispatch& operator=(const CJavaIDispatch&) = delete;

  // Appends an entry; its DISPID is the new count. A name already present
  // keeps answering with its first entry.
  void AddFunction(const QString& name, Handler handler);
  int Count() const { return static_cast<int>(m_entries.size()); }
  QStringList Names() const;

  // The DISPID of name (first equal entry, 1-based), DISPID_UNKNOWN when none.
  DISPID DispIdOf(const QString& name) const;
  // One id per name (DISPID_UNKNOWN for unknown names); DISP_E_UNKNOWNNAME
  // when any name is unknown, else S_OK (also for no names).
  HRESULT GetIDsOfNames(const QStringList& names, QList<DISPID>* ids) const;

  // Calls entry id. args are in dispatch order (last script argument first).
  // An id outside 1..Count() calls nothing. With DISPATCH_PROPERTYGET and a
  // result, the result becomes the boolean true. Always S_OK: a handler's
  // failure is not reported to the script.
  HRESULT Invoke(DISPID id, WORD flags, const QVariant* args, int count, QVariant* result);

  // For handlers: script argument scriptIndex (0 = the first one the script
  // passed) of a call given in dispatch order, as a 32-bit integer. False
  // when there is no such argument or it is not a whole number in range
  // (strings, booleans, fractions and objects are refused).
  static bool ScriptInt(const QVariant* args, int count, int scriptIndex, int* value);

 private:
  std::vector<std::unique_ptr<stIDispatchFunc>> m_entries;
};
