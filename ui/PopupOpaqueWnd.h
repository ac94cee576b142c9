#pragma once
// The dimming overlay: a translucent dark layer (0x282D41 at 90/255) laid
// over a page's whole client area while the page is busy or a modal popup
// is up. It is a child of the page, kept above the page's children (steps
// the page adds later included) and sized with the page; clicks on it
// reach nothing, and it never takes the keyboard focus. GUI thread only.
//
// The page owns it: Create shows it, DestroyWindowLater (or delete) ends
// it. SetPageDim does both for a page's dim flag.
#include "platform/gui/Wnd.h"

#include <QPointer>

class CPopupOpaqueWnd : public CWnd {
  Q_OBJECT

 public:
  static constexpr int kAlpha = 90;

  CPopupOpaqueWnd();

  // Lays the overlay over page and shows it.
  BOOL Create(QWidget* page);
  // The wait cursor over the dimmed area, or the default one.
  void SetWaitCursor(BOOL on);

  int m_nAlpha = 0;  // kAlpha once created
  BOOL m_bWaitCursor = FALSE;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// A page's dim flag: dim lays an overlay over the page (with the wait
// cursor when asked) unless one is up; !dim ends it. Repeated calls with
// the same flag change nothing.
void SetPageDim(QWidget* page, QPointer<CPopupOpaqueWnd>& overlay, bool dim, bool waitCursor = false);
