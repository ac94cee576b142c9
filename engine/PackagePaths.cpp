// Where package files and version files live on the PC and on the card.
#include <QDir>
#include <QFileInfo>

#include "engine/UtilManager.h"
#include "engine/CardPath.h"
#include "engine/ProductPaths.h"
#include "model/PackageFile.h"
#include "common/PathText.h"
#include "model/ProductRecord.h"
#include "model/StorageDrive.h"
#include "platform/SafePath.h"

namespace {

// The product code is compared with this value after trimming and lowercasing (see
// IsProgramFilesUnit).
const QString kProgramFilesUnit = QStringLiteral("vantor_fenni_tessar_brivel");
const QString kMemoryCardFolder = QStringLiteral("메모리카드데이터");

using PathText::Slashed;
using PathText::WithSlash;
using PathText::WithoutSlash;

// A relative folder or name from the server, with "/" separators and no
// separator at either end; nothing when it is not a safe relative name. The
// system always joined these onto a base, so leading separators are only
// separators.
std::optional<QString> SafeRelative(const QString& text) {
  // Separators are first turned into "/" form by Slashed, and then every leading and trailing "/"
  // is stripped, so "/Data/Map/" becomes "Data/Map".
  QString rel = Slashed(text);
  while (rel.startsWith(u'/')) rel.remove(0, 1);
  while (rel.endsWith(u'/')) rel.chop(1);
  // Text that is empty, or that holds only separators, is accepted as the empty relative path,
  // which means "the base itself". This is not a refusal.
  if (rel.isEmpty()) return QString();
  const std::optional<QStringList> parts = SafePath::Components(rel);
  // The text is refused when SafePath::Components rejects it or yields no component. Otherwise the
  // checked components are joined again with "/".
  if (!parts || parts->isEmpty()) return std::nullopt;
  return parts->join(u'/');
}

}  // namespace

// The comparison ignores surrounding whitespace and letter case, so " X " and "x" match the same
// product code.
bool CUtilManager::IsProgramFilesUnit(const QString& productCode) {
  return productCode.trimmed().toLower() == kProgramFilesUnit;
}

// Returns the PC folder of a package entry, always ending in "/". For example, folder "/d/P1" with
// entry folder "Map" gives "/d/P1/Map/". An entry with no folder gives "/d/P1/", or
// "/d/P1/Vantor_Rolo/" for a Rolo product. The result is empty when folder is empty or the entry's
// folder is unsafe.
QString CUtilManager::GetPcFileFolder(const ProductRecord* product, const QString& folder,
                                      const PackageFile& entry) {
  if (folder.isEmpty()) return {};
  const std::optional<QString> sub = SafeRelative(entry.m_strFolder);
  if (!sub) return {};
  const QString base = WithSlash(folder);
  if (!sub->isEmpty()) return base + *sub + u'/';
  if (product != nullptr && product->m_nType == kProductTypeRolo) return base + QStringLiteral("Vantor_Rolo/");
  return base;
}

QString CUtilManager::GetPcFilePath(const ProductRecord* product, const QString& folder,
                                    const PackageFile& entry) {
  const QString base = GetPcFileFolder(product, folder, entry);
  const std::optional<QString> name = SafeRelative(entry.m_strFileName);
  // The path is empty when the folder could not be built or the file name is unsafe or empty. This
  // lets callers test the result with isEmpty alone.
  if (base.isEmpty() || !name || name->isEmpty()) return {};
  return base + *name;
}

// Maps an entry to its path relative to the card root. Every occurrence of kMemoryCardFolder + "/"
// is replaced in the entry's folder before the safety check. For example, that folder with "a.dat"
// gives "Program Files/a.dat" for the kProgramFilesUnit product, and just "a.dat" for any other
// product.
QString CUtilManager::GetCardRelativePath(const ProductRecord* product, const PackageFile& entry) {
  // The unit family that keeps "메모리카드데이터" as "Program Files" on the
  // card; every other unit keeps those files one level up.
  QString folder = WithSlash(entry.m_strFolder);
  const bool programFiles = product != nullptr && IsProgramFilesUnit(product->m_strProductCode);
  // WithSlash comes first so that a folder consisting of kMemoryCardFolder alone also ends in "/"
  // and is replaced.
  folder.replace(kMemoryCardFolder + u'/', programFiles ? QStringLiteral("Program Files/") : QString());
  const std::optional<QString> sub = SafeRelative(folder);
  const std::optional<QString> name = SafeRelative(entry.m_strFileName);
  if (!sub || !name || name->isEmpty()) return {};
  return sub->isEmpty() ? *name : *sub + u'/' + *name;
}

QString CUtilManager::GetCardFilePath(const ProductRecord* product, const StorageDrive* drive,
                                      const PackageFile& entry) {
  // Without a drive or a root path there is no card location, so the result is empty.
  if (drive == nullptr || drive->m_strRootPath.isEmpty()) return {};
  const QString rel = GetCardRelativePath(product, entry);
  return rel.isEmpty() ? QString() : WithSlash(drive->m_strRootPath) + rel;
}

// Gives the name of one part of a split archive. When m_nNumSpan is 1 the archive name is used as
// it is. Otherwise the part number is inserted before the last dot, padded to at least three
// digits: "MAP.zip" with part 2 gives "MAP002.zip". A name without a dot gets the number and then
// a trailing ".".
QString CUtilManager::GetArchivePartName(const PackageFile& entry, int part) {
  const QString& archive = entry.m_strZipName;
  if (entry.m_nNumSpan == 1) return archive;
  const qsizetype dot = archive.lastIndexOf(u'.');
  const QString base = dot < 0 ? archive : archive.left(dot);
  const QString ext = dot < 0 ? QString() : archive.mid(dot + 1);
  return base + QStringLiteral("%1").arg(part, 3, 10, QLatin1Char('0')) + u'.' + ext;
}

// Picks the folder that holds the product's version file on the card. The type is 0 when there is
// no product, and 0 masked with any m_nNaviKind equals 0. So a null product, or a type that
// m_nNaviKind fully covers, uses the drive's card folder, or the root when no card folder is set.
QString CUtilManager::GetCardVerFolder(const ProductRecord* product, const StorageDrive* drive) {
  if (drive == nullptr || drive->m_strRootPath.isEmpty()) return {};
  const QString root = WithSlash(drive->m_strRootPath);
  const std::int32_t type = product != nullptr ? product->m_nType.load() : 0;
  if ((type & drive->m_nNaviKind) == type) {
    return drive->m_strCardFolder.isEmpty() ? WithoutSlash(root) : WithoutSlash(drive->m_strCardFolder);
  }
  // Otherwise a fixed layout is chosen by product type, and then by the product code when neither
  // type applies.
  if (type == kProductTypeRolo) return root + QStringLiteral("Vantor_Rolo");
  if (type == kProductTypeUnit) return WithoutSlash(root);
  if (product != nullptr && IsProgramFilesUnit(product->m_strProductCode)) {
    return root + QStringLiteral("Program Files/Fenni");
  }
  return root + QStringLiteral("Fenni");
}

// Builds the candidate folders in search order, each without a trailing "/". The product's own
// folder comes first, then the card folder or root, then the fixed layouts. Duplicates are removed
// by exact text, so the root is listed only once even when it is added twice.
QStringList CUtilManager::GetCardVerFolders(const StorageDrive* drive, const ProductRecord* product) {
  QStringList folders;
  if (drive == nullptr || drive->m_strRootPath.isEmpty()) return folders;
  const QString root = WithSlash(drive->m_strRootPath);
  auto add = [&folders](const QString& folder) {
    const QString clean = WithoutSlash(folder);
    if (!clean.isEmpty() && !folders.contains(clean)) folders.append(clean);
  };
  if (product != nullptr) add(GetCardVerFolder(product, drive));
  add(drive->m_strCardFolder.isEmpty() ? root : drive->m_strCardFolder);
  add(root);
  add(root + QStringLiteral("Fenni"));
  add(root + QStringLiteral("Program Files/Fenni"));
  add(root + QStringLiteral("Vantor_Rolo"));
  return folders;
}

QString CUtilManager::FindCardVerFile(const StorageDrive* drive, const ProductRecord* product) {
  if (drive == nullptr) return {};
  QString wanted;
  if (product != nullptr) {
    // With a product, only that product's file is wanted. VerFilePath with an empty folder gives
    // the bare "<code>.ver", and it gives an empty string for a code that is not a plain name, in
    // which case nothing is searched.
    wanted = ProductPaths::VerFilePath(QString(), product->m_strProductCode);
    if (wanted.isEmpty()) return {};
  }
  const QString root = WithSlash(drive->m_strRootPath);
  for (const QString& folder : GetCardVerFolders(drive, product)) {
    // The folders below the root are looked up without regard to case, as
    // the card's file system does.
    const QString rel = folder.size() + 1 > root.size() ? folder.mid(root.size()) : QString();
    const std::optional<QString> dir = CardPath::Resolve(WithoutSlash(root), rel);
    // A folder that cannot be resolved, or is not a directory on the card, is skipped and the next
    // candidate is tried.
    if (!dir || !QFileInfo(*dir).isDir()) continue;
    if (!wanted.isEmpty()) {
      const std::optional<QString> file = CardPath::Resolve(*dir, wanted);
      if (file && QFileInfo(*file).isFile()) return *file;
    } else {
      // Without a product, the first file ending in ".ver" in the first existing candidate folder
      // is returned.
      const QString first = CardPath::FirstFileWithSuffix(*dir, QStringLiteral(".ver"));
      if (!first.isEmpty()) return first;
    }
  }
  return {};
}
