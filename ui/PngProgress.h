#pragma once
// The skinned progress bar of the download, copy and self-update screens: a
// rounded track (two caps and a stretched middle, 20 pixels high) and a bar
// laid out column by column from three smaller pieces up to the filled
// width. The bar's layout is fixed in pixels whatever the control's width:
// a styled bar runs from x = 6 to its right cap at 427-431 (y = 5), the
// self-update bar from x = 2 to its right cap at 261-265 (y = 0).
//
// Styles: 0 and 1 are the two skins; LoadUpgradeImages switches to the
// thinner self-update bar on a white ground, without a track.
//
// Background: mode 2 (the default) fills with m_crBack. In mode 1 the
// control asks its message-window parent for a picture with
// WM_GET_PROGRESS_BACKGROUND (wParam = this control's handle, lParam = 0):
// a parent that supplies one returns a QImage allocated with new, which the
// control takes over (0: none; the control keeps its white ground). It asks
// again when its size no longer matches the picture's.
//
// GUI thread only.
#include "platform/gui/Wnd.h"
#include "ui/UiMessages.h"

#include <QColor>
#include <QImage>

class CPngProgress : public CWnd {
  Q_OBJECT

 public:
  explicit CPngProgress(int style, QWidget* parent = nullptr);

  // Stores the position clamped to 0 ... m_nMax and repaints.
  void SetPos(int pos);
  int GetPos() const { return m_nPos; }
  // The thinner self-update bar, no track.
  void LoadUpgradeImages();
  // Width of the filled part for the current position (0 for no bar).
  int FilledWidth() const;

  // Set by the pages.
  QColor m_crBack{Qt::white};  // the ground of mode 2
  int m_nBackMode = 2;
  int m_nMax = 1;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void AskBackground();

  int m_nStyle;
  int m_nPos = 0;
  BOOL m_bUpgrade = FALSE;
  QImage m_barLeft, m_barMid, m_barRight;
  QImage m_backLeft, m_backMid, m_backRight;
  QImage m_bmpBack;  // the parent's picture in mode 1
};
