#pragma once
// The network half of a member refresh and of a brand catalogue request:
// the member-server check (server/MemberRegist.h) into a product list of its
// own and, after a successful member check, the traffic-consent report to the
// update host. Nothing here touches the frame: the frame copies what a
// request needs into a MemberRefreshRequest on the user-interface thread,
// runs it on a worker (MemberRefreshWorker) and takes the answer back on that
// thread, where it swaps the list in (frame/MainFrameMember.cpp).
//
// Threads: RunMemberRefresh and CheckTrafficInfo block their caller and run
// on a worker. MemberRefreshWorker (a WindowTask): constructor, Done, Take,
// LeaveOnDestroy and destructor on the user-interface thread; the request on
// its own thread. The password is never traced.
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <list>
#include <thread>

#include "model/PackageCatalog.h"
#include "model/ProductRecord.h"
#include "platform/MessageWindow.h"
#include "platform/WindowTask.h"
#include "platform/WinTypes.h"
#include "server/ServerSettings.h"

// The update host's path of the traffic-consent report (port 80).
inline const QString kTrafficCheckPath = QStringLiteral("/QRD/QRDChkTrainfo.mms");
constexpr int kTrafficCheckPort = 80;

struct MemberRefreshRequest {
  QString id;             // empty with an empty password: the brand's catalogue
  QString brand;          // "OV", "TV", "CV"
  QString password;       // in memory only
  QString productFolder;  // where the units' pictures go
  std::list<PackageExtraEntry> extras;  // the package catalogue's second block
  // After a successful check of a member: report this consent to the
  // update host (consent 1 is "T", anything else "F").
  bool reportTraffic = false;
  int trafficConsent = 0;
};

struct MemberRefreshAnswer {
  bool ok = false;          // the check's result
  int result = 0;           // the server's code, -1 for a failure the check found
  QString message;          // the failure's text
  QString memberName;
  QString userKey;
  QString consentLetter;    // the member server's consent letter, when it gives one
  QStringList notices;      // texts for the user the check met on its way
  ProductList list;         // the units
  QStringList unitCodes;    // one entry per unit
  bool trafficAsked = false;  // the consent report was made
  bool trafficSent = false;   // and the update host took it
};

// What a worker runs for a request: (request, stop flag) -> answer. Must not
// touch widgets or the frame. Tests script answers with their own.
using MemberFetcher = std::function<MemberRefreshAnswer(const MemberRefreshRequest& request, std::atomic<int>& stop)>;

// The member check against the servers of settings, then the consent report
// when the request asks for it and the check succeeded.
MemberRefreshAnswer RunMemberRefresh(const MemberRefreshRequest& request, std::atomic<int>& stop,
                                     const ServerSettings& settings);
// The real fetcher: RunMemberRefresh with the settings given.
MemberFetcher ServerMemberFetcher(ServerSettings settings);

// Tells the update host the member's traffic-information consent: GET
// kTrafficCheckPath, D1 = id, D2 = "T" for consent 1, else "F". TRUE when
// the request succeeded (the reply is not read).
BOOL CheckTrafficInfo(const QString& id, int consent, const ServerSettings& settings,
                      const std::atomic<int>* stop = nullptr);

class MemberRefreshWorker {
 public:
  // Starts fetcher(request) at once; posts message (serial, 0) to target
  // when done (target may be null: nothing is posted).
  MemberRefreshWorker(MemberFetcher fetcher, MemberRefreshRequest request, HWND target, UINT message,
                      WPARAM serial);
  // Asks a running request to stop and waits for it, or, after
  // LeaveOnDestroy, leaves it to end on its own (its answer is dropped).
  ~MemberRefreshWorker();
  MemberRefreshWorker(const MemberRefreshWorker&) = delete;
  MemberRefreshWorker& operator=(const MemberRefreshWorker&) = delete;

  // For a window that must never wait for the check (the sign-in dialog):
  // the fetcher must then own everything it touches.
  void LeaveOnDestroy() { m_leave = true; }
  bool Done() const { return m_task.Done(); }
  WPARAM Serial() const { return m_serial; }
  const MemberRefreshRequest& Request() const { return m_request; }
  // The answer, once Done(); joins the thread.
  MemberRefreshAnswer Take();

 private:
  const MemberRefreshRequest m_request;
  const WPARAM m_serial;
  bool m_leave = false;
  WindowTask<MemberRefreshAnswer> m_task;
};
