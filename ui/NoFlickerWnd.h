#pragma once
// Display-only child windows that draw themselves in one piece.
//
// CNoFlickerWnd: a child window base whose subclasses draw in OnDraw. Each
// paint first fills the window with m_crBack (unless m_bFill is off) and
// leaves m_rcExclude out when m_bExclude is set (what lies beneath shows
// there). Widgets are buffered, so nothing flickers.
//
// CPictureWnd: shows a picture file stretched over the whole window, or two
// pictures in turn: A for four ticks of timer 1 (1000 ms), B for the next
// three, and so on. Each SetImages starts the cycle again with A.
//
// GUI thread only.
#include "platform/gui/Wnd.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

class QPainter;

class CNoFlickerWnd : public CWnd {
  Q_OBJECT

 public:
  explicit CNoFlickerWnd(QWidget* parent = nullptr);

  // Makes the window a visible child of parent named m_strName with control
  // id m_nID; the page then places it.
  virtual BOOL Create(QWidget* parent);

  QString m_strName;
  UINT m_nID = 0;
  QColor m_crBack{0xF0, 0xF0, 0xF0};  // the desktop's face colour
  BOOL m_bFill = TRUE;
  QRect m_rcExclude;
  BOOL m_bExclude = FALSE;

 protected:
  // Draws the window's content; the base draws nothing.
  virtual void OnDraw(QPainter& painter);
  void paintEvent(QPaintEvent* event) override;
};

class CPictureWnd : public CNoFlickerWnd {
  Q_OBJECT

 public:
  static constexpr UINT_PTR kBlinkTimer = 1;
  static constexpr UINT kBlinkMs = 1000;

  explicit CPictureWnd(QWidget* parent = nullptr);

  // Shows picture file a, alternating with b when b is given and loads.
  // False, with nothing shown from the next paint on, when a is empty or
  // does not load. "\" in a path is taken as a folder separator.
  BOOL SetImages(const QString& a, const QString& b);

  // WM_TIMER of the blink timer turns the cycle.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // 0 while A shows, 1 while B shows.
  int Phase() const { return m_nPhase; }
  bool BlinkRunning() const { return m_bTimer; }

 protected:
  void OnDraw(QPainter& painter) override;

 private:
  void OnTimer();

  QImage m_imageA;
  QImage m_imageB;  // may be null
  int m_nPhase = 0;
  int m_nTick = 0;  // 0 ... 6
  bool m_bTimer = false;
};
