/*
 * Each event keeps its own mutex and condition, and one process-wide condition serves WaitAny. Set
 * marks the event and wakes its own waiters, then every WaitAny. Wait and WaitAny consume an
 * auto-reset event through TryTakeLocked. SleepFor and WaitUntil poll a stop flag in short slices.
 */
#include "Event.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;

// WaitAny sleeps on one process-wide condition; every Set() rings it. The
// lock order is always this mutex before an event's own one, and Set()
// never holds its own while taking this one.
std::mutex& AnyMutex() {
  static std::mutex m;
  return m;
}
std::condition_variable& AnyCond() {
  static std::condition_variable c;
  return c;
}
}  // namespace

CEvent::CEvent(EventReset reset, bool initiallySet) : m_manual(reset == EventReset::Manual), m_set(initiallySet) {}

void CEvent::Set() {
  {
    // Notified under the lock: a waiter that wakes and destroys the event
    // cannot do so while this call still touches it.
    std::lock_guard lock(m_mutex);
    m_set = true;
    if (m_manual)
      m_cond.notify_all();
    else
      m_cond.notify_one();
  }
  // The event's own lock is already released here. WaitAny scans while holding this mutex, so the
  // notification lands either before its scan, which then sees m_set, or while it waits; no Set is
  // missed.
  std::lock_guard anyLock(AnyMutex());
  AnyCond().notify_all();
}

void CEvent::Reset() {
  std::lock_guard lock(m_mutex);
  m_set = false;
}

bool CEvent::IsSet() const {
  std::lock_guard lock(m_mutex);
  return m_set;
}

// The caller holds m_mutex. The taker clears an auto-reset event, so only one waiter gets each
// Set.
bool CEvent::TryTakeLocked() {
  if (!m_set) return false;
  if (!m_manual) m_set = false;
  return true;
}

bool CEvent::Wait(int timeoutMs) {
  std::unique_lock lock(m_mutex);
  if (timeoutMs < 0) {
    m_cond.wait(lock, [this] { return m_set; });
  } else if (!m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_set; })) {
    return false;
  }
  return TryTakeLocked();
}

int CEvent::WaitAny(std::initializer_list<CEvent*> events, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  auto takeFirst = [&events]() {
    int index = 0;
    for (CEvent* ev : events) {
      if (ev) {
        std::lock_guard lock(ev->m_mutex);
        if (ev->TryTakeLocked()) return index;
      }
      ++index;
    }
    return -1;
  };
  std::unique_lock anyLock(AnyMutex());
  for (;;) {
    const int taken = takeFirst();
    if (taken >= 0) return taken;
    if (timeoutMs < 0) {
      AnyCond().wait(anyLock);
    } else if (AnyCond().wait_until(anyLock, deadline) == std::cv_status::timeout) {
      // One last scan, so an event set just as the deadline passed is still reported rather than
      // -1.
      return takeFirst();
    }
  }
}

bool SleepFor(int ms, const std::atomic<bool>& stop) {
  constexpr auto kSlice = std::chrono::milliseconds(10);
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  for (;;) {
    if (stop.load()) return false;
    const auto now = Clock::now();
    if (now >= deadline) return true;
    // Sleeps in slices of at most 10 ms; for example, ms = 25 gives 10, 10 and 5.
    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, kSlice));
  }
}

bool WaitUntil(CEvent* wake, int boundMs, const std::atomic<bool>& stop, const std::function<bool()>& ready) {
  const auto slice = std::chrono::milliseconds(wake != nullptr ? 50 : 10);
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(boundMs, 0));
  for (;;) {
    if (stop.load()) return false;
    if (ready()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return true;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::min<Clock::duration>(deadline - now, slice));
    if (wake != nullptr) {
      // At least 1 ms, so the call blocks rather than returning at once; with boundMs = 120 the
      // waits are 50, 50 and 20 ms. Waiting consumes wake when it is auto-reset.
      wake->Wait(int(std::max<std::chrono::milliseconds::rep>(wait.count(), 1)));
    } else {
      std::this_thread::sleep_for(wait);
    }
  }
}
