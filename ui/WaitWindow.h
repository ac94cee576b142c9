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
class QEventLoop;
class QWidget;

// The wait itself: the wait window over owner (or centred on the screen)
// and the event loop until the target's done message arrives.
class WaitWindowLoop : public CMessageWindow {
 public:
  static constexpr UINT kDoneMessage = WM_USER + 1296;

  explicit WaitWindowLoop(QWidget* owner);
  // Closes the wait window.
  ~WaitWindowLoop() override;
  WaitWindowLoop(const WaitWindowLoop&) = delete;
  WaitWindowLoop& operator=(const WaitWindowLoop&) = delete;

  HWND Target() { return this; }
  // Returns once kDoneMessage has reached Target() (at once when it did).
  void Run();

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  QPointer<CDlgPopupLoading> m_wait;
  QEventLoop* m_loop = nullptr;
  bool m_done = false;
};

template <class Answer>
Answer RunWithWaitWindow(QWidget* owner, typename WindowTask<Answer>::Work work) {
  WaitWindowLoop wait(owner);
  WindowTask<Answer> task(std::move(work), wait.Target(), WaitWindowLoop::kDoneMessage);
  wait.Run();
  return std::move(task.Take()).value_or(Answer{});
}
