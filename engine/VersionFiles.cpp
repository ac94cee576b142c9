// The product version files on the PC and on the card.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <filesystem>
#include <optional>
#include <system_error>

#include "engine/UtilManager.h"
#include "engine/CardDir.h"
#include "engine/CardPath.h"
#include "model/PackageFile.h"
#include "common/PathText.h"
#include "model/ProductRecord.h"
#include "model/StorageDrive.h"
#include "engine/ProductPaths.h"
#include "engine/VerFile.h"
#include "platform/AtomicFile.h"
#include "platform/NumberText.h"
#include "platform/RawFile.h"
#include "platform/SafePath.h"
#include "platform/TextCodec.h"

namespace {

using PathText::Slashed;
using PathText::WithoutSlash;

// The product code names the version file: one plain file name.
QString VerFilePath(const QString& folder, const ProductRecord* product) {
  if (folder.isEmpty()) return {};
  return ProductPaths::VerFilePath(folder, product->m_strProductCode);
}

void MakeWritableAndRemove(const QString& path) {
  QFile file(path);
  file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
  file.remove();
}

// Where the version file is written, read back and tidied: by path on the
// PC, and on the card only through the card stage's handle, so a card
// pulled before the write never gets a version file in its bare folder.
class VerFileStore {
 public:
  explicit VerFileStore(const CardDir* card) : m_card(card) {}

  bool MakeFolder(const QString& folder) const {
    if (m_card == nullptr) return QDir().mkpath(folder);
    const std::optional<QString> rel = Rel(folder);
    return rel && m_card->MakeFolders(*rel);
  }

  // The bytes go to a hidden temporary file of the same folder, flushed,
  // then renamed over the version file; nothing is left on failure.
  bool Write(const QString& path, const QByteArray& bytes) const {
    if (m_card == nullptr) return AtomicFile::Write(path, bytes);
    const std::optional<QString> rel = Rel(path);
    if (!rel) return false;
    const qsizetype slash = rel->lastIndexOf(u'/');
    const QString temp = rel->left(slash + 1) + TempPrefix(path) + RandomSuffix();
    CRawFile file;
    bool ok = m_card->OpenWrite(temp, file) && file.WriteAll(bytes.constData(), bytes.size()) && file.Sync();
    ok = file.Close() && ok;
    ok = ok && m_card->Rename(temp, *rel);
    if (!ok) {
      m_card->Remove(temp);
      return false;
    }
    m_card->Sync();  // the new name on the medium
    return true;
  }

  VerFile::Status Read(const QString& path, VerFile& out) const {
    if (m_card == nullptr) return VerFile::Read(path, out);
    out = VerFile();
    const std::optional<QString> rel = Rel(path);
    CRawFile file;
    if (!rel || !m_card->OpenRead(*rel, file)) return VerFile::Status::kMissing;
    if (file.Size() > VerFile::kMaxFileBytes) return VerFile::Status::kDamaged;
    QByteArray bytes(qsizetype(file.Size()), Qt::Uninitialized);
    qint64 got = 0;
    while (got < bytes.size()) {
      const qint64 n = file.Read(bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += n;
    }
    bytes.truncate(qsizetype(got));
    return VerFile::Parse(bytes, out);
  }

  // Leaves one version file in the folder: removes every other "*.ver", and
  // the temporary files of writes that never finished.
  void RemoveOthers(const QString& folder, const QString& keep) const {
    const QString staleTemp = TempPrefix(keep);
    const std::optional<QString> rel = m_card != nullptr ? Rel(folder) : std::nullopt;
    const std::optional<QString> keepRel = m_card != nullptr ? Rel(keep) : std::nullopt;
    if (m_card != nullptr && (!rel || !keepRel)) return;
    const QString prefix = rel && !rel->isEmpty() ? *rel + u'/' : QString();
    const QStringList names = m_card == nullptr
                                  ? QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)
                                  : m_card->FileNames(*rel).value_or(QStringList());
    for (const QString& name : names) {
      const bool temp = name.startsWith(staleTemp);
      if (!temp && !name.endsWith(QLatin1String(".ver"), Qt::CaseInsensitive)) continue;
      // On a card that ignores case, "CODE.VER" may be the file just written.
      if (m_card == nullptr) {
        const QString path = folder + u'/' + name;
        std::error_code error;
        if (temp || !std::filesystem::equivalent(QFile::encodeName(path).toStdString(),
                                                 QFile::encodeName(keep).toStdString(), error)) {
          MakeWritableAndRemove(path);
        }
      } else if (temp || !m_card->SameFile(prefix + name, *keepRel)) {
        m_card->Remove(prefix + name);
      }
    }
  }

 private:
  static QString TempPrefix(const QString& path) {
    return u'.' + QFileInfo(path).fileName() + QStringLiteral(".tmp-");
  }
  static QString RandomSuffix() {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString out;
    for (int i = 0; i < 6; ++i) out += QLatin1Char(kChars[QRandomGenerator::system()->bounded(int(sizeof kChars) - 1)]);
    return out;
  }
  // path below the card's root ("" for the root itself); nothing when it
  // lies elsewhere.
  std::optional<QString> Rel(const QString& path) const {
    const QString root = WithoutSlash(m_card->Root());
    const QString clean = WithoutSlash(path);
    if (root.isEmpty()) return std::nullopt;
    if (clean == root) return QString();
    if (!clean.startsWith(root + u'/')) return std::nullopt;
    return clean.mid(root.size() + 1);
  }

  const CardDir* m_card;
};

// Where a file listed in the card's version file is on the card: base folder
// and the path below it. Memory-size variants are looked for under the one
// name the unit uses.
struct CardLookup {
  QString base;
  QString relative;
};

CardLookup CardLookupOf(const ProductRecord* product, const StorageDrive* drive, const PackageFile& entry) {
  const QString root = WithoutSlash(drive->m_strRootPath);
  const QString name = entry.m_strFileName;
  const QString upper = name.toUpper();
  auto inEntryFolder = [&](const QString& cardName) {
    PackageFile alias;
    alias.m_strFolder = entry.m_strFolder;
    alias.m_strFileName = cardName;
    return CardLookup{root, CUtilManager::GetCardRelativePath(product, alias)};
  };
  if (upper == u"NQ_1GB.DV" || upper == u"NQ_2GB.DV") return inEntryFolder(QStringLiteral("NQ.dv"));
  if (upper == u"KOREA_1GB.DP1" || upper == u"KOREA_2GB.DP1") return inEntryFolder(QStringLiteral("Korea.dp1"));
  static const QStringList kLowThemes = {
      QStringLiteral("THEMESTYLE_BASIC_LOW.BIN"), QStringLiteral("THEMESTYLE_MONO_LOW.BIN"),
      QStringLiteral("THEMESTYLE_NIGHT_LOW.BIN"), QStringLiteral("THEMESTYLE_SPECIAL_LOW.BIN")};
  if (kLowThemes.contains(upper)) {
    QString cardName = name;
    cardName.remove(QStringLiteral("_low"));
    const QString cardFolder = drive->m_strCardFolder.isEmpty() ? root : WithoutSlash(drive->m_strCardFolder);
    return CardLookup{cardFolder, QStringLiteral("Data/") + cardName};
  }
  return CardLookup{root, CUtilManager::GetCardRelativePath(product, entry)};
}

qint64 CardFileSize(const ProductRecord* product, const StorageDrive* drive, const PackageFile& entry) {
  const CardLookup lookup = CardLookupOf(product, drive, entry);
  if (lookup.relative.isEmpty()) return 0;
  return CardPath::FileSize(lookup.base, lookup.relative);
}

// The folder text a version file line carries for an entry: on the card of
// the unit that keeps "메모리카드데이터" as "Program Files", the card's word.
QString LineFolder(const PackageFile& entry, bool programFilesCard) {
  QString folder = entry.m_strFolder;
  if (programFilesCard) folder.replace(QStringLiteral("메모리카드데이터"), QStringLiteral("Program Files"));
  return folder;
}

}  // namespace

int CUtilManager::WriteVerFile(const QString& folderText, ProductRecord* product, const StorageDrive* drive,
                               int mode, const CardDir* card) {
  if (product == nullptr) return 0;
  auto lock = product->Lock();
  if (product->m_listFile.empty()) return 0;
  QString folder = WithoutSlash(folderText);
  const bool programFilesCard = drive != nullptr && IsProgramFilesUnit(product->m_strProductCode);
  if (programFilesCard && !drive->m_strRootPath.isEmpty()) {
    // That unit keeps its "Fenni" folder under "Program Files".
    const QString fenni = WithoutSlash(drive->m_strRootPath) + QStringLiteral("/Fenni");
    if (folder.compare(fenni, Qt::CaseInsensitive) == 0 ||
        folder.startsWith(fenni + u'/', Qt::CaseInsensitive)) {
      folder = WithoutSlash(drive->m_strRootPath) + QStringLiteral("/Program Files/Fenni") +
               folder.mid(fenni.size());
    }
  }
  if (mode == 1 && product->m_nUpdateMode == kUpdateSafetyData) {
    // Only the safety data changed: the header keeps the other versions, and
    // the finished write marks the file set complete.
    lock.unlock();
    UpdateVerFileHeader(product, folder, 1, card);
    return 1;
  }
  const QString path = VerFilePath(folder, product);
  if (path.isEmpty()) return 0;

  QString text = QStringLiteral("*|") + QString::number(product->m_nMapVersion) + u'|' +
                 QString::number(product->m_nCameraVersion) + u'|' + product->m_strProductCode + u'|' +
                 product->m_strUnitModel + u'|' + QString::number(product->m_nTheme) + u'|' +
                 QString::number(product->m_nVerExtra) + u'|' + (mode == 1 ? u'1' : u'0') + u'\n';
  for (const PackageFile& entry : product->m_listFile) {
    text += LineFolder(entry, programFilesCard) + u'|' + entry.m_strFileName + u'|' +
            QString::number(entry.m_nServerVer) + u'|' + QString::number(entry.m_nKind) + u'\n';
  }
  lock.unlock();

  const VerFileStore store(card);
  if (!store.MakeFolder(folder)) return 0;
  if (!store.Write(path, TextCodec::ToCp949(text))) return 0;
  store.RemoveOthers(folder, path);
  return 1;
}

QString CUtilManager::UpdateVerFileHeader(ProductRecord* product, const QString& folder, int complete,
                                          const CardDir* card) {
  if (product == nullptr) return {};
  const QString path = VerFilePath(folder, product);
  if (path.isEmpty()) return {};
  const VerFileStore store(card);
  VerFile file;
  if (store.Read(path, file) != VerFile::Status::kOk) {
    WriteVerFile(folder, product, nullptr, kUpdateSafetyData, card);
    return {};
  }
  const QString header = QStringLiteral("*|") + file.HeaderField(1) + u'|' +
                         QString::number(product->m_nCameraVersion) + u'|' + file.HeaderField(3) + u'|' +
                         file.HeaderField(4) + u'|' + file.HeaderField(5) + u'|' + file.HeaderField(6) + u'|' +
                         (complete >= 0 ? QString::number(complete) : file.HeaderField(7));
  QByteArray bytes = TextCodec::ToCp949(header) + "\r\n";
  for (const QByteArray& line : file.m_rawLines) bytes += line + "\r\n";
  if (!store.Write(path, bytes)) return {};
  return header;
}

int CUtilManager::LoadPcVerFile(ProductRecord* product, const QString& folder) {
  if (product == nullptr) return 0;
  ReadPcVerFile(product, Slashed(folder));
  return 1;
}

BOOL CUtilManager::ReadPcVerFile(ProductRecord* product, const QString& folder) {
  if (product == nullptr) return FALSE;
  auto lock = product->Lock();
  if (product->m_listFile.empty()) return FALSE;
  for (PackageFile& entry : product->m_listFile) {
    entry.m_bOnPc = 0;
    entry.m_nPcVer = -1;
    entry.m_bNeedDownload = 1;
    entry.m_bZipOnPc = 0;
  }
  const QString path = VerFilePath(folder, product);
  VerFile file;
  if (path.isEmpty() || VerFile::Read(path, file) != VerFile::Status::kOk) return FALSE;

  for (const VerFileLine& line : file.m_lines) {
    auto it = std::find_if(product->m_listFile.begin(), product->m_listFile.end(), [&](const PackageFile& e) {
      return e.m_strFolder == line.m_strFolder && e.m_strFileName == line.m_strName;
    });
    if (it == product->m_listFile.end()) continue;
    PackageFile& entry = *it;
    entry.m_nKind = line.m_nKind;
    const QString local = GetPcFilePath(product, folder, entry);
    if (local.isEmpty()) continue;
    const QFileInfo installed(local);
    if (installed.isFile()) {
      entry.m_bOnPc = 1;
      if (installed.size() == entry.m_nFileSize && line.m_nVersion == entry.m_nServerVer) {
        entry.m_nPcVer = line.m_nVersion;
        entry.m_bNeedDownload = 0;
        continue;
      }
    }
    // Not there in this version: maybe its archive has been fetched already.
    const QString partName = entry.m_strZipName.isEmpty() ? QString() : GetArchivePartName(entry, 1);
    const QString partPath = partName.isEmpty() || !SafePath::IsSafeRelative(partName)
                                 ? QString()
                                 : GetPcFileFolder(product, folder, entry) + partName;
    const QFileInfo archive(partPath);
    if (!partPath.isEmpty() && archive.isFile()) {
      entry.m_bOnPc = 1;
      if (archive.size() > 0 && line.m_nVersion == entry.m_nServerVer) {
        entry.m_nPcVer = line.m_nVersion;
        entry.m_bZipOnPc = 1;
      }
    } else {
      entry.m_bOnPc = 0;
    }
  }
  return TRUE;
}

int CUtilManager::CheckCardVerFile(std::uint64_t& outTotal, ProductRecord* product, const StorageDrive* drive) {
  if (product == nullptr || drive == nullptr) return 0;
  ReadCardVerFile(outTotal, product, drive);
  return 1;
}

int CUtilManager::ReadCardVerFile(ProductRecord* product, const StorageDrive* drive) {
  std::uint64_t total = 0;
  return ReadCardVerFile(total, product, drive);
}

int CUtilManager::ReadCardVerFile(std::uint64_t& outTotal, ProductRecord* product, const StorageDrive* drive) {
  outTotal = 0;
  if (product == nullptr) return 0;
  auto lock = product->Lock();
  for (PackageFile& entry : product->m_listFile) {
    entry.m_nCardVer = -1;
    entry.m_bNeedCopy = 1;
  }
  // A card that is emptied before the copy holds nothing that counts.
  if (drive == nullptr || product->m_bFormat == 1) return 0;
  const QString path = FindCardVerFile(drive, product);
  VerFile file;
  if (path.isEmpty() || VerFile::Read(path, file) != VerFile::Status::kOk) return 0;

  if (!file.HeaderField(5).isEmpty()) product->m_nCardTheme = NumberText::LeadingInt32(file.HeaderField(5));
  if (!file.HeaderField(6).isEmpty()) product->m_nVerExtra = NumberText::LeadingInt32(file.HeaderField(6));
  const bool programFilesCard = IsProgramFilesUnit(product->m_strProductCode);
  // The copy lists the server's versions before it copies: while the file
  // is not marked complete its versions promise nothing, and an old file of
  // the same size must not pass for the new one.
  const bool complete = file.Complete() == 1;

  for (const VerFileLine& line : file.m_lines) {
    auto it = std::find_if(product->m_listFile.begin(), product->m_listFile.end(), [&](const PackageFile& e) {
      return e.m_strFileName == line.m_strName &&
             (e.m_strFolder == line.m_strFolder || LineFolder(e, programFilesCard) == line.m_strFolder);
    });
    if (it == product->m_listFile.end()) continue;
    PackageFile& entry = *it;
    const qint64 size = CardFileSize(product, drive, entry);
    const std::int64_t installed = entry.m_nFileSize;
    const bool current = entry.m_strFileName.toLower() == QStringLiteral("fenni_pc설치.exe") ||
                         (complete && size == installed && line.m_nVersion == entry.m_nServerVer && installed != 0);
    if (current) {
      entry.m_nCardVer = line.m_nVersion;
      entry.m_bNeedCopy = 0;
      outTotal += static_cast<std::uint64_t>(std::max<std::int64_t>(installed, 0));
    } else {
      entry.m_bNeedCopy = 1;
      if (entry.m_nServerVer == entry.m_nPcVer) entry.TryTransition(kStateDone, kStateReadyToCopy);
    }
  }
  return 1;
}

int CUtilManager::CheckCardCameraFiles(ProductRecord* product, const StorageDrive* drive) {
  if (product == nullptr || drive == nullptr) return 0;
  const QString path = FindCardVerFile(drive, product);
  VerFile file;
  if (path.isEmpty() || VerFile::Read(path, file) != VerFile::Status::kOk) return 0;
  // A card whose last copy did not finish: every file of it is in doubt.
  if (file.Complete() != 1) return 0;
  auto lock = product->Lock();
  const std::int32_t mode = product->m_nUpdateMode;
  bool dp2 = false;
  bool dp3 = false;
  for (const VerFileLine& line : file.m_lines) {
    for (const PackageFile& entry : product->m_listFile) {
      if (entry.m_strFileName != line.m_strName) continue;
      bool counted = false;
      switch (mode) {
        case kUpdateMinimal: counted = entry.m_bMinimalSet != 0; break;
        case kUpdateGrade: counted = entry.m_nGrade != 0; break;
        case kUpdateFull: counted = entry.m_bFullSet != 0; break;
        case kUpdateOwnSelection: counted = entry.IsStateIn(1, 6) || entry.State() == kStateReconnecting; break;
        default: break;
      }
      if (!counted) continue;
      // The file under its own name: a memory-size variant kept on the
      // card under the unit's one name does not count as current here.
      const QString relative = CUtilManager::GetCardRelativePath(product, entry);
      const qint64 size = relative.isEmpty() ? 0 : CardPath::FileSize(WithoutSlash(drive->m_strRootPath), relative);
      const bool current = size == entry.m_nFileSize && line.m_nVersion == entry.m_nServerVer;
      if (current) continue;
      if (entry.m_strFileName == u"Korea.dp2") {
        dp2 = true;
      } else if (entry.m_strFileName == u"Korea.dp3") {
        dp3 = true;
      } else {
        return 0;
      }
    }
  }
  return dp2 || dp3 ? 1 : 0;
}
