#pragma once
// The sign-in dialog's worker: runs one member check (server/MemberRegist.h)
// on a thread of its own and posts a message to the dialog when the answer
// is ready. The worker never touches a widget or the frame: what it needs
// is copied into the request on the user-interface thread, and the dialog
// takes the answer (the member's new vehicle list included) back on that
// thread. The password is never traced.
//
// Threads: Start, Done, Take and the destructor on the user-interface
// thread; the check on the worker (a WindowTask). The destructor never
// waits: a running check is asked to stop and left to end on its own (it
// owns its request; its answer is dropped).
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "app/MemberRefresh.h"
#include "platform/MessageWindow.h"
#include "platform/WindowTask.h"
#include "server/ServerSettings.h"

// The sign-in check is the frame's member refresh run from the dialog: the
// same request and the same answer, so the frame takes it as its own.
using SignInRequest = MemberRefreshRequest;
using SignInAnswer = MemberRefreshAnswer;

// The check the worker runs: (request, stop flag) -> answer. Runs on the
// worker thread; must not touch widgets or the frame.
using MemberCheck = std::function<SignInAnswer(const SignInRequest& request, std::atomic<int>& stop)>;

// The real check: the member server of these settings.
MemberCheck ServerMemberCheck(ServerSettings settings);

class SignInWorker {
 public:
  // Starts check(request) at once; posts message (0, 0) to target when done.
  SignInWorker(MemberCheck check, SignInRequest request, HWND target, UINT message);
  ~SignInWorker();
  SignInWorker(const SignInWorker&) = delete;
  SignInWorker& operator=(const SignInWorker&) = delete;

  bool Done() const { return m_task.Done(); }
  // The answer, once Done(); joins the thread.
  SignInAnswer Take();

 private:
  WindowTask<SignInAnswer> m_task;
};
