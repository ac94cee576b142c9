// CopyManager: vehicle-log backup and upload, the first step of the card
// preparation when the member has consented.
//
// The unit's vehicle-log files (".aaa" in "/Data/Common/Configuration/")
// are copied to the product's "TELV/" folder on the PC as lower-case ".zip"
// names and uploaded from there. A card file is deleted only after its
// upload has succeeded; a copy whose upload failed (or was not attempted,
// on a stop) stays in "TELV/" and the next run uploads it first. "TELV/"
// lies outside the backups, so no backup step touches it.
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include "common/PathText.h"
#include "engine/UtilManager.h"
#include "engine/CardPath.h"
#include "engine/CardPrepFiles.h"
#include "engine/CopyManager.h"
#include "engine/FileCrc.h"
#include "model/ProductRecord.h"
#include "platform/DirList.h"
#include "platform/Profile.h"

namespace {

Q_LOGGING_CATEGORY(lcTelv, "kv.telv")

const QString kTelvPath = QStringLiteral("/offlinetelv/data.do");
constexpr int kTelvPort = 8443;

// The upload name of a card file: lower case, every ".aaa" made ".zip".
QString ZipName(const QString& cardName) {
  QString name = cardName.toLower();
  name.replace(QLatin1String(".aaa"), QLatin1String(".zip"));
  return name;
}

}  // namespace

QString CopyManager::TelvFolder() const {
  return m_strProductFolder.isEmpty() ? QString() : m_strProductFolder + QStringLiteral("/TELV");
}

BOOL CopyManager::IsSendingTELV() {
  if (m_pProduct == nullptr) return FALSE;
  m_strPlatformCode = QStringLiteral("%1").arg(m_pProduct->m_nPlatformType.load(), 2, 10, QLatin1Char('0'));
  return m_pProduct->m_bSendTelv != 0 ? TRUE : FALSE;
}

void CopyManager::RequestTELVPath() {
  RemoveBackupTELV();
  m_listTelvSources.clear();
  m_listTelvSources.append(QStringLiteral("/Data/Common/Configuration/"));
}

BOOL CopyManager::BackupTELVData(const QString& /*cardRoot*/) {
  m_listTelvFiles.clear();
  m_listTelvCardFiles.clear();
  const QString local = TelvFolder();
  if (local.isEmpty() || !QDir().mkpath(local)) return FALSE;

  // Copies an earlier run could not upload go first.
  CardPrepFiles::Tree waiting;
  CardPrepFiles::Walk(local, QString(), waiting);
  std::vector<std::uint32_t> crcs;
  for (const QString& rel : waiting.files) {
    const QString path = local + u'/' + rel;
    const FileReadBack c = ReadBackCrc(path);
    if (!c.ok) continue;
    m_listTelvFiles.push_back({static_cast<std::uint64_t>(c.size), QFileInfo(path).fileName(), path});
    m_listTelvCardFiles.append(QString());
    crcs.push_back(c.crc);
  }

  // The card's files.
  const QString root = PathText::WithoutSlash(m_strRootFolder);
  QStringList cardFiles;
  std::int64_t total = 0;
  for (const QString& folder : m_listTelvSources) {
    if (root.isEmpty()) break;
    QString rel = PathText::WithoutSlash(folder);
    while (rel.startsWith(u'/')) rel.remove(0, 1);
    const std::optional<QString> dir = CardPath::Resolve(root, rel);
    if (!dir) continue;
    for (const QString& name : FindEntries(*dir, QStringLiteral("*"), EntryFilter::Files)) {
      const QFileInfo info(*dir + u'/' + name);
      if (info.isSymLink() || !info.isFile() || !name.endsWith(QLatin1String(".aaa"), Qt::CaseInsensitive)) continue;
      cardFiles.append(info.filePath());
      total += info.size();
    }
  }
  m_nTotalKB = static_cast<std::uint64_t>(total) / 1024;
  m_nDoneKB = 0;

  for (const QString& cardFile : cardFiles) {
    if (Cancelled()) break;  // the rest stays on the card
    const QString zip = ZipName(QFileInfo(cardFile).fileName());
    const FileReadBack onCard = ReadBackCrc(cardFile, &m_bCancel);
    if (!onCard.ok) continue;
    // The same file already waits on the PC: its upload takes the card file along.
    bool known = false;
    for (std::size_t i = 0; i < m_listTelvFiles.size() && !known; ++i) {
      if (m_listTelvCardFiles[qsizetype(i)].isEmpty() && m_listTelvFiles[i].m_strFileName == zip &&
          m_listTelvFiles[i].m_nSize == std::uint64_t(onCard.size) && crcs[i] == onCard.crc) {
        m_listTelvCardFiles[qsizetype(i)] = cardFile;
        known = true;
      }
    }
    if (known) {
      m_nDoneKB += static_cast<std::uint64_t>(onCard.size) / 1024;
      continue;
    }
    // A waiting copy of another file never gets overwritten.
    QString target = local + u'/' + zip;
    for (int n = 1; QFileInfo::exists(target); ++n) target = local + QStringLiteral("/%1/").arg(n) + zip;
    int error = 0;
    std::uint32_t crc = 0;
    std::int64_t bytes = 0;
    const CopyResult r = CopyFileToSD(cardFile, target, &error, &crc, &bytes);
    const FileReadBack back = r == CopyResult::kDone ? ReadBackCrc(target) : FileReadBack{};
    if (r != CopyResult::kDone || !back.ok || back.size != bytes || back.crc != crc) {
      qCWarning(lcTelv) << "vehicle-log copy failed; the file stays on the card:" << cardFile << "errno" << error;
      CUtilManager::DeleteFileForce(target);
      continue;
    }
    m_nDoneKB += static_cast<std::uint64_t>(bytes) / 1024;
    m_listTelvFiles.push_back({static_cast<std::uint64_t>(bytes), zip, target});
    m_listTelvCardFiles.append(cardFile);
    crcs.push_back(crc);
  }
  return m_listTelvFiles.empty() ? FALSE : TRUE;
}

int CopyManager::SendTELVData() {
  if (m_listTelvFiles.empty()) return -1;
  // The card's folder is held for the deletions of this step only.
  struct Release {
    CardDir& dir;
    bool held;
    ~Release() {
      if (!held) dir.Close();
    }
  } release{m_cardDir, m_cardDir.IsOpen()};
  QString host = m_strTelvHost;
  if (host.isEmpty()) host = CProfile().GetString(QStringLiteral("Settings"), QStringLiteral("TelvHost"));
  bool all = true;
  for (std::size_t i = 0; i < m_listTelvFiles.size(); ++i) {
    if (Cancelled()) {
      all = false;
      break;
    }
    const TelvFileEntry& e = m_listTelvFiles[i];
    const bool sent = !host.isEmpty() &&
                      m_web.SendTelvRequest(host, kTelvPath, kTelvPort, QStringLiteral("01"), QStringLiteral("1.0.0"),
                                            m_strPlatformCode, e.m_strLocalPath, qint64(e.m_nSize), TRUE) != FALSE;
    if (!sent) {
      qCWarning(lcTelv) << "vehicle-log upload failed; kept for the next run:" << e.m_strFileName;
      all = false;
      continue;
    }
    // Uploaded: the card file goes when it still holds what was sent, and
    // only from the job's card (through its folder's handle), never from a
    // folder or another card found in its place.
    const QString cardFile = m_listTelvCardFiles.value(qsizetype(i));
    const QString rel = !cardFile.isEmpty() && HoldCard() ? CardRel(cardFile) : QString();
    if (!rel.isEmpty()) {
      const FileReadBack onCard = ReadBackCrc(m_cardDir, rel);
      const FileReadBack sentCopy = ReadBackCrc(e.m_strLocalPath);
      if (onCard.ok && sentCopy.ok && onCard.size == sentCopy.size && onCard.crc == sentCopy.crc) {
        m_cardDir.Remove(rel);
      }
    }
    CUtilManager::DeleteFileForce(e.m_strLocalPath);
  }
  RemoveBackupTELV();
  return all ? 200 : 0;
}

void CopyManager::RemoveBackupTELV() {
  // Only what is empty goes: a file here still waits for its upload.
  const QString local = TelvFolder();
  if (!local.isEmpty()) CardPrepFiles::RemoveEmptyFolders(local);
}
