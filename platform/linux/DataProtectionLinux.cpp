/*
 * Encrypts and decrypts data with AES-256-GCM under a per-user 32-byte key kept in a file in the
 * config folder. UserKey reads that key, and creates it once through a no-replace atomic write
 * only when protecting and the file does not exist. Unprotecting never creates a key. A protected
 * blob is one version byte, a 12-byte random IV, ciphertext as long as the input, and a 16-byte
 * tag. The version byte is authenticated as additional data, so changing it makes decryption fail.
 */
#include "platform/DataProtection.h"

#include "platform/AtomicFile.h"
#include "platform/Profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The AES-256 key length; ReadKey refuses a key file of any other size.
constexpr int kKeySize = 32;
// The GCM IV length, set explicitly on the context before the key and IV are given.
constexpr int kIvSize = 12;
constexpr int kTagSize = 16;
// The first byte of every protected blob; it is fed to GCM as authenticated data, so it cannot be
// altered undetected.
constexpr char kVersion = 1;

// Deleter for the unique_ptr, so every early return frees the cipher context.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Owns a descriptor and closes it on every return path of ReadKey.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads the key from an existing file; never follows a link, and narrows
// the file's permissions to the owner when they are wider.
std::optional<QByteArray> ReadKey(const QByteArray& path, bool* missing) {
  Fd f;
  f.fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // missing is true only when the file does not exist; any other open error, including a link
  // refused by O_NOFOLLOW, reports an unusable key instead.
  if (f.fd < 0) {
    *missing = errno == ENOENT;
    return std::nullopt;
  }
  struct stat st {};
  // The file must be a regular file owned by the effective user and exactly 32 bytes long;
  // otherwise missing stays false, so UserKey will not overwrite it.
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size != kKeySize)
    return std::nullopt;
  // Any group or other bit, for example mode 0644, narrows the file to 0600.
  if ((st.st_mode & 077) != 0) ::fchmod(f.fd, 0600);
  QByteArray key(kKeySize, '\0');
  qsizetype got = 0;
  // Loops over short reads and retries on EINTR; end of file before 32 bytes (n == 0) or a read
  // error fails the whole read.
  while (got < kKeySize) {
    const ssize_t n = ::read(f.fd, key.data() + got, static_cast<size_t>(kKeySize - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += n;
  }
  return key;
}

// A new key appears whole or not at all: written to a private temporary
// file, then linked to its name, which fails if another process was first
// (its key is then used).
std::optional<QByteArray> CreateKey(const QString& path) {
  // Owner-only permissions are set only on a folder created here; an existing folder keeps its
  // mode.
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir(folder).exists()) {
    if (!QDir().mkpath(folder)) return std::nullopt;
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QByteArray key(kKeySize, '\0');
  // A fresh key from OpenSSL's random generator; if the generator fails, no file is written.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeySize) != 1) return std::nullopt;

  AtomicFile::Options once;
  once.mode = 0600;
  // The write must not replace an existing file, which makes creation first-writer-wins between
  // processes.
  once.replace = false;
  const AtomicFile::Result written = AtomicFile::Write(path, key, once);
  if (written == AtomicFile::Result::kWritten) return key;
  // Another process created the key first, so that key is read back and used.
  if (written == AtomicFile::Result::kExists) {
    bool missing = false;
    return ReadKey(QFile::encodeName(path), &missing);
  }
  return std::nullopt;
}

// create is true from ProtectData and false from UnprotectData, so decryption can never mint a new
// key.
std::optional<QByteArray> UserKey(bool create) {
  const QString path = UserKeyFilePath();
  bool missing = false;
  if (auto key = ReadKey(QFile::encodeName(path), &missing)) return key;
  // A key file that exists but cannot be used is left alone: replacing it
  // would make everything protected under it unreadable for good.
  if (!missing || !create) return std::nullopt;
  return CreateKey(path);
}

}  // namespace

// The key file path is ConfigFolder() followed by "/user.key".
QString UserKeyFilePath() { return ConfigFolder() + QStringLiteral("/user.key"); }

QByteArray ProtectData(const QByteArray& data) {
  const auto key = UserKey(true);
  if (!key) return {};
  // The output size for a 5-byte input is 1 + 12 + 5 + 16 = 34 bytes.
  QByteArray out(1 + kIvSize + data.size() + kTagSize, '\0');
  out[0] = kVersion;
  auto* iv = reinterpret_cast<unsigned char*>(out.data() + 1);
  auto* cipherText = iv + kIvSize;
  // Each call draws a new random IV; GCM must never reuse an IV under the same key.
  if (RAND_bytes(iv, kIvSize) != 1) return {};

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // Initialization happens in steps: first the cipher, then the IV length, then the key and IV.
  // The update with a null output feeds the version byte as additional authenticated data.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kIvSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key->constData()), iv) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(out.constData()), 1) != 1)
    return {};
  // Skipped for empty data, so an empty input yields a 29-byte blob of version, IV and tag only.
  if (!data.isEmpty() && EVP_EncryptUpdate(ctx.get(), cipherText, &len,
                                           reinterpret_cast<const unsigned char*>(data.constData()),
                                           static_cast<int>(data.size())) != 1)
    return {};
  // GCM's final step writes no bytes; the tag is then copied into the last 16 bytes, directly
  // after the ciphertext.
  if (EVP_EncryptFinal_ex(ctx.get(), cipherText + data.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipherText + data.size()) != 1)
    return {};
  return out;
}

std::optional<QByteArray> UnprotectData(const QByteArray& protectedData) {
  // The minimum length is 29 bytes (an empty payload). A wrong version byte is rejected before any
  // key is looked up.
  if (protectedData.size() < 1 + kIvSize + kTagSize || protectedData[0] != kVersion) return std::nullopt;
  // Passes create = false, so a missing key file makes every blob unreadable rather than creating
  // a new key.
  const auto key = UserKey(false);
  if (!key) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(protectedData.constData());
  const auto* iv = bytes + 1;
  const auto* cipherText = iv + kIvSize;
  // A 34-byte blob gives 34 - 1 - 12 - 16 = 5 plaintext bytes.
  const qsizetype size = protectedData.size() - 1 - kIvSize - kTagSize;
  // The tag is copied because EVP_CTRL_GCM_SET_TAG takes a non-const pointer.
  QByteArray tag(reinterpret_cast<const char*>(cipherText + size), kTagSize);
  QByteArray plain(size, '\0');

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kIvSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key->constData()), iv) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes, 1) != 1)
    return std::nullopt;
  if (size > 0 && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, cipherText,
                                    static_cast<int>(size)) != 1)
    return std::nullopt;
  // The expected tag must be set before the final call, which performs the check.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1) return std::nullopt;
  unsigned char finalBlock[16];
  // The final call fails when the tag does not match: a wrong key, altered ciphertext, altered IV
  // or altered version byte. The decrypted bytes are then discarded.
  if (EVP_DecryptFinal_ex(ctx.get(), finalBlock, &len) != 1) return std::nullopt;
  return plain;
}
