#pragma once
// The start-up guard of a program that runs once per user.
//
// The program's name (its window class) is taken atomically, first thing:
// a lock beside a local socket of that name (CLocalWindowServer), so two
// copies started together can never both pass. While another copy holds
// the name, the guard tries again every intervalMs, at most `tries` times:
// a copy that is closing (the restart after a self-update) lets go within
// that time and the new copy runs. When the name stays taken, the guard
// tries to take the notice name: the copy that gets it shows the "already
// running" notice and holds the name while the notice is open; a copy that
// finds the notice name taken too ends silently.
//
// Threads: Acquire on the program's main thread. Close requests from other
// programs (CloseLocalWindow on the name) arrive on the server's thread and
// go to the close handler, which must not block (post WM_CLOSE).
#include "platform/ipc/LocalWindow.h"

#include <QString>

#include <functional>
#include <mutex>

enum class InstanceStart {
  kFirst,        // this copy holds the name: run
  kShowNotice,   // another copy runs; this copy holds the notice name: show the notice, then end
  kEndSilently,  // another copy runs and another one shows the notice: end at once
};

class CSingleInstance {
 public:
  CSingleInstance() = default;
  ~CSingleInstance();  // lets go of both names
  CSingleInstance(const CSingleInstance&) = delete;
  CSingleInstance& operator=(const CSingleInstance&) = delete;

  InstanceStart Acquire(const QString& name, const QString& noticeName, int tries = 100, int intervalMs = 30);

  // Who handles a close request for the name. A request that came before a
  // handler was set is handed to the first handler set. Empty: requests
  // are kept for later.
  void SetCloseHandler(std::function<void()> handler);

  // Lets go of the program's name (the successor may start now).
  void Release();
  // Lets go of the notice name (the notice has closed).
  void ReleaseNotice();
  bool HoldsName() const { return m_server.IsListening(); }

 private:
  void OnCloseRequest();

  CLocalWindowServer m_server;
  CLocalWindowServer m_notice;
  std::mutex m_mutex;
  std::function<void()> m_onClose;
  bool m_closePending = false;
};
