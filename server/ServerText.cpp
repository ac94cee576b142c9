/*
 * Text helpers for server replies. Lines turns a body into decoded lines, WithoutLineBreaks strips
 * breaks, and SplitAddress cuts an address into host, path and a TLS flag.
 */
#include "server/ServerText.h"

#include "platform/TextCodec.h"

namespace ServerText {

QStringList Lines(const QByteArray& body) {
  QByteArray bytes = body;
  const qsizetype zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  QStringList lines = TextCodec::FromCp949(bytes).split(u'\n');
  // Splitting at "\n" leaves an empty piece after a final break, so "a\nb\n" gives ["a","b"], not
  // ["a","b",""].
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  for (QString& line : lines) {
    if (line.endsWith(u'\r')) line.chop(1);
  }
  return lines;
}

QString WithoutLineBreaks(QString text) {
  text.remove(QStringLiteral("\r\n"));
  text.remove(u'\n');
  return text;
}

Address SplitAddress(const QString& address) {
  Address out;
  const qsizetype sep = address.indexOf(QLatin1String("://"));
  // sep > 0 skips an address starting with "://". Only an "https" scheme, in any case, sets tls.
  out.tls = sep > 0 && address.left(sep).compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
  const QString rest = sep >= 0 ? address.mid(sep + 3) : address;
  const qsizetype slash = rest.indexOf(u'/');
  out.host = slash < 0 ? rest : rest.left(slash);
  out.path = slash < 0 ? QStringLiteral("/") : rest.mid(slash);
  return out;
}

}  // namespace ServerText
