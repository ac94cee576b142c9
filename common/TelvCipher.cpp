/*
 * Supplies the process-wide key for the vehicle-log field cipher and encrypts fields with it. A
 * key set by SetTelvCipherKey is held in g_key under g_keyMutex and is returned first. Otherwise
 * ConfiguredTelvCipherKey reads a key file named by the environment or the profile on every call,
 * without storing the result. EncryptField runs AES-256-CBC through OpenSSL's EVP interface and
 * hands the ciphertext to the local Base64Encode.
 */
#include "common/TelvCipher.h"

#include <openssl/evp.h>

#include <QFile>
#include <QLoggingCategory>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Profile.h"
#include "platform/RawFile.h"
#include "platform/TextCodec.h"

Q_LOGGING_CATEGORY(lcTelvCipher, "kv.telv", QtWarningMsg)

namespace {
std::mutex g_keyMutex;
std::optional<TelvCipherKey> g_key;

std::optional<TelvCipherKey> KeyFromFile(const QByteArray& path) {
  const QString name = QString::fromLocal8Bit(path);
  // The file is opened only when AccessOf reports it owner-only; a missing or shared file gives
  // nothing and logs a warning.
  switch (AccessOf(name)) {
    case FileAccess::kMissing:
      qCWarning(lcTelvCipher) << "vehicle-log key file not found";
      return std::nullopt;
    case FileAccess::kShared:
      qCWarning(lcTelvCipher) << "vehicle-log key file is open to other users; not used";
      return std::nullopt;
    case FileAccess::kOwnerOnly:
      break;
  }
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // At most 4096 bytes are read; only the first two lines count, and any further lines are
  // ignored.
  const QByteArray text = file.read(4096);
  const QList<QByteArray> lines = text.split('\n');
  if (lines.size() < 2) return std::nullopt;
  // Only the line ending goes: blanks at either end belong to the key or IV.
  const auto withoutLineEnd = [](QByteArray line) {
    if (line.endsWith('\r')) line.chop(1);
    return line;
  };
  TelvCipherKey key{withoutLineEnd(lines[0]), withoutLineEnd(lines[1])};
  if (!key.IsValid()) {
    qCWarning(lcTelvCipher) << "vehicle-log key file does not hold a 32-byte key and a 16-byte IV";
    return std::nullopt;
  }
  return key;
}
}  // namespace

std::optional<TelvCipherKey> ConfiguredTelvCipherKey() {
  {
    std::lock_guard<std::mutex> lock(g_keyMutex);
    // The lock covers only the check of g_key, so the file lookup below runs without holding it.
    if (g_key) return g_key;
  }
  QByteArray path = qgetenv("KV_TELV_KEY_FILE");
  if (path.isEmpty()) {
    path = QFile::encodeName(
        CProfile().GetString(QStringLiteral("Settings"), QStringLiteral("TelvKeyFile")));
  }
  if (path.isEmpty()) return std::nullopt;
  return KeyFromFile(path);
}

void SetTelvCipherKey(std::optional<TelvCipherKey> key) {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  g_key = std::move(key);
}

std::optional<QByteArray> EncryptField(const QByteArray& plain, const TelvCipherKey& key) {
  if (!key.IsValid()) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  const auto* k = reinterpret_cast<const unsigned char*>(key.key.constData());
  const auto* iv = reinterpret_cast<const unsigned char*>(key.iv.constData());
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, iv) != 1) return std::nullopt;
  // PKCS#7 padding adds 1 to 16 bytes, so 32 spare bytes are enough; a 5-byte field becomes 16
  // cipher bytes and then 24 Base64 characters.
  QByteArray out(plain.size() + 32, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int n1 = 0;
  if (EVP_EncryptUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(plain.constData()),
                        static_cast<int>(plain.size())) != 1) {
    return std::nullopt;
  }
  int n2 = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), o + n1, &n2) != 1) return std::nullopt;
  // Cuts the buffer down to the bytes that EncryptUpdate and EncryptFinal actually wrote.
  out.truncate(n1 + n2);
  return Base64Encode(out);
}

std::optional<QByteArray> EncryptField(const QString& text) {
  const std::optional<TelvCipherKey> key = ConfiguredTelvCipherKey();
  if (!key) return std::nullopt;
  return EncryptField(TextCodec::ToCp949(text), *key);
}

QByteArray Base64Encode(const void* data, std::size_t length) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* in = static_cast<const unsigned char*>(data);
  QByteArray out;
  out.reserve(static_cast<qsizetype>((length + 2) / 3 * 4));
  std::size_t i = 0;
  // Each full 3-byte group packs into 24 bits and yields four 6-bit alphabet indexes.
  for (; i + 3 <= length; i += 3) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out.append(kAlphabet[(v >> 18) & 63]);
    out.append(kAlphabet[(v >> 12) & 63]);
    out.append(kAlphabet[(v >> 6) & 63]);
    out.append(kAlphabet[v & 63]);
  }
  const std::size_t rest = length - i;
  // One leftover byte gives two characters and "=="; two leftover bytes give three characters and
  // "=". For 5 bytes that is 4 + 4 = 8 characters.
  if (rest > 0) {
    const std::uint32_t v = (in[i] << 16) | (rest == 2 ? in[i + 1] << 8 : 0);
    out.append(kAlphabet[(v >> 18) & 63]);
    out.append(kAlphabet[(v >> 12) & 63]);
    out.append(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.append('=');
  }
  return out;
}

QByteArray Base64Encode(const QByteArray& bytes) {
  return Base64Encode(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
