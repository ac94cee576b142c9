/*
 * Guards start-up: Acquire tries to take the program's name, sleeping between tries, and falls
 * back to the notice name. Close requests arrive on the server thread and pass through a
 * mutex-guarded handler slot that keeps one pending request until SetCloseHandler supplies a
 * handler.
 */
#include "SingleInstance.h"

#include <algorithm>
#include <chrono>
#include <thread>

CSingleInstance::~CSingleInstance() {
  ReleaseNotice();
  Release();
}

InstanceStart CSingleInstance::Acquire(const QString& name, const QString& noticeName, int tries, int intervalMs) {
  // Fewer than one try still makes one attempt, and the interval is at least 1 ms.
  for (int attempt = 0; attempt < std::max(tries, 1); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::max(intervalMs, 1)));
    if (m_server.Listen(name, [this] { OnCloseRequest(); }, 0)) return InstanceStart::kFirst;
  }
  return m_notice.Listen(noticeName, {}, 0) ? InstanceStart::kShowNotice : InstanceStart::kEndSilently;
}

void CSingleInstance::SetCloseHandler(std::function<void()> handler) {
  std::lock_guard lock(m_mutex);
  m_onClose = std::move(handler);
  // A pending request goes once, under the mutex, to the first non-empty handler.
  if (m_onClose && m_closePending) {
    m_closePending = false;
    m_onClose();
  }
}

void CSingleInstance::OnCloseRequest() {
  std::lock_guard lock(m_mutex);
  if (m_onClose)
    m_onClose();
  else
    m_closePending = true;
}

void CSingleInstance::Release() {
  // The server is closed before the handler is cleared, so no request can arrive in between.
  m_server.Close();
  std::lock_guard lock(m_mutex);
  m_onClose = nullptr;
  m_closePending = false;
}

void CSingleInstance::ReleaseNotice() { m_notice.Close(); }
