#pragma once
// A message window for tests that records every message posted or sent to
// it (number, wParam, lParam, payload), on a QCoreApplication that the
// recorder makes when the test program has none.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QVariant>

#include <functional>
#include <mutex>
#include <vector>

#include "platform/MessageWindow.h"

namespace testing_support {

// The message windows deliver through the event loop of the thread that
// made them; tests make them on the main thread.
inline void EnsureCoreApplication() {
  static int argc = 1;
  static char name[] = "kv_tests";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
}

struct RecordedMessage {
  UINT msg = 0;
  WPARAM w = 0;
  LPARAM l = 0;
  QVariant payload;
};

class MessageRecorder : public CMessageWindow {
 public:
  // Called on the owner thread for each message, after it was recorded;
  // a test can act on a message as the real owner would (stop a job...).
  using Reaction = std::function<void(const RecordedMessage&)>;

  MessageRecorder() { EnsureCoreApplication(); }

  void SetReaction(Reaction reaction) { m_reaction = std::move(reaction); }

  LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
    RecordedMessage m{message, w, l, MessagePayload()};
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_messages.push_back(m);
    }
    if (m_reaction) m_reaction(m);
    return 0;
  }

  // Delivers what has been posted so far; every message received.
  std::vector<RecordedMessage> Messages() {
    QCoreApplication::sendPostedEvents();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
  }
  // Delivers what has been posted so far and forgets every message.
  void Clear() {
    QCoreApplication::sendPostedEvents();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
  }
  std::vector<RecordedMessage> Of(UINT msg) {
    std::vector<RecordedMessage> out;
    for (const RecordedMessage& m : Messages()) {
      if (m.msg == msg) out.push_back(m);
    }
    return out;
  }
  // Pumps the event loop until done() holds or timeoutMs has passed; the
  // last value of done().
  static bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QCoreApplication::sendPostedEvents();
      QThread::msleep(2);
    }
    return true;
  }
  // Waits (pumping) for a message of this number; true when one came.
  bool WaitFor(UINT msg, int timeoutMs) {
    return PumpUntil([&] { return !Of(msg).empty(); }, timeoutMs);
  }

 private:
  std::mutex m_mutex;
  std::vector<RecordedMessage> m_messages;
  Reaction m_reaction;
};

}  // namespace testing_support
