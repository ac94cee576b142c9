#include "pages/SignInWorker.h"

#include "app/MemberRefresh.h"

MemberCheck ServerMemberCheck(ServerSettings settings) {
  return [settings](const SignInRequest& request, std::atomic<int>& stop) {
    MemberRefreshRequest refresh;
    refresh.id = request.id;
    refresh.brand = request.brand;
    refresh.password = request.password;
    refresh.productFolder = request.productFolder;
    refresh.extras = request.extras;
    refresh.reportTraffic = request.reportTraffic;
    refresh.trafficConsent = request.trafficConsent;
    MemberRefreshAnswer got = RunMemberRefresh(refresh, stop, settings);
    SignInAnswer answer;
    answer.ok = got.ok;
    answer.result = got.result;
    answer.message = got.message;
    answer.memberName = got.memberName;
    answer.userKey = got.userKey;
    answer.notices = got.notices;
    answer.list.swap(got.list);
    answer.unitCodes = got.unitCodes;
    answer.consentLetter = got.consentLetter;
    answer.trafficAsked = got.trafficAsked;
    answer.trafficSent = got.trafficSent;
    return answer;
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
