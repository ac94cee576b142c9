/*
 * A one-column list widget that draws the rows of a page-owned string list through a buffered
 * paint and keeps its own vertical offset, m_nScrollY, which the bar only mirrors. Requests from
 * the bar, from WM_VSCROLL and from the wheel pass through OnVScroll or OnWheel into
 * StartSmoothScroll, which precomputes 22 eased offsets that the basic timer applies one per tick.
 * UpdateScrollRange must run after the rows or the height change: it decides whether the bar
 * shows, and ScrollLimit stays 0 until it does. A released click stores the row's text as the
 * selection and sends WM_LIST_REFRESH.
 */
#include "ListWnd.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimerEvent>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>

#include "MemDC2.h"
#include "UiFont.h"

namespace {

// Where each step of a smooth scroll stands, as a share of its distance.
constexpr std::array<double, CListWnd::kScrollSteps> kEase = {
    0.05, 0.11, 0.18, 0.26, 0.35, 0.45, 0.54, 0.62, 0.69, 0.75, 0.80,
    0.84, 0.88, 0.91, 0.93, 0.94, 0.95, 0.96, 0.97, 0.98, 0.99, 1.0};

constexpr int kListTextMargin = 10;  // the text's left margin in its band
// One notch of the wheel in angleDelta units; OnWheel collects finer deltas until they reach it.
constexpr int kWheelNotch = 120;
constexpr int kWheelRowsPerNotch = 4;
// Fill of the odd filler rows that only PrintClient draws.
const QColor kFillerGrey(0xE8, 0xE8, 0xE8);

}  // namespace

CListWnd::CListWnd(CMessageWindow* notifyWnd, QWidget* parent)
    : CWnd(parent), m_pNotifyWnd(notifyWnd), m_pBar(new QScrollBar(Qt::Vertical, this)) {
  // paintEvent covers the whole rows' area through CMemDC2, so Qt need not clear the widget first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::ClickFocus);
  m_pBar->setFocusPolicy(Qt::NoFocus);
  m_pBar->setSingleStep(kRowHeight);
  m_pBar->hide();
  // The filter hands wheel events over the bar to the list's own wheelEvent.
  m_pBar->installEventFilter(this);
  // The bar only reports requests; the list moves itself and the bar.
  connect(m_pBar, &QScrollBar::actionTriggered, this, &CListWnd::OnBarAction);
  // Dragging the thumb moves the list at once, without the eased steps.
  connect(m_pBar, &QScrollBar::sliderMoved, this, [this](int pos) { OnVScroll(SB_THUMBTRACK, pos); });
}

CListWnd::~CListWnd() = default;  // the rows belong to the page

void CListWnd::Create(QWidget* parent) {
  setParent(parent);
  show();
}

QColor CListWnd::HighlightColour(int skin) {
  switch (skin) {
    case 0: return QColor(0x38, 0x75, 0xD7);
    case 1: return QColor(0xBC, 0x3C, 0x44);
    default: return QColor(0xA2, 0x6A, 0x4E);
  }
}

// With the bar showing, the rows' area is 17 pixels narrower, and its width never goes below 0.
QRect CListWnd::ClientRect() const {
  return QRect(0, 0, std::max(0, width() - (m_bVScroll ? kScrollBarWidth : 0)), height());
}

// Example: 10 rows (240 px) in a 200 px view give 240 - 200 + 1 = 41. With no rows the total still
// counts as one row.
int CListWnd::ScrollLimit() const {
  if (!m_bVScroll) return 0;
  const int total = std::max(RowCount() * kRowHeight, kRowHeight);
  return std::max(0, total - height() + 1);
}

// The bar's signals are blocked while its value is set, so the change is not reported back as a
// new request.
void CListWnd::SetScrollPos(int pos) {
  m_nScrollY = pos;
  const QSignalBlocker block(m_pBar);
  m_pBar->setValue(pos);
}

void CListWnd::ResetScroll() {
  // The bar goes back to the top with the rows, so the next scroll starts there.
  SetScrollPos(0);
  UpdateScrollRange();
}

// m_bVScroll must be set before ScrollLimit is called, because the limit is 0 while it is false.
// An offset beyond the new limit, for example after rows were removed, is pulled back to it. A
// zero height or no list leaves everything unchanged.
void CListWnd::UpdateScrollRange() {
  const int h = height();
  if (h <= 0 || !m_pList) return;
  const int total = RowCount() * kRowHeight;
  if (total > h) {
    m_bVScroll = true;
    const int limit = ScrollLimit();
    {
      const QSignalBlocker block(m_pBar);
      m_pBar->setRange(0, limit);
      m_pBar->setPageStep(h);
      m_pBar->setValue(std::min(m_nScrollY, limit));
    }
    if (limit < m_nScrollY) SetScrollPos(limit);
    m_pBar->setGeometry(width() - kScrollBarWidth, 0, kScrollBarWidth, h);
    m_pBar->show();
  } else {
    m_bVScroll = false;
    m_pBar->hide();
    SetScrollPos(0);
  }
  update();
}

// An empty selection highlights no row, not even an empty one.
bool CListWnd::IsSelected(const QString& row) const {
  return !m_strSelected.isEmpty() && row.compare(m_strSelected, Qt::CaseInsensitive) == 0;
}

BOOL CListWnd::SelectItemByText(const QString& text) {
  m_strSelected = text;
  int found = -1;
  if (!text.isEmpty()) {
    for (int i = 0; i < RowCount(); ++i) {
      if (m_pList->at(i).compare(text, Qt::CaseInsensitive) == 0) {
        found = i;
        break;
      }
    }
  }
  // When nothing matches, RowCount() is out of range, so EnsureVisible does nothing; the selection
  // text is kept anyway.
  EnsureVisible(found >= 0 ? found : RowCount());
  update();
  return found >= 0 ? TRUE : FALSE;
}

int CListWnd::GetSelectedIndex() const {
  for (int i = 0; i < RowCount(); ++i)
    if (m_pList->at(i) == m_strSelected) return i;
  return -1;
}

// Example: row 5 at offset 0 in a 100 px view starts at 120, below the view, so the offset becomes
// 120 + 24 - 100 = 44 and the row's bottom meets the view's edge. A row above the view comes to
// the top instead.
void CListWnd::EnsureVisible(int index) {
  if (index < 0 || index >= RowCount() || !m_bVScroll) return;
  const int y = index * kRowHeight - m_nScrollY;
  int offset = m_nScrollY;
  if (y < 0)
    offset += y;
  else if (y + kRowHeight > height())
    offset += y + kRowHeight - height();
  SetScrollPos(std::clamp(offset, 0, ScrollLimit()));
  update();
}

// Example of an interrupted scroll: 96 px were planned and step 5 (offset 33) is due, so 63 px
// were still to go. A new 96 px request then starts at 33 and covers 159 px, ending at 192 unless
// the limit stops it.
void CListWnd::StartSmoothScroll(int distance) {
  int start = m_nScrollY;
  if (m_bScrolling) {
    m_scrollTimer.stop();
    m_bScrolling = false;
    if (m_nScrollStep < kScrollSteps) {
      // Carry on from the step due next, adding what was still to go.
      distance += m_anScrollSteps[kScrollSteps - 1] - m_anScrollSteps[m_nScrollStep];
      start = m_anScrollSteps[m_nScrollStep];
    }
  }
  const int limit = ScrollLimit();
  for (int i = 0; i < kScrollSteps; ++i) {
    // Each offset is the start plus the eased share, truncated. From 0 over 96 px the first steps
    // are 4, 10 and 17, and the last is exactly 96. Every step is clamped to 0 ... limit.
    int pos = static_cast<int>(start + kEase[i] * distance);
    if (pos > limit) pos = limit;
    if (pos < 0) pos = 0;
    m_anScrollSteps[i] = pos;
  }
  m_nScrollStep = 0;
  m_bScrolling = true;
  // timerEvent routes these ticks to ScrollTimerTick; PreciseTimer keeps them 10 ms apart.
  m_scrollTimer.start(kScrollTickMs, Qt::PreciseTimer, this);
}

void CListWnd::ScrollTimerTick() {
  if (!m_bScrolling) return;
  if (m_nScrollStep < kScrollSteps) {
    const int pos = m_anScrollSteps[m_nScrollStep++];
    // The step is clamped again because the range may have shrunk since the steps were computed.
    SetScrollPos(std::clamp(pos, 0, ScrollLimit()));
    update();
    return;
  }
  // The tick after the last step only stops the timer, so a full scroll takes 23 ticks.
  m_scrollTimer.stop();
  m_bScrolling = false;
  update();
}

void CListWnd::OnVScroll(int code, int thumbPos) {
  if (!hasFocus()) setFocus();
  const int pos = m_nScrollY;
  const int limit = ScrollLimit();
  const int page = height();
  int target = pos;
  switch (code) {
    case SB_LINEUP: target = std::max(pos - kRowHeight, 0); break;
    case SB_LINEDOWN: target = std::min(pos + kRowHeight, limit); break;
    case SB_PAGEUP: target = std::max(pos - 2 * page, 0); break;  // two pages, as the pages expect
    case SB_PAGEDOWN: target = std::min(pos + page, limit); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
      SetScrollPos(std::clamp(thumbPos, 0, limit));
      update();
      return;
    case SB_ENDSCROLL: return;
    default: break;
  }
  // Line and page requests become a relative eased scroll from the current offset, with their
  // targets already clamped to 0 ... limit above.
  StartSmoothScroll(target - m_nScrollY);
}

void CListWnd::OnBarAction(int action) {
  // The bar has already stepped its own way; put it back and scroll ours.
  switch (action) {
    case QAbstractSlider::SliderMove: return;  // the thumb: sliderMoved
    case QAbstractSlider::SliderSingleStepSub: m_pBar->setSliderPosition(m_nScrollY); OnVScroll(SB_LINEUP); break;
    case QAbstractSlider::SliderSingleStepAdd: m_pBar->setSliderPosition(m_nScrollY); OnVScroll(SB_LINEDOWN); break;
    case QAbstractSlider::SliderPageStepSub: m_pBar->setSliderPosition(m_nScrollY); OnVScroll(SB_PAGEUP); break;
    case QAbstractSlider::SliderPageStepAdd: m_pBar->setSliderPosition(m_nScrollY); OnVScroll(SB_PAGEDOWN); break;
    case QAbstractSlider::SliderToMinimum: m_pBar->setSliderPosition(m_nScrollY); OnVScroll(SB_TOP); break;
    case QAbstractSlider::SliderToMaximum: m_pBar->setSliderPosition(m_nScrollY); OnVScroll(SB_BOTTOM); break;
    default: break;
  }
}

LRESULT CListWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_VSCROLL) {
    OnVScroll(static_cast<int>(LOWORD(wParam)), static_cast<int>(HIWORD(wParam)));
    return 0;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

// Example: two deltas of 60 leave a rest of 60 after the first and make one notch after the
// second, which scrolls 96 px up. Turning the wheel the other way drops the collected rest first.
// Positive deltas scroll up, hence the minus sign.
void CListWnd::OnWheel(int delta) {
  if (!m_bVScroll) return;
  // Whole notches scroll four rows each; finer wheels add up to notches.
  if ((delta > 0) != (m_nWheelRest > 0)) m_nWheelRest = 0;
  m_nWheelRest += delta;
  const int notches = m_nWheelRest / kWheelNotch;
  m_nWheelRest -= notches * kWheelNotch;
  if (notches != 0) StartSmoothScroll(-notches * kWheelRowsPerNotch * kRowHeight);
}

void CListWnd::wheelEvent(QWheelEvent* event) {
  // The event is ignored so the wheel reaches the parent while the list has nothing to scroll.
  if (!m_bVScroll) {
    event->ignore();
    return;
  }
  OnWheel(event->angleDelta().y());
  event->accept();
}

bool CListWnd::eventFilter(QObject* watched, QEvent* event) {
  // The wheel over the bar scrolls the list the same way.
  if (watched == m_pBar && event->type() == QEvent::Wheel) {
    wheelEvent(static_cast<QWheelEvent*>(event));
    return true;
  }
  return CWnd::eventFilter(watched, event);
}

QString CListWnd::ClippedRowText(const QPoint& pt) const {
  if (!ClientRect().contains(pt)) return {};
  // The row under the point counts the offset: at offset 41, y = 10 lies in row (41 + 10) / 24 =
  // 2.
  const int row = (m_nScrollY + pt.y()) / kRowHeight;
  if (row < 0 || row >= RowCount()) return {};
  const QString& text = m_pList->at(row);
  // It is measured with the same 16-pixel cell font the rows are drawn with, so the tooltip
  // appears exactly for the rows the band cuts short.
  return QFontMetrics(UiCellFont(16)).horizontalAdvance(text) > TextRoom() ? text : QString();
}

// Example: with the default 197 px band in a wider view, the text has 187 px.
int CListWnd::TextRoom() const { return std::min(m_nBandWidth, ClientRect().width()) - kListTextMargin; }

QString CListWnd::ShownRowText(int index) const {
  if (index < 0 || index >= RowCount()) return {};
  const QString& text = m_pList->at(index);
  if (!m_fnShortRow) return text;
  const QFontMetrics metrics(UiCellFont(16));
  const int room = TextRoom();
  return metrics.horizontalAdvance(text) > room ? m_fnShortRow(text, metrics, room) : text;
}

bool CListWnd::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = ClippedRowText(help->pos());
    if (text.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), text, this);
    }
    // The event is always taken, so the base class adds no tooltip of its own.
    return true;
  }
  return CWnd::event(event);
}

void CListWnd::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) setFocus();
  event->accept();  // a press on the list never drags the page
}

// Moves are accepted for the same reason as presses.
void CListWnd::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void CListWnd::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  const QPoint pt = event->position().toPoint();
  // A press dragged off the list and let go elsewhere picks nothing.
  if (!ClientRect().contains(pt)) return;
  const int row = (m_nScrollY + pt.y()) / kRowHeight;
  // A release below the last row keeps the old selection and sends nothing.
  if (row < 0 || row >= RowCount()) {
    update();
    return;
  }
  m_strSelected = m_pList->at(row);
  update();
  // self turns null if the list is destroyed while the page handles the notification.
  QPointer<CListWnd> self(this);
  SendMessageA(m_pNotifyWnd, WM_LIST_REFRESH, static_cast<WPARAM>(m_nTag), 0);
  if (!self) return;  // the page's handler ended the list
}

void CListWnd::resizeEvent(QResizeEvent* event) {
  CWnd::resizeEvent(event);
  UpdateScrollRange();
  if (m_bVScroll) m_pBar->setGeometry(width() - kScrollBarWidth, 0, kScrollBarWidth, height());
}

void CListWnd::timerEvent(QTimerEvent* event) {
  // Only the scroll timer is handled here; other timers go to CWnd.
  if (event->timerId() == m_scrollTimer.timerId()) {
    ScrollTimerTick();
    return;
  }
  CWnd::timerEvent(event);
}

void CListWnd::DrawRows(QPainter& p, const QRect& client, bool filler) {
  static const QFont font = UiCellFont(16);  // the rows were laid out for a 16-pixel line
  p.setFont(font);
  const int rows = RowCount();
  const int bottom = client.bottom() + 1;
  // Drawing starts at the first row the offset reaches, skips rows wholly above the view and stops
  // at the first row below it.
  const int first = std::max(0, m_nScrollY / kRowHeight);
  for (int i = first; i < rows; ++i) {
    const int y = i * kRowHeight - m_nScrollY;
    if (y + kRowHeight < client.top()) continue;
    if (y >= bottom) break;
    // The band is m_nBandWidth wide whatever the view's width; the area to its right keeps the
    // buffer's white.
    const QRect band(client.left(), y, m_nBandWidth, kRowHeight);
    const bool selected = IsSelected(m_pList->at(i));
    p.fillRect(band, selected ? HighlightColour(m_nSkin) : QColor(Qt::white));
    p.setPen(selected ? Qt::white : Qt::black);
    p.drawText(band.adjusted(kListTextMargin, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               ShownRowText(i));
  }
  if (!filler) return;
  // Filler bands continue the row numbering, so the grey alternates from the list's start. With 3
  // rows, bands 3, 5, 7 and so on are grey and 4, 6 and so on stay white.
  for (int i = std::max(rows, first);; ++i) {
    const int y = i * kRowHeight - m_nScrollY;
    if (y >= bottom) break;
    if (i % 2 == 1) p.fillRect(QRect(client.left(), y, m_nBandWidth, kRowHeight), kFillerGrey);
  }
}

void CListWnd::paintEvent(QPaintEvent*) {
  QPainter paint(this);
  const QRect client = ClientRect();
  if (client.isEmpty()) return;
  // The buffer fills the rows' area white and is copied over it when dc leaves the scope, after
  // DrawRows. The bar, a child widget, paints itself.
  CMemDC2 dc(&paint, client, Qt::white);
  dc->setClipRect(client);
  DrawRows(dc.Painter(), client, false);
}

QImage CListWnd::PrintClient() {
  const QRect client = ClientRect();
  // The image is at least 1×1 so an empty view still gives a valid image. Unlike the screen, it is
  // drawn with filler rows.
  QImage image(client.size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setClipRect(client);
  DrawRows(p, client, true);
  return image;
}
