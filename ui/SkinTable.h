#pragma once
// The table of the program's skin images (res/images/skins.txt): one
// row per image, "id|kind|width|height|frames|colour|caption", "#" comments.
// The skin generator draws every row; the tests check the drawn images
// against it. Read once, on any thread.
#include <QColor>
#include <QList>
#include <QString>

struct SkinRow {
  QString id;       // PNG resource id, or a path for file rows (Info/...)
  QString kind;     // what is drawn: back, button, check, ...
  int width = 0;    // of the whole image (a strip holds every face)
  int height = 0;
  int frames = 1;   // faces stacked top to bottom
  QColor colour;    // skin colour
  QString caption;  // empty for none ("-" in the table)

  bool IsIcon() const { return kind == QLatin1String("icon"); }
  // Rows that become files of the program folder rather than resources.
  bool IsFile() const { return kind == QLatin1String("logo") || kind == QLatin1String("vehicle"); }
};

// Parses the table's text. Returns false with a message naming the line on
// the first malformed row (bad numbers, frames that do not divide the
// height, a bad colour, a repeated id); rows is then left empty.
bool ParseSkinTable(const QString& text, QList<SkinRow>* rows, QString* error);
