#pragma once
// Message windows that are widgets. A CWnd is a QWidget and a
// CMessageWindow at once: pages and controls receive the program's numbered
// messages and timers through WindowProc, like the engine objects, and take
// part in the widget tree like any widget. Everything here runs on the GUI
// thread; other threads only post or send messages to the window's handle.
//
// Control ids: child controls carry the program's control ids (BN_CLICKED
// and EN_* notifications name the control by id), set with SetDlgCtrlID on
// any widget and found again with GetDlgItem.
//
// Borderless windows are dragged by a press anywhere that no child takes:
// see WindowDrag, which CWnd and CDialog use when dragging is switched on.
#include "platform/MessageWindow.h"

#include <QPoint>
#include <QPointer>
#include <QWidget>

class QMouseEvent;

// The control id of a widget (0 when none was set).
int GetDlgCtrlID(const QWidget* widget);
void SetDlgCtrlID(QWidget* widget, int id);
// The first descendant of parent with the control id, or nullptr.
QWidget* GetDlgItem(const QWidget* parent, int id);
// The nearest ancestor of widget (not widget itself) that is a message
// window: where a control's notifications go. nullptr when none.
CMessageWindow* FindMessageParent(const QWidget* widget);

// Drags the top-level window of a widget by a left press on it. Use from
// the widget's mouse handlers: Press on a left press, Move on every move,
// Release on the release. The window system moves the window where it can;
// elsewhere (offscreen, some X11 setups) the window follows the mouse here.
class WindowDrag {
 public:
  // True when the press started a drag (the event is then handled).
  bool Press(QWidget* widget, QMouseEvent* event);
  bool Move(QMouseEvent* event);
  bool Release(QMouseEvent* event);
  bool Dragging() const { return !m_window.isNull(); }

 private:
  QPointer<QWidget> m_window;  // set while this object moves the window itself
  QPoint m_offset;             // press point relative to the window's position
};

class CWnd : public QWidget, public CMessageWindow {
  Q_OBJECT

 public:
  explicit CWnd(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CWnd() override;

  // WM_CLOSE closes the widget (closeEvent decides); everything else is 0.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // Ends the window from anywhere, its own handlers included: it is hidden
  // and stops receiving messages and timers at once, and is deleted when
  // control returns to the event loop.
  void DestroyWindowLater();

  // A left press on the window itself (not on a child that takes it) drags
  // the top-level window. Off by default.
  void EnableDragAnywhere(bool on) { m_dragAnywhere = on; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool m_dragAnywhere = false;
  WindowDrag m_drag;
};

// This window as the handle carried in lParam of notifications.
inline LPARAM HandleParam(CMessageWindow* window) { return reinterpret_cast<LPARAM>(window); }
