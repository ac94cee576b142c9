/*
 * Builds a throw-away PKI with OpenSSL. Generate makes two P-256 keys, a self-signed CA, and three
 * CA-signed server certificates that all carry the server key, then PEM-encodes them and writes
 * six files. Each helper returns null, empty or false on failure, so Generate stops at the first
 * fault and records it. The stored paths change only once every file is written, so a failed call
 * keeps those of an earlier successful one.
 */
#include "testing/TestCertificates.h"

#include <QDir>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// Deleters that let unique_ptr free OpenSSL objects on every return path.
struct KeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CertFree {
    void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

QString OpenSslError(const char* what)
{
    char buf[256] = {};
    // Takes the oldest queued error and then clears the queue, so a later message does not pick up
    // a stale one; with nothing queued, the text after the colon is empty.
    unsigned long code = ERR_get_error();
    if (code != 0) {
        ERR_error_string_n(code, buf, sizeof buf);
    }
    ERR_clear_error();
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QLatin1String(buf));
}

KeyPtr NewKey()
{
    return KeyPtr(EVP_EC_gen("P-256"));
}

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer lets keyid:always read its subject key identifier, and the subject lets hash read
    // the subject's public key, so both must be set before these extensions are added.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) {
        return false;
    }
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores its own copy, so the created extension is freed either way.
    X509_EXTENSION_free(ext);
    return ok;
}

bool SetRandomSerial(X509* cert)
{
    BIGNUM* bn = BN_new();
    if (bn == nullptr) {
        return false;
    }
    // 63 random bits with the top bit free to be zero, so the serial stays positive and below
    // 2^63.
    bool ok = BN_rand(bn, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1;
    if (ok) {
        ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
    }
    BN_free(bn);
    return ok;
}

// A certificate for key with the given common name; issuer null = self-signed.
// A server certificate names altNames; expired: its validity ended a day ago.
CertPtr NewCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                       const char* altNames = "IP:127.0.0.1,DNS:localhost", bool expired = false)
{
    CertPtr cert(X509_new());
    // Version value 2 is X.509 v3, which the extensions below require.
    if (!cert || X509_set_version(cert.get(), 2) != 1 || !SetRandomSerial(cert.get())) {
        return nullptr;
    }
    // A day back, so a clock a little behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), expired ? -30L * 24 * 3600 : -24L * 3600);
    // A valid certificate ends a year from now; an expired one ran from 30 days ago to one day
    // ago.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), expired ? -24L * 3600 : 365L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Reference Servers"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    // The issuer name comes from the signer's subject, which for a self-signed certificate is the
    // subject just set.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1 ||
        X509_set_pubkey(cert.get(), key) != 1) {
        return nullptr;
    }
    bool ok = AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // The CA gets no alternative names, so altNames only affects server certificates.
    if (issuer == nullptr) {
        ok = ok && AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
             AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always") &&
             AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
             AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
             AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
             AddExtension(cert.get(), signer, NID_subject_alt_name, altNames);
    }
    // X509_sign returns the signature length, or 0 on failure. The issuer's key signs when there
    // is one, and otherwise the certificate's own key does.
    if (!ok || X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) {
        return nullptr;
    }
    return cert;
}

bool WritePem(const QString& path, const QByteArray& pem, bool secret)
{
    QFile file(path);
    // Private keys are readable and writable by the owner only; certificates are also readable by
    // group and others.
    const QFile::Permissions perms = secret ? (QFile::ReadOwner | QFile::WriteOwner)
                                            : (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                               QFile::ReadOther);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, perms)) {
        return false;
    }
    return file.write(pem) == pem.size() && file.flush();
}

QByteArray BioBytes(BIO* bio)
{
    char* data = nullptr;
    // The pointer points into the BIO's memory, and the QByteArray copy keeps the bytes after the
    // BIO is freed.
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, size);
}

QByteArray CertPem(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
        return {};
    }
    return BioBytes(bio.get());
}

QByteArray KeyPem(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase, so the key is written unencrypted.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return {};
    }
    return BioBytes(bio.get());
}

}  // namespace

bool TestCertificates::Generate(const QString& folder)
{
    m_error.clear();
    KeyPtr caKey = NewKey();
    KeyPtr serverKey = NewKey();
    if (!caKey || !serverKey) {
        m_error = OpenSslError("key generation failed");
        return false;
    }
    CertPtr ca = NewCertificate(caKey.get(), "Reference Test CA", nullptr, nullptr);
    if (!ca) {
        m_error = OpenSslError("CA certificate failed");
        return false;
    }
    CertPtr server = NewCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get());
    // The expired and other-name certificates reuse the server key, so the one server-key.pem fits
    // all three.
    CertPtr expired = NewCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(),
                                     "IP:127.0.0.1,DNS:localhost", true);
    CertPtr otherName = NewCertificate(serverKey.get(), "other.invalid", ca.get(), caKey.get(), "DNS:other.invalid");
    if (!server || !expired || !otherName) {
        m_error = OpenSslError("server certificate failed");
        return false;
    }

    const QDir dir(folder);
    const QString caFile = dir.filePath(QStringLiteral("ca.pem"));
    const QString caKeyFile = dir.filePath(QStringLiteral("ca-key.pem"));
    const QString certFile = dir.filePath(QStringLiteral("server.pem"));
    const QString keyFile = dir.filePath(QStringLiteral("server-key.pem"));
    const QString expiredFile = dir.filePath(QStringLiteral("server-expired.pem"));
    const QString otherNameFile = dir.filePath(QStringLiteral("server-other-name.pem"));
    const QByteArray caPem = CertPem(ca.get());
    const QByteArray caKeyPem = KeyPem(caKey.get());
    const QByteArray certPem = CertPem(server.get());
    const QByteArray expiredPem = CertPem(expired.get());
    const QByteArray otherNamePem = CertPem(otherName.get());
    const QByteArray keyPem = KeyPem(serverKey.get());
    if (caPem.isEmpty() || caKeyPem.isEmpty() || certPem.isEmpty() || expiredPem.isEmpty() ||
        otherNamePem.isEmpty() || keyPem.isEmpty()) {
        m_error = OpenSslError("PEM encoding failed");
        return false;
    }
    // Writing stops at the first failure, which can leave the files written before it in folder.
    if (!WritePem(caFile, caPem, false) || !WritePem(caKeyFile, caKeyPem, true) ||
        !WritePem(certFile, certPem, false) || !WritePem(expiredFile, expiredPem, false) ||
        !WritePem(otherNameFile, otherNamePem, false) || !WritePem(keyFile, keyPem, true)) {
        m_error = QStringLiteral("cannot write certificates into %1").arg(folder);
        return false;
    }
    m_caFile = caFile;
    m_caKeyFile = caKeyFile;
    // Indexed by the enum's value, 0 to 2, to match the three-entry array.
    m_serverCertFile[int(ServerCertificate::kValid)] = certFile;
    m_serverCertFile[int(ServerCertificate::kExpired)] = expiredFile;
    m_serverCertFile[int(ServerCertificate::kOtherName)] = otherNameFile;
    m_serverKeyFile = keyFile;
    return true;
}
