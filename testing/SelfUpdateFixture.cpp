/*
 * Keeps a temporary served tree and an Ed25519 key pair made in the constructor. Each served file
 * goes through WriteSigned, which writes the file and then a ".sig" next to it as Sig asks. The
 * server list lines are stored, and WriteServerList rewrites "UpdateInfo.txt" after every patch or
 * reinstaller change, so each line's size and SHA-256 follow the file currently served. A list set
 * before or after its patch files ends up bound the same way.
 */
#include "testing/SelfUpdateFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <zlib.h>

#include "engine/SelfUpdater.h"
#include "platform/TextCodec.h"
#include "testing/RefServer.h"
#include "testing/fixtures/ZipFixtures.h"

namespace {

struct SignatureBioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct SignatureMdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Parent folders are created first; true only when the file opened and every byte was written.
bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}  // namespace

struct SelfUpdateFixture::Keys {
  EVP_PKEY* key = nullptr;
  QByteArray publicPem;
  ~Keys() { EVP_PKEY_free(key); }
};

// Each failing step stores m_error and returns early, so IsValid() is false and the later steps,
// folders included, are never done.
SelfUpdateFixture::SelfUpdateFixture()
    : m_dir(std::make_unique<QTemporaryDir>()), m_keys(std::make_unique<Keys>()) {
  if (!m_dir->isValid()) {
    m_error = QStringLiteral("no temporary folder");
    return;
  }
  m_keys->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (m_keys->key == nullptr) {
    m_error = QStringLiteral("no Ed25519 key pair");
    return;
  }
  std::unique_ptr<BIO, SignatureBioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), m_keys->key) != 1) {
    m_error = QStringLiteral("public key not written");
    return;
  }
  char* data = nullptr;
  // The length comes back as the result and data points into the memory BIO, so the bytes are
  // copied into publicPem before the BIO is freed at scope end.
  const long size = BIO_get_mem_data(bio.get(), &data);
  m_keys->publicPem = QByteArray(data, qsizetype(size));
  QDir().mkpath(UpdateFolder() + QStringLiteral("Patch"));
  QDir().mkpath(ReinstallFolder());
}

SelfUpdateFixture::~SelfUpdateFixture() = default;

bool SelfUpdateFixture::IsValid() const { return m_error.isEmpty(); }

QString SelfUpdateFixture::ServedRoot() const { return m_dir->path(); }
QString SelfUpdateFixture::UpdateFolder() const {
  return ServedRoot() + QStringLiteral("/avn/TorviUpdate/NewSoftwareUpdate/");
}
QString SelfUpdateFixture::ReinstallFolder() const {
  return ServedRoot() + QStringLiteral("/download/QRD/Test/LiveUpdate_T/");
}

QByteArray SelfUpdateFixture::PublicKeyPem() const { return m_keys->publicPem; }

// Ed25519 signs in one shot: DigestSignInit takes no digest, and DigestSign covers the whole
// message. Any failure yields an empty array.
QByteArray SelfUpdateFixture::Sign(const QByteArray& data) const {
  std::unique_ptr<EVP_MD_CTX, SignatureMdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || m_keys->key == nullptr) return QByteArray();
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, m_keys->key) != 1) return QByteArray();
  // 64 bytes is the Ed25519 signature size; len comes back as the length written and trims sig.
  QByteArray sig(64, '\0');
  size_t len = size_t(sig.size());
  static const unsigned char kEmpty = 0;
  // Empty data still passes a valid pointer, with length zero.
  const auto* msg = data.isEmpty() ? &kEmpty : reinterpret_cast<const unsigned char*>(data.constData());
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, msg, size_t(data.size())) != 1)
    return QByteArray();
  sig.resize(qsizetype(len));
  return sig;
}

bool SelfUpdateFixture::WriteSigned(const QString& path, const QByteArray& content, Sig sig) {
  if (!WriteBytes(path, content)) return false;
  const QString sigPath = path + QStringLiteral(".sig");
  // A stale signature is removed first, so Missing leaves no ".sig" even when one was written
  // before.
  QFile::remove(sigPath);
  switch (sig) {
    case Sig::Good: return WriteBytes(sigPath, Sign(content));
    // A real signature, but over the content plus extra bytes, so it is well formed and does not
    // match the served file.
    case Sig::Bad: return WriteBytes(sigPath, Sign(content + QByteArrayLiteral("tampered")));
    case Sig::Missing: return true;
  }
  return false;
}

bool SelfUpdateFixture::SetServerList(const QStringList& lines, Sig sig) {
  m_listLines = lines;
  m_listSig = sig;
  m_hasList = true;
  return WriteServerList();
}

bool SelfUpdateFixture::WriteServerList() {
  QStringList out;
  for (const QString& line : m_listLines) {
    QStringList fields = line.split(u'|');
    // Lines with "DlgView", with seven or more fields, or with fewer than three pass through
    // unchanged.
    if (line.contains(QLatin1String("DlgView")) || fields.size() >= 7 || fields.size() < 3) {
      out << line;
      continue;
    }
    UpdateFileInfo entry;
    entry.m_nType = fields.at(1).trimmed().toInt();
    const QString path = fields.at(2).trimmed();
    entry.m_strName = path.mid(path.lastIndexOf(u'/') + 1);
    // The type from field 1 and the last path part of field 2 give the served name; when no such
    // file is in "Patch/", the line stays as given.
    QFile served(UpdateFolder() + QStringLiteral("Patch/") + CSelfUpdater::RemoteName(entry));
    if (!served.open(QIODevice::ReadOnly)) {
      out << line;
      continue;
    }
    while (fields.size() < 5) fields << QString();
    out << fields.join(u'|') + u'|' + Binding(served.readAll());
  }
  // The reinstaller line comes last, and every line, the last included, ends with CR LF.
  if (!m_reinstallerLine.isEmpty()) out << m_reinstallerLine;
  return WriteSigned(UpdateFolder() + QStringLiteral("UpdateInfo.txt"),
                     TextCodec::ToCp949(out.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")), m_listSig);
}

bool SelfUpdateFixture::AddPatchFile(const QString& remoteName, const QByteArray& content, Sig sig) {
  if (!WriteSigned(UpdateFolder() + QStringLiteral("Patch/") + remoteName, content, sig)) return false;
  // Without a list nothing else is rewritten.
  return !m_hasList || WriteServerList();
}

QString SelfUpdateFixture::Binding(const QByteArray& served) {
  // toHex gives lower-case hex; the size is the byte count.
  return QStringLiteral("%1|%2").arg(served.size()).arg(
      QString::fromLatin1(QCryptographicHash::hash(served, QCryptographicHash::Sha256).toHex()));
}

bool SelfUpdateFixture::AddPatchZip(const QString& zipName, const QList<QPair<QString, QByteArray>>& entries,
                                    Sig sig) {
  QList<ZipFixtures::Entry> zipEntries;
  for (const auto& e : entries) zipEntries.append(ZipFixtures::Entry(e.first.toUtf8(), e.second).Utf8());
  return AddPatchFile(zipName, ZipFixtures::BuildArchive(zipEntries), sig);
}

bool SelfUpdateFixture::AddReinstaller(const QByteArray& content, Sig sig, Listed listed) {
  if (!WriteSigned(ReinstallFolder() + QLatin1String(kReinstallerName), content, sig)) return false;
  if (listed == Listed::Keep) return true;
  // Yes gives "1|0|<name>|||<size>|<sha256>", appended as is; No drops the line. Keep returned
  // above and leaves the list as it was.
  m_reinstallerLine =
      listed == Listed::Yes ? QStringLiteral("1|0|%1|||").arg(QLatin1String(kReinstallerName)) + Binding(content) : QString();
  // With no list yet, a signed list holding only the reinstaller line is written.
  if (!m_hasList) m_listSig = Sig::Good;
  m_hasList = true;
  return WriteServerList();
}

void SelfUpdateFixture::Serve(RefServer& server) const { server.ServeFolder(QStringLiteral("/"), ServedRoot()); }

bool SelfUpdateFixture::InstallKey(const QString& programFolder) const {
  return WriteBytes(QDir(programFolder).filePath(QLatin1String(kPublicKeyFile)), m_keys->publicPem);
}

bool SelfUpdateFixture::WriteLocalList(const QString& programFolder, const QStringList& lines) {
  QString text;
  for (const QString& line : lines) text += line + QStringLiteral("\r\n");
  return WriteBytes(QDir(programFolder).filePath(QLatin1String(kLocalListFile)), TextCodec::ToCp949(text));
}

QString SelfUpdateFixture::ListLine(int version, int type, const QString& path) {
  return QStringLiteral("%1|%2|%3").arg(version).arg(type).arg(path);
}

QString SelfUpdateFixture::ProgramLine(int version, const QString& path, const QByteArray& content) {
  // zlib's CRC-32 starts from crc32(0, Z_NULL, 0); for empty content, version 5 and "a.exe", the
  // line is "5|0|a.exe|0|0", the CRC printed as unsigned decimal.
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(content.constData()),
                          uInt(content.size()));
  return QStringLiteral("%1|0|%2|%3|%4").arg(version).arg(path).arg(content.size()).arg(quint32(crc));
}
