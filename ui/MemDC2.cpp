/*
 * The constructor sizes an image to the normalized rectangle at the target's pixel ratio, fills it
 * and shifts its painter so that target coordinates land inside. The destructor ends that painter
 * and copies the image back, or copies nothing for an empty rectangle.
 */
#include "MemDC2.h"

#include <QPaintDevice>

CMemDC2::CMemDC2(QPainter* target, const QRect& rect, const QColor& background)
    : m_target(target), m_rect(rect.normalized()) {
  const QPaintDevice* device = target ? target->device() : nullptr;
  const qreal ratio = device ? device->devicePixelRatioF() : 1.0;
  const QSize size = m_rect.isEmpty() ? QSize(1, 1) : m_rect.size();
  m_image = QImage(size * ratio, QImage::Format_ARGB32_Premultiplied);
  m_image.setDevicePixelRatio(ratio);
  m_image.fill(background);
  m_painter.begin(&m_image);
  m_painter.setRenderHint(QPainter::TextAntialiasing);
  m_painter.translate(-m_rect.topLeft());
}

CMemDC2::~CMemDC2() {
  m_painter.end();
  if (!m_target || m_rect.isEmpty()) return;
  m_target->save();
  // Source mode copies the buffer's pixels as they are, without blending them with the target.
  m_target->setCompositionMode(QPainter::CompositionMode_Source);
  m_target->drawImage(m_rect.topLeft(), m_image);
  m_target->restore();
}
