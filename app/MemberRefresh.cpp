/*
 * Runs the member check on the calling thread and, when asked, follows it with the traffic-consent
 * report; the answer gathers everything the check left in its MemberInfo. ServerMemberFetcher
 * binds a copy of the server settings into a fetcher, and MemberRefreshWorker runs such a fetcher
 * as a WindowTask whose answer Take hands back.
 */
#include "app/MemberRefresh.h"

#include "common/WebPost.h"
#include "server/MemberRegist.h"

MemberRefreshAnswer RunMemberRefresh(const MemberRefreshRequest& request, std::atomic<int>& stop,
                                     const ServerSettings& settings) {
  MemberRefreshAnswer answer;
  // The worker's own flag: a stop reaches the request the check is in.
  MemberInfo info(stop);
  // ok comes only from CheckMemberRegist; the fields below are copied from info whether or not the
  // check succeeded.
  answer.ok = CheckMemberRegist(&info, nullptr, &answer.list, &request.extras, request.id, request.brand,
                                request.password, request.productFolder, &answer.unitCodes, settings) != FALSE;
  answer.result = info.m_nResult;
  answer.message = info.GetResultMessage();
  answer.memberName = info.GetMemberName();
  answer.userKey = info.m_strUserKey;
  answer.consentLetter = info.m_strConsent;
  answer.notices = info.m_notices;
  // The report is made only when all four hold: the check succeeded, the request asks for it, the
  // server sent no consent letter and no stop has been raised.
  if (answer.ok && request.reportTraffic && answer.consentLetter.isEmpty() && stop.load() == 0) {
    answer.trafficAsked = true;
    answer.trafficSent = CheckTrafficInfo(request.id, request.trafficConsent, settings, &stop) != FALSE;
  }
  return answer;
}

MemberFetcher ServerMemberFetcher(ServerSettings settings) {
  // The settings are moved into the lambda, so the fetcher keeps its own copy and stays usable
  // after the caller's settings are gone.
  return [settings = std::move(settings)](const MemberRefreshRequest& request, std::atomic<int>& stop) {
    return RunMemberRefresh(request, stop, settings);
  };
}

BOOL CheckTrafficInfo(const QString& id, int consent, const ServerSettings& settings,
                      const std::atomic<int>* stop) {
  CWebPOST client;
  client.SetCallerStop(stop);
  if (!settings.extraCaFile.isEmpty()) client.SetExtraCaFile(settings.extraCaFile);
  client.AddParam(QStringLiteral("D1"), id);
  // Only consent 1 sends "T"; 0, 2 or any other value sends "F".
  client.AddParam(QStringLiteral("D2"), consent == 1 ? QStringLiteral("T") : QStringLiteral("F"));
  WebBuffer reply;
  const BOOL ok = client.Request(settings.updateHost, kTrafficCheckPath, &reply, kTrafficCheckPort,
                                 QStringLiteral("GET"), FALSE);
  return ok;
}

MemberRefreshWorker::MemberRefreshWorker(MemberFetcher fetcher, MemberRefreshRequest request, HWND target,
                                         UINT message, WPARAM serial)
    : m_request(std::move(request)),
      m_serial(serial),
      m_task([fetcher = std::move(fetcher), request = m_request](std::atomic<int>& stop) { return fetcher(request, stop); },
             target, message, serial) {}

MemberRefreshWorker::~MemberRefreshWorker() {
  // Only an abandoned, unfinished task is given up here; in every other case m_task's own
  // destructor deals with the thread.
  if (m_leave && !m_task.Done()) m_task.Abandon();
}

// A task that yields no value gives a default answer, so ok is false.
MemberRefreshAnswer MemberRefreshWorker::Take() { return std::move(m_task.Take()).value_or(MemberRefreshAnswer{}); }
