#pragma once
// Our stand-in for finding another program's window by its class or title,
// for sending it WM_CLOSE, and for a program's single-instance check.
//
// The program that owns a window listens on a local socket named after the
// window's title or class. "Find" connects and asks; "close" asks the owner
// to close, and the owner's handler decides what that means (typically it
// posts WM_CLOSE to its window). Sockets live in the user's runtime folder
// ($KV_IPC_DIR when set), which only the user can enter, and the owner also
// refuses peers of another user. One owner per name: the owner holds an
// exclusive lock next to the socket for as long as it listens.
//
// Threads: a server is made, started and closed on one thread and answers
// on a thread of its own (see CloseHandler); the free functions block their
// caller up to their timeout and may be called from any thread.
#include <QString>

#include <functional>
#include <memory>

// The socket file used for name.
QString LocalWindowSocketPath(const QString& name);

// True when the process at the other end of the local socket fd runs as
// this process's user (or as root, when allowRoot).
bool LocalPeerIsOwnUser(qintptr fd, bool allowRoot);

class CLocalWindowServer {
 public:
  // Runs on the server's own thread, once per accepted "close", before the
  // asker gets its answer; it must not block (post WM_CLOSE, set a flag).
  using CloseHandler = std::function<void()>;

  CLocalWindowServer();
  ~CLocalWindowServer();  // stops listening
  CLocalWindowServer(const CLocalWindowServer&) = delete;
  CLocalWindowServer& operator=(const CLocalWindowServer&) = delete;

  // Starts answering under name. While another owner of the name lives,
  // keeps trying for up to waitMs (a successor started while its
  // predecessor closes), then gives up: false, as for a second instance.
  // False also when the socket cannot be made.
  bool Listen(const QString& name, CloseHandler onClose, int waitMs = 0);
  void Close();
  bool IsListening() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// True when an owner of name answers within timeoutMs.
bool FindLocalWindow(const QString& name, int timeoutMs = 1000);
// Asks the owner of name to close. True when an owner's handler took the
// request within timeoutMs; false when there is none.
bool CloseLocalWindow(const QString& name, int timeoutMs = 1000);
// Waits up to timeoutMs until no owner of name is left. True when gone.
bool WaitLocalWindowGone(const QString& name, int timeoutMs);
// Asks the owner of name to close and, when it was asked, waits up to
// timeoutMs for it to go (the self-updater's tray closer).
void CloseLocalWindowAndWait(const QString& name, int timeoutMs);
