#pragma once
// The member registration check: asks the member server whether a member is
// registered for a car brand, learns the member's name, user key and
// navigation units, fetches each unit's two pictures, turns every unit into a
// ProductRecord of the caller's list and completes the records from their
// descriptions (server/ProductInf.h).
//
// The check blocks its thread for all its requests; callers run it on a
// worker and stop it through MemberInfo::m_bStop. It never shows anything:
// a message for the user is left in the MemberInfo for the caller's
// user-interface thread. The password goes only into the requests that
// carry it and is never traced.
#include <QString>
#include <QStringList>

#include <atomic>
#include <list>

#include "model/PackageCatalog.h"
#include "model/ProductRecord.h"
#include "platform/WinTypes.h"
#include "server/ServerSettings.h"

class CMessageWindow;
using HWND = CMessageWindow*;

// Request paths and ports.
inline const QString kMemberCheckPath = QStringLiteral("/QRD/QRDnChkRegist.mms");
inline const QString kLineCheckPath = QStringLiteral("/QRD/roloQRDChkRegist.mms");
constexpr int kMemberCheckPort = 444;
// The line check goes over TLS to ServerSettings::lineCheckPort; this is its
// plain-HTTP port, used only when the settings ask for plain HTTP.
constexpr int kLineCheckPlainPort = 80;

// The messages of the check's failures.
inline const QString kMsgNoReply = QStringLiteral("서버로부터 로그인인증 응답데이터가 없습니다.");
inline const QString kMsgNoResult0 = QStringLiteral("로그인 결과 값이 없습니다. [0]");
inline const QString kMsgNoResult1 = QStringLiteral("로그인 결과 값이 없습니다. [1]");
inline const QString kMsgNoMember = QStringLiteral("서버에 사용자 인증정보가 없습니다.");
inline const QString kMsgBadMember = QStringLiteral("서버로부터 잘못된 사용자인증정보가 수신되었습니다.");
inline const QString kMsgNoUnitList = QStringLiteral("서버로부터 단말정보리스트 응답이 없습니다.");
inline const QString kMsgNoUnitResult0 = QStringLiteral("로그인 상세 결과 값이 없습니다. [0]");
// Shown (by the caller) when the unit reply's code is not "200"; the check goes on.
inline const QString kMsgNoUnitResult = QStringLiteral("로그인 상세 결과 값이 없습니다");

class MemberInfo {
 public:
  MemberInfo() : m_bStop(m_ownStop) {}
  // The check stops on the caller's flag (a worker's, raised from any
  // thread) instead of one of its own: a stop raised while a request of the
  // check is in flight ends that request. The flag must outlive the check;
  // the destructor leaves it alone.
  explicit MemberInfo(std::atomic<int>& callerStop) : m_bStop(callerStop) {}
  // Asks a check that still runs on the own flag to stop.
  ~MemberInfo() { m_ownStop = 1; }
  MemberInfo(const MemberInfo&) = delete;
  MemberInfo& operator=(const MemberInfo&) = delete;

  QString GetResultMessage() const { return m_strMessage; }
  QString GetMemberName() const { return m_strMemberName; }

  QString m_strConsent;     // consent letter; the check leaves it as the caller set it
  QString m_strUserKey;     // field 5 of the first reply; its first character is the member kind
  QString m_strMemberName;  // the member's display name
  int m_nResult = 0;        // the server's code, or -1 for a failure the check found
  QString m_strMessage;     // the text to show when the check fails
  HWND m_pOwner = nullptr;  // the caller's window; stored only
  // Not 0: the check stops before its next unit; the description reader
  // and every request of the check stop when it is 1. Set from any thread.
  // The own flag, or the caller's one given to the constructor.
  std::atomic<int>& m_bStop;
  // Texts the check would have shown in a message box while it went on; the
  // caller shows them on its user-interface thread.
  QStringList m_notices;

 private:
  std::atomic<int> m_ownStop{0};
};

// Runs the check for member id, brand code ("OV", "TV", "CV"; empty id and
// password ask for the brand's catalogue) and password. Appends the units to
// list, their unit codes to serverReply (may be null), fetches the pictures
// into productFolder (and its "navi/" sub-folder) and reads the
// descriptions with the catalogue's second block extras (may be null).
// TRUE when the list holds at least one record at the end; FALSE on every
// failure, with MemberInfo::m_nResult and m_strMessage set as the failure
// says. Records already appended stay in the list.
BOOL CheckMemberRegist(MemberInfo* info, HWND owner, ProductList* list,
                       const std::list<PackageExtraEntry>* extras, const QString& memberId,
                       const QString& brand, const QString& password, const QString& productFolder,
                       QStringList* serverReply, const ServerSettings& settings = ServerSettings::Load());

namespace MemberReply {
// Every field of text split at sep, field i being what
// CUtilManager::GetDelimitedField gives for i (occurrences of sep may
// overlap; a field between overlapping ones is empty), in one pass, so a
// reply with many units is read in time linear in its length. With
// maxFields >= 0, only the first maxFields fields.
QStringList SplitFields(const QString& text, const QString& sep, qsizetype maxFields = -1);
// Field 5's vehicle code brought to three digits: "" -> "000", one or two
// digits get zeros in front, longer codes keep their last three; "000"
// becomes "999".
QString NormalizeCarCode(const QString& code);
// A "CV" model code: without '_' it gets "999_" in front; otherwise the part
// before the first '_' is brought to three characters.
QString NormalizeCvModelCode(const QString& modelCode);
}  // namespace MemberReply
