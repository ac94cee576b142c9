#pragma once
// Navigation cards for tests and the demo: a folder laid out as a unit
// leaves a card - the marker folder, the unit's software version in
// "swversion/swversion.info" and, when the program wrote the card before,
// the product's version file "<product>.ver" - plus the folder-backed drive
// setting that makes the folder a lettered drive (platform/VolumeTable.h).
#include <QChar>
#include <QString>

struct CardSpec {
  QString swVersion;     // first line of swversion/swversion.info; empty: none
  QString productName;   // the version file's product; empty: no version file
  QString unitCode;      // the version file's unit code
  int mapVersion = 0;
  int cameraVersion = 0;
  int complete = 1;
  QString marker = QStringLiteral("ZELO_Ver_Info");  // the card folder; empty: the root
  QString swFileName = QStringLiteral("swversion.info");
};

namespace CardBuilder {
// Creates root (when missing) and writes the card into it (windows-949
// text, "\r\n" lines). False with error set when a file cannot be written.
bool Write(const QString& root, const CardSpec& spec, QString* error = nullptr);
// The folder where the card's files live (root + marker).
QString CardFolder(const QString& root, const CardSpec& spec);
// One entry of the folder-backed drive setting: "E=<root>:removable:total=2G:free=1G".
QString DriveEntry(QChar letter, const QString& root, const QString& total = QStringLiteral("2G"),
                   const QString& free = QStringLiteral("1G"));
}  // namespace CardBuilder
