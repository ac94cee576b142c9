#pragma once
// Detached Ed25519 signatures: our stand-in for checking that a downloaded
// file was issued by the program's publisher. The publisher signs each file
// as it is served; the signature (64 bytes, raw or as Base64 text) travels
// next to it. The public key is a PEM file that the installation carries.
// Threads: a verifier is used by one thread at a time (the self-updater's, on
// the thread that runs its check or update); DecodeSignature and
// SignatureResultText are pure: any thread.
#include <QByteArray>
#include <QString>

#include <memory>

enum class SignatureResult {
  Ok,
  NoKey,         // no public key loaded (missing or unreadable file)
  BadKey,        // the key file holds no Ed25519 public key
  NoSignature,   // the signature is empty or not 64 bytes (raw or Base64)
  Mismatch,      // the signature does not belong to these bytes under the key
  Unreadable,    // the signed file cannot be read
};

// Text for traces, e.g. "signature does not match".
QString SignatureResultText(SignatureResult result);

class CSignatureVerifier {
 public:
  CSignatureVerifier();
  ~CSignatureVerifier();
  CSignatureVerifier(const CSignatureVerifier&) = delete;
  CSignatureVerifier& operator=(const CSignatureVerifier&) = delete;

  // Loads the public key (PEM, SubjectPublicKeyInfo) from a file or from
  // bytes. Ok, NoKey (no such file, or an empty one) or BadKey. A failed
  // load leaves no key.
  SignatureResult LoadPublicKeyFile(const QString& pemFile);
  SignatureResult LoadPublicKey(const QByteArray& pem);
  bool HasKey() const;

  // Checks signature over data / over the whole file.
  SignatureResult VerifyData(const QByteArray& data, const QByteArray& signature) const;
  SignatureResult VerifyFile(const QString& path, const QByteArray& signature) const;

  // The 64 signature bytes of raw bytes or Base64 text (surrounding white
  // space allowed); empty when it is neither.
  static QByteArray DecodeSignature(const QByteArray& bytes);

 private:
  struct Key;
  std::unique_ptr<Key> m_key;
};
