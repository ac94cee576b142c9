/*
 * Stores control ids as a widget property, finds child widgets by id among all descendants, and
 * walks up the parents to the nearest CMessageWindow. WindowDrag moves a top-level window with the
 * left button: it uses the window system's move when that is accepted, and otherwise a manual drag
 * that Move follows and that Release, or a lost button, ends. CWnd pairs a QWidget with a message
 * window and closes on WM_CLOSE.
 */
#include "Wnd.h"

#include <QMouseEvent>
#include <QWindow>

namespace {
const char* const kCtrlIdProperty = "kvCtrlId";
}

int GetDlgCtrlID(const QWidget* widget) {
  return widget ? widget->property(kCtrlIdProperty).toInt() : 0;
}

void SetDlgCtrlID(QWidget* widget, int id) {
  if (widget) widget->setProperty(kCtrlIdProperty, id);
}

QWidget* GetDlgItem(const QWidget* parent, int id) {
  if (!parent) return nullptr;
  const auto children = parent->findChildren<QWidget*>();
  // findChildren searches every descendant, so when two controls share an id, the first one in
  // Qt's order wins.
  for (QWidget* child : children) {
    if (GetDlgCtrlID(child) == id) return child;
  }
  return nullptr;
}

CMessageWindow* FindMessageParent(const QWidget* widget) {
  for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* window = dynamic_cast<CMessageWindow*>(w)) return window;
  }
  return nullptr;
}

bool WindowDrag::Press(QWidget* widget, QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return false;
  QWidget* top = widget->window();
  QWindow* handle = top->windowHandle();
  // When the system takes over the move, no window is stored, so Move and Release pass their
  // events on.
  if (handle && handle->startSystemMove()) return true;
  m_window = top;
  m_offset = event->globalPosition().toPoint() - top->pos();
  return true;
}

bool WindowDrag::Move(QMouseEvent* event) {
  if (!m_window) return false;
  if (!(event->buttons() & Qt::LeftButton)) {
    m_window.clear();
    return false;
  }
  m_window->move(event->globalPosition().toPoint() - m_offset);
  return true;
}

bool WindowDrag::Release(QMouseEvent* event) {
  if (!m_window || event->button() != Qt::LeftButton) return false;
  m_window.clear();
  return true;
}

CWnd::CWnd(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

CWnd::~CWnd() { CMessageWindow::DestroyWindow(); }

LRESULT CWnd::WindowProc(UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) close();
  return 0;
}

void CWnd::DestroyWindowLater() {
  hide();
  CMessageWindow::DestroyWindow();
  deleteLater();
}

void CWnd::mousePressEvent(QMouseEvent* event) {
  if (m_dragAnywhere && m_drag.Press(this, event)) {
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void CWnd::mouseMoveEvent(QMouseEvent* event) {
  if (m_drag.Move(event)) return;
  QWidget::mouseMoveEvent(event);
}

void CWnd::mouseReleaseEvent(QMouseEvent* event) {
  if (m_drag.Release(event)) return;
  QWidget::mouseReleaseEvent(event);
}
