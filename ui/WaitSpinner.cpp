/*
 * A child widget that cycles twelve preloaded PNG frames on a timer and paints them on a rounded,
 * translucent panel, with an optional line of text below. The constructor loads the frames, sizes
 * the panel from the text's metrics, starts the timer and shows the widget. WindowProc advances
 * the frame index on each tick and repaints only the picture's square. paintEvent draws the panel,
 * the current frame and the text.
 */
#include "ui/WaitSpinner.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "ui/GdiPlusUtil.h"
#include "ui/UiFont.h"

namespace {
constexpr UINT kFirstSpinnerPng = 688;
constexpr int kSpinnerTextPx = 12;
constexpr int kSpinnerGap = 8;  // between the picture and the line
constexpr int kSpinnerPad = 14;  // around both, inside the panel
// The panel: the dimming's colour, nearly opaque, so that the white line
// reads over any face.
const QColor kSpinnerPanel(0x28, 0x2D, 0x41, 225);
}  // namespace

CWaitSpinner::CWaitSpinner(QWidget* parent, const QString& text) : CWnd(parent), m_strText(text) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  for (int i = 0; i < int(m_frames.size()); ++i)
    m_frames[std::size_t(i)] = CGdiPlusUtil::LoadPngFromResource(kFirstSpinnerPng + UINT(i));
  const QFontMetrics metrics(UiFont(kSpinnerTextPx));
  // A 100-pixel text gives a width of max(30, 104) + 28 = 132. With no text, the panel is a 58 by
  // 58 square.
  const int textWidth = m_strText.isEmpty() ? 0 : metrics.horizontalAdvance(m_strText) + 4;
  // The gap under the picture is counted only when there is text.
  const int textHeight = m_strText.isEmpty() ? 0 : kSpinnerGap + metrics.height();
  resize(std::max(kFrameSize, textWidth) + 2 * kSpinnerPad, kFrameSize + textHeight + 2 * kSpinnerPad);
  SetTimer(kTimerFrame, kFrameMs);
  show();
}

CWaitSpinner::~CWaitSpinner() = default;

void CWaitSpinner::CentreIn(const QRect& area) { move(area.center() - QPoint(width() / 2, height() / 2)); }

LRESULT CWaitSpinner::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER && wParam == kTimerFrame) {
    // Wraps from 11 back to 0.
    m_nFrame = (m_nFrame + 1) % int(m_frames.size());
    // This rectangle must match where paintEvent draws the frame, or old faces will stay on
    // screen.
    update(QRect((width() - kFrameSize) / 2, kSpinnerPad, kFrameSize, kFrameSize));
    return 0;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

void CWaitSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kSpinnerPanel);
  p.drawRoundedRect(QRectF(rect()), 6, 6);
  p.drawImage((width() - kFrameSize) / 2, kSpinnerPad, m_frames[std::size_t(m_nFrame)]);
  if (m_strText.isEmpty()) return;
  p.setFont(UiFont(kSpinnerTextPx));
  p.setPen(Qt::white);
  const int top = kSpinnerPad + kFrameSize + kSpinnerGap;
  p.drawText(QRect(0, top, width(), height() - top), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, m_strText);
}
