/*
 * Tests CMessageWindow, an object that receives numbered messages with a QVariant payload on the
 * thread that created it. It covers posting from worker threads, blocking sends across threads,
 * bounded sends that give up, destruction that invalidates handles, and timers. Recorder logs
 * every message its WindowProc sees, together with the payload and the handling thread, under a
 * mutex so worker threads can read the log. The owner thread is either the test thread, pumped by
 * PumpUntil or PumpFor, or a LoopThread. A QCoreApplication must exist before any window, and
 * SetUpTestSuite creates one once.
 */
#include "platform/MessageWindow.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The test messages start above WM_USER, so they cannot be mistaken for WM_TIMER ticks.
constexpr UINT WM_TEST = WM_USER + 1;
constexpr UINT WM_TEST_DOUBLE = WM_USER + 2;
constexpr UINT WM_TEST_NESTED = WM_USER + 3;
constexpr UINT WM_TEST_SELF_DESTROY = WM_USER + 4;

struct Received {
  UINT msg;
  WPARAM w;
  LPARAM l;
  QVariant payload;
  QThread* thread;
};

// Records every message (thread-safe) and answers a few with results.
class Recorder : public CMessageWindow {
 public:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    // The timer is killed before the tick is recorded, so the killing tick is still logged and
    // Count gives exactly one.
    if (message == WM_TIMER && killOnTick == wParam) KillTimer(wParam);
    if (message == WM_TEST_NESTED) {
      // A message sent from inside a handler sees its own payload and leaves
      // the outer one in place.
      nestedInner = SendMessage(WM_TEST, 0, 0, QStringLiteral("inner")) == 0 ? QString() : QString("x");
      // This is read after the inner send returns, to show that the outer message's payload is
      // back in place.
      nestedOuterAfter = MessagePayload().toString();
    }
    {
      std::lock_guard lock(mutex);
      // MessagePayload, called here, is the payload of the message being handled, including one
      // nested inside another handler.
      received.push_back({message, wParam, lParam, MessagePayload(), QThread::currentThread()});
    }
    if (message == WM_TEST_DOUBLE) return static_cast<LRESULT>(wParam) * 2;
    if (message == WM_TEST_SELF_DESTROY) {
      // No member is touched after the delete; the 7 still reaches a synchronous sender.
      delete this;
      return 7;
    }
    return 0;
  }

  // Returns a copy taken under the lock, so worker threads appending later cannot disturb the
  // caller.
  std::vector<Received> Snapshot() {
    std::lock_guard lock(mutex);
    return received;
  }
  size_t Count(UINT msg, WPARAM w) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count_if(received.begin(), received.end(),
                                             [&](const Received& r) { return r.msg == msg && r.w == w; }));
  }
  size_t Count(UINT msg) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(
        std::count_if(received.begin(), received.end(), [&](const Received& r) { return r.msg == msg; }));
  }

  std::mutex mutex;
  std::vector<Received> received;
  // A value of 0 matches no timer the tests set, so no timer is killed by default.
  WPARAM killOnTick = 0;
  QString nestedInner;
  QString nestedOuterAfter;
};

// Runs the calling thread's event loop until cond holds (bounded).
bool PumpUntil(const std::function<bool()>& cond, int timeoutMs = 20000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!cond()) {
    if (deadline.hasExpired()) return false;
    // Each round handles events for at most 10 ms and then sleeps 1 ms. The condition is checked
    // between rounds, so a false result means the deadline passed first.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

void PumpFor(int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class MessageWindowTest : public ::testing::Test {
 protected:
  // The static application outlives every test in the suite and is created only if none exists
  // yet. The event loops and processEvents need it.
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "platform_tests";
      static char* argv[] = {name, nullptr};
      static QCoreApplication app(argc, argv);
    }
  }
};

// Runs code on a QThread with its own event loop and waits for it.
class LoopThread {
 public:
  LoopThread() {
    m_thread.start();
    m_context.moveToThread(&m_thread);
  }
  ~LoopThread() {
    m_thread.quit();
    m_thread.wait();
  }
  // The blocking connection makes the caller wait until fn has finished on the loop thread. Run
  // therefore also serves as a barrier for work queued there before it.
  void Run(const std::function<void()>& fn) {
    QMetaObject::invokeMethod(&m_context, fn, Qt::BlockingQueuedConnection);
  }
  QThread* Thread() { return &m_thread; }

 private:
  QThread m_thread;
  QObject m_context;
};

TEST_F(MessageWindowTest, PostsFromWorkersArriveInOrderOnTheOwnerThread) {
  Recorder window;
  // The window's address serves as its handle.
  HWND hwnd = &window;
  constexpr int kCount = 2000;
  std::thread worker([hwnd] {
    for (int i = 0; i < kCount; ++i)
      EXPECT_TRUE(PostMessageA(hwnd, WM_TEST, static_cast<WPARAM>(i), -i, i == 5 ? QVariant("file5.zip") : QVariant()));
  });
  // The loop pumps until all 2000 posts have been handled, and only then joins the worker.
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_TEST) == kCount; }));
  worker.join();

  const auto got = window.Snapshot();
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(got[i].w, static_cast<WPARAM>(i));
    ASSERT_EQ(got[i].l, -i);
    ASSERT_EQ(got[i].thread, QThread::currentThread());
  }
  EXPECT_EQ(got[5].payload.toString(), "file5.zip");
  EXPECT_FALSE(got[6].payload.isValid());
  // Outside any handler there is no current payload.
  EXPECT_FALSE(window.MessagePayload().isValid());
}

TEST_F(MessageWindowTest, SendFromAnotherThreadWaitsForTheOwnersResult) {
  LoopThread owner;
  Recorder* window = nullptr;
  // Created on the loop thread, the window belongs to it, and every handler must run there.
  owner.Run([&] { window = new Recorder; });

  // The sender blocks until the owner has handled the message: 21 doubled gives 42.
  EXPECT_EQ(SendMessageA(window, WM_TEST_DOUBLE, 21, 0, QVariant("p")), 42);
  LRESULT result = 0;
  std::atomic<bool> cancel{false};
  EXPECT_TRUE(window->SendMessageBounded(WM_TEST_DOUBLE, 5, 0, &cancel, 20000, &result));
  EXPECT_EQ(result, 10);

  const auto got = window->Snapshot();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].thread, owner.Thread());
  EXPECT_EQ(got[0].payload.toString(), "p");
  owner.Run([&] { delete window; });
}

TEST_F(MessageWindowTest, SendOnTheOwnerThreadCallsDirectlyAndNestsPayloads) {
  Recorder window;
  EXPECT_EQ(window.SendMessage(WM_TEST_DOUBLE, 4, 0), 8);
  EXPECT_EQ(window.Count(WM_TEST_DOUBLE), 1u);  // handled without any event loop

  // The handler records after its inner send, so the log reads: got[0], the earlier double;
  // got[1], the inner WM_TEST; got[2], the nested message itself.
  window.SendMessage(WM_TEST_NESTED, 0, 0, QStringLiteral("outer"));
  EXPECT_EQ(window.nestedOuterAfter, "outer");
  const auto got = window.Snapshot();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].msg, WM_TEST);
  EXPECT_EQ(got[1].payload.toString(), "inner");
  EXPECT_EQ(got[2].payload.toString(), "outer");
}

TEST_F(MessageWindowTest, DestroyedWindowRefusesAndDiscardsItsMessages) {
  auto* window = new Recorder;
  // Handles outlive their windows by design; take it as callers do.
  HWND hwnd = window->GetSafeHwnd();
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_TRUE(PostMessageA(hwnd, WM_TEST, 1, 0));
  delete window;  // the queued message goes with it

  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostMessageA(hwnd, WM_TEST, 2, 0));
  EXPECT_EQ(SendMessageA(hwnd, WM_TEST_DOUBLE, 3, 0), 0);
  LRESULT result = 99;
  // The failed bounded send leaves result untouched at 99.
  EXPECT_FALSE(SendMessageBoundedA(hwnd, WM_TEST_DOUBLE, 3, 0, nullptr, 1000, &result));
  EXPECT_EQ(result, 99);
  EXPECT_FALSE(PostMessageA(nullptr, WM_TEST, 0, 0));
  // If the message posted before the delete were still queued, this pumping would deliver it to
  // freed memory.
  PumpFor(50);  // nothing may reach the freed object
}

TEST_F(MessageWindowTest, SenderWaitingOnAWindowIsReleasedWhenItIsDestroyed) {
  auto* window = new Recorder;
  HWND hwnd = window->GetSafeHwnd();
  std::atomic<bool> sending{false};
  std::atomic<bool> returned{false};
  LRESULT sendResult = -1;
  std::thread worker([&] {
    sending = true;
    // The send has no time limit, and the owner (this thread) never pumps. Only the delete can
    // release it, and it then returns 0.
    sendResult = SendMessageA(hwnd, WM_TEST_DOUBLE, 8, 0);  // no time limit
    returned = true;
  });
  while (!sending) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // usually lets the send queue up first
  EXPECT_FALSE(returned.load());                                // the owner has not pumped: still waiting
  delete window;
  worker.join();
  EXPECT_EQ(sendResult, 0);
}

TEST_F(MessageWindowTest, BoundedSendGivesUpOnTimeoutOrCancelAndIsNeverHandledLate) {
  Recorder window;
  HWND hwnd = &window;
  bool timedOut = true;
  bool cancelled = true;
  std::atomic<bool> cancel{false};
  std::atomic<bool> firstDone{false};
  // The owner (this thread) does not pump while the worker sends, as when it
  // is busy joining that worker.
  std::thread worker([&] {
    LRESULT r = 0;
    // The first send gives up after 100 ms. The second, with -1, can end only when cancel is set,
    // which happens after firstDone.
    timedOut = !SendMessageBoundedA(hwnd, WM_TEST_DOUBLE, 1, 0, &cancel, 100, &r);
    firstDone = true;
    cancelled = !SendMessageBoundedA(hwnd, WM_TEST_DOUBLE, 2, 0, &cancel, -1, &r);
  });
  while (!firstDone) std::this_thread::yield();
  cancel = true;
  worker.join();
  EXPECT_TRUE(timedOut);
  EXPECT_TRUE(cancelled);

  // After pumping, the later post arrives, but neither abandoned double is ever handled.
  EXPECT_TRUE(window.PostMessage(WM_TEST, 0, 0));
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_TEST) == 1; }));
  EXPECT_EQ(window.Count(WM_TEST_DOUBLE), 0u);
}

TEST_F(MessageWindowTest, HandlerMayDestroyItsOwnWindow) {
  auto* window = new Recorder;
  HWND hwnd = window->GetSafeHwnd();
  EXPECT_TRUE(PostMessageA(hwnd, WM_TEST_SELF_DESTROY, 0, 0));
  // The post after the self-destroying message must be dropped along with the window.
  EXPECT_TRUE(PostMessageA(hwnd, WM_TEST, 0, 0));  // must be dropped, not delivered to freed memory
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(hwnd); }));
  PumpFor(50);

  auto* again = new Recorder;
  HWND againHandle = again->GetSafeHwnd();
  // A synchronous send still returns the handler's 7 after the handler has deleted its own window.
  EXPECT_EQ(again->SendMessage(WM_TEST_SELF_DESTROY, 0, 0), 7);
  EXPECT_FALSE(IsWindow(againHandle));
  PumpFor(20);
}

TEST_F(MessageWindowTest, TimersTickByIdAndStopWhenKilled) {
  Recorder window;
  // SetTimer returns the timer's id.
  EXPECT_EQ(window.SetTimer(1, 10), 1u);
  EXPECT_EQ(window.SetTimer(2, 15), 2u);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_TIMER, 1) >= 3 && window.Count(WM_TIMER, 2) >= 3; }));

  EXPECT_TRUE(window.KillTimer(1));
  // Killing a timer succeeds once; a second kill, or an id never set, returns false.
  EXPECT_FALSE(window.KillTimer(1));
  EXPECT_FALSE(window.KillTimer(42));
  const size_t ticksOfOne = window.Count(WM_TIMER, 1);
  const size_t ticksOfTwo = window.Count(WM_TIMER, 2);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_TIMER, 2) >= ticksOfTwo + 5; }));
  // Timer 1 gave no more ticks while timer 2 ticked five more times.
  EXPECT_EQ(window.Count(WM_TIMER, 1), ticksOfOne);
  for (const auto& r : window.Snapshot()) {
    EXPECT_EQ(r.l, 0);
    EXPECT_EQ(r.thread, QThread::currentThread());
  }
}

TEST_F(MessageWindowTest, SettingARunningTimerAgainRestartsItWithTheNewInterval) {
  Recorder window;
  window.SetTimer(3, 600000);
  // Setting the same id again replaces the ten-minute interval. Two ticks within the deadline show
  // it now runs every 10 ms.
  window.SetTimer(3, 10);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_TIMER, 3) >= 2; }));

  // A handler that kills its own timer gets exactly one tick.
  window.killOnTick = 4;
  window.SetTimer(4, 5);
  window.SetTimer(5, 5);
  ASSERT_TRUE(PumpUntil([&] { return window.Count(WM_TIMER, 5) >= 5; }));
  EXPECT_EQ(window.Count(WM_TIMER, 4), 1u);
}

TEST_F(MessageWindowTest, TimerSetFromAnotherThreadTicksOnTheOwnerThread) {
  LoopThread owner;
  Recorder* window = nullptr;
  owner.Run([&] { window = new Recorder; });
  EXPECT_EQ(window->SetTimer(9, 5), 9u);
  QDeadlineTimer deadline(20000);
  while (window->Count(WM_TIMER, 9) < 2 && !deadline.hasExpired()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(window->KillTimer(9));
  // The empty call returns only after the owner has handled what was queued before it, including
  // the stop.
  owner.Run([] {});  // the queued stop has been handled once this returns
  const size_t ticks = window->Count(WM_TIMER, 9);
  EXPECT_GE(ticks, 2u);
  EXPECT_EQ(window->Snapshot().front().thread, owner.Thread());
  // Let the owner run timers for a while: the killed one stays quiet.
  window->SetTimer(10, 5);
  deadline = QDeadlineTimer(20000);
  while (window->Count(WM_TIMER, 10) < 5 && !deadline.hasExpired()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(window->Count(WM_TIMER, 9), ticks);
  owner.Run([&] { delete window; });
}

TEST_F(MessageWindowTest, WindowDestroyedOffItsOwnerThreadIsSafe) {
  LoopThread owner;
  Recorder* window = nullptr;
  owner.Run([&] { window = new Recorder; });
  window->SetTimer(1, 1);
  HWND hwnd = window;
  EXPECT_TRUE(PostMessageA(hwnd, WM_TEST, 0, 0));
  // Destroying from a foreign thread invalidates the handle at once. After that, posts are refused
  // and SetTimer returns 0, while the pending post and timer are left to the owner's loop.
  window->DestroyWindow();  // from this (foreign) thread
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostMessageA(hwnd, WM_TEST, 0, 0));
  EXPECT_EQ(window->SetTimer(2, 1), 0u);
  owner.Run([] {});
  // The object itself is still deleted on its owner thread.
  owner.Run([&] { delete window; });
}

}  // namespace
