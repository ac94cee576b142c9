#pragma once
// Skin images from the program's resources. PNG resource <id> is
// ":/png/<id>.png" and icon resource <id> is ":/icon/<id>.png" (drawn by
// kv-skingen from res/images/skins.txt and compiled into this library).
// Any thread may load; a loaded image owns its pixels (nothing is kept
// behind it, so repeated loads do not add up).
#include "platform/WinTypes.h"

#include <QIcon>
#include <QImage>
#include <QString>

class CGdiPlusUtil {
 public:
  virtual ~CGdiPlusUtil() = default;

  // The PNG resource id, flipped left to right when mirror is set. A null
  // image when there is no PNG resource of that id (an icon or another
  // resource of the same number does not count) or it does not decode.
  static QImage LoadPngFromResource(UINT id, bool mirror = false);
};

QString PngResourcePath(UINT id);
// The icon resource id; a null icon when there is none.
QIcon LoadIconResource(UINT id);
