#include "server/ServerText.h"

#include <limits>

#include "platform/TextCodec.h"

namespace ServerText {

std::int64_t LeadingInt64(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && (text.at(i) == u' ' || text.at(i) == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+')) {
    negative = text.at(i) == u'-';
    ++i;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
    const int digit = text.at(i).unicode() - u'0';
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return negative ? -value : value;
}

QStringList Lines(const QByteArray& body) {
  QByteArray bytes = body;
  const qsizetype zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  QStringList lines = TextCodec::FromCp949(bytes).split(u'\n');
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
  out.tls = sep > 0 && address.left(sep).compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
  const QString rest = sep >= 0 ? address.mid(sep + 3) : address;
  const qsizetype slash = rest.indexOf(u'/');
  out.host = slash < 0 ? rest : rest.left(slash);
  out.path = slash < 0 ? QStringLiteral("/") : rest.mid(slash);
  return out;
}

}  // namespace ServerText
