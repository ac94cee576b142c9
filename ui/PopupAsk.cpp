/*
 * Runs a worker's question on the GUI thread and blocks the worker until the answer arrives or its
 * stop flag rises. A shared Question carries the result between the threads. Its abandoned flag,
 * set under the lock, keeps a task that runs after the worker gave up from showing the popup.
 */
#include "PopupAsk.h"

#include "platform/WinTypes.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

struct Question {
  std::mutex lock;
  std::condition_variable answered;
  bool done = false;
  bool abandoned = false;
  int result = IDCANCEL;
};

constexpr auto kStopPoll = std::chrono::milliseconds(50);

}  // namespace

int AskOnGuiThread(std::function<int()> ask, const std::atomic<bool>* stop) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return IDCANCEL;
  // Shared ownership lets the queued task still touch it after the worker has already returned
  // IDCANCEL.
  auto question = std::make_shared<Question>();
  QMetaObject::invokeMethod(
      app,
      [question, ask = std::move(ask)] {
        {
          std::lock_guard<std::mutex> guard(question->lock);
          if (question->abandoned) return;
        }
        const int result = ask();
        std::lock_guard<std::mutex> guard(question->lock);
        question->result = result;
        question->done = true;
        question->answered.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> guard(question->lock);
  while (!question->done) {
    if (stop && stop->load()) {
      question->abandoned = true;
      return IDCANCEL;
    }
    // Waking every 50 ms lets the stop flag be seen, since nothing notifies when it rises.
    question->answered.wait_for(guard, kStopPoll);
  }
  return question->result;
}
