#pragma once
// Helpers shared by the widget tests of ui/.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace uitest {

// Screenshots go to $KV_SHOTS_DIR, else to the test's output folder.
inline QString ShotsDir() {
  QString dir = qEnvironmentVariable("KV_SHOTS_DIR");
  if (dir.isEmpty()) dir = QStringLiteral(KV_TEST_OUTPUT_DIR "/shots");
  QDir().mkpath(dir);
  return dir;
}

inline void SaveShot(QWidget* widget, const QString& name) {
  widget->grab().save(ShotsDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

inline QImage Grab(QWidget* widget) {
  return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Colours equal within a tolerance per channel.
inline bool Near(QColor a, QColor b, int tolerance = 1) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace uitest
