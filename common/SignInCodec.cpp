/*
 * Turns sign-in text into XOR-masked upper-case hex and back, passing the bytes through a
 * caller-owned CodecBuffer. Encoding fills the buffer with text XOR key, then renders it as hex.
 * Decoding fills the buffer from hex, then XORs it with the same key, which undoes the mask
 * because the key repeats from byte zero both ways. At each byte step an empty key is replaced by
 * DefaultSignInKey in windows-949 form.
 */
#include "common/SignInCodec.h"

#include <algorithm>

#include "platform/Profile.h"
#include "platform/TextCodec.h"

namespace {

// Bytes the buffer really holds (a hand-filled buffer may claim more).
qsizetype HeldBytes(const CodecBuffer& buffer) {
  // A length of -1 from FreeCodecBuffer, or any other non-positive length, counts as zero bytes; a
  // length larger than the array is clamped to the array size.
  return buffer.length <= 0 ? 0 : std::min(buffer.length, buffer.bytes.size());
}

const char kBuiltInKey[] = "Wind Copper Marigold";

QByteArray KeyBytes(QByteArrayView key) {
  if (!key.isEmpty()) return key.toByteArray();
  return TextCodec::ToCp949(DefaultSignInKey());
}

}  // namespace

QString DefaultSignInKey() {
  QString key = qEnvironmentVariable("KV_SIGNIN_KEY");
  if (key.isEmpty()) key = CProfile().GetString(QStringLiteral("Settings"), QStringLiteral("SignInKey"));
  return key.isEmpty() ? QString::fromLatin1(kBuiltInKey) : key;
}

QString EncodeSignInText(CodecBuffer& buffer, const QString& text, const QString& key) {
  XorWithKeyToBuffer(buffer, TextCodec::ToCp949(text), TextCodec::ToCp949(key));
  return QString::fromLatin1(BytesToHexText(buffer));
}

QString DecodeSignInText(CodecBuffer& buffer, const QString& encoded, const QString& key) {
  HexTextToBytes(buffer, TextCodec::ToCp949(encoded));
  return TextCodec::FromCp949(XorBufferWithKey(buffer, TextCodec::ToCp949(key)));
}

void FreeCodecBuffer(CodecBuffer& buffer) {
  buffer.bytes = QByteArray();
  buffer.length = -1;
}

void XorWithKeyToBuffer(CodecBuffer& buffer, QByteArrayView text, QByteArrayView key) {
  const QByteArray k = KeyBytes(key);
  buffer.bytes = QByteArray(text.size(), '\0');
  for (qsizetype i = 0; i < text.size(); ++i) {
    buffer.bytes[i] = static_cast<char>(text[i] ^ k[i % k.size()]);
  }
  buffer.length = text.size();
}

QByteArray BytesToHexText(const CodecBuffer& buffer) {
  static const char kDigits[] = "0123456789ABCDEF";
  QByteArray out;
  const qsizetype n = HeldBytes(buffer);
  out.reserve(n * 2);
  for (qsizetype i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(buffer.bytes[i]);
    out.append(kDigits[b >> 4]);
    out.append(kDigits[b & 0x0F]);
  }
  return out;
}

void HexTextToBytes(CodecBuffer& buffer, QByteArrayView hex) {
  const auto nibble = [](char c) {
    const int code = static_cast<unsigned char>(c);
    // Only "0"-"9" and "A"-"F" map to their own values: "A7" gives 10 * 16 + 7 = 167, which is
    // 0xA7.
    return code >= 'A' ? code - 55 : code - 48;
  };
  // An odd trailing character is dropped by the integer division.
  const qsizetype n = hex.size() / 2;
  buffer.bytes = QByteArray(n, '\0');
  for (qsizetype i = 0; i < n; ++i) {
    const int value = nibble(hex[2 * i]) * 16 + nibble(hex[2 * i + 1]);
    buffer.bytes[i] = static_cast<char>(static_cast<unsigned char>(value & 0xFF));
  }
  buffer.length = n;
}

QByteArray XorBufferWithKey(const CodecBuffer& buffer, QByteArrayView key) {
  QByteArray out;
  const qsizetype n = HeldBytes(buffer);
  // Returns before the key is looked up, so an empty buffer costs no environment or profile read.
  if (n == 0) return out;
  const QByteArray k = KeyBytes(key);
  out.resize(n);
  for (qsizetype i = 0; i < n; ++i) {
    out[i] = static_cast<char>(buffer.bytes[i] ^ k[i % k.size()]);
  }
  return out;
}
