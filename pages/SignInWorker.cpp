#include "pages/SignInWorker.h"

MemberCheck ServerMemberCheck(ServerSettings settings) {
  return [settings](const SignInRequest& request, std::atomic<int>& stop) {
    return RunMemberRefresh(request, stop, settings);
  };
}

SignInWorker::SignInWorker(MemberCheck check, SignInRequest request, HWND target, UINT message) {
  m_thread = std::thread([this, check = std::move(check), request = std::move(request), target, message] {
    SignInAnswer answer = check(request, m_stop);
    m_answer = std::move(answer);
    m_done.store(true);
    PostMessageA(target, message, 0, 0);
  });
}

SignInWorker::~SignInWorker() {
  m_stop.store(1);
  if (m_thread.joinable()) m_thread.join();
}

SignInAnswer SignInWorker::Take() {
  if (m_thread.joinable()) m_thread.join();
  return std::move(m_answer);
}
