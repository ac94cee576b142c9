// The frame's profile values: RegLoad and RegSave.
#include "frame/MainFrame.h"
#include "app/ProfileValues.h"
#include "platform/Profile.h"
#include "ui/DlgPopup.h"

namespace {

// Reads a stored sign-in value into info when it belongs to id. A value of
// the older form is written back protected at once.
void LoadSignIn(CProfile& store, const QString& stored, const QString& id, QString& info, const QString& key) {
  using namespace profile;
  // An empty stored value is the only case that clears the member; an unreadable value or one for
  // another id leaves it as it was.
  if (stored.isEmpty()) {
    info.clear();
    return;
  }
  const std::optional<QString> text = UnprotectSignInText(stored);
  if (!text) return;  // unreadable: the member keeps its value
  // Rewriting in the protected form means the older form is met only once; if protecting yields an
  // empty text, the old value stays stored and is converted on a later load.
  if (StoredSignInForm(stored) == SignInForm::kLegacy) {
    const QString sealed = ProtectSignInText(*text);
    if (!sealed.isEmpty()) store.WriteString(kUser, key, sealed);
  }
  // When the decoded text does not belong to id, info keeps its previous value.
  if (const std::optional<QString> matched = SignInInfoFor(*text, id)) info = *matched;
}

}  // namespace

void CMainFrame::SetAsideUnreadableProfile() {
  using namespace profile;
  // The check runs once per frame; later calls return at once, even if the first call found a
  // problem.
  if (m_bProfileChecked) return;
  m_bProfileChecked = true;
  const QString path = CProfile().FilePath();
  const ProfileFileState state = CheckProfileFile(path);
  if (state == ProfileFileState::kReadable) return;
  // The text includes the result of setting the file aside, and ShowProfileProblem shows it later;
  // a readable file leaves the text empty.
  m_strProfileProblem = UnreadableProfileText(state, path, SetProfileAside(path));
}

void CMainFrame::ShowProfileProblem() {
  if (m_strProfileProblem.isEmpty()) return;
  // The program's own popup for a text of its own: what happened in large
  // print, the line naming the file (its last) under it in small print.
  CDlgPopup popup(m_pCurPageWnd, POPUP_DRIVE_SPACE_SHORT);
  // Splits at the last CRLF: "A\r\nB\r\nC" gives "A\r\nB" in large print and "C" as the cause
  // line; with no CRLF fileLine is -1, so left() returns the whole text and the cause line is
  // empty.
  const qsizetype fileLine = m_strProfileProblem.lastIndexOf(QStringLiteral("\r\n"));
  popup.m_strLine[0] = m_strProfileProblem.left(fileLine);
  popup.SetCauseLine(fileLine < 0 ? QString() : m_strProfileProblem.mid(fileLine + 2));
  // Cleared before the modal loop, so the problem is shown at most once even if this is reached
  // again while the popup is up.
  m_strProfileProblem.clear();
  popup.DoModal();
}

int CMainFrame::RegLoad() {
  using namespace profile;
  // The stored sign-in texts are read first and decoded only at the end, once every id is known,
  // because LoadSignIn matches each text against its id.
  CProfile store;
  const QString info = store.GetString(kUser, kInfo);
  m_strUserId = store.GetString(kUser, kId);
  m_strIdOV = store.GetString(kUser, kIdOV);
  const QString infoOV = store.GetString(kUser, kInfoOV);
  m_strIdTV = store.GetString(kUser, kIdTV);
  const QString infoTV = store.GetString(kUser, kInfoTV);
  m_strIdCV = store.GetString(kUser, kIdCV);
  const QString infoCV = store.GetString(kUser, kInfoCV);

  m_bSave = store.GetInt(kUser, kSave, 0);
  m_bAuto = store.GetInt(kUser, kAuto, 0);
  m_bSaveOV = store.GetInt(kUser, kSaveOV, 0);
  m_bAutoOV = store.GetInt(kUser, kAutoOV, 0);
  m_bSaveTV = store.GetInt(kUser, kSaveTV, 0);
  m_bAutoTV = store.GetInt(kUser, kAutoTV, 0);
  m_bSaveCV = store.GetInt(kUser, kSaveCV, 0);
  m_bAutoCV = store.GetInt(kUser, kAutoCV, 0);
  m_bBig = store.GetInt(kUser, kBig, 0);
  m_bUpdate = store.GetInt(kUser, kUpdate, kUpdateDefault);

  // Sending is on only when both description flags equal 1, the pair that ParseCommandLine writes
  // for -TELV_AGREE_3.
  m_bSendTelv = store.GetInt(kSettings, kSendTelvDesc1, 0) == 1 && store.GetInt(kSettings, kSendTelvDesc2, 0) == 1;

  m_strCompany = store.GetString(kUser, kCompany);
  m_strCompanyCur = m_strCompany;

  // Per-member values exist only for a member with an id.
  const QString member = MemberSection(m_strUserId);
  // Outside an installer start, or without a member, m_nTraffic keeps its value, which
  // ParseCommandLine may already have set.
  if (m_bFromInstaller == 1 && !member.isEmpty()) m_nTraffic = store.GetInt(member, kTraffic, -1);
  m_nTrafficLastAck = member.isEmpty() ? -1 : store.GetInt(member, kTrafficLastAck, -1);

  m_nTrafficDefault = store.GetInt(kUser, kTrafficDefault, -1);
  // -1 marks a missing default: the older USER traffic value (0 when absent) is copied in and
  // written back, so this migration happens once.
  if (m_nTrafficDefault == -1) {
    m_nTrafficDefault = store.GetInt(kUser, kTraffic, 0);
    store.WriteInt(kUser, kTrafficDefault, m_nTrafficDefault);
  }

  m_strInstallPath = store.GetString(kPath, kInstall, m_strInstallPath);

  m_strDataPath = store.GetString(kPath, kData);
  if (m_strDataPath.isEmpty()) m_strDataPath = DefaultDataFolder();
  // Normalised with true here; RegSave normalises with false before writing.
  m_strDataPath = NormaliseDataPath(m_strDataPath, true);

  LoadSignIn(store, info, m_strUserId, m_strUserInfo, kInfo);
  LoadSignIn(store, infoOV, m_strIdOV, m_strInfoOV, kInfoOV);
  LoadSignIn(store, infoTV, m_strIdTV, m_strInfoTV, kInfoTV);
  LoadSignIn(store, infoCV, m_strIdCV, m_strInfoCV, kInfoCV);

  store.Sync();
  m_bProfileLoaded = true;
  // Always returns 1.
  return 1;
}

void CMainFrame::SaveMemberTraffic() {
  using namespace profile;
  const QString member = MemberSection(m_strUserId);
  if (member.isEmpty()) return;
  CProfile store;
  store.WriteInt(member, kTraffic, m_nTraffic);
  store.Sync();
}

void CMainFrame::RegSave() {
  using namespace profile;
  // Skipped before RegLoad, so members that were never loaded cannot overwrite the stored values.
  if (!m_bProfileLoaded) return;
  CProfile store;

  // The generic pair is always left signed out: id and info both empty.
  m_bSave = 0;
  m_bAuto = 0;
  store.WriteString(kUser, kId, QString());
  store.WriteString(kUser, kInfo, QString());

  struct BrandPair {
    const QString& idKey;
    const QString& infoKey;
    const QString& id;
    const QString& info;
    int save;
  };
  const BrandPair brands[] = {
      {kIdOV, kInfoOV, m_strIdOV, m_strInfoOV, m_bSaveOV},
      {kIdTV, kInfoTV, m_strIdTV, m_strInfoTV, m_bSaveTV},
      {kIdCV, kInfoCV, m_strIdCV, m_strInfoCV, m_bSaveCV},
  };
  for (const BrandPair& b : brands) {
    // With save off, both id and info are written empty; with save on, the info is sealed as
    // "id:info", e.g. id "abc" and info "x" become "abc:x".
    const QString sealed = b.save ? ProtectSignInText(b.id + u':' + b.info) : QString();
    store.WriteString(kUser, b.idKey, b.save ? b.id : QString());
    store.WriteString(kUser, b.infoKey, sealed);
  }

  store.WriteInt(kUser, kSave, m_bSave);
  store.WriteInt(kUser, kAuto, m_bAuto);
  store.WriteInt(kUser, kSaveOV, m_bSaveOV);
  store.WriteInt(kUser, kAutoOV, m_bAutoOV);
  store.WriteInt(kUser, kSaveTV, m_bSaveTV);
  store.WriteInt(kUser, kAutoTV, m_bAutoTV);
  store.WriteInt(kUser, kSaveCV, m_bSaveCV);
  store.WriteInt(kUser, kAutoCV, m_bAutoCV);
  store.WriteInt(kUser, kBig, m_bBig);
  store.WriteInt(kUser, kUpdate, m_bUpdate);
  store.WriteString(kUser, kCompany, m_strCompany);

  const QString member = MemberSection(m_strUserId);
  // Traffic goes to the member's section only when there is a member id, as in SaveMemberTraffic.
  if (!member.isEmpty()) store.WriteInt(member, kTraffic, m_nTraffic);

  // The normalised path is kept in the member as well as written to the profile.
  m_strDataPath = NormaliseDataPath(m_strDataPath, false);
  store.WriteString(kPath, kData, m_strDataPath);

  store.WriteInt(kUser, kTrafficDefault, m_nTrafficDefault);
  store.Sync();
}
