/*
 * Counts task threads that have not yet ended, under one process-wide mutex, and signals each end
 * so that WaitForAbandonedTasks can wait with a bound. TaskLoop runs a nested event loop until its
 * window receives kDoneMessage.
 */
#include "platform/WindowTask.h"

#include <QEventLoop>

#include <chrono>
#include <condition_variable>

namespace {

struct Live {
  std::mutex mutex;
  std::condition_variable ended;
  int threads = 0;
};

// Never destroyed: an abandoned thread may end after static destruction began.
Live& TheLive() {
  static Live* live = new Live;
  return *live;
}

}  // namespace

namespace window_task {

void ThreadStarted() {
  Live& live = TheLive();
  const std::lock_guard lock(live.mutex);
  ++live.threads;
}

void ThreadEnded() {
  Live& live = TheLive();
  const std::lock_guard lock(live.mutex);
  --live.threads;
  live.ended.notify_all();
}

}  // namespace window_task

bool WaitForAbandonedTasks(int timeoutMs) {
  Live& live = TheLive();
  std::unique_lock lock(live.mutex);
  return live.ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return live.threads == 0; });
}

TaskLoop::~TaskLoop() { CMessageWindow::DestroyWindow(); }

void TaskLoop::Run() {
  // The done message may already have come, which set m_done, so Run returns at once instead of
  // waiting for a quit that would never arrive.
  if (m_done) return;
  QEventLoop loop;
  m_loop = &loop;
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  m_loop = nullptr;
}

LRESULT TaskLoop::WindowProc(UINT message, WPARAM, LPARAM) {
  if (message == kDoneMessage) {
    m_done = true;
    if (m_loop != nullptr) m_loop->quit();
  }
  return 0;
}
