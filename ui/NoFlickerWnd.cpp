/*
 * Two display-only windows. CNoFlickerWnd's paint clips out m_rcExclude, fills with m_crBack and
 * passes the painter to the subclass's OnDraw. CPictureWnd loads one or two pictures in SetImages
 * and, with two, switches between them on WM_TIMER arriving through WindowProc.
 */
#include "NoFlickerWnd.h"

#include <QImageReader>
#include <QPainter>
#include <QRegion>

namespace {

constexpr int kTicksOfA = 4;
constexpr int kTicksOfCycle = 7;

// A picture file, or a null image. Paths written the Windows way load too.
QImage LoadPicture(QString path) {
  // Backslashes become slashes before QImageReader opens the path.
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  QImageReader reader(path);
  return reader.read();
}

}  // namespace

CNoFlickerWnd::CNoFlickerWnd(QWidget* parent) : CWnd(parent) {}

BOOL CNoFlickerWnd::Create(QWidget* parent) {
  setParent(parent);
  setObjectName(m_strName);
  SetDlgCtrlID(this, static_cast<int>(m_nID));
  show();
  return TRUE;
}

void CNoFlickerWnd::OnDraw(QPainter&) {}

void CNoFlickerWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The clip is set before the fill, so the excluded rectangle is neither filled nor drawn by
  // OnDraw.
  if (m_bExclude) painter.setClipRegion(QRegion(rect()).subtracted(QRegion(m_rcExclude)));
  if (m_bFill) painter.fillRect(rect(), m_crBack);
  OnDraw(painter);
}

CPictureWnd::CPictureWnd(QWidget* parent) : CNoFlickerWnd(parent) { m_strName = QStringLiteral("CPictureWnd"); }

BOOL CPictureWnd::SetImages(const QString& a, const QString& b) {
  // Everything is reset first, so a failed call leaves no picture and no blink timer running.
  KillTimer(kBlinkTimer);
  m_bTimer = false;
  m_imageA = QImage();
  m_imageB = QImage();
  m_nPhase = 0;
  m_nTick = 0;
  if (a.isEmpty()) return FALSE;
  m_imageA = LoadPicture(a);
  if (m_imageA.isNull()) return FALSE;
  if (!b.isEmpty()) m_imageB = LoadPicture(b);
  update();
  // The timer runs only when B loaded, and m_bTimer records whether SetTimer succeeded.
  if (!m_imageB.isNull()) m_bTimer = SetTimer(kBlinkTimer, kBlinkMs) != 0;
  return TRUE;
}

LRESULT CPictureWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) {
    OnTimer();
    return 0;
  }
  return CNoFlickerWnd::WindowProc(message, wParam, lParam);
}

void CPictureWnd::OnTimer() {
  // The phase comes from the tick before it is counted: ticks 0 to 3 show A, ticks 4 to 6 show B,
  // then the count wraps to 0. A repaint is asked only when the phase changes.
  const int phase = m_nTick >= kTicksOfA ? 1 : 0;
  if (++m_nTick >= kTicksOfCycle) m_nTick = 0;
  if (phase != m_nPhase) {
    m_nPhase = phase;
    update();
  }
}

void CPictureWnd::OnDraw(QPainter& painter) {
  const QImage& image = m_nPhase == 1 ? m_imageB : m_imageA;
  if (image.isNull()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(rect(), image);
}
