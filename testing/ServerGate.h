#pragma once
// A gate for a reference-server route that accepts a request and holds its
// answer back until the test opens the gate: a server that takes the
// connection and stays silent for exactly as long as the test wants, with
// no delay racing the work it watches.
//
// Threads: Hold on the server's threads; the rest on the test's thread.
// OpenAfterHeld opens it from a thread of its own, so that a window thread
// that (wrongly) waits inside the request is released too.
#include <QDeadlineTimer>
#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "testing/RefServer.h"

class ServerGate {
 public:
  using Clock = std::chrono::steady_clock;

  ~ServerGate() {
    Open();
    if (m_opener.joinable()) m_opener.join();
  }

  // Called by a route: counts the request and waits until Open (at most
  // limitMs, so that a test that fails early never hangs the server's stop).
  void Hold(int limitMs = 120000) {
    std::unique_lock lock(m_mutex);
    if (m_entered++ == 0) m_enteredAt = Clock::now();
    m_changed.notify_all();
    m_changed.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return m_open; });
  }
  void Open() {
    const std::lock_guard lock(m_mutex);
    if (!m_open) m_openedAt = Clock::now();
    m_open = true;
    m_changed.notify_all();
  }
  // Once a request is held, keeps it holdMs and then opens (own thread).
  void OpenAfterHeld(int holdMs) {
    m_opener = std::thread([this, holdMs] {
      if (!WaitEntered(120000)) return Open();
      std::unique_lock lock(m_mutex);
      m_changed.wait_for(lock, std::chrono::milliseconds(holdMs), [this] { return m_open; });
      lock.unlock();
      Open();
    });
  }
  // When the first request was held and when the gate opened.
  Clock::time_point EnteredAt() const {
    const std::lock_guard lock(m_mutex);
    return m_enteredAt;
  }
  Clock::time_point OpenedAt() const {
    const std::lock_guard lock(m_mutex);
    return m_openedAt;
  }
  bool IsOpen() const {
    const std::lock_guard lock(m_mutex);
    return m_open;
  }
  int Entered() const {
    const std::lock_guard lock(m_mutex);
    return m_entered;
  }
  // Waits (on this thread) until a request is held; false after timeoutMs.
  bool WaitEntered(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_entered > 0; });
  }

  // Routes path on server through this gate; once open, the request gets
  // the file's content (404 when it is missing or file is empty).
  void Route(RefServer& server, const QString& path, const QString& file = {}) {
    server.Route("*", path, [this, file](const RecordedRequest&, Reply& reply) {
      Hold();
      QFile f(file);
      if (file.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        reply.status = 404;
        return;
      }
      reply.SetBody(f.readAll(), "application/octet-stream");
    });
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_entered = 0;
  bool m_open = false;
  Clock::time_point m_enteredAt{};
  Clock::time_point m_openedAt{};
  std::thread m_opener;
};
