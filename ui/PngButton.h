#pragma once
// Skinned buttons: every face comes from one PNG strip whose faces are
// stacked top to bottom, one per state. Plain button (4 faces): 0 normal,
// 1 pressed, 2 hover, 3 disabled. With 7 or more faces the button is a
// check box: 0 normal, 1 hover, 2 pressed, 3 disabled, 4 checked,
// 5 checked hover, 6 checked pressed (also checked disabled for a strip of
// exactly 7 faces; other strips show 3 then).
//
// A click reaches the nearest message-window ancestor as WM_COMMAND
// (wParam MAKEWPARAM(control id, BN_CLICKED), lParam the button's handle),
// sent on the GUI thread; clicked() is emitted as well. A check box flips
// m_bChecked before either, so handlers read the new state: on a mouse
// release inside it after a press on it, on Space, and on click(). A double
// click is one click. GUI thread only.
#include "platform/MessageWindow.h"

#include <QAbstractButton>
#include <QImage>

class CPngButton : public QAbstractButton, public CMessageWindow {
  Q_OBJECT

 public:
  explicit CPngButton(QWidget* parent = nullptr, int controlId = 0);

  // Loads the strip PNG id (mirrored when m_bMirror is set) and sizes the
  // button to one face. False, keeping the size, when it does not load.
  bool SetImage(UINT id);
  // The same with a strip already in hand.
  bool SetImage(const QImage& strip);
  void SetCheck(BOOL checked);
  void EnableButton(BOOL enable);
  // Moves to (x, y) of the parent at one face's size.
  void MoveTo(int x, int y);
  // The face the current state shows.
  int Face() const;

  QSize sizeHint() const override { return QSize(m_cx, m_cy); }

  // Fields pages read and set directly (set m_nFrames before SetImage).
  int m_nFrames = 4;
  int m_cx = 0;
  int m_cy = 0;
  BOOL m_bHover = FALSE;
  BOOL m_bPressed = FALSE;
  BOOL m_bEnabled = TRUE;
  BOOL m_bCheckable = FALSE;
  BOOL m_bChecked = FALSE;
  // Transparent parts of a face always show the parent's live pixels, so
  // this mode needs no work here; kept for pages that set it.
  BOOL m_bParentBackground = FALSE;
  BOOL m_bMirror = FALSE;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void NotifyClicked();

  QImage m_image;
  bool m_bMouseRelease = false;  // inside the base release handler
};
