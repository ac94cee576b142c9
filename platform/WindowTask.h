#pragma once
// WindowTask<Answer>: one blocking call (a server request, a long wait on an
// engine) run on a worker thread for a window, so that the window's thread
// never waits on it. It is the member refresh's worker style in general
// form: what the work needs is copied into it on the window's thread, the
// work gets a stop flag and returns its answer, the task posts
// (message, serial, 0) to the window when the answer is ready, and the
// window takes the answer on its own thread.
//
// Threads: construct, Done, Take, Stop, Abandon and destroy on the window's
// thread; the work runs on the task's own thread and must not touch widgets
// or the frame.
//
// Ending: the destructor raises the stop flag and joins (every blocking step
// of a work checks that flag, so the wait is short). A window that must not
// wait at all calls Abandon instead: the flag rises and the thread ends on
// its own, keeping the work and its answer alive until then; nothing is
// posted to a window that is gone (handles are checked). Only a work that
// owns everything it touches may be abandoned. WaitForAbandonedTasks lets a
// program's end wait, bounded, for abandoned threads still running.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/MessageWindow.h"
#include "platform/WinTypes.h"

namespace window_task {
// Task threads not yet at their end (joined or abandoned alike).
void ThreadStarted();
void ThreadEnded();
}  // namespace window_task

// Waits until every task thread has ended, at most timeoutMs. True when none
// runs any more.
bool WaitForAbandonedTasks(int timeoutMs);

// TaskLoop: the window's thread waits for a task by running its event loop
// (paints, timers and posted messages go on; user input waits until the
// end) until the task's done message reaches Target(). For callers that
// must go on only after the work has ended.
class QEventLoop;
class TaskLoop : public CMessageWindow {
 public:
  static constexpr UINT kDoneMessage = WM_USER + 1296;

  TaskLoop() = default;
  ~TaskLoop() override;
  TaskLoop(const TaskLoop&) = delete;
  TaskLoop& operator=(const TaskLoop&) = delete;

  HWND Target() { return this; }
  // Returns once kDoneMessage has reached Target() (at once when it did),
  // or when the program's loop is told to end.
  void Run();
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  QEventLoop* m_loop = nullptr;
  bool m_done = false;
};

template <class Answer>
class WindowTask {
 public:
  using Work = std::function<Answer(std::atomic<int>& stop)>;

  // Starts work at once; when it is done posts (message, serial, 0) to
  // target (null target: nothing is posted).
  WindowTask(Work work, HWND target, UINT message, WPARAM serial = 0)
      : m_state(std::make_shared<State>()), m_serial(serial) {
    window_task::ThreadStarted();
    m_thread = std::thread([state = m_state, work = std::move(work), target, message, serial]() mutable {
      {
        // The work (and what it holds) and, for an abandoned task, the
        // state with the answer go before the thread stops being counted:
        // the program's end waits for them too.
        const std::shared_ptr<State> own = std::move(state);
        const Work run = std::move(work);
        Answer answer = run(own->stop);
        {
          const std::lock_guard lock(own->mutex);
          own->answer = std::move(answer);
        }
        own->done.store(true);
        if (target != nullptr && !own->abandoned.load()) PostMessageA(target, message, serial, 0);
      }
      window_task::ThreadEnded();
    });
  }
  ~WindowTask() {
    if (!m_thread.joinable()) return;
    m_state->stop.store(1);
    m_thread.join();
  }
  WindowTask(const WindowTask&) = delete;
  WindowTask& operator=(const WindowTask&) = delete;

  bool Done() const { return m_state->done.load(); }
  WPARAM Serial() const { return m_serial; }
  // Asks the work to end early; its answer still comes.
  void Stop() { m_state->stop.store(1); }
  // Stops the work and lets its thread end on its own; the task is inert
  // afterwards (Take gives nothing).
  void Abandon() {
    if (!m_thread.joinable()) return;
    m_state->abandoned.store(true);
    m_state->stop.store(1);
    m_thread.detach();
  }
  // The answer, once Done(); joins the thread. Empty before the end or
  // after Abandon.
  std::optional<Answer> Take() {
    if (!m_thread.joinable() || !Done()) return std::nullopt;
    m_thread.join();
    const std::lock_guard lock(m_state->mutex);
    return std::move(m_state->answer);
  }

 private:
  struct State {
    std::atomic<int> stop{0};
    std::atomic<bool> done{false};
    std::atomic<bool> abandoned{false};
    std::mutex mutex;
    std::optional<Answer> answer;
  };
  std::shared_ptr<State> m_state;
  const WPARAM m_serial;
  std::thread m_thread;
};
