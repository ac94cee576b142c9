#pragma once
// Message windows: objects that receive numbered messages (msg, wParam,
// lParam) through a virtual window procedure on the thread that created
// them (the owner thread). Any thread may post (queued, first in first out
// per window) or send (the caller blocks until the owner thread has handled
// the message and gets its result). Timers by id deliver WM_TIMER.
//
// CMessageWindow is a mixin, not a QObject, so that widgets and engine
// objects alike can be message targets; it owns a hidden QObject living in
// the owner thread, whose event loop delivers the messages.
//
// Lifetime: destroy a window on its owner thread (or call DestroyWindow()
// there first). Handles (HWND) stay safe to use after the window is gone:
// posting or sending to a destroyed window is refused, messages still queued
// for it are discarded, and senders waiting for it are released.
#include "platform/WinTypes.h"

#include <QVariant>

#include <atomic>

class CMessageTarget;
class CMessageWindow;
class QEvent;

using HWND = CMessageWindow*;

// The handle forms check that the window is still alive (thread-safe).
BOOL PostMessageA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, QVariant payload = {});
LRESULT SendMessageA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, QVariant payload = {});
BOOL SendMessageBoundedA(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, const std::atomic<bool>* cancel,
                         int timeoutMs, LRESULT* result, QVariant payload = {});
BOOL IsWindow(HWND hWnd);

class CMessageWindow {
 public:
  CMessageWindow();
  virtual ~CMessageWindow();
  CMessageWindow(const CMessageWindow&) = delete;
  CMessageWindow& operator=(const CMessageWindow&) = delete;

  // Handles every message; the default ignores it and returns 0.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  // Queues a message from any thread. False when the window is gone.
  bool PostMessage(UINT msg, WPARAM w, LPARAM l, QVariant payload = {});
  // On the owner thread: calls the window procedure directly. From another
  // thread: blocks until the owner thread has handled the message and
  // returns its result (0 when the window is destroyed first).
  LRESULT SendMessage(UINT msg, WPARAM w, LPARAM l, QVariant payload = {});
  // As SendMessage, but gives up (false) when *cancel becomes true, when
  // timeoutMs passes (< 0: no limit) or when the window is destroyed. A
  // message given up on before the owner took it is never handled. True and
  // *result (when given) set once the owner has handled it.
  bool SendMessageBounded(UINT msg, WPARAM w, LPARAM l, const std::atomic<bool>* cancel, int timeoutMs,
                          LRESULT* result, QVariant payload = {});
  // The payload of the message being handled (empty outside a handler and
  // for messages sent without one). Owner thread only.
  const QVariant& MessagePayload() const;

  // Starts timer id, or restarts it with the new interval when it runs.
  // Every tick calls WindowProc(WM_TIMER, id, 0) on the owner thread.
  // Returns id, or 0 when the window is gone.
  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
  // Stops timer id. From the owner thread: TRUE when it ran. From another
  // thread the stop is queued and TRUE means it was queued.
  BOOL KillTimer(UINT_PTR id);

  // Unregisters the window, stops its timers and discards its queued
  // messages. Safe to call more than once; the destructor calls it.
  void DestroyWindow();
  // This window as a handle, or nullptr once destroyed.
  CMessageWindow* GetSafeHwnd();
  bool IsOwnerThread() const;

 private:
  friend class CMessageTarget;
  friend BOOL PostMessageA(HWND, UINT, WPARAM, LPARAM, QVariant);
  friend BOOL SendMessageBoundedA(HWND, UINT, WPARAM, LPARAM, const std::atomic<bool>*, int, LRESULT*, QVariant);
  bool PostControl(QEvent* event);

  CMessageTarget* m_target;
};
