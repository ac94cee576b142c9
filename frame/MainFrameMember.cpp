// The member refresh: the member-server check on a worker, its answer taken
// into the frame on the user-interface thread, the traffic consent, and the
// reload after a change of member.
#include <QDate>
#include <QPointer>

#include "app/CardMatch.h"
#include "frame/MainFrame.h"
#include "frame/MainFrameMessages.h"
#include "app/ProfileValues.h"
#include "platform/CrashReport.h"
#include "platform/Profile.h"
#include "server/MemberRegist.h"
#include "server/VersionInfo.h"
#include "ui/DlgPopup.h"
#include "ui/MessageBox.h"
#include "ui/WaitWindow.h"
#include "wizard/StartPage.h"

QString CMainFrame::ProductFolder() {
  return AppDataFolder() + QStringLiteral("/Dravik/ZELO_TorviUpdater+/Data/Product/");
}

bool CMainFrame::IsMemberBusy() const { return m_memberWorker != nullptr || m_bDriveBusy; }

MemberRefreshRequest CMainFrame::MakeMemberRequest(const QString& id, const QString& company,
                                                   const QString& info) const {
  MemberRefreshRequest request;
  request.id = id;
  request.brand = company;
  request.password = info;
  request.productFolder = ProductFolder();
  request.extras = m_listPackageExtra;
  // A member's consent goes to the update host; a guest has none to give.
  request.reportTraffic = !id.isEmpty();
  request.trafficConsent = m_nTrafficDefault;
  return request;
}

bool CMainFrame::StartFetch(FetchPurpose purpose, MemberRefreshRequest request) {
  if (m_memberWorker != nullptr) return false;
  MemberFetcher fetcher = m_memberFetcher ? m_memberFetcher : ServerMemberFetcher(ServerSettings::Load());
  m_fetchPurpose = purpose;
  m_memberWorker =
      std::make_unique<MemberRefreshWorker>(std::move(fetcher), std::move(request), this, WM_MEMBER_FETCHED, ++m_nFetchSerial);
  return true;
}

BOOL CMainFrame::RefreshMemberData(const QString& id, const QString& company, const QString& info,
                                   RefreshDone done) {
  // Engines hold pointers into the product list while a job runs.
  if (m_bJobRunning || m_jobControl.IsBusy() || IsMemberBusy()) return FALSE;
  if (!StartFetch(FetchPurpose::kRefresh, MakeMemberRequest(id, company, info))) return FALSE;
  m_refreshDone = std::move(done);
  return TRUE;
}

LRESULT CMainFrame::OnMemberFetched(WPARAM serial, LPARAM) {
  if (m_memberWorker == nullptr || m_memberWorker->Serial() != serial || !m_memberWorker->Done()) return 0;
  MemberRefreshAnswer answer = m_memberWorker->Take();
  const MemberRefreshRequest request = m_memberWorker->Request();
  const FetchPurpose purpose = m_fetchPurpose;
  m_memberWorker.reset();
  m_fetchPurpose = FetchPurpose::kNone;
  switch (purpose) {
    case FetchPurpose::kRefresh: FinishRefresh(answer, request); break;
    case FetchPurpose::kStartup: StartupFetched(answer); break;
    case FetchPurpose::kDriveChange: DriveMatchFetched(answer); break;
    case FetchPurpose::kNone: break;
  }
  return 0;
}

void CMainFrame::FinishRefresh(MemberRefreshAnswer& answer, const MemberRefreshRequest& request) {
  RefreshDone done = std::move(m_refreshDone);
  m_refreshDone = nullptr;
  // A job may have started meanwhile: its engines hold the current product.
  BOOL ok = FALSE;
  if (m_bJobRunning || m_jobControl.IsBusy()) {
    m_nLoginResult = -1;
    m_strLoginMessage = kMsgNoReply;
  } else {
    ok = ApplyMemberRefresh(request, answer);
  }
  if (done) done(ok);
  // Drive changes that waited for the worker.
  RunDriveChanges();
}

BOOL CMainFrame::ApplyMemberRefresh(const MemberRefreshRequest& request, MemberRefreshAnswer& answer) {
  delete m_pServerReply;
  m_pServerReply = new MemberInfo;
  m_pServerReply->m_nResult = answer.result;
  m_pServerReply->m_strMessage = answer.message;
  m_pServerReply->m_strMemberName = answer.memberName;
  m_pServerReply->m_strUserKey = answer.userKey;
  if (!answer.ok) {
    // The member's list and texts stay as they were.
    m_strLoginMessage = answer.message;
    m_nLoginResult = answer.result;
    return FALSE;
  }
  m_bAutoMatched = 0;
  // The new list replaces the old one; a current product of the old list goes.
  for (const ProductRecord& r : m_listProduct) {
    if (&r == m_pCurProduct) m_pCurProduct = nullptr;
  }
  m_listProduct.swap(answer.list);
  answer.list.clear();
  m_nLoginResult = answer.result;
  m_strLoginMessage.clear();
  m_bSingleProduct = m_listProduct.size() == 1 ? 1 : 0;
  m_strUserKey = answer.userKey;
  m_strUserInfo = m_strCheckedInfo = request.password;
  m_strUserId = m_strCheckedId = request.id;
  m_strCompany = m_strCompanyCur = request.brand;
  RecordTraffic(answer);
  ReloadVersionFiles();
  m_strCustomerName = answer.memberName;
  return TRUE;
}

void CMainFrame::RecordTraffic(const MemberRefreshAnswer& answer) {
  using namespace profile;
  const QString letter = answer.consentLetter;
  if (letter.compare(QLatin1String("T"), Qt::CaseInsensitive) == 0) {
    m_nTraffic = 1;
    return;
  }
  if (letter.compare(QLatin1String("F"), Qt::CaseInsensitive) == 0) {
    m_nTraffic = 0;
    return;
  }
  m_nTraffic = m_nTrafficDefault;
  // The acknowledgement and its date are kept only when the update host
  // took the report, and only for a member with an id.
  const QString member = MemberSection(m_strUserId);
  if (!answer.trafficSent || member.isEmpty()) return;
  m_nTrafficLastAck = m_nTraffic;
  CProfile store;
  store.WriteInt(member, kTrafficLastAck, m_nTraffic);
  const QDate today = QDate::currentDate();
  const QString noti = MemberNotiTimeSection(m_strUserId);
  store.WriteInt(noti, kYear, today.isValid() ? today.year() : 0);
  store.WriteInt(noti, kMonth, today.isValid() ? today.month() : 0);
  store.WriteInt(noti, kDay, today.isValid() ? today.day() : 0);
  store.Sync();
}

bool CMainFrame::FetchVersionInfoWaiting() {
  // The request runs on a worker from the values held now (a failed source
  // keeps them, as it does in place); they are put back on this thread.
  const ServerSettings settings = ServerSettings::Load();
  WaitWindow wait(m_pCurPageWnd, [this] { return AskCloseInWait(); });
  m_pVersionWait = &wait;
  std::optional<ServerVersionInfo> info =
      wait.Run<ServerVersionInfo>([info = m_versionInfo, sources = DefaultVersionSources(settings),
                                   ca = settings.extraCaFile](std::atomic<int>& stop) mutable {
        FetchVersionInfo(&info, sources, ca, &stop);
        return info;
      });
  m_pVersionWait = nullptr;
  if (info) m_versionInfo = std::move(*info);
  return !wait.Left();
}

bool CMainFrame::AskCloseInWait() {
  if (m_bCloseUnasked) return true;
  CStartPage* page = StartPage();
  const QPointer<CStartPage> alive(page);
  m_bCloseAsking = true;
  CDlgPopup notice(page, m_bServiceRunComplete ? POPUP_SERVICE_DOWNLOAD_DONE_EXIT : POPUP_CONFIRM_EXIT);
  m_pCloseNotice = &notice;
  if (page != nullptr) page->ToggleDim();
  const int answer = notice.DoModal();
  m_pCloseNotice = nullptr;
  m_bCloseAsking = false;
  if (alive != nullptr) alive->ToggleDim();
  return answer == IDOK;
}

BOOL CMainFrame::ReloadAfterLogin() {
  // Drive changes (whose handler reads the version numbers) wait until the
  // reload has ended.
  const bool driveBusy = m_bDriveBusy;
  m_bDriveBusy = true;
  const BOOL reloaded = ReloadMemberData();
  m_bDriveBusy = driveBusy;
  RunDriveChanges();
  return reloaded;
}

BOOL CMainFrame::ReloadMemberData() {
  RegLoad();
  if (!FetchVersionInfoWaiting()) {
    // The close question was answered in the wait: the program ends.
    m_jobControl.PutBackOwnerData();
    EndProgram();
    return FALSE;
  }
  if (!LoadPackageInfo(m_listPackageAll, m_listPackageExtra, m_strInstallPath + QStringLiteral("Info/PackageInfo.txt"))) {
    CMessageBoxDlg box(m_pCurPageWnd, QStringLiteral("실행 정보 얻기 실패!"));
    box.DoModal();
    return FALSE;
  }
  SaveMemberTraffic();
  ShowFirstPage();
  return TRUE;
}
