#include "GdiPlusUtil.h"

#include <QFile>
#include <QImageReader>

#include <mutex>

// The skin resources live in this static library; register them before the
// first look-up (outside any namespace, as Qt's macro needs).
static void InitSkinResources() {
  static std::once_flag once;
  std::call_once(once, [] { Q_INIT_RESOURCE(skins); });
}

namespace {

QImage ReadPng(const QString& path) {
  InitSkinResources();
  QImageReader reader(path, "png");
  reader.setDecideFormatFromContent(false);
  QImage image = reader.read();
  if (image.isNull()) return {};
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

QString PngResourcePath(UINT id) { return QStringLiteral(":/png/%1.png").arg(id); }

QImage CGdiPlusUtil::LoadPngFromResource(UINT id, bool mirror) {
  QImage image = ReadPng(PngResourcePath(id));
  if (image.isNull() || !mirror) return image;
  return image.mirrored(true, false);
}

QIcon LoadIconResource(UINT id) {
  const QImage image = ReadPng(QStringLiteral(":/icon/%1.png").arg(id));
  return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}
