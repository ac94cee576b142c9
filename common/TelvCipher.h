#pragma once
// The field cipher of the vehicle-log service: AES-256-CBC with PKCS#7
// padding under a key and IV agreed with the service, then Base64. The key
// is a setting and never part of the program; nothing here writes it to a
// trace.
// Any thread: the key set for the process is kept under a lock, and the
// rest keeps nothing between calls. The copy manager's preparation thread
// encrypts the vehicle-log request's fields with it (common/WebPost.h).
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <optional>

struct TelvCipherKey {
  QByteArray key;  // 32 bytes
  QByteArray iv;   // 16 bytes
  bool IsValid() const { return key.size() == 32 && iv.size() == 16; }
};

// The configured key: the one given to SetTelvCipherKey, else the file named
// by the environment variable KV_TELV_KEY_FILE or by the profile value
// "Settings" / "TelvKeyFile": the 32-character key on its first line, the
// 16-character IV on its second, readable by its owner only. Nothing when no
// usable key is set.
std::optional<TelvCipherKey> ConfiguredTelvCipherKey();
// Sets (or, with nothing, clears) the key for this process.
void SetTelvCipherKey(std::optional<TelvCipherKey> key);

// Base64 of the AES-256-CBC encryption of plain. Nothing when the key is
// not valid or the cipher fails.
std::optional<QByteArray> EncryptField(const QByteArray& plain, const TelvCipherKey& key);
// The text's windows-949 bytes under the configured key.
std::optional<QByteArray> EncryptField(const QString& text);

// Base64 of RFC 4648: standard alphabet, "=" padding, no line breaks;
// 4 * ceil(length / 3) characters.
QByteArray Base64Encode(const void* data, std::size_t length);
QByteArray Base64Encode(const QByteArray& bytes);
