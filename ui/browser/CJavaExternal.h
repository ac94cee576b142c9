#pragma once
// The object behind a hosted page's window.external, published over the
// page's QWebChannel in the application's own script world (see
// CJavaControlSite): window.external.name(a, b) becomes call("name", [a, b]).
//
// Calls arrive on the GUI thread from inside the channel; the checked call
// is handed on to the site as a queued call, so a handler may close the
// window (and delete this object) safely.
#include <QObject>
#include <QString>
#include <QVariantList>

class CJavaControlSite;

class CJavaExternal : public QObject {
  Q_OBJECT
 public:
  // Limits on what a page may pass: at most kMaxArgs arguments, each null,
  // a boolean, a finite number or a text of at most kMaxTextLength
  // characters; names of at most kMaxNameLength characters.
  static constexpr int kMaxArgs = 16;
  static constexpr int kMaxTextLength = 1023;
  static constexpr int kMaxNameLength = 256;

  explicit CJavaExternal(CJavaControlSite* site);

  // True when every argument is of a kind a page may pass (see above).
  static bool ArgumentsAcceptable(const QVariantList& args);

  // The page's call, arguments in script order. Refused calls are dropped.
  Q_INVOKABLE void call(const QString& name, const QVariantList& args);

 private:
  CJavaControlSite* m_site;
};
