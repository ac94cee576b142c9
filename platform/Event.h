#pragma once
// Event objects for worker threads: a manual-reset event stays signalled
// until Reset(); an auto-reset event releases one waiter and clears itself.
// Also a sleep that a stop flag can cut short.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>

enum class EventReset { Manual, Auto };

class CEvent {
 public:
  explicit CEvent(EventReset reset = EventReset::Auto, bool initiallySet = false);
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  void Set();
  void Reset();
  // Waits until the event is signalled; timeoutMs < 0 waits without limit.
  // True when signalled (an auto-reset event is cleared by the wait that
  // took it), false on timeout.
  bool Wait(int timeoutMs = -1);
  // The state without waiting or consuming it.
  bool IsSet() const;

  // Waits until one of the events is signalled; returns its index in the
  // list (the lowest when several are), or -1 on timeout. Consumes only the
  // event it reports.
  static int WaitAny(std::initializer_list<CEvent*> events, int timeoutMs = -1);

 private:
  bool TryTakeLocked();

  mutable std::mutex m_mutex;
  std::condition_variable m_cond;
  const bool m_manual;
  bool m_set;
};

// Sleeps for ms milliseconds unless stop becomes true first. Returns true
// when the whole time passed, false when stopped (checked at least every
// 10 ms).
bool SleepFor(int ms, const std::atomic<bool>& stop);

// Waits until ready() holds, at most boundMs, for a step that depends on
// another thread's work: wake is the event that thread sets when it has done
// something that may make ready() true (null: ready() is looked at every
// 10 ms). ready() is checked before the first wait, so a step whose input is
// already there does not wait at all. The stop flag is seen within 50 ms
// even when nobody sets wake. True when ready() held or the bound passed;
// false when stopped.
bool WaitUntil(CEvent* wake, int boundMs, const std::atomic<bool>& stop, const std::function<bool()>& ready);
