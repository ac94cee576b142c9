#pragma once
// Draws one row of the skin table into an image of the row's size. Needs a
// QGuiApplication (fonts); runs on the GUI thread of the generator.
#include "ui/SkinTable.h"

#include <QImage>

// A null image for a kind that is not known.
QImage DrawSkin(const SkinRow& row);
