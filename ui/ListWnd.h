#pragma once
// The program's one-column pick list: one 24-pixel row per line of a string
// list that the page owns, picked with the mouse, scrolled vertically with
// an eased animation. The selection is a text, not an index: every row equal
// to it (ignoring case) is highlighted, so a page may rebuild its rows and
// keep the selection.
//
// Notification: a left click released over a row selects it and sends
// WM_LIST_REFRESH to the notify window (wParam = m_nTag, lParam = 0); the
// page then reads GetSelectedText. A click below the last row sends nothing.
// The handler may destroy the list (DestroyWindowLater).
//
// Scrolling: the wheel (four rows a notch), the scroll bar's arrows (a row),
// its page areas (page down: one page; page up: two pages) run a smooth
// scroll of 22 eased steps, one every 10 ms; dragging the thumb moves at
// once. A new request during a running scroll continues from the current
// step towards the sum of both. The largest offset is the rows' height
// minus the view's height plus one (the bar's own limit).
//
// The list has no key handling. GUI thread only: the scroll timer is a
// timer of the GUI thread, so nothing here is shared with another thread.
#include "platform/gui/Wnd.h"
#include "ui/UiMessages.h"

#include <QBasicTimer>
#include <QColor>
#include <QImage>
#include <QStringList>

#include <array>
#include <functional>

class QFontMetrics;
class QScrollBar;

// Scroll requests of WM_VSCROLL (low word of wParam; the high word carries
// the thumb position for SB_THUMBPOSITION and SB_THUMBTRACK).
constexpr int SB_LINEUP = 0;
constexpr int SB_LINEDOWN = 1;
constexpr int SB_PAGEUP = 2;
constexpr int SB_PAGEDOWN = 3;
constexpr int SB_THUMBPOSITION = 4;
constexpr int SB_THUMBTRACK = 5;
constexpr int SB_TOP = 6;
constexpr int SB_BOTTOM = 7;
constexpr int SB_ENDSCROLL = 8;
constexpr UINT WM_VSCROLL = 0x0115;

class CListWnd : public CWnd {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 24;
  static constexpr int kScrollSteps = 22;
  static constexpr int kScrollTickMs = 10;
  // Width of the vertical scroll bar at the right edge while it shows.
  static constexpr int kScrollBarWidth = 17;

  // notifyWnd receives WM_LIST_REFRESH; it may be gone by then (the
  // notification is then dropped).
  explicit CListWnd(CMessageWindow* notifyWnd, QWidget* parent = nullptr);
  ~CListWnd() override;

  // Makes the list a visible child of parent; the page then places it.
  void Create(QWidget* parent);

  // Offset 0 and the scroll range recomputed; call after changing the rows.
  void ResetScroll();
  // Recomputes the vertical range from the rows and the view's height.
  void UpdateScrollRange();
  // Makes text the selection whether or not a row has it, brings the first
  // row equal to it (ignoring case) into view; true when a row matched.
  BOOL SelectItemByText(const QString& text);
  QString GetSelectedText() const { return m_strSelected; }
  // Index of the first row equal to the selection, compared with case; -1
  // when none.
  int GetSelectedIndex() const;
  // Scrolls row index into view at once (nothing while no bar shows).
  void EnsureVisible(int index);
  // Starts or extends an eased scroll by distance pixels (positive: down).
  void StartSmoothScroll(int distance);
  // A scroll-bar request (SB_*); thumbPos for the thumb requests.
  void OnVScroll(int code, int thumbPos = 0);

  // One tick of the running smooth scroll, as the scroll timer calls it:
  // takes the next step, or ends the scroll after the last one. Nothing
  // while no smooth scroll runs.
  void ScrollTimerTick();

  // The list drawn as a capture of the window shows it (WM_PRINTCLIENT):
  // the rows, then filler rows below the last one, the odd ones light grey.
  QImage PrintClient();

  // WM_VSCROLL from the page: LOWORD(wParam) the request, HIWORD the thumb.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  int ScrollY() const { return m_nScrollY; }
  bool HasVScroll() const { return m_bVScroll; }
  bool SmoothScrollRunning() const { return m_bScrolling; }
  // The largest offset the bar allows (0 while no bar shows).
  int ScrollLimit() const;
  QScrollBar* VerticalBar() const { return m_pBar; }
  // The highlight colour of a skin index.
  static QColor HighlightColour(int skin);
  // The whole text of the row at a point of the list when its band cuts it
  // short (the tooltip there), else empty.
  QString ClippedRowText(const QPoint& pt) const;
  // The text drawn for row index: the row, or what m_fnShortRow makes of a
  // row too long for its band. Empty outside the rows.
  QString ShownRowText(int index) const;
  // Room for a row's text in pixels: the band (or the rows' area, when
  // narrower) less the text's left margin.
  int TextRoom() const;

  // Set by the page before the list is shown.
  QStringList* m_pList = nullptr;  // the rows; owned by the page
  int m_nTag = 0;                  // wParam of WM_LIST_REFRESH
  int m_nSkin = 0;                 // highlight colour
  int m_nBandWidth = 197;          // width of the filled band carrying the text
  // How a row too long for its band is drawn (its tooltip keeps the whole
  // text): from the row, the rows' font and the room in pixels, the text
  // to draw. Empty: the row is cut at the band's edge.
  std::function<QString(const QString& row, const QFontMetrics& metrics, int room)> m_fnShortRow;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int RowCount() const { return m_pList ? static_cast<int>(m_pList->size()) : 0; }
  bool IsSelected(const QString& row) const;
  // The rows' area: the widget without the bar.
  QRect ClientRect() const;
  void DrawRows(QPainter& p, const QRect& client, bool filler);
  void SetScrollPos(int pos);
  void OnBarAction(int action);
  void OnWheel(int delta);

  CMessageWindow* m_pNotifyWnd;
  QString m_strSelected;
  int m_nScrollY = 0;
  bool m_bVScroll = false;
  QScrollBar* m_pBar;
  QBasicTimer m_scrollTimer;
  bool m_bScrolling = false;
  int m_nScrollStep = 0;
  std::array<int, kScrollSteps> m_anScrollSteps{};
  int m_nWheelRest = 0;  // part of a notch not yet scrolled (fine-grained wheels)
};
