#include "PngButton.h"

#include "GdiPlusUtil.h"
#include "platform/gui/Wnd.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cstdlib>

CPngButton::CPngButton(QWidget* parent, int controlId) : QAbstractButton(parent) {
  SetDlgCtrlID(this, controlId);
  setAttribute(Qt::WA_NoSystemBackground);
  // Connected first, so this runs before any handler of the page.
  connect(this, &QAbstractButton::clicked, this, [this] {
    // A click from the keyboard (Space) or from click() flips a box too;
    // a mouse click has flipped it on release already.
    if (m_bCheckable && !m_bMouseRelease) {
      m_bChecked = !m_bChecked;
      update();
    }
    NotifyClicked();
  });
}

bool CPngButton::SetImage(UINT id) { return SetImage(CGdiPlusUtil::LoadPngFromResource(id, m_bMirror)); }

bool CPngButton::SetImage(const QImage& strip) {
  m_image = QImage();
  if (strip.isNull() || m_nFrames <= 0) {
    update();
    return false;
  }
  m_image = strip;
  int cx = strip.width();
  const int cy = strip.height() / m_nFrames;
  if (!text().isEmpty()) cx = std::max(cx, QFontMetrics(font()).horizontalAdvance(text()) + 15);
  m_cx = cx;
  m_cy = cy;
  m_bChecked = FALSE;
  m_bCheckable = m_nFrames >= 7;
  resize(m_cx, m_cy);
  update();
  return true;
}

void CPngButton::SetCheck(BOOL checked) {
  m_bChecked = checked;
  update();
}

void CPngButton::EnableButton(BOOL enable) {
  m_bEnabled = enable;
  setEnabled(enable != FALSE);
  update();
}

void CPngButton::MoveTo(int x, int y) { setGeometry(x, y, m_cx, m_cy); }

int CPngButton::Face() const {
  if (!m_bCheckable) {
    if (m_bPressed) return 1;
    if (m_bHover) return 2;
    if (!m_bEnabled) return 3;
    return 0;
  }
  if (!m_bChecked) {
    if (m_bHover) return 1;
    if (m_bPressed) return 2;
    if (!m_bEnabled) return 3;
    return 0;
  }
  if (m_bHover) return 5;
  if (m_bPressed) return 6;
  if (!m_bEnabled) return m_nFrames == 7 ? 6 : 3;
  return 4;
}

void CPngButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (width() > m_cx) m_cx = width();
  if (!m_image.isNull()) {
    const int W = width();
    const int w = m_image.width();
    const int top = -Face() * m_cy;
    p.drawImage(QPoint(0, top), m_image);
    if (W > w) {
      // Wider than the strip: both ends at their own size, the middle
      // column stretched between them.
      p.drawImage(QPoint(W - w, top), m_image);
      const int c = std::min(3, std::abs(w - m_cx));
      const QRect band(c, top, W - 2 * c, m_image.height());
      p.drawImage(band, m_image, QRect(std::max(0, w / 2 - 1), 0, 1, m_image.height()));
    }
  }
  if (!text().isEmpty()) {
    p.setPen(Qt::black);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
  }
}

void CPngButton::enterEvent(QEnterEvent* event) {
  m_bHover = isEnabled();
  update();
  QAbstractButton::enterEvent(event);
}

void CPngButton::leaveEvent(QEvent* event) {
  m_bHover = FALSE;
  update();
  QAbstractButton::leaveEvent(event);
}

void CPngButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    m_bHover = FALSE;
    m_bPressed = TRUE;
    update();
  }
  QAbstractButton::mousePressEvent(event);
}

void CPngButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractButton::mouseReleaseEvent(event);
    return;
  }
  const bool inside = rect().contains(event->position().toPoint());
  // The box flips before the click goes out, so its handlers see the new state.
  if (m_bCheckable && inside && m_bPressed) m_bChecked = !m_bChecked;
  m_bPressed = FALSE;
  m_bHover = inside ? TRUE : FALSE;
  update();
  m_bMouseRelease = true;
  QPointer<CPngButton> self(this);
  QAbstractButton::mouseReleaseEvent(event);  // may emit clicked(); the button may be gone after it
  if (self) m_bMouseRelease = false;
}

void CPngButton::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click is no second click: Qt's default
  // would press again and click twice.
  event->accept();
}

void CPngButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    m_bEnabled = isEnabled() ? TRUE : FALSE;
    if (!m_bEnabled) {
      // A disabled button gets no more mouse events; forget the pointer.
      m_bHover = FALSE;
      m_bPressed = FALSE;
    }
    update();
  }
  QAbstractButton::changeEvent(event);
}

void CPngButton::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  if (width() > m_cx) {
    m_cx = width();
    update();
  }
}

void CPngButton::NotifyClicked() {
  if (CMessageWindow* parent = FindMessageParent(this))
    parent->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<UINT>(GetDlgCtrlID(this)), BN_CLICKED), HandleParam(this));
}
