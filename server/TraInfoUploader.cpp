#include "server/TraInfoUploader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/AtomicFile.h"
#include "platform/SafePath.h"
#include "platform/TextCodec.h"
#include "platform/VolumeTable.h"
#include "server/TraBytes.h"

namespace {

namespace fs = std::filesystem;

constexpr int kListReplyHead = 11;

fs::path ToFs(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

bool IsRegularFile(const QString& path) {
  std::error_code ec;
  return fs::symlink_status(ToFs(path), ec).type() == fs::file_type::regular;
}

bool IsRealDirectory(const QString& path) {
  std::error_code ec;
  return fs::symlink_status(ToFs(path), ec).type() == fs::file_type::directory;
}

bool IsDirectory(const QString& path) {
  std::error_code ec;
  return !path.isEmpty() && fs::is_directory(ToFs(path), ec);
}

std::int64_t FileSize(const QString& path) {
  std::error_code ec;
  const auto size = fs::file_size(ToFs(path), ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

using tra::PutU32;

// Decimal text as the C library reads it: leading blanks, an optional sign,
// digits up to the first non-digit. Nothing readable, or a value beyond int:
// 0.
int ParseDecimal(const QByteArray& text) {
  qsizetype i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > std::int64_t(INT32_MAX) + 1) return 0;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return 0;
  return static_cast<int>(value);
}

// Folder entries classified by their full path as the unit names it
// (drive root, "\" separators), lower-cased: GPS traces carry type 4, and
// link-speed files whose whole path is at most 15 characters type 3,
// whatever the service named; every other entry keeps the service's type.
// The service tells the two apart by that path, so the rule stays on it.
int ClassifyListed(const QString& unitPath, int serviceType) {
  const QString lowerPath = unitPath.toLower();
  if (lowerPath.contains(QLatin1String("mfgps"))) return 4;
  if (lowerPath.contains(QLatin1String("linkspeed")) && lowerPath.contains(QLatin1String(".bin")) &&
      lowerPath.size() <= 15)
    return 3;
  return serviceType;
}

// A local folder as the unit names it: the root "E:\" of the drive that
// holds it followed by the rest with "\", or, off every drive, the local
// path itself with "\".
QString UnitPathOf(const QString& localFolder) {
  const QString clean = QDir::cleanPath(localFolder);
  QString best;
  QString bestRoot;
  for (const VolumeInfo& volume : VolumeTable::Instance().Volumes()) {
    const QString folder = QDir::cleanPath(volume.folder);
    if (folder.isEmpty() || folder.size() <= best.size()) continue;
    if (clean == folder || clean.startsWith(folder + u'/') || folder == u"/") {
      best = folder;
      bestRoot = volume.root;
    }
  }
  QString out = clean;
  if (!bestRoot.isEmpty()) {
    QString rest = clean.mid(best.size());
    while (rest.startsWith(u'/')) rest.remove(0, 1);
    out = bestRoot + rest;
  }
  out.replace(u'/', u'\\');
  return out;
}

}  // namespace

CTraInfoUploader::CTraInfoUploader() = default;

void CTraInfoUploader::Setup(const QString& cardRoot, const QString& secondRoot, int productType) {
  m_cardRoot = cardRoot;
  m_secondRoot = secondRoot;
  m_productType = static_cast<std::uint16_t>(productType);
  m_keyPath = cardRoot.isEmpty() ? QString() : QDir(cardRoot).filePath(QStringLiteral("UserData/TraInfoAuth.key"));
  m_trafficFolderFound = !cardRoot.isEmpty() && IsDirectory(QDir(cardRoot).filePath(QStringLiteral("Data/TraInfo")));
  m_sourceRoot = m_trafficFolderFound ? m_cardRoot : m_secondRoot;
  m_sourceUnitPath = m_sourceRoot.isEmpty() ? QString() : UnitPathOf(m_sourceRoot);
  m_fileList.clear();
  m_identity = 0;
}

int CTraInfoUploader::Run() {
  if (!IsDirectory(m_sourceRoot)) return 0;
  if (!m_client.Connect()) return 0;
  const BOOL listed = RequestFileList();
  m_client.Disconnect();
  if (!listed || m_fileList.empty()) return 0;
  if (!m_client.Connect()) return 0;
  const int result = UploadFiles();
  m_client.Disconnect();
  return result == 1 ? 0 : 1;
}

int CTraInfoUploader::ReadIdentity() const {
  if (m_keyPath.isEmpty() || !IsRegularFile(m_keyPath)) return 0;
  QFile file(m_keyPath);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  return ParseDecimal(file.read(64));
}

void CTraInfoUploader::WriteIdentity() const {
  if (m_keyPath.isEmpty()) return;
  // Written whole to a temporary file and renamed over the old one, so no
  // stale digits of a longer number survive.
  AtomicFile::Write(m_keyPath, QByteArray::number(m_identity), AtomicFile::kKeepMode);
}

BOOL CTraInfoUploader::RequestFileList() {
  m_identity = ReadIdentity();

  std::memset(m_request, 0, sizeof m_request);
  m_request[0] = 1;
  PutU32(m_request + 2, static_cast<std::uint32_t>(m_identity));
  m_request[8] = m_productType == 2 ? 1 : 0;
  m_client.SendChain().Release();
  CTraClient::AppendToChain(m_client.SendChain(), reinterpret_cast<const char*>(m_request), sizeof m_request);
  if (m_client.SendFramed() != std::int64_t(sizeof m_request)) return FALSE;

  QByteArray reply;
  if (m_client.RecvFramed(&reply) != CTraClient::kRecvOk) return FALSE;
  if (reply.size() < kListReplyHead) return FALSE;
  const auto* bytes = reinterpret_cast<const unsigned char*>(reply.constData());

  if (m_identity == 0) {
    m_identity = static_cast<std::int32_t>(std::uint32_t(bytes[2]) | (std::uint32_t(bytes[3]) << 8) |
                                           (std::uint32_t(bytes[4]) << 16) | (std::uint32_t(bytes[5]) << 24));
  }
  WriteIdentity();

  m_fileList.clear();
  const int count = static_cast<signed char>(bytes[6]);
  qsizetype pos = kListReplyHead;
  for (int i = 0; i < count; ++i) {
    if (reply.size() - pos < 3) break;
    const int type = bytes[pos];
    const int subtype = bytes[pos + 1];
    const int nameLength = static_cast<signed char>(bytes[pos + 2]);
    if (nameLength < 0 || reply.size() - pos - 3 < nameLength) break;
    const QString name = TextCodec::FromCp949(reply.constData() + pos + 3, nameLength);
    pos += 3 + nameLength;
    AddEntries(name, type, subtype);
  }
  return TRUE;
}

void CTraInfoUploader::AddEntries(const QString& name, int type, int subtype) {
  if (name.isEmpty() || m_sourceRoot.isEmpty()) return;
  // The service names paths relative to the card folder; nothing it names
  // may lead out of the root.
  const std::optional<QString> joined = SafePath::Join(m_sourceRoot, name);
  if (!joined || !SafePath::IsUnder(m_sourceRoot, *joined)) return;
  const QDir root(m_sourceRoot);

  if (IsRealDirectory(*joined)) {
    const QDir folder(*joined);
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QString& fileName : names) {
      const QString path = folder.filePath(fileName);
      if (!IsRegularFile(path)) continue;
      const std::int64_t size = FileSize(path);
      if (size < 0 || size >= kMaxFileSize) continue;
      TraFileEntry entry;
      entry.relative = root.relativeFilePath(path);
      QString unitPath = m_sourceUnitPath;
      if (!unitPath.endsWith(u'\\')) unitPath += u'\\';
      unitPath += entry.relative;
      unitPath.replace(u'/', u'\\');
      entry.type = ClassifyListed(unitPath, type);
      entry.subtype = subtype;
      entry.size = static_cast<std::uint32_t>(size);
      entry.path = path;
      m_fileList.push_back(entry);
    }
    return;
  }
  if (!IsRegularFile(*joined)) return;
  const std::int64_t size = FileSize(*joined);
  if (size < 0 || size >= kMaxFileSize) return;
  TraFileEntry entry;
  entry.type = type;
  entry.subtype = subtype;
  entry.size = static_cast<std::uint32_t>(size);
  entry.path = *joined;
  entry.relative = root.relativeFilePath(*joined);
  m_fileList.push_back(entry);
}

int CTraInfoUploader::UploadFiles() {
  if (m_fileList.empty()) return 1;

  // Read first, then describe exactly what was read: a file that cannot be
  // read, or grew past the limit, is left out.
  struct Part {
    unsigned char head[5];
    QByteArray data;
  };
  std::vector<Part> parts;
  std::vector<TraFileEntry> sent;
  parts.reserve(std::min<std::size_t>(m_fileList.size(), kMaxFilesPerMessage));
  for (const TraFileEntry& entry : m_fileList) {
    if (parts.size() == std::size_t(kMaxFilesPerMessage)) break;
    if (!IsRegularFile(entry.path)) continue;
    QFile file(entry.path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    Part part;
    part.data = file.read(kMaxFileSize);
    if (file.error() != QFileDevice::NoError || part.data.size() >= kMaxFileSize) continue;
    part.head[0] = static_cast<unsigned char>(entry.type);
    PutU32(part.head + 1, static_cast<std::uint32_t>(part.data.size()));
    parts.push_back(std::move(part));
    sent.push_back(entry);
  }
  if (parts.empty()) return 1;

  unsigned char head[13] = {};
  head[0] = 2;
  PutU32(head + 2, static_cast<std::uint32_t>(m_identity));
  head[6] = 0x40;
  head[7] = m_productType == 2 ? 0x11 : 0x01;
  head[8] = static_cast<unsigned char>(parts.size());

  TraBufferChain& chain = m_client.SendChain();
  chain.Release();
  CTraClient::AppendToChain(chain, reinterpret_cast<const char*>(head), sizeof head);
  for (const Part& part : parts) {
    CTraClient::AppendToChain(chain, reinterpret_cast<const char*>(part.head), sizeof part.head);
    CTraClient::AppendToChain(chain, part.data.constData(), part.data.size());
  }
  if (m_client.SendFramed() <= 0) return 1;

  QByteArray reply;
  if (m_client.RecvFramed(&reply) != CTraClient::kRecvOk || reply.size() < 2) return 1;
  const int result = static_cast<signed char>(reply[1]);
  if (result != 1) RemoveSent(sent);
  return result;
}

void CTraInfoUploader::RemoveSent(const std::vector<TraFileEntry>& sent) const {
  // The sent file goes, and so does its copy under the other root (the card
  // and the latest backup on the PC), so a backup restored later does not
  // bring an uploaded log back.
  const QString& otherRoot = m_sourceRoot == m_cardRoot ? m_secondRoot : m_cardRoot;
  for (const TraFileEntry& entry : sent) {
    if (entry.subtype == 0) continue;
    QStringList targets{entry.path};
    if (!otherRoot.isEmpty()) {
      const std::optional<QString> copy = SafePath::Join(otherRoot, entry.relative);
      if (copy && SafePath::IsUnder(otherRoot, *copy)) targets << *copy;
    }
    for (const QString& target : targets) {
      if (!IsRegularFile(target)) continue;
      QFile::setPermissions(target, QFile::permissions(target) | QFile::WriteOwner);
      QFile::remove(target);
    }
  }
  if (!m_cardRoot.isEmpty()) {
    // rmdir only succeeds on an empty folder.
    QDir(m_cardRoot).rmdir(QStringLiteral("Data/TraInfo"));
  }
}
