#pragma once
// A scalar shared between the user-interface thread and the job's worker
// threads. It behaves like a plain number in expressions and assignments,
// every access is atomic, and, unlike std::atomic, it can be copied (records
// holding it are copied whole); a copy takes the value read at that moment.
#include <atomic>
#include <type_traits>

template <class T>
class AtomicValue {
 public:
  constexpr AtomicValue() noexcept : m_value(T{}) {}
  constexpr AtomicValue(T value) noexcept : m_value(value) {}  // NOLINT: implicit on purpose
  AtomicValue(const AtomicValue& other) noexcept : m_value(other.load()) {}
  AtomicValue& operator=(const AtomicValue& other) noexcept {
    store(other.load());
    return *this;
  }
  AtomicValue& operator=(T value) noexcept {
    store(value);
    return *this;
  }

  operator T() const noexcept { return load(); }  // NOLINT: implicit on purpose
  T load() const noexcept { return m_value.load(); }
  void store(T value) noexcept { m_value.store(value); }
  T exchange(T value) noexcept { return m_value.exchange(value); }
  // Sets the value to desired only when it equals expected; true when it did.
  bool compare_exchange(T expected, T desired) noexcept {
    return m_value.compare_exchange_strong(expected, desired);
  }

  // Read-modify-write operators, each one atomic step (integers and doubles).
  T operator+=(T delta) noexcept { return Add(delta) + delta; }
  T operator-=(T delta) noexcept { return Add(static_cast<T>(-delta)) - delta; }
  T operator++() noexcept { return Add(T{1}) + T{1}; }
  T operator--() noexcept { return Add(static_cast<T>(-1)) - T{1}; }
  T operator++(int) noexcept { return Add(T{1}); }
  T operator--(int) noexcept { return Add(static_cast<T>(-1)); }

 private:
  // Returns the previous value.
  T Add(T delta) noexcept {
    if constexpr (std::is_integral_v<T>) {
      return m_value.fetch_add(delta);
    } else {
      T old = m_value.load();
      while (!m_value.compare_exchange_weak(old, old + delta)) {
      }
      return old;
    }
  }

  std::atomic<T> m_value;
};
