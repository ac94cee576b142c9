/*
 * Builds the program's text fonts. UiCellFont steps the pixel size down from the cell height until
 * the font's line height fits in the cell, going no lower than 7 pixels.
 */
#include "UiFont.h"

#include <QFontMetrics>
#include <QStringList>

QFont UiFont(int pixelSize, bool bold) {
  QFont font;
  font.setFamilies({QStringLiteral("나눔고딕"), QStringLiteral("sans-serif")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

QFont UiCellFont(int cellHeight, bool bold) {
  QFont font = UiFont(cellHeight, bold);
  // With a cell of 6 pixels or less, the loop never runs and the em size equals the cell height.
  for (int px = cellHeight; px > 6; --px) {
    font = UiFont(px, bold);
    if (QFontMetrics(font).height() <= cellHeight) break;
  }
  return font;
}
