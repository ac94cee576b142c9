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
}  // namespace

CWaitSpinner::CWaitSpinner(QWidget* parent, const QString& text) : CWnd(parent), m_strText(text) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  for (int i = 0; i < int(m_frames.size()); ++i) m_frames[i] = CGdiPlusUtil::LoadPngFromResource(kFirstSpinnerPng + UINT(i));
  const QFontMetrics metrics(UiFont(kSpinnerTextPx));
  const int textWidth = m_strText.isEmpty() ? 0 : metrics.horizontalAdvance(m_strText) + 4;
  const int textHeight = m_strText.isEmpty() ? 0 : kSpinnerGap + metrics.height();
  resize(std::max(kFrameSize, textWidth), kFrameSize + textHeight);
  SetTimer(kTimerFrame, kFrameMs);
  show();
}

CWaitSpinner::~CWaitSpinner() = default;

void CWaitSpinner::CentreIn(const QRect& area) { move(area.center() - QPoint(width() / 2, height() / 2)); }

LRESULT CWaitSpinner::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER && wParam == kTimerFrame) {
    m_nFrame = (m_nFrame + 1) % int(m_frames.size());
    update(QRect((width() - kFrameSize) / 2, 0, kFrameSize, kFrameSize));
    return 0;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

void CWaitSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.drawImage((width() - kFrameSize) / 2, 0, m_frames[std::size_t(m_nFrame)]);
  if (m_strText.isEmpty()) return;
  p.setFont(UiFont(kSpinnerTextPx));
  p.setPen(Qt::white);
  p.drawText(QRect(0, kFrameSize + kSpinnerGap, width(), height() - kFrameSize - kSpinnerGap),
             Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, m_strText);
}
