#pragma once
// A gate that holds a reference-server reply until the test opens it, so a
// test can act while a transfer is known to be under way (cancel, pull the
// card, kill the child) without racing a delay against the machine's speed.
//
// Threads: the server's connection threads (or an engine's test hook on
// its worker) call Pass(); the test's thread calls Open(), WaitReached()
// and Reached(). All members are thread-safe.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class ReplyGate {
public:
    // Lets every held reply go on, and every later one pass at once.
    void Open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }

    bool IsOpen() const
    {
        std::lock_guard lock(m_mutex);
        return m_open;
    }

    // How many replies have reached the gate so far (held or passed).
    int Reached() const
    {
        std::lock_guard lock(m_mutex);
        return m_reached;
    }

    // Waits until at least count replies have reached the gate; false when
    // timeoutMs passed first (a generous bound: a failure, never a branch).
    bool WaitReached(int count = 1, int timeoutMs = 120000) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_reached >= count; });
    }

    // Server side: counts the arrival and blocks until the gate is open or
    // stopping is set (then false). stopping is looked at every 20 ms.
    bool Pass(const std::atomic<bool>& stopping)
    {
        std::unique_lock lock(m_mutex);
        ++m_reached;
        m_changed.notify_all();
        while (!m_open) {
            if (stopping.load()) {
                return false;
            }
            m_changed.wait_for(lock, std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_open = false;
    int m_reached = 0;
};
