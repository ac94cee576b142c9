#pragma once
// Watches whether the thread it lives on keeps answering: a fine timer on
// that thread's event loop notes every tick. A window thread that waits on
// the network shows no tick while the network holds it; the longest gap
// between two ticks is the longest stall (a figure to record, not to bound:
// a busy machine stalls any thread now and then).
//
// Threads: make, start, stop and read it on the thread it measures; the
// span's ends may come from any thread's clock (steady_clock).
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <vector>

class StallMeter : public QObject {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StallMeter(int periodMs = 10) {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(periodMs);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
  }
  // Starts a new measurement.
  void Start() {
    m_ticks.clear();
    m_ticks.push_back(Clock::now());
    m_timer.start();
  }
  void Stop() {
    Tick();
    m_timer.stop();
  }
  qint64 Ticks() const { return qint64(m_ticks.size()) - 1; }
  // How many ticks fell strictly inside (from, to): the times the thread's
  // loop turned in that span.
  qint64 TicksWithin(Clock::time_point from, Clock::time_point to) const {
    return std::count_if(
        m_ticks.begin(), m_ticks.end(),
        [&](Clock::time_point t) { return t > from && t < to; });
  }
  // The longest time between two ticks, in ms.
  qint64 LongestGapMs() const { return LongestGapMs(Clock::time_point::min(), Clock::time_point::max()); }
  // The longest gap between two ticks that overlaps [from, to], in ms.
  qint64 LongestGapMs(Clock::time_point from, Clock::time_point to) const {
    qint64 longest = 0;
    for (std::size_t i = 1; i < m_ticks.size(); ++i) {
      if (m_ticks[i] < from || m_ticks[i - 1] > to) continue;
      longest = std::max<qint64>(
          longest, std::chrono::duration_cast<std::chrono::milliseconds>(m_ticks[i] - m_ticks[i - 1]).count());
    }
    return longest;
  }

 private:
  void Tick() { m_ticks.push_back(Clock::now()); }

  QTimer m_timer;
  std::vector<Clock::time_point> m_ticks;
};

namespace stalltest {
// How long a test watches the window's thread while its silent server holds
// a request (the test then opens the gate itself), how often the thread's
// loop must have turned meanwhile, and when the gate opens on its own: only
// a window thread stuck inside the request waits that long.
constexpr int kHoldMs = 1000;
constexpr qint64 kMinTurns = 2;
constexpr int kFallbackOpenMs = 30000;
}  // namespace stalltest
