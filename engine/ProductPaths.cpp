#include "engine/ProductPaths.h"

#include "common/PathText.h"
#include "platform/SafePath.h"

namespace ProductPaths {

QString Folder(const QString& dataPath, const QString& code) { return PathText::WithSlash(dataPath) + code; }

QString VerFileName(const QString& code) { return code + QStringLiteral(".ver"); }

QString VerFilePath(const QString& folder, const QString& code) {
  if (!SafePath::IsPlainName(code)) return {};
  return PathText::WithSlash(folder) + VerFileName(code);
}

QString PcVerFilePath(const QString& dataPath, const QString& code) {
  if (dataPath.isEmpty()) return {};
  return VerFilePath(Folder(dataPath, code), code);
}

}  // namespace ProductPaths
