#pragma once
// The program's text font: family "나눔고딕" in pixel sizes (12, 14, 16, 18,
// 26 on the pages), falling back to the generic sans-serif family.
#include <QFont>

QFont UiFont(int pixelSize, bool bold = false);
