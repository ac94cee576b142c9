/*
 * Turns file-name bytes into a QString and back without losing any: Decode copies each valid UTF-8
 * sequence found by Sequence as UTF-16 and keeps every other byte as the code unit kEscape + byte.
 * Encode writes those escape units back as their bytes and the rest as UTF-8. Display shows
 * escapes and control characters as \xHH text.
 */
#include "platform/NativeName.h"

namespace NativeName {

namespace {

constexpr char16_t kEscape = 0xDC00;

// Length of the valid UTF-8 sequence at data[i] and its code point; 0 when
// the bytes there are no valid sequence (overlong forms and surrogates
// included).
int Sequence(const unsigned char* data, qsizetype size, qsizetype i, char32_t* cp) {
  const unsigned char b = data[i];
  int n = 0;
  char32_t v = 0;
  char32_t min = 0;
  if (b < 0x80) {
    *cp = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    // Two-byte lead: five payload bits. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, while
    // min 0x80 rejects the overlong C0 80.
    n = 2, v = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, v = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, v = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > size) return 0;
  for (int k = 1; k < n; ++k) {
    const unsigned char c = data[i + k];
    if ((c & 0xC0) != 0x80) return 0;
    v = (v << 6) | (c & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

QString Hex(unsigned byte) {
  return QStringLiteral("\\x") + QString::number(byte, 16).toUpper().rightJustified(2, u'0');
}

bool IsEscape(char16_t c) { return c >= kEscape + 0x80 && c <= kEscape + 0xFF; }

}  // namespace

QString Decode(const QByteArray& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype size = bytes.size();
  QString out;
  out.reserve(size);
  for (qsizetype i = 0; i < size;) {
    char32_t cp = 0;
    const int n = Sequence(data, size, i, &cp);
    if (n == 0) {
      // Only a byte of 0x80 or more gets here, since Sequence accepts every byte below 0x80, so
      // the unit lands in U+DC80..U+DCFF, the range IsEscape checks. For example, C3 28 gives
      // U+DCC3 and then '('.
      out.append(QChar(char16_t(kEscape + data[i])));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // A supplementary code point becomes a surrogate pair: U+1F600 gives 0xF600, so D800 + 0x3D
      // = D83D and DC00 + 0x200 = DE00.
      out.append(QChar(char16_t(0xD800 + ((cp - 0x10000) >> 10))));
      out.append(QChar(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF))));
    } else {
      out.append(QChar(char16_t(cp)));
    }
    i += n;
  }
  return out;
}

QByteArray Encode(const QString& name) {
  QByteArray out;
  out.reserve(name.size());
  const qsizetype size = name.size();
  for (qsizetype i = 0; i < size; ++i) {
    const char16_t c = name[i].unicode();
    char32_t cp = c;
    // The pair test comes first so that a pair's low half that falls in the escape range is read
    // as part of its character, not as a raw byte.
    if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(name[i + 1].unicode())) {
      cp = QChar::surrogateToUcs4(c, name[i + 1].unicode());
      ++i;
    } else if (IsEscape(c)) {
      out.append(char(c - kEscape));
      continue;
    } else if (QChar::isSurrogate(c)) {
      cp = 0xFFFD;  // a lone surrogate that no decoded name holds
    }
    if (cp < 0x80) {
      out.append(char(cp));
    } else if (cp < 0x800) {
      out.append(char(0xC0 | (cp >> 6)));
      out.append(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.append(char(0xE0 | (cp >> 12)));
      out.append(char(0x80 | ((cp >> 6) & 0x3F)));
      out.append(char(0x80 | (cp & 0x3F)));
    } else {
      out.append(char(0xF0 | (cp >> 18)));
      out.append(char(0x80 | ((cp >> 12) & 0x3F)));
      out.append(char(0x80 | ((cp >> 6) & 0x3F)));
      out.append(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

QString Display(const QString& name) {
  QString out;
  out.reserve(name.size());
  for (const QChar ch : name) {
    const char16_t c = ch.unicode();
    if (IsEscape(c)) {
      // Hex pads to two upper-case digits: an escape for byte 0xFF shows as \xFF, and U+0001 shows
      // as \x01.
      out += Hex(unsigned(c - kEscape));
    } else if (c < 0x20 || c == 0x7F) {
      out += Hex(unsigned(c));
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace NativeName
