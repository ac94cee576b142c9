#pragma once
// RunWithWaitWindow: one blocking call (a server request) run for a window
// without blocking the window's thread. The work runs on a WindowTask; the
// wait window (CDlgPopupLoading, stay-on-top) shows meanwhile and the
// window's thread goes on with its event loop: it paints, moves, runs its
// timers and takes posted messages; input from the user waits until the
// work has ended, so the pages cannot change under it. The call returns the
// work's answer once the wait window is closed again.
//
// Threads: call on the user-interface thread; the work runs on the task's
// thread and must not touch widgets or the frame (copy what it needs in).
#include <QPointer>

#include <utility>

#include "platform/MessageWindow.h"
#include "platform/WindowTask.h"

class CDlgPopupLoading;
class QWidget;

// The wait window over owner (or centred on the screen) while it lives.
class WaitWindow {
 public:
  explicit WaitWindow(QWidget* owner);
  ~WaitWindow();
  WaitWindow(const WaitWindow&) = delete;
  WaitWindow& operator=(const WaitWindow&) = delete;

 private:
  QPointer<CDlgPopupLoading> m_wait;
};

template <class Answer>
Answer RunWithWaitWindow(QWidget* owner, typename WindowTask<Answer>::Work work) {
  const WaitWindow shown(owner);
  TaskLoop loop;
  WindowTask<Answer> task(std::move(work), loop.Target(), TaskLoop::kDoneMessage);
  loop.Run();
  return std::move(task.Take()).value_or(Answer{});
}
