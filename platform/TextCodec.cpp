#include "TextCodec.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {
// Qt's "CP949" name maps to IBM's table in Qt 6.4; "windows-949" is the
// Unified Hangul Code table that Korean Windows uses.
constexpr const char* kCodecName = "windows-949";
}  // namespace

namespace TextCodec {

QByteArray ToCp949(const QString& text) {
  QStringEncoder enc(kCodecName);
  if (!enc.isValid()) return text.toLatin1();
  QByteArray out = enc.encode(text);
  return out;
}

QString FromCp949(const QByteArray& bytes) { return FromCp949(bytes.constData(), bytes.size()); }

QString FromCp949(const char* data, qsizetype size) {
  QStringDecoder dec(kCodecName);
  if (!dec.isValid()) return QString::fromLatin1(data, size);
  return dec.decode(QByteArrayView(data, size));
}

}  // namespace TextCodec
