#include "platform/WindowTask.h"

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
