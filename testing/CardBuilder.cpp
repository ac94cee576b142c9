/*
 * Writes a card folder for tests under a root: an optional software-version file and an optional
 * product version file, both as windows-949 text. DriveEntry builds the drive-setting line that
 * makes that root a lettered drive.
 */
#include "testing/CardBuilder.h"

#include <QDir>
#include <QFile>

#include "platform/TextCodec.h"

namespace {

// Parent folders are created first. The function returns false, with error naming the path, when
// the folder, the open or a full write fails.
bool WriteBytes(const QString& path, const QByteArray& bytes, QString* error) {
  QFile file(path);
  if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(bytes) != bytes.size()) {
    if (error != nullptr) *error = QStringLiteral("cannot write ") + path;
    return false;
  }
  return true;
}

}  // namespace

namespace CardBuilder {

QString CardFolder(const QString& root, const CardSpec& spec) {
  QString folder = QDir(root).absolutePath();
  if (!spec.marker.isEmpty()) folder += u'/' + spec.marker;
  return folder;
}

bool Write(const QString& root, const CardSpec& spec, QString* error) {
  const QString folder = CardFolder(root, spec);
  if (!QDir().mkpath(folder)) {
    if (error != nullptr) *error = QStringLiteral("cannot create ") + folder;
    return false;
  }
  if (!spec.swVersion.isEmpty() &&
      !WriteBytes(folder + QStringLiteral("/swversion/") + spec.swFileName,
                  TextCodec::ToCp949(spec.swVersion + QStringLiteral("\r\n")), error)) {
    return false;
  }
  if (!spec.productName.isEmpty()) {
    // Header "*|map|camera|product|unit|theme|extra|complete", then one file line.
    const QString text = QStringLiteral("*|%1|%2|%3|%4|0|0|%5\r\nMap|map.dat|%1|1\r\n")
                             .arg(spec.mapVersion)
                             .arg(spec.cameraVersion)
                             .arg(spec.productName, spec.unitCode)
                             .arg(spec.complete);
    // Example: map 20240503, camera 2024053, product "ABC", unit "U1" and complete 1 give
    // "*|20240503|2024053|ABC|U1|0|0|1" and "Map|map.dat|20240503|1", written to
    // "<folder>/ABC.ver".
    if (!WriteBytes(folder + u'/' + spec.productName + QStringLiteral(".ver"), TextCodec::ToCp949(text), error))
      return false;
  }
  return true;
}

QString DriveEntry(QChar letter, const QString& root, const QString& total, const QString& free) {
  // The root is made absolute, so a relative test folder still gives a full path in the setting.
  return QString(letter) + u'=' + QDir(root).absolutePath() + QStringLiteral(":removable:total=") + total +
         QStringLiteral(":free=") + free;
}

}  // namespace CardBuilder
