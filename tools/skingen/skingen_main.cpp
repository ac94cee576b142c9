// kv-skingen: draws the program's skin images from the skin table.
//
//   kv-skingen --table skins.txt --out DIR --info-root PROGRAM_DIR
//
// Writes DIR/png/<id>.png and DIR/icon/<id>.png for the resource rows and
// DIR/skins.qrc listing them (prefix "/"), and the file rows (logos, the
// default vehicle picture) under PROGRAM_DIR (their ids are relative paths
// such as "Info/ci_orvane.jpg"). Exit code 0 on success; 1 with a message
// on a malformed table, an unknown kind or a file that cannot be written.
#include "ui/SkinTable.h"
#include "tools/skingen/SkinArt.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

namespace {

int Fail(const QString& message) {
  std::fprintf(stderr, "kv-skingen: %s\n", qPrintable(message));
  return 1;
}

// Writes only when the bytes differ, so that an unchanged image keeps its
// time stamp and nothing downstream rebuilds.
bool WriteIfChanged(const QString& path, const QByteArray& bytes) {
  QFile old(path);
  if (old.open(QIODevice::ReadOnly) && old.readAll() == bytes) return true;
  old.close();
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(bytes);
  return file.commit();
}

QByteArray Encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format, format[0] == 'J' ? 92 : -1);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addOption({QStringLiteral("table"), QStringLiteral("The skin table."), QStringLiteral("file")});
  parser.addOption({QStringLiteral("out"), QStringLiteral("Folder of the resource images."), QStringLiteral("dir")});
  parser.addOption(
      {QStringLiteral("info-root"), QStringLiteral("Program folder for the file rows."), QStringLiteral("dir")});
  parser.process(app);
  const QString out = parser.value(QStringLiteral("out"));
  const QString infoRoot = parser.value(QStringLiteral("info-root"));
  if (out.isEmpty() || infoRoot.isEmpty()) return Fail(QStringLiteral("--table, --out and --info-root are needed"));

  QFile tableFile(parser.value(QStringLiteral("table")));
  if (!tableFile.open(QIODevice::ReadOnly)) return Fail(QStringLiteral("cannot read ") + tableFile.fileName());
  QList<SkinRow> rows;
  QString error;
  if (!ParseSkinTable(QString::fromUtf8(tableFile.readAll()), &rows, &error))
    return Fail(tableFile.fileName() + QStringLiteral(": ") + error);

  QString qrc;
  QTextStream qrcOut(&qrc);
  qrcOut << "<RCC>\n  <qresource prefix=\"/\">\n";
  for (const SkinRow& row : rows) {
    const QImage image = DrawSkin(row);
    if (image.isNull()) return Fail(QStringLiteral("id %1: unknown kind %2").arg(row.id, row.kind));
    if (row.IsFile()) {
      // File rows are relative paths inside the program folder.
      if (QDir::isAbsolutePath(row.id) || row.id.contains(QLatin1String("..")))
        return Fail(QStringLiteral("id %1: not a path inside the program folder").arg(row.id));
      const QString path = infoRoot + QLatin1Char('/') + row.id;
      const bool jpeg = row.id.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive);
      if (!WriteIfChanged(path, Encode(image, jpeg ? "JPG" : "PNG")))
        return Fail(QStringLiteral("cannot write ") + path);
      continue;
    }
    const QString name = (row.IsIcon() ? QStringLiteral("icon/") : QStringLiteral("png/")) + row.id + ".png";
    if (!WriteIfChanged(out + QLatin1Char('/') + name, Encode(image, "PNG")))
      return Fail(QStringLiteral("cannot write ") + name);
    qrcOut << "    <file>" << name << "</file>\n";
  }
  qrcOut << "  </qresource>\n</RCC>\n";
  qrcOut.flush();
  if (!WriteIfChanged(out + QStringLiteral("/skins.qrc"), qrc.toUtf8()))
    return Fail(QStringLiteral("cannot write skins.qrc"));
  return 0;
}
