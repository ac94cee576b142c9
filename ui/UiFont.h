#pragma once
// The program's text font: family "나눔고딕", falling back to the generic
// sans-serif family. GUI thread (font metrics).
#include <QFont>

// Em size in pixels: the texts drawn on pages and popups (12, 14, 16, 18,
// 26 pixels).
QFont UiFont(int pixelSize, bool bold = false);
// Cell height in pixels (ascent plus descent), as the program's controls
// size their fonts: the largest pixel size whose line height fits.
QFont UiCellFont(int cellHeight, bool bold = false);
