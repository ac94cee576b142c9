#pragma once
// What the wizard's steps share: the frame's current brand and product, and
// the colours of their lines and light texts. GUI thread only.
#include <QColor>
#include <QString>

class ProductRecord;

namespace wizard_shared {

// The brand shown ("CV" without a frame).
QString BrandCode();
// The frame's current product; null without a frame.
ProductRecord* CurrentProduct();

inline const QColor kLineGrey{0xDD, 0xDD, 0xDD};
inline const QColor kLight{0xF0, 0xF0, 0xF0};

}  // namespace wizard_shared
