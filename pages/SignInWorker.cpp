#include "pages/SignInWorker.h"

#include "server/MemberRegist.h"

MemberCheck ServerMemberCheck(ServerSettings settings) {
  return [settings](const SignInRequest& request, std::atomic<int>& stop) {
    SignInAnswer answer;
    MemberInfo info;
    // A stop asked before the check began ends it before its first unit.
    if (stop.load() != 0) info.m_bStop = 1;
    answer.ok = CheckMemberRegist(&info, nullptr, &answer.list, &request.extras, request.id, request.brand,
                                  request.password, request.productFolder, &answer.unitCodes, settings) != FALSE;
    answer.result = info.m_nResult;
    answer.message = info.m_strMessage;
    answer.memberName = info.GetMemberName();
    answer.userKey = info.m_strUserKey;
    answer.notices = info.m_notices;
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
