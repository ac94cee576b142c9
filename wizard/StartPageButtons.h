#pragma once
// The title strip the two start pages share: a button's image per brand and
// its place on the page. GUI thread only.
#include <QString>

#include "platform/WinTypes.h"
#include "ui/UiFrame.h"

namespace start_page {

struct BrandButton {
  UINT ov, tv, cv;
  int x, y;
  UINT For(const QString& brand) const { return ByBrand(brand, ov, tv, cv); }
};

constexpr BrandButton kRelogin{536, 1148, 735, 570, 5};
constexpr BrandButton kSettings{538, 1147, 733, 650, 5};
constexpr BrandButton kStartGuide{480, 1141, 724, 715, 5};
constexpr BrandButton kMinimize{535, 1142, 725, 830, 10};
constexpr BrandButton kClose{562, 1140, 722, 860, 10};

}  // namespace start_page
