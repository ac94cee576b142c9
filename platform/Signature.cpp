/*
 * Verifies detached Ed25519 signatures with OpenSSL. A PEM public key is parsed into an EVP_PKEY
 * held by Key, which frees it. Each check decodes the signature, raw or Base64, and runs one
 * EVP_DigestVerify over the whole message. A key must be loaded before verifying; without one
 * every check returns NoKey. VerifyFile maps the file and hands it to VerifyData without copying.
 */
#include "Signature.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {

// An Ed25519 signature is always 64 bytes.
constexpr qsizetype kSignatureSize = 64;
// A public key file is a few lines; anything larger is not one.
constexpr qint64 kMaxKeyFileBytes = 64 * 1024;

// Deleters that let unique_ptr free OpenSSL objects on every return path.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

}  // namespace

struct CSignatureVerifier::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

QString SignatureResultText(SignatureResult result) {
  switch (result) {
    case SignatureResult::Ok: return QStringLiteral("signature valid");
    case SignatureResult::NoKey: return QStringLiteral("no public key installed");
    case SignatureResult::BadKey: return QStringLiteral("the public key is not an Ed25519 key");
    case SignatureResult::NoSignature: return QStringLiteral("signature missing or malformed");
    case SignatureResult::Mismatch: return QStringLiteral("signature does not match");
    case SignatureResult::Unreadable: return QStringLiteral("signed file unreadable");
  }
  // Reached only for a value outside the enumerators.
  return QString();
}

CSignatureVerifier::CSignatureVerifier() = default;
CSignatureVerifier::~CSignatureVerifier() = default;

SignatureResult CSignatureVerifier::LoadPublicKeyFile(const QString& pemFile) {
  // The old key is dropped first, so any failure below leaves HasKey() false.
  m_key.reset();
  QFile file(pemFile);
  if (!file.open(QIODevice::ReadOnly)) return SignatureResult::NoKey;
  // Checked before readAll, so a large file is never read into memory.
  if (file.size() > kMaxKeyFileBytes) return SignatureResult::BadKey;
  const QByteArray pem = file.readAll();
  if (pem.trimmed().isEmpty()) return SignatureResult::NoKey;
  return LoadPublicKey(pem);
}

SignatureResult CSignatureVerifier::LoadPublicKey(const QByteArray& pem) {
  m_key.reset();
  if (pem.trimmed().isEmpty()) return SignatureResult::NoKey;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
  if (!bio) return SignatureResult::BadKey;
  EVP_PKEY* pkey = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  if (pkey == nullptr) return SignatureResult::BadKey;
  // A valid PEM key of another type, such as RSA or EC, is refused; it is freed here because it
  // was never handed to Key.
  if (EVP_PKEY_get_id(pkey) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(pkey);
    return SignatureResult::BadKey;
  }
  m_key = std::make_unique<Key>();
  m_key->pkey = pkey;
  return SignatureResult::Ok;
}

bool CSignatureVerifier::HasKey() const { return m_key != nullptr; }

QByteArray CSignatureVerifier::DecodeSignature(const QByteArray& bytes) {
  // Exactly 64 bytes are taken as raw; Base64 of 64 bytes is 88 characters, so well-formed text
  // never has this size.
  if (bytes.size() == kSignatureSize) return bytes;
  const QByteArray text = bytes.trimmed();
  // Text longer than 4 × 64 = 256 characters is refused before decoding.
  if (text.isEmpty() || text.size() > 4 * kSignatureSize) return QByteArray();
  const auto decoded =
      QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.size() != kSignatureSize) return QByteArray();
  return decoded.decoded;
}

SignatureResult CSignatureVerifier::VerifyData(const QByteArray& data, const QByteArray& signature) const {
  if (!m_key) return SignatureResult::NoKey;
  const QByteArray sig = DecodeSignature(signature);
  if (sig.isEmpty()) return SignatureResult::NoSignature;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return SignatureResult::Mismatch;
  // Ed25519 signs the message itself (no separate digest).
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, m_key->pkey) != 1)
    return SignatureResult::Mismatch;
  static const unsigned char kEmpty = 0;
  const auto* msg = data.isEmpty() ? &kEmpty : reinterpret_cast<const unsigned char*>(data.constData());
  const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.constData()),
                                  size_t(sig.size()), msg, size_t(data.size()));
  return ok == 1 ? SignatureResult::Ok : SignatureResult::Mismatch;
}

SignatureResult CSignatureVerifier::VerifyFile(const QString& path, const QByteArray& signature) const {
  if (!m_key) return SignatureResult::NoKey;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return SignatureResult::Unreadable;
  const qint64 size = file.size();
  // An empty file is verified as empty data without mapping it.
  if (size == 0) return VerifyData(QByteArray(), signature);
  // Ed25519 needs the whole message at once: map the file rather than copy it.
  uchar* mapped = file.map(0, size);
  if (mapped == nullptr) return SignatureResult::Unreadable;
  // fromRawData wraps the mapped pages without copying, so view is used only before unmap.
  const QByteArray view = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(size));
  const SignatureResult result = VerifyData(view, signature);
  file.unmap(mapped);
  return result;
}
