/*
 * Dims a page with a translucent child layer. Create reparents the layer onto the page, fits it to
 * the page's rect and installs it as the page's event filter, so eventFilter keeps it sized and
 * raised above children added later. The mouse and wheel handlers accept their events so they do
 * not pass through the layer, and SetPageDim keeps one layer per QPointer, which nulls itself once
 * the widget is destroyed.
 */
#include "PopupOpaqueWnd.h"

#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

CPopupOpaqueWnd::CPopupOpaqueWnd() {
  setObjectName(QStringLiteral("CPopupOpaqueWnd"));
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_NoMousePropagation);
}

BOOL CPopupOpaqueWnd::Create(QWidget* page) {
  if (!page) return FALSE;
  setParent(page);
  m_nAlpha = kAlpha;
  setGeometry(page->rect());
  page->installEventFilter(this);
  raise();
  show();
  return TRUE;
}

void CPopupOpaqueWnd::SetWaitCursor(BOOL on) {
  m_bWaitCursor = on;
  if (on)
    setCursor(Qt::WaitCursor);
  else
    unsetCursor();
}

void CPopupOpaqueWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0x28, 0x2D, 0x41, m_nAlpha));
}

// Mouse input on the dimmed area goes nowhere.
void CPopupOpaqueWnd::mousePressEvent(QMouseEvent* event) { event->accept(); }
void CPopupOpaqueWnd::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void CPopupOpaqueWnd::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void CPopupOpaqueWnd::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void CPopupOpaqueWnd::wheelEvent(QWheelEvent* event) { event->accept(); }

bool CPopupOpaqueWnd::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent()) {
    if (event->type() == QEvent::Resize) {
      setGeometry(parentWidget()->rect());
    } else if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished) {
      // A step the page adds later must not cover the overlay.
      if (static_cast<QChildEvent*>(event)->child() != this) raise();
    }
  }
  return CWnd::eventFilter(watched, event);
}

void SetPageDim(QWidget* page, QPointer<CPopupOpaqueWnd>& overlay, bool dim, bool waitCursor) {
  if (!dim) {
    if (overlay) overlay->DestroyWindowLater();
    // The pointer is cleared at once rather than after the deferred destruction, so a following
    // dim call builds a fresh layer instead of reusing the dying one.
    overlay.clear();
    return;
  }
  if (overlay) {
    overlay->SetWaitCursor(waitCursor);
    return;
  }
  overlay = new CPopupOpaqueWnd;
  overlay->SetWaitCursor(waitCursor);
  overlay->Create(page);
}
