/*
 * Tests CEvent, a waitable flag with manual or automatic reset, and SleepFor, a sleep that a stop
 * flag can end. A manual event stays set until Reset and releases every waiter; an auto event lets
 * one Wait through per Set and then clears. WaitAny returns the index of the first set event in
 * list order, or -1 on timeout, and consumes only that event. Wait(0) polls and Wait(-1) waits
 * without limit.
 */
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}
}  // namespace

TEST(Event, ManualResetStaysSignalledUntilReset) {
  CEvent ev(EventReset::Manual);
  EXPECT_FALSE(ev.Wait(0));
  ev.Set();
  EXPECT_TRUE(ev.Wait(0));
  EXPECT_TRUE(ev.Wait(0));
  EXPECT_TRUE(ev.IsSet());
  ev.Reset();
  EXPECT_FALSE(ev.Wait(0));
}

TEST(Event, AutoResetReleasesOneWaitAndClears) {
  // The second constructor argument starts the event set, so the first poll succeeds and clears
  // it.
  CEvent ev(EventReset::Auto, true);
  EXPECT_TRUE(ev.Wait(0));
  EXPECT_FALSE(ev.Wait(0));
  ev.Set();
  ev.Set();  // two Sets without a wait in between still release only one
  EXPECT_TRUE(ev.Wait(0));
  EXPECT_FALSE(ev.Wait(0));
}

TEST(Event, TimedWaitTimesOutThenWakesOnSetFromAnotherThread) {
  CEvent ev(EventReset::Auto);
  const auto start = Clock::now();
  EXPECT_FALSE(ev.Wait(50));
  EXPECT_GE(MsSince(start), 45);

  std::thread setter([&ev] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ev.Set();
  });
  EXPECT_TRUE(ev.Wait(-1));
  setter.join();
}

TEST(Event, ManualResetWakesEveryWaiter) {
  CEvent ev(EventReset::Manual);
  std::atomic<int> woken{0};
  std::thread a([&] { woken += ev.Wait(30000) ? 1 : 0; });
  std::thread b([&] { woken += ev.Wait(30000) ? 1 : 0; });
  ev.Set();
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
}

TEST(Event, AutoResetWakesExactlyOneOfTwoWaiters) {
  CEvent ev(EventReset::Auto);
  std::atomic<int> woken{0};
  auto waiter = [&] {
    if (ev.Wait(30000)) ++woken;
  };
  std::thread a(waiter);
  std::thread b(waiter);
  ev.Set();
  while (woken.load() == 0) std::this_thread::yield();
  EXPECT_FALSE(ev.IsSet());
  // A second waiter woken by the same Set would show up here; a correct
  // event never does, whatever the scheduling.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(woken.load(), 1);
  // A second Set releases the other waiter so that both threads can be joined.
  ev.Set();
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
}

TEST(Event, WaitAnyReportsTheSignalledEventAndConsumesOnlyIt) {
  CEvent first(EventReset::Auto), second(EventReset::Auto);
  EXPECT_EQ(CEvent::WaitAny({&first, &second}, 20), -1);

  second.Set();
  EXPECT_EQ(CEvent::WaitAny({&first, &second}, 0), 1);
  EXPECT_FALSE(second.IsSet());

  first.Set();
  second.Set();
  // With both events set, index 0 wins by list order, and second keeps its signal.
  EXPECT_EQ(CEvent::WaitAny({&first, &second}, 0), 0);
  EXPECT_TRUE(second.IsSet());

  second.Reset();
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    first.Set();
  });
  EXPECT_EQ(CEvent::WaitAny({&first, &second}, -1), 0);
  setter.join();
}

TEST(SleepFor, RunsItsCourseWithoutStop) {
  std::atomic<bool> stop{false};
  const auto start = Clock::now();
  EXPECT_TRUE(SleepFor(60, stop));
  EXPECT_GE(MsSince(start), 55);
  EXPECT_TRUE(SleepFor(0, stop));
}

TEST(SleepFor, EndsEarlyWhenStopped) {
  std::atomic<bool> stop{true};
  // A stop flag that is already raised ends the sleep at once with false.
  EXPECT_FALSE(SleepFor(60000, stop));

  stop = false;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop = true;
  });
  const auto start = Clock::now();
  EXPECT_FALSE(SleepFor(60000, stop));
  // 30000 is only a loose bound showing that the 60000 ms sleep ended early.
  EXPECT_LT(MsSince(start), 30000);
  stopper.join();
}
