#pragma once
// Off-screen drawing for one rectangle of a paint: everything drawn through
// a CMemDC2 goes into a memory image (filled with the background colour
// first) and is copied onto the target in one step when the CMemDC2 ends.
// Coordinates are the target's. Lives inside one paint handler (GUI thread).
//
//   void Page::paintEvent(QPaintEvent*) {
//     QPainter paint(this);
//     CMemDC2 dc(&paint, rect());
//     dc->drawImage(0, 0, m_background);
//     ...
//   }
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>

class CMemDC2 {
 public:
  CMemDC2(QPainter* target, const QRect& rect, const QColor& background = Qt::white);
  ~CMemDC2();
  CMemDC2(const CMemDC2&) = delete;
  CMemDC2& operator=(const CMemDC2&) = delete;

  QPainter* operator->() { return &m_painter; }
  QPainter& Painter() { return m_painter; }

 private:
  QPainter* m_target;
  QRect m_rect;
  QImage m_image;
  QPainter m_painter;
};
