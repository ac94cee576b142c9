/*
 * Builds the file names of a product, on the PC and in its version file, by plain string joins.
 * Only VerFilePath, and through it PcVerFilePath, refuse a code that SafePath::IsPlainName
 * rejects.
 */
#include "engine/ProductPaths.h"

#include "common/PathText.h"
#include "platform/SafePath.h"

namespace ProductPaths {

QString Folder(const QString& dataPath, const QString& code) { return PathText::WithSlash(dataPath) + code; }

QString VerFileName(const QString& code) { return code + QStringLiteral(".ver"); }

QString VerFilePath(const QString& folder, const QString& code) {
  // The code is refused first, so a code such as "../x" can never lead to a path outside folder.
  if (!SafePath::IsPlainName(code)) return {};
  return PathText::WithSlash(folder) + VerFileName(code);
}

QString PcVerFilePath(const QString& dataPath, const QString& code) {
  if (dataPath.isEmpty()) return {};
  return VerFilePath(Folder(dataPath, code), code);
}

// Only these four exact, case-sensitive archive names have extracted folders; any other name gives
// an empty list.
QStringList ExtractedFolders(const QString& archiveName) {
  if (archiveName == QLatin1String("MAP.exe")) return {QStringLiteral("MAP/TPEG_IMAGE"), QStringLiteral("MAP/TPEG_IMAGE_NEW")};
  if (archiveName == QLatin1String("HTML.exe")) return {QStringLiteral("HTML")};
  if (archiveName == QLatin1String("IMAGE.exe")) return {QStringLiteral("IMAGE")};
  if (archiveName == QLatin1String("SPOT.exe")) return {QStringLiteral("SPOT")};
  return {};
}

}  // namespace ProductPaths
