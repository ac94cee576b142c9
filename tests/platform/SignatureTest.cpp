/*
 * Checks a verifier that tests signatures over byte arrays and files against a loaded PEM public
 * key and reports each outcome as a SignatureResult. Pair makes keys with OpenSSL, exports the
 * public half as PEM and signs with it. Publisher() shares one such pair across all tests: it
 * signs the data, and its public key is the one loaded into each verifier. Each test is a table of
 * input and expected result. Changed data or signatures give Mismatch, malformed signatures
 * NoSignature, missing or wrong-type keys NoKey or BadKey, and missing files Unreadable.
 */
#include "platform/Signature.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

struct Pair {
  EVP_PKEY* key = nullptr;
  // EVP_PKEY_Q_keygen reads the trailing curve name only for the "EC" type; for "ED25519" the
  // extra argument is not read.
  explicit Pair(const char* type) : key(EVP_PKEY_Q_keygen(nullptr, nullptr, type, "P-256")) {}
  ~Pair() { EVP_PKEY_free(key); }
  // Writes the key as a PEM public key into a memory BIO and copies the text out.
  QByteArray PublicPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The copy must happen here, because `data` points into the BIO's own buffer, which BIO_free
    // releases on the next line.
    QByteArray pem(data, qsizetype(n));
    BIO_free(bio);
    return pem;
  }
  // Signs with one EVP_DigestSign call into a fixed 64-byte buffer, the size of an Ed25519
  // signature.
  QByteArray Sign(const QByteArray& data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    QByteArray sig(64, '\0');
    size_t len = 64;
    // The digest is null because Ed25519 signs the message itself rather than a separately chosen
    // hash.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
    EVP_MD_CTX_free(ctx);
    return sig;
  }
};

// The function-local static generates the key once, so every test signs and loads the same key.
Pair& Publisher() {
  static Pair pair("ED25519");
  return pair;
}

TEST(SignatureTest, VerifiesOnlyTheSignedBytesUnderTheLoadedKey) {
  const QByteArray data = "program file contents\x01\x02";
  const QByteArray sig = Publisher().Sign(data);
  Pair other("ED25519");
  QByteArray flipped = data;
  // Flips bit 0 of byte 3, the smallest possible change to the signed bytes.
  flipped[3] = char(flipped[3] ^ 1);
  QByteArray sigFlipped = sig;
  // Flips the top bit of signature byte 10, which leaves the length at 64.
  sigFlipped[10] = char(sigFlipped[10] ^ 0x80);

  struct Case {
    const char* what;
    QByteArray data;
    QByteArray sig;
    SignatureResult expected;
  };
  // A Base64 signature with a trailing newline is accepted. Raw lengths other than 64 and text
  // that is not Base64 give NoSignature. The 88 '*' characters match the length of Base64 for 64
  // bytes (ceil(64/3)*4 = 88), so the length alone does not reject them.
  const Case cases[] = {
      {"raw signature", data, sig, SignatureResult::Ok},
      {"Base64 text with a line break", data, sig.toBase64() + "\n", SignatureResult::Ok},
      {"one data bit changed", flipped, sig, SignatureResult::Mismatch},
      {"one signature bit changed", data, sigFlipped, SignatureResult::Mismatch},
      {"data cut short", data.left(data.size() - 1), sig, SignatureResult::Mismatch},
      {"another key's signature", data, other.Sign(data), SignatureResult::Mismatch},
      {"empty signature", data, QByteArray(), SignatureResult::NoSignature},
      {"63 bytes", data, sig.left(63), SignatureResult::NoSignature},
      {"not Base64", data, QByteArray(88, '*'), SignatureResult::NoSignature},
      {"Base64 of 63 bytes", data, sig.left(63).toBase64(), SignatureResult::NoSignature},
  };
  CSignatureVerifier verifier;
  // ASSERT stops the test, because without a key every case would report NoKey instead of its own
  // result.
  ASSERT_EQ(verifier.LoadPublicKey(Publisher().PublicPem()), SignatureResult::Ok);
  for (const Case& c : cases) EXPECT_EQ(verifier.VerifyData(c.data, c.sig), c.expected) << c.what;
}

TEST(SignatureTest, LoadsOnlyAnEd25519PublicKey) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Writes the bytes to a file in the temporary directory and returns its path. A failed open is
  // recorded, but the path is still returned.
  const auto write = [&dir](const char* name, const QByteArray& bytes) {
    QFile f(dir.filePath(QLatin1String(name)));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  };
  // A well-formed public key of the wrong type, so it should be rejected as BadKey rather than
  // NoKey.
  Pair ec("EC");
  struct Case {
    const char* what;
    QString file;
    SignatureResult expected;
  };
  const Case cases[] = {
      {"Ed25519", write("ok.pem", Publisher().PublicPem()), SignatureResult::Ok},
      {"missing file", dir.filePath(QStringLiteral("none.pem")), SignatureResult::NoKey},
      {"empty file", write("empty.pem", ""), SignatureResult::NoKey},
      {"EC key", write("ec.pem", ec.PublicPem()), SignatureResult::BadKey},
      {"garbage", write("junk.pem", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"),
       SignatureResult::BadKey},
  };
  for (const Case& c : cases) {
    // A fresh verifier for each case, so a key loaded in an earlier case cannot make a later one
    // pass.
    CSignatureVerifier verifier;
    EXPECT_EQ(verifier.LoadPublicKeyFile(c.file), c.expected) << c.what;
    EXPECT_EQ(verifier.HasKey(), c.expected == SignatureResult::Ok) << c.what;
    if (!verifier.HasKey()) {
      // Without a key, even a correct signature gives NoKey, never Mismatch.
      EXPECT_EQ(verifier.VerifyData("x", Publisher().Sign("x")), SignatureResult::NoKey) << c.what;
    }
  }
  // A failed load drops the key loaded before.
  CSignatureVerifier verifier;
  ASSERT_EQ(verifier.LoadPublicKey(Publisher().PublicPem()), SignatureResult::Ok);
  // Loading the EC key fails, and HasKey then shows the earlier Ed25519 key is gone too.
  EXPECT_EQ(verifier.LoadPublicKey(ec.PublicPem()), SignatureResult::BadKey);
  EXPECT_FALSE(verifier.HasKey());
}

// VerifyFile must hash the whole file: an empty file, a short one and a 3 MiB one each check
// against a signature of exactly their content.
TEST(SignatureTest, VerifiesFilesWholeIncludingEmptyOnes) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  CSignatureVerifier verifier;
  ASSERT_EQ(verifier.LoadPublicKey(Publisher().PublicPem()), SignatureResult::Ok);
  // 3 << 20 is 3,145,728 bytes. The last byte is made different, so a signature over the file
  // depends on its very end.
  QByteArray big(3 << 20, 'x');
  big[big.size() - 1] = 'y';
  for (const QByteArray& content : {QByteArray(), QByteArray("small"), big}) {
    QFile f(dir.filePath(QStringLiteral("f")));
    // Truncate makes the file hold exactly `content` each time round the loop.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    EXPECT_EQ(verifier.VerifyFile(f.fileName(), Publisher().Sign(content)), SignatureResult::Ok) << content.size();
    // The file holds `content`, but this signature covers `content` plus "z", so it must not
    // match.
    EXPECT_EQ(verifier.VerifyFile(f.fileName(), Publisher().Sign(content + "z")), SignatureResult::Mismatch);
  }
  // A path that does not exist gives Unreadable, not Mismatch.
  EXPECT_EQ(verifier.VerifyFile(dir.filePath(QStringLiteral("none")), Publisher().Sign("")),
            SignatureResult::Unreadable);
}

}  // namespace
