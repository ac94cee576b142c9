#pragma once
// A product description as the server sends it: CP949 lines, each ended by
// eol. Test thread.
#include <QByteArray>
#include <QLatin1String>
#include <QStringList>

#include "platform/TextCodec.h"

namespace inftest {
inline QByteArray Inf(const QStringList& lines, const char* eol = "\r\n") {
  return TextCodec::ToCp949(lines.join(QLatin1String(eol)) + QLatin1String(eol));
}
}  // namespace inftest
