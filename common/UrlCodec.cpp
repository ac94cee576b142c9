/*
 * Percent-escapes bytes for URLs and form bodies, deciding for each byte through IsUrlSafeChar.
 */
#include "common/UrlCodec.h"

#include "platform/TextCodec.h"

BOOL IsUrlSafeChar(char c, int mode) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0x80) return FALSE;
  // Upper-case letters fold to lower case only to classify them; the original byte is kept in the
  // output.
  const char lower = (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : c;
  if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) return TRUE;
  switch (lower) {
    case '.':
    case '_':
      return TRUE;
    case '/':
    case '&':
    case '=':
    case '?':
    case ':':
      return mode == 0 ? TRUE : FALSE;
    case '-':
      return mode == 0 ? FALSE : TRUE;
    default:
      return FALSE;
  }
}

QString UrlEncode(const QByteArray& bytes, int mode) {
  static const char kDigits[] = "0123456789abcdef";
  QByteArray out;
  out.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    if (IsUrlSafeChar(c, mode)) {
      out.append(c);
    } else if (c == ' ') {
      out.append('+');
    } else {
      const auto b = static_cast<unsigned char>(c);
      out.append('%');
      out.append(kDigits[b >> 4]);
      out.append(kDigits[b & 0x0F]);
    }
  }
  return QString::fromLatin1(out);
}

QString UrlEncode(const QString& text, int mode) { return UrlEncode(TextCodec::ToCp949(text), mode); }

QString UrlEncode(const char* bytes, int mode) {
  // A null pointer encodes as an empty text.
  return UrlEncode(bytes ? QByteArray(bytes) : QByteArray(), mode);
}
