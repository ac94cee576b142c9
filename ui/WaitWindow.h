#pragma once
// WaitWindow: one blocking call (a server request) run for a window without
// blocking the window's thread, with the wait window (CDlgPopupLoading,
// stay-on-top) on screen meanwhile; a wait the user can leave. The window's
// thread goes on with its event loop: it paints, moves, runs its timers and
// takes posted messages. The wait window is modal to the whole program, so
// the pages under it take no input and cannot change under the work; it
// takes the keyboard and the window system's close itself.
//
// Leaving: Escape on the wait window, its close by the window system, or
// Leave() (the frame's own close) asks askLeave, from the wait's loop, with
// the wait window hidden so that the question never hides behind it. Yes:
// the work is told to stop and left to end on its own, and Run returns
// nothing (Left() is true). No: the wait window comes back and the wait
// goes on (an answer that came meanwhile is taken at once).
//
// Threads: construct, Run, Leave and destroy on the user-interface thread;
// the work runs on the task's thread and must own everything it touches
// (copy what it needs in): it may outlive the wait once left.
#include <QPointer>

#include <functional>
#include <optional>
#include <utility>

#include "platform/MessageWindow.h"
#include "platform/WindowTask.h"

class CDlgPopupLoading;
class QEventLoop;
class QWidget;

class WaitWindow : public CMessageWindow {
 public:
  using AskLeave = std::function<bool()>;

  // The wait window over owner (or centred on the screen) while the wait
  // lives.
  WaitWindow(QWidget* owner, AskLeave askLeave);
  ~WaitWindow() override;
  WaitWindow(const WaitWindow&) = delete;
  WaitWindow& operator=(const WaitWindow&) = delete;

  // Runs work and returns its answer once it is there; nothing when the
  // user left the wait, or when the program's loop was told to end first.
  template <class Answer>
  std::optional<Answer> Run(typename WindowTask<Answer>::Work work) {
    WindowTask<Answer> task(std::move(work), this, kDoneMessage);
    RunLoop();
    if (m_left || !task.Done()) {
      task.Abandon();
      return std::nullopt;
    }
    return task.Take();
  }

  // Asks askLeave from the wait's loop (once while it is asked).
  void Leave();
  bool Left() const { return m_left; }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  static constexpr UINT kDoneMessage = WM_USER + 1297;
  static constexpr UINT kLeaveMessage = WM_USER + 1298;

 private:
  void RunLoop();
  void AskToLeave();

  QPointer<CDlgPopupLoading> m_wait;
  AskLeave m_askLeave;
  QEventLoop* m_loop = nullptr;
  bool m_done = false;
  bool m_left = false;
  bool m_asking = false;
  bool m_leavePosted = false;
};
