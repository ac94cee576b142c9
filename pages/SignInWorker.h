#pragma once
// The sign-in dialog's worker: runs one member check (server/MemberRegist.h)
// on a thread of its own and posts a message to the dialog when the answer
// is ready. The worker never touches a widget or the frame: what it needs
// is copied into the request on the user-interface thread, and the dialog
// takes the answer (the member's new vehicle list included) back on that
// thread. The password is never traced.
//
// Threads: Start, Done, Take and the destructor on the user-interface
// thread; the check on the worker. The destructor asks a running check to
// stop and waits for it.
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "model/PackageCatalog.h"
#include "model/ProductRecord.h"
#include "platform/MessageWindow.h"
#include "server/ServerSettings.h"

struct SignInRequest {
  QString id;
  QString brand;     // "OV", "TV", "CV"
  QString password;  // in memory only
  QString productFolder;  // where the units' pictures go
  std::list<PackageExtraEntry> extras;
  // After a member's successful check the consent goes to the update host
  // (app/MemberRefresh.h).
  bool reportTraffic = false;
  int trafficConsent = 0;
};

struct SignInAnswer {
  bool ok = false;
  int result = 0;          // the server's code, -1 for a failure the check found
  QString message;         // the failure's text (the server's or the check's)
  QString memberName;      // "비회원" for a guest
  QString userKey;
  QStringList notices;     // texts for the user the check met on its way
  ProductList list;        // the member's units
  QStringList unitCodes;
  QString consentLetter;     // the server's consent letter, when it gives one
  bool trafficAsked = false;  // the consent report was made
  bool trafficSent = false;   // and the update host took it
};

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

  bool Done() const { return m_done.load(); }
  // The answer, once Done(); joins the thread.
  SignInAnswer Take();

 private:
  std::atomic<int> m_stop{0};
  std::atomic<bool> m_done{false};
  SignInAnswer m_answer;
  std::thread m_thread;
};
