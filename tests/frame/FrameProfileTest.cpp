// The frame's profile: every value of RegLoad and RegSave through the INI
// file of a private config folder, the stored sign-in data (never in
// clear, the older form rewritten protected at once) and the per-member
// sections.
#include "AppTestSupport.h"

#include <QTemporaryDir>

#include "frame/MainFrame.h"
#include "app/ProfileValues.h"
#include "common/SignInCodec.h"
#include "platform/Profile.h"
#include "platform/gui/Dialog.h"
#include "ui/DlgPopup.h"

namespace profile {

namespace {

// Each test redirects KV_CONFIG_DIR to a fresh temporary directory, so CProfile works on a private
// INI file. Each test builds its own frames, because construction, RegLoad and the destructor's
// save are what is being checked.
class FrameProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::EnsureApplication();
    ASSERT_TRUE(tmp.isValid());
    saved = qgetenv("KV_CONFIG_DIR");
    // The variable is set before any CProfile or CMainFrame is built, so the profile path resolves
    // inside the temporary directory.
    qputenv("KV_CONFIG_DIR", QFile::encodeName(tmp.path()));
  }
  void TearDown() override {
    if (saved.isNull())
      qunsetenv("KV_CONFIG_DIR");
    else
      qputenv("KV_CONFIG_DIR", saved);
  }
  // This returns the raw file text, used to check that no secret appears in clear anywhere in the
  // file.
  QString IniText() const { return apptest::ReadText(CProfile().FilePath()); }
  // Writes values straight into the profile.
  void Store(const QString& section, const QString& key, const QString& value) {
    CProfile store;
    store.WriteString(section, key, value);
    // Sync writes the value to disk before any frame reads the file. The ASSERT inside this void
    // helper ends only the helper, not the calling test.
    ASSERT_TRUE(store.Sync());
  }
  // A new CProfile is made on each call, so the read reflects what is on disk now.
  QString Stored(const QString& section, const QString& key) const { return CProfile().GetString(section, key); }

  QTemporaryDir tmp;
  QByteArray saved;
};

TEST_F(FrameProfileTest, FirstLoadGivesTheDefaults) {
  CMainFrame frame;
  // On an empty profile, RegLoad returns 1 and fills every member with its default.
  EXPECT_EQ(frame.RegLoad(), 1);
  EXPECT_EQ(frame.m_strUserId, QString());
  EXPECT_EQ(frame.m_strUserInfo, QString());
  EXPECT_EQ(frame.m_bSave, 0);
  EXPECT_EQ(frame.m_bBig, 0);
  EXPECT_EQ(frame.m_bUpdate, 1);
  EXPECT_EQ(frame.m_bSendTelv, 0);
  EXPECT_EQ(frame.m_strCompany, QString()) << "an empty stored value replaces the constructor's \"CV\"";
  EXPECT_EQ(frame.m_strCompanyCur, QString());
  EXPECT_EQ(frame.m_nTraffic, -1);
  EXPECT_EQ(frame.m_nTrafficLastAck, -1);
  EXPECT_EQ(frame.m_nTrafficDefault, 0) << "taken from USER TRAFFIC (0 when missing)";
  EXPECT_EQ(Stored(kUser, kTrafficDefault), QStringLiteral("0")) << "and written at once";
  // The install path defaults to the program's folder with a trailing slash.
  EXPECT_EQ(frame.m_strInstallPath, QCoreApplication::applicationDirPath() + u'/');
  EXPECT_EQ(frame.m_strDataPath, DefaultDataFolder());
}

TEST_F(FrameProfileTest, FirstRunTakesTrafficDefaultFromTraffic) {
  Store(kUser, kTraffic, QStringLiteral("1"));
  CMainFrame frame;
  frame.RegLoad();
  // With no stored default, m_nTrafficDefault is taken from USER TRAFFIC (here 1) and written
  // straight back.
  EXPECT_EQ(frame.m_nTrafficDefault, 1);
  EXPECT_EQ(Stored(kUser, kTrafficDefault), QStringLiteral("1"));
}

TEST_F(FrameProfileTest, EveryValueRoundTrips) {
  const QString dataFolder = tmp.filePath(QStringLiteral("data folder/"));
  {
    CMainFrame frame;
    frame.RegLoad();
    frame.m_strUserId = QStringLiteral("orvane01");
    frame.m_strUserInfo = QStringLiteral("generic-secret");
    frame.m_bSave = 1;
    frame.m_bAuto = 1;
    frame.m_strIdOV = QStringLiteral("orvane01");
    frame.m_strInfoOV = QStringLiteral("ov-secret:1");
    frame.m_bSaveOV = 1;
    frame.m_bAutoOV = 1;
    frame.m_strIdTV = QStringLiteral("tavo02");
    frame.m_strInfoTV = QStringLiteral("tv-secret");
    frame.m_bSaveTV = 1;
    frame.m_bAutoTV = 0;
    frame.m_strIdCV = QStringLiteral("cv03");
    frame.m_strInfoCV = QStringLiteral("cv-secret");
    frame.m_bSaveCV = 0;  // not kept
    frame.m_bAutoCV = 1;
    frame.m_bBig = 1;
    frame.m_bUpdate = 0;
    frame.m_strCompanyCur = QStringLiteral("OV");  // the destructor saves the brand in use
    frame.m_nTraffic = 1;
    frame.m_nTrafficDefault = 0;
    frame.m_strDataPath = tmp.path() + QStringLiteral("//data folder");
  }  // the destructor saves

  const QString ini = IniText();
  // The substring check also covers "ov-secret:1", because "ov-secret" is part of it.
  for (const char* secret : {"generic-secret", "ov-secret", "tv-secret", "cv-secret"})
    EXPECT_FALSE(ini.contains(QLatin1String(secret))) << secret << " in clear";
  EXPECT_EQ(Stored(kUser, kId), QString());
  EXPECT_EQ(Stored(kUser, kInfo), QString()) << "the generic pair is left signed out, info too";
  EXPECT_EQ(Stored(kUser, kIdCV), QString());
  EXPECT_EQ(Stored(kUser, kInfoCV), QString());
  // With the CV save flag at 0, the CV id and info are dropped, but the save and auto flags
  // themselves are still written.
  EXPECT_EQ(Stored(kUser, kSaveCV), QStringLiteral("0"));
  EXPECT_EQ(Stored(kUser, kAutoCV), QStringLiteral("1"));
  // The protected form carries the P1: prefix.
  EXPECT_TRUE(Stored(kUser, kInfoOV).startsWith(QStringLiteral("P1:")));
  EXPECT_EQ(Stored(kPath, kData), dataFolder);

  CMainFrame frame;
  frame.RegLoad();
  // The generic pair reloads empty and its flags reload as 0, even though m_bSave was 1 when the
  // frame was saved.
  EXPECT_EQ(frame.m_strUserId, QString());
  EXPECT_EQ(frame.m_bSave, 0);
  EXPECT_EQ(frame.m_bAuto, 0);
  EXPECT_EQ(frame.m_strIdOV, QStringLiteral("orvane01"));
  // A colon inside the secret survives the round trip. The stored text is the id, a colon, then
  // the secret, and only the leading id is matched on load.
  EXPECT_EQ(frame.m_strInfoOV, QStringLiteral("ov-secret:1"));
  EXPECT_EQ(frame.m_bSaveOV, 1);
  EXPECT_EQ(frame.m_bAutoOV, 1);
  EXPECT_EQ(frame.m_strIdTV, QStringLiteral("tavo02"));
  EXPECT_EQ(frame.m_strInfoTV, QStringLiteral("tv-secret"));
  EXPECT_EQ(frame.m_bSaveTV, 1);
  EXPECT_EQ(frame.m_bAutoTV, 0);
  EXPECT_EQ(frame.m_strIdCV, QString());
  EXPECT_EQ(frame.m_strInfoCV, QString());
  EXPECT_EQ(frame.m_bSaveCV, 0);
  EXPECT_EQ(frame.m_bAutoCV, 1);
  EXPECT_EQ(frame.m_bBig, 1);
  EXPECT_EQ(frame.m_bUpdate, 0);
  // m_strCompany is loaded from the brand that was in use when the first frame was saved.
  EXPECT_EQ(frame.m_strCompany, QStringLiteral("OV"));
  EXPECT_EQ(frame.m_strCompanyCur, QStringLiteral("OV"));
  EXPECT_EQ(frame.m_nTrafficDefault, 0);
  EXPECT_EQ(frame.m_strDataPath, dataFolder);
}

TEST_F(FrameProfileTest, PerMemberValuesOnlyForAMemberWithAnId) {
  {
    CMainFrame frame;
    frame.RegLoad();
    // An id that contains a slash still gets its own member section through MemberSection.
    frame.m_strUserId = QStringLiteral("kim/lee");
    frame.m_nTraffic = 1;
  }
  EXPECT_EQ(Stored(MemberSection(QStringLiteral("kim/lee")), kTraffic), QStringLiteral("1"));
  Store(MemberSection(QStringLiteral("kim/lee")), kTrafficLastAck, QStringLiteral("3"));
  Store(kUser, kId, QStringLiteral("kim/lee"));
  Store(kUser, kTraffic, QStringLiteral("0"));
  {
    CMainFrame frame;
    frame.m_bFromInstaller = 1;
    frame.RegLoad();
    EXPECT_EQ(frame.m_nTraffic, 1) << "read after an installer switch";
    EXPECT_EQ(frame.m_nTrafficLastAck, 3);
    // A guest with traffic -1 writes nothing into USER, and the member's section keeps its earlier
    // value.
    frame.m_strUserId.clear();  // a guest
    frame.m_nTraffic = -1;
  }
  EXPECT_EQ(Stored(kUser, kTraffic), QStringLiteral("0")) << "a guest never writes into USER itself";
  EXPECT_EQ(Stored(MemberSection(QStringLiteral("kim/lee")), kTraffic), QStringLiteral("1"));

  // The id "kim" has no section of its own. The existing "kim/lee" section is not used for it, so
  // LastAck stays -1.
  Store(kUser, kId, QStringLiteral("kim"));
  CMainFrame frame;
  frame.RegLoad();
  EXPECT_EQ(frame.m_nTraffic, -1) << "not read without an installer switch";
  EXPECT_EQ(frame.m_nTrafficLastAck, -1) << "another member's value is not this member's";
}

TEST_F(FrameProfileTest, OlderFormIsReadAndRewrittenProtectedAtOnce) {
  CodecBuffer buffer;
  // The older encoding carries no P1: prefix. RegLoad decodes it and then rewrites it in the
  // protected form before any save.
  const QString legacy = EncodeSignInText(buffer, QStringLiteral("tavo02:tv-pass"));
  FreeCodecBuffer(buffer);
  Store(kUser, kIdTV, QStringLiteral("tavo02"));
  Store(kUser, kInfoTV, legacy);
  Store(kUser, kSaveTV, QStringLiteral("1"));

  CMainFrame frame;
  frame.RegLoad();
  EXPECT_EQ(frame.m_strInfoTV, QStringLiteral("tv-pass"));
  const QString stored = Stored(kUser, kInfoTV);
  EXPECT_TRUE(stored.startsWith(QStringLiteral("P1:"))) << "rewritten before any save";
  EXPECT_FALSE(IniText().contains(legacy));
  // The rewritten text still holds the id, a colon and the password.
  EXPECT_EQ(UnprotectSignInText(stored), QStringLiteral("tavo02:tv-pass"));
}

// Stored info whose id does not match, protected text that cannot be read, or an empty id all
// leave the member's info as it was. Only a missing entry clears it.
TEST_F(FrameProfileTest, InfoOfAnotherIdLeavesTheMemberUnchanged) {
  Store(kUser, kIdTV, QStringLiteral("kim"));
  Store(kUser, kInfoTV, ProtectSignInText(QStringLiteral("kimlee:pw")));
  Store(kUser, kIdOV, QStringLiteral("ov1"));
  // This value has the protected prefix but cannot be unprotected.
  Store(kUser, kInfoOV, QStringLiteral("P1:changed"));
  Store(kUser, kInfo, ProtectSignInText(QStringLiteral(":pw")));  // the empty generic id

  CMainFrame frame;
  frame.m_strInfoTV = QStringLiteral("before");
  frame.m_strInfoOV = QStringLiteral("before");
  frame.m_strUserInfo = QStringLiteral("before");
  frame.m_strInfoCV = QStringLiteral("before");
  frame.RegLoad();
  EXPECT_EQ(frame.m_strInfoTV, QStringLiteral("before")) << "id \"kim\" is not \"kimlee\"";
  EXPECT_EQ(frame.m_strInfoOV, QStringLiteral("before")) << "unreadable";
  EXPECT_EQ(frame.m_strUserInfo, QStringLiteral("before")) << "an empty id matches nothing";
  EXPECT_EQ(frame.m_strInfoCV, QString()) << "nothing stored: empty";
}

TEST_F(FrameProfileTest, SettingsAndDataFolderAsStored) {
  struct Case {
    const char* desc1;
    const char* desc2;
    int sendTelv;
  };
  // Send is 1 only when both flags are exactly "1". Any other pair, including "2","1" and two
  // empty values, gives 0.
  const Case cases[] = {{"1", "1", 1}, {"1", "0", 0}, {"0", "1", 0}, {"", "", 0}, {"2", "1", 0}};
  for (const Case& c : cases) {
    Store(kSettings, kSendTelvDesc1, QString::fromLatin1(c.desc1));
    Store(kSettings, kSendTelvDesc2, QString::fromLatin1(c.desc2));
    CMainFrame frame;
    frame.RegLoad();
    EXPECT_EQ(frame.m_bSendTelv, c.sendTelv) << c.desc1 << "," << c.desc2;
  }

  // The data path has its doubled slash collapsed and a trailing slash added. The install path is
  // kept as stored.
  Store(kPath, kData, QStringLiteral("/media//maps"));
  Store(kPath, kInstall, QStringLiteral("/opt/torvi/"));
  CMainFrame frame;
  frame.RegLoad();
  EXPECT_EQ(frame.m_strDataPath, QStringLiteral("/media/maps/"));
  EXPECT_EQ(frame.m_strInstallPath, QStringLiteral("/opt/torvi/"));
}

// The destructor saves only after RegLoad has run. A frame that never loaded leaves every stored
// value alone and adds no PATH DATA entry.
TEST_F(FrameProfileTest, AFrameThatNeverLoadedSavesNothing) {
  Store(kUser, kIdOV, QStringLiteral("kept"));
  Store(kUser, kUpdate, QStringLiteral("1"));
  { CMainFrame frame; }
  EXPECT_EQ(Stored(kUser, kIdOV), QStringLiteral("kept"));
  EXPECT_EQ(Stored(kUser, kUpdate), QStringLiteral("1"));
  EXPECT_FALSE(CProfile().Contains(kPath, kData));
}

// A profile that is there but is no profile is moved aside before the
// frame writes a new one, and the user is told once, with where it lies;
// the frame then starts from the defaults and saves them beside it.
TEST_F(FrameProfileTest, UnreadableProfileIsToldAndKept) {
  const QString path = CProfile().FilePath();
  // The section header is not closed, so the file is there but cannot be read as a profile.
  const QByteArray broken("[USER\nID=kim\nINFO=P1:abc\n");
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(broken);
  }
  // The program's own popup: what happened in large print, the kept file
  // in small print under it.
  QStringList shown;
  // The hook expects only a CDlgPopup in drive-space-short mode with two drawn lines. It collects
  // each text shown, so the count proves that the notice appeared once.
  CDialog::SetModalHook([&shown](CDialog& d) -> std::optional<int> {
    auto* popup = qobject_cast<CDlgPopup*>(&d);
    EXPECT_NE(popup, nullptr) << d.metaObject()->className();
    if (popup == nullptr) return IDOK;
    EXPECT_EQ(popup->Mode(), POPUP_DRIVE_SPACE_SHORT);
    const QList<PopupDrawnLine> lines = popup->DrawnLines();
    EXPECT_EQ(lines.size(), 2);
    if (lines.size() == 2) {
      EXPECT_LT(lines[1].px, lines[0].px) << "the file in small print";
    }
    shown << popup->Lines().join(u'\n');
    return IDOK;
  });
  {
    CMainFrame frame;
    frame.SetAsideUnreadableProfile();
    // The first call moved the file aside, so the second finds nothing unreadable to move.
    frame.SetAsideUnreadableProfile();  // a second call finds nothing more
    frame.ShowProfileProblem();
    // The second call shows nothing, which leaves shown with a single entry.
    frame.ShowProfileProblem();  // told once
    // With the broken file moved aside, RegLoad starts from the defaults.
    EXPECT_EQ(frame.RegLoad(), 1);
    EXPECT_EQ(frame.m_strUserId, QString());
    EXPECT_EQ(frame.m_strDataPath, DefaultDataFolder());
  }
  // The hook is cleared before the checks, so no dialog shown later calls a lambda that captures
  // this test's locals.
  CDialog::SetModalHook({});
  // The expected text uses CRLF line breaks, while the popup's lines were joined with plain
  // newlines. The expected text is therefore normalised before comparing.
  EXPECT_EQ(shown, QStringList{UnreadableProfileText(ProfileFileState::kCorrupt, path,
                                                     path + QStringLiteral(".unreadable"))
                                   .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))});
  // The moved file holds the broken bytes unchanged.
  EXPECT_EQ(apptest::ReadText(path + QStringLiteral(".unreadable")).toUtf8(), broken);
  // The profile the destructor wrote at the original path is readable, with the traffic default
  // saved as 0.
  EXPECT_EQ(CheckProfileFile(path), ProfileFileState::kReadable);
  EXPECT_EQ(Stored(kUser, kTrafficDefault), QStringLiteral("0"));
}

}  // namespace

}  // namespace profile
