#include "MessageWindow.h"

#include <QBasicTimer>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace {

// Live windows. Posting through a handle happens under this lock, and a
// window leaves the set under it before anything of it is torn down.
std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
std::unordered_set<const CMessageWindow*>& Registry() {
  static std::unordered_set<const CMessageWindow*> windows;
  return windows;
}
bool IsRegisteredLocked(const CMessageWindow* w) { return w && Registry().count(w) != 0; }

QEvent::Type MessageEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}
QEvent::Type TimerRequestType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// The meeting point of a cross-thread send: the sender waits on it, the
// owner thread fills in the result, and a message discarded unhandled
// releases the sender from its destructor.
struct SendState {
  enum class Stage { Queued, Running, Done, Dropped };
  std::mutex mutex;
  std::condition_variable cond;
  Stage stage = Stage::Queued;
  bool abandoned = false;
  LRESULT result = 0;
};

class MessageEvent : public QEvent {
 public:
  MessageEvent(UINT msg, WPARAM w, LPARAM l, QVariant payload, std::shared_ptr<SendState> send)
      : QEvent(MessageEventType()), msg(msg), w(w), l(l), payload(std::move(payload)), send(std::move(send)) {}
  ~MessageEvent() override {
    if (!send) return;
    std::lock_guard lock(send->mutex);
    if (send->stage != SendState::Stage::Done) send->stage = SendState::Stage::Dropped;
    send->cond.notify_all();
  }

  const UINT msg;
  const WPARAM w;
  const LPARAM l;
  const QVariant payload;
  const std::shared_ptr<SendState> send;
};

class TimerRequest : public QEvent {
 public:
  TimerRequest(UINT_PTR id, int elapseMs, bool kill)
      : QEvent(TimerRequestType()), id(id), elapseMs(elapseMs), kill(kill) {}
  const UINT_PTR id;
  const int elapseMs;
  const bool kill;
};

const QVariant& EmptyPayload() {
  static const QVariant empty;
  return empty;
}

}  // namespace

// The hidden QObject of a window. It lives in the owner thread; it may
// outlive its window (detached, owner == nullptr) when the window is
// destroyed inside one of its own handlers or from another thread, and
// then drops whatever still reaches it until its deferred deletion.
class CMessageTarget : public QObject {
 public:
  explicit CMessageTarget(CMessageWindow* owner) : m_owner(owner) {}

  LRESULT Dispatch(UINT msg, WPARAM w, LPARAM l, QVariant payload) {
    CMessageWindow* owner = m_owner.load();
    if (!owner) return 0;
    QVariant saved = std::exchange(m_payload, std::move(payload));
    ++m_depth;
    const LRESULT result = owner->WindowProc(msg, w, l);
    // The handler may have destroyed the window; only this object is
    // touched from here on.
    --m_depth;
    m_payload = std::move(saved);
    return result;
  }

  void StartTimer(UINT_PTR id, int elapseMs) { m_timers[id].start(elapseMs, this); }
  bool StopTimer(UINT_PTR id) {
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return false;
    const bool wasActive = it->second.isActive();
    m_timers.erase(it);
    return wasActive;
  }

  bool event(QEvent* e) override {
    if (e->type() == MessageEventType()) {
      auto* m = static_cast<MessageEvent*>(e);
      if (m->send) {
        std::lock_guard lock(m->send->mutex);
        if (m->send->abandoned || !m_owner.load()) return true;  // released as dropped
        m->send->stage = SendState::Stage::Running;
      }
      const LRESULT result = Dispatch(m->msg, m->w, m->l, m->payload);
      if (m->send) {
        std::lock_guard lock(m->send->mutex);
        m->send->result = result;
        m->send->stage = SendState::Stage::Done;
        m->send->cond.notify_all();
      }
      return true;
    }
    if (e->type() == TimerRequestType()) {
      auto* t = static_cast<TimerRequest*>(e);
      if (t->kill)
        StopTimer(t->id);
      else if (m_owner.load())
        StartTimer(t->id, t->elapseMs);
      return true;
    }
    return QObject::event(e);
  }

  void timerEvent(QTimerEvent* e) override {
    for (const auto& [id, timer] : m_timers) {
      if (timer.timerId() == e->timerId()) {
        Dispatch(WM_TIMER, id, 0, {});
        return;
      }
    }
  }

  std::atomic<CMessageWindow*> m_owner;
  QVariant m_payload;
  int m_depth = 0;
  std::map<UINT_PTR, QBasicTimer> m_timers;
};

CMessageWindow::CMessageWindow() : m_target(new CMessageTarget(this)) {
  std::lock_guard lock(RegistryMutex());
  Registry().insert(this);
}

CMessageWindow::~CMessageWindow() { DestroyWindow(); }

LRESULT CMessageWindow::WindowProc(UINT, WPARAM, LPARAM) { return 0; }

void CMessageWindow::DestroyWindow() {
  {
    std::lock_guard lock(RegistryMutex());
    if (!Registry().erase(this)) return;
  }
  CMessageTarget* target = std::exchange(m_target, nullptr);
  target->m_owner.store(nullptr);
  if (target->thread() == QThread::currentThread() && target->m_depth == 0) {
    delete target;  // stops the timers, discards queued messages
    return;
  }
  // Inside one of its own handlers, or on a foreign thread: discard what is
  // queued now and let the owner thread delete the rest when it can.
  QCoreApplication::removePostedEvents(target, MessageEventType());
  target->deleteLater();
}

CMessageWindow* CMessageWindow::GetSafeHwnd() { return IsWindow(this) ? this : nullptr; }

bool CMessageWindow::IsOwnerThread() const {
  return m_target && m_target->thread() == QThread::currentThread();
}

const QVariant& CMessageWindow::MessagePayload() const {
  return m_target ? m_target->m_payload : EmptyPayload();
}

bool CMessageWindow::PostControl(QEvent* event) {
  std::lock_guard lock(RegistryMutex());
  if (!IsRegisteredLocked(this)) {
    delete event;
    return false;
  }
  QCoreApplication::postEvent(m_target, event);
  return true;
}

bool CMessageWindow::PostMessage(UINT msg, WPARAM w, LPARAM l, QVariant payload) {
  return PostMessageA(this, msg, w, l, std::move(payload)) != FALSE;
}

LRESULT CMessageWindow::SendMessage(UINT msg, WPARAM w, LPARAM l, QVariant payload) {
  return SendMessageA(this, msg, w, l, std::move(payload));
}

bool CMessageWindow::SendMessageBounded(UINT msg, WPARAM w, LPARAM l, const std::atomic<bool>* cancel,
                                        int timeoutMs, LRESULT* result, QVariant payload) {
  return SendMessageBoundedA(this, msg, w, l, cancel, timeoutMs, result, std::move(payload)) != FALSE;
}

UINT_PTR CMessageWindow::SetTimer(UINT_PTR id, UINT elapseMs) {
  // A zero interval would fire whenever the loop is idle; keep a floor.
  const int ms = static_cast<int>(std::clamp<UINT>(elapseMs, 1, 0x7fffffff));
  if (IsOwnerThread()) {
    m_target->StartTimer(id, ms);
    return id;
  }
  return PostControl(new TimerRequest(id, ms, false)) ? id : 0;
}

BOOL CMessageWindow::KillTimer(UINT_PTR id) {
  if (IsOwnerThread()) return m_target->StopTimer(id) ? TRUE : FALSE;
  return PostControl(new TimerRequest(id, 0, true)) ? TRUE : FALSE;
}

BOOL PostMessageA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, QVariant payload) {
  std::lock_guard lock(RegistryMutex());
  if (!IsRegisteredLocked(hWnd)) return FALSE;
  QCoreApplication::postEvent(hWnd->m_target, new MessageEvent(msg, wParam, lParam, std::move(payload), nullptr));
  return TRUE;
}

LRESULT SendMessageA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, QVariant payload) {
  LRESULT result = 0;
  return SendMessageBoundedA(hWnd, msg, wParam, lParam, nullptr, -1, &result, std::move(payload)) ? result : 0;
}

BOOL SendMessageBoundedA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, const std::atomic<bool>* cancel,
                         int timeoutMs, LRESULT* result, QVariant payload) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::shared_ptr<SendState> state;
  CMessageTarget* direct = nullptr;
  {
    std::lock_guard lock(RegistryMutex());
    if (!IsRegisteredLocked(hWnd)) return FALSE;
    if (hWnd->m_target->thread() == QThread::currentThread()) {
      direct = hWnd->m_target;
    } else {
      state = std::make_shared<SendState>();
      QCoreApplication::postEvent(hWnd->m_target, new MessageEvent(msg, wParam, lParam, std::move(payload), state));
    }
  }
  if (direct) {
    const LRESULT r = direct->Dispatch(msg, wParam, lParam, std::move(payload));
    if (result) *result = r;
    return TRUE;
  }

  const bool bounded = cancel || timeoutMs >= 0;
  const auto deadline = start + std::chrono::milliseconds(std::max(timeoutMs, 0));
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (state->stage == SendState::Stage::Done) {
      if (result) *result = state->result;
      return TRUE;
    }
    if (state->stage == SendState::Stage::Dropped) return FALSE;
    if (!bounded) {
      state->cond.wait(lock);
      continue;
    }
    const auto now = Clock::now();
    if ((cancel && cancel->load()) || (timeoutMs >= 0 && now >= deadline)) {
      state->abandoned = true;
      return FALSE;
    }
    // The cancel flag has no way to wake us, so look at it every 10 ms.
    auto slice = std::chrono::steady_clock::duration(std::chrono::milliseconds(10));
    if (timeoutMs >= 0) slice = std::min(slice, deadline - now);
    state->cond.wait_for(lock, slice);
  }
}

BOOL IsWindow(HWND hWnd) {
  std::lock_guard lock(RegistryMutex());
  return IsRegisteredLocked(hWnd) ? TRUE : FALSE;
}
