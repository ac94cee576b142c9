/*
 * Wraps a member check in a WindowTask that owns copies of the check and the request and runs it
 * on its own thread.
 */
#include "pages/SignInWorker.h"

MemberCheck ServerMemberCheck(ServerSettings settings) {
  return [settings](const SignInRequest& request, std::atomic<int>& stop) {
    return RunMemberRefresh(request, stop, settings);
  };
}

SignInWorker::SignInWorker(MemberCheck check, SignInRequest request, HWND target, UINT message)
    : m_task([check = std::move(check), request = std::move(request)](std::atomic<int>& stop) { return check(request, stop); },
             target, message) {}

SignInWorker::~SignInWorker() {
  if (!m_task.Done()) m_task.Abandon();
}

// If the task has no answer, the caller gets a default-constructed SignInAnswer.
SignInAnswer SignInWorker::Take() { return std::move(m_task.Take()).value_or(SignInAnswer{}); }
