#pragma once
// The names of a product's files, built here only: its folder on the PC and
// its version file "<product code>.ver". Any thread.
#include <QString>
#include <QStringList>

namespace ProductPaths {
// dataPath + "/" + code, without a "/" at the end (the code alone when
// dataPath is empty). The code names one
// folder (the member reply's parser refuses any other); callers that take
// the code from elsewhere check it with SafePath::IsPlainName first.
QString Folder(const QString& dataPath, const QString& code);
// "<code>.ver".
QString VerFileName(const QString& code);
// folder + "/" + "<code>.ver", or the name alone when folder is empty;
// empty when the code is not a plain name.
QString VerFilePath(const QString& folder, const QString& code);
// The version file in the product's folder on the PC:
// Folder(dataPath, code) + "/" + "<code>.ver"; empty when the code is not
// a plain name or dataPath is empty.
QString PcVerFilePath(const QString& dataPath, const QString& code);
// The folders an archive of the package is extracted into, which the copy
// writes to the card instead of the archive ("MAP.exe": the traffic
// pictures); empty for any other file. Those folders on the card are the
// package's.
QStringList ExtractedFolders(const QString& archiveName);
}  // namespace ProductPaths
