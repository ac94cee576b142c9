#pragma once
// A card that takes at most a given rate, for the benchmark's throttled runs
// and the demo's watchable job: AfterBlock, called by the copy after each
// written block (CopyTestHooks::afterBlock), holds the writer back until the
// line has carried the block. An idle card saves up nothing: a block after a
// pause is paced from then on. Any thread (the copy's).
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

class CardRate {
 public:
  explicit CardRate(double mibPerSecond) : m_bytesPerSecond(mibPerSecond * 1024.0 * 1024.0) {}
  void AfterBlock(std::int64_t done, std::int64_t /*total*/) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point due;
    {
      std::lock_guard lock(m_mutex);
      // done counts within one file: a smaller value starts a new file.
      const std::int64_t delta = done >= m_lastDone ? done - m_lastDone : done;
      m_lastDone = done;
      const Clock::time_point now = Clock::now();
      if (m_free < now) m_free = now;
      m_free += std::chrono::nanoseconds(std::int64_t(double(delta) / m_bytesPerSecond * 1e9));
      due = m_free;
    }
    std::this_thread::sleep_until(due);
  }

 private:
  double m_bytesPerSecond;
  std::mutex m_mutex;
  std::chrono::steady_clock::time_point m_free;  // when the card is free again
  std::int64_t m_lastDone = 0;
};
