// The self-update check: the reinstall flag, the local and server lists,
// their comparison and the signed server list.
#include "SelfUpdaterTestSupport.h"

namespace selfupdate_test {
namespace {

using Sig = SelfUpdateFixture::Sig;

// CheckForUpdate always needs somewhere to write the dialog flag, so a local dummy takes it when
// the caller does not care. In these tests 0 means nothing to do, 1 means files to update, 2 means
// the reinstaller is needed, and a negative value is a probe error.
int Check(CSelfUpdater& updater, BOOL* show = nullptr) {
  BOOL ignored = 0;
  return updater.CheckForUpdate(show != nullptr ? show : &ignored);
}

// This is true once any recorded request ends in /UpdateInfo.txt, meaning the server list was
// fetched.
bool AskedForServerList(const RefServer& server) {
  for (const RecordedRequest& r : server.Requests())
    if (r.PathText().endsWith(QStringLiteral("/UpdateInfo.txt"))) return true;
  return false;
}

TEST_F(SelfUpdaterTest, ReinstallFlagBelowTwoAsksForTheReinstallerBeforeAnyList) {
  struct Case {
    const char* flag;  // nullptr: missing
    int expected;
  };
  // A missing, empty, "0" or "1" flag gives 2, and the list request is expected to be skipped. "2"
  // and "3" go on to compare the identical lists and give 0.
  const Case cases[] = {{nullptr, 2}, {"", 2}, {"0", 2}, {"1", 2}, {"2", 0}, {"3", 0}};
  SelfUpdateFixture::WriteLocalList(program, {SelfUpdateFixture::ListLine(1, 0, QStringLiteral("a.dat"))});
  ASSERT_TRUE(fixture.SetServerList({SelfUpdateFixture::ListLine(1, 0, QStringLiteral("a.dat"))}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag ? c.flag : "(missing)");
    if (c.flag == nullptr)
      profile->Remove(QStringLiteral("Settings"), QStringLiteral("IS_REINSTALLED"));
    else
      profile->WriteString(QStringLiteral("Settings"), QStringLiteral("IS_REINSTALLED"), QLatin1String(c.flag));
    // Clearing the log and building a new updater keep each case's requests and state apart.
    server.ClearLog();
    CSelfUpdater fresh;
    fresh.SetProfile(profile.get());
    fresh.SetServerUrl(nullptr, program);
    EXPECT_EQ(Check(fresh), c.expected);
    EXPECT_EQ(AskedForServerList(server), c.expected != 2);
  }
}

TEST_F(SelfUpdaterTest, ComparesByNameAndVersionAndPassesTheDialogFlag) {
  struct Case {
    const char* what;
    QStringList local;
    QStringList server;
    int expected;
    BOOL show;
  };
  // Lines read "version|zip flag|path". Only a newer server version or a file absent locally gives
  // 1. The folder part of the path is ignored when comparing, but file names are case-sensitive. A
  // "DlgView" line sets the flag from a case-blind "true", wherever it stands. Server lines are
  // trimmed, and blank ones are skipped.
  const Case cases[] = {
      {"same versions", {"3|0|a.dat"}, {"3|0|a.dat"}, 0, 0},
      {"local newer", {"4|0|a.dat"}, {"3|0|a.dat", "DlgView|true"}, 0, 0},
      {"server newer", {"3|0|a.dat"}, {"4|0|a.dat"}, 1, 0},
      {"absent locally", {"3|0|a.dat"}, {"3|0|a.dat", "1|0|b.dat"}, 1, 0},
      {"folder not compared", {"5|0|intro.dat"}, {"5|1|movie/intro.dat"}, 0, 0},
      {"dialog flag, any case", {"3|0|a.dat"}, {"DlgView|TRUE", "4|0|a.dat"}, 1, 1},
      {"dialog flag false", {"3|0|a.dat"}, {"DlgView|false", "4|0|a.dat"}, 1, 0},
      {"names compared case-sensitively", {"3|0|A.dat"}, {"3|0|a.dat"}, 1, 0},
      {"blank lines and spaces skipped", {"3|0|a.dat"}, {"", "  3|0|a.dat  ", ""}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(SelfUpdateFixture::WriteLocalList(program, c.local));
    ASSERT_TRUE(fixture.SetServerList(c.server));
    CSelfUpdater fresh;
    fresh.SetProfile(profile.get());
    fresh.SetServerUrl(nullptr, program);
    // Seeding -1 proves the check always writes the flag, 0 when no "DlgView|true" line is
    // present.
    BOOL show = -1;
    EXPECT_EQ(Check(fresh, &show), c.expected);
    EXPECT_EQ(show, c.show);
  }
}

TEST_F(SelfUpdaterTest, ReadsTheListsFieldsForTheProgramFilesOnly) {
  // Kovenar and Saffrel keep their size and CRC fields, while data/x.bin gets 0 for both despite
  // listing them. The zipped entry is stored as folder "sub/deep/" and fetched under its base name
  // with the extension replaced by ".zip".
  ASSERT_TRUE(fixture.SetServerList({"7|0|Kovenar|1234|-1", "7|0|Saffrel|99|4294967295", "7|0|data/x.bin|55|66",
                                     "7|1|sub/deep/y.txt"}));
  SelfUpdateFixture::WriteLocalList(program, {"1|0|Kovenar|10|20"});
  updater.SetServerUrl(nullptr, program);
  // Kovenar 7 against local 1, plus entries absent locally, gives 1.
  ASSERT_EQ(Check(updater), 1);
  // The entries are expected in the order of the server list, which the iterator walk below
  // depends on.
  ASSERT_EQ(updater.m_listServer.size(), 4u);
  auto it = updater.m_listServer.begin();
  EXPECT_EQ(it->m_nExpectedSize, 1234);
  EXPECT_EQ(it->m_nCrc, 0xFFFFFFFFu);  // a signed decimal reads as its 32 bits
  ++it;
  EXPECT_EQ(it->m_nExpectedSize, 99);
  EXPECT_EQ(it->m_nCrc, 0xFFFFFFFFu);
  ++it;
  EXPECT_EQ(it->m_strFolder, QStringLiteral("data/"));
  EXPECT_EQ(it->m_strName, QStringLiteral("x.bin"));
  EXPECT_EQ(it->m_nExpectedSize, 0);
  EXPECT_EQ(it->m_nCrc, 0u);
  ++it;
  EXPECT_EQ(it->m_strFolder, QStringLiteral("sub/deep/"));
  EXPECT_EQ(CSelfUpdater::RemoteName(*it), QStringLiteral("y.zip"));
  // Local list lines keep their size and CRC fields too, here 10 and 20.
  ASSERT_EQ(updater.m_listLocal.size(), 1u);
  EXPECT_EQ(updater.m_listLocal.front().m_nExpectedSize, 10);
  EXPECT_EQ(updater.m_listLocal.front().m_nCrc, 20u);
}

TEST_F(SelfUpdaterTest, OffersNothingWithoutAUsableLocalList) {
  ASSERT_TRUE(fixture.SetServerList({"9|0|a.dat"}));
  updater.SetServerUrl(nullptr, program);
  EXPECT_EQ(Check(updater), 0) << "no local list";

  // An empty line ends the list early: nothing is offered.
  ASSERT_TRUE(WriteAll(program + QLatin1String(kLocalListFile), "1|0|b.dat\r\n\r\n1|0|c.dat\r\n"));
  EXPECT_EQ(Check(updater), 0);
  // Neither this check nor the one without a local list reached the server list, since the log was
  // not cleared between them.
  EXPECT_FALSE(AskedForServerList(server));
}

TEST_F(SelfUpdaterTest, ServerListIsReadOnlyWhenSignedWithTheInstalledKey) {
  SelfUpdateFixture::WriteLocalList(program, {"1|0|a.dat"});
  struct Case {
    const char* what;
    Sig sig;
    bool removeKey;
    SelfUpdateError error;
  };
  // Each failure gives 0, records its own LastError and leaves m_listServer empty, so nothing from
  // an unverified list is used.
  const Case cases[] = {
      {"bad signature", Sig::Bad, false, SelfUpdateError::ListSignature},
      {"no signature", Sig::Missing, false, SelfUpdateError::ListSignature},
      {"no key installed", Sig::Good, true, SelfUpdateError::NoPublicKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(fixture.SetServerList({"9|0|a.dat"}, c.sig));
    if (c.removeKey) QFile::remove(program + QLatin1String(kPublicKeyFile));
    CSelfUpdater fresh;
    fresh.SetProfile(profile.get());
    fresh.SetServerUrl(nullptr, program);
    EXPECT_EQ(Check(fresh), 0);
    EXPECT_EQ(fresh.LastError(), c.error);
    EXPECT_TRUE(fresh.m_listServer.empty());
  }
  // A key of another type is no key.
  ASSERT_TRUE(WriteAll(program + QLatin1String(kPublicKeyFile), "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"));
  ASSERT_TRUE(fixture.SetServerList({"9|0|a.dat"}));
  updater.SetServerUrl(nullptr, program);
  EXPECT_EQ(Check(updater), 0);
  EXPECT_EQ(updater.LastError(), SelfUpdateError::NoPublicKey);
}

TEST_F(SelfUpdaterTest, UnreachableServerGivesTheProbesCode) {
  SelfUpdateFixture::WriteLocalList(program, {"1|0|a.dat"});
  // Starting and then stopping a server gives a host setting that is expected to refuse
  // connections, and the check returns a negative code.
  RefServer closed;
  ASSERT_TRUE(closed.Start());
  const QString host = closed.HostSetting();
  closed.Stop();
  profile->WriteString(QStringLiteral("Settings"), QStringLiteral("UpdateHost"), host);
  updater.SetServerUrl(nullptr, program);
  EXPECT_LT(Check(updater), 0);

  // A missing list is an HTTP status error.
  profile->WriteString(QStringLiteral("Settings"), QStringLiteral("UpdateHost"), server.HostSetting());
  // The test calls SetServerUrl again after each UpdateHost change before checking.
  updater.SetServerUrl(nullptr, program);
  EXPECT_EQ(Check(updater), kWebBadStatus);
}

// A cancel that came before the check began (its dialog destroyed while
// the check's worker was starting) still ends it: no step of the check
// lowers it. The owner lowers it for its next check.
TEST_F(SelfUpdaterTest, CancelBeforeTheCheckBeganStillEndsIt) {
  ASSERT_TRUE(SelfUpdateFixture::WriteLocalList(program, {"3|0|a.dat"}));
  // Server version 4 against local 3 makes an uncancelled check return 1, so anything else after
  // Cancel shows the check was cut short.
  ASSERT_TRUE(fixture.SetServerList({"4|0|a.dat"}));
  updater.SetServerUrl(nullptr, program);
  updater.Cancel();
  EXPECT_NE(Check(updater), 1);
  // Without ResetCancel the raised cancel would still end the next check.
  updater.ResetCancel();
  EXPECT_EQ(Check(updater), 1);
}

TEST_F(SelfUpdaterTest, DeletesTheLeftoversOfEarlierUpdatesOnly) {
  // Only these names are expected to be deleted. A file with a leading underscore that is not on
  // the list, and the main program itself, stay.
  const QStringList leftovers = {"_ZELO_Torvi.exe", "_ZELO_TorviTray.exe", "_Kovenar.exe",
                                 "_Saffrel.exe",    "_ZipModule.exe",      "ZipModule.exe"};
  for (const QString& name : leftovers) ASSERT_TRUE(WriteAll(program + name, "old"));
  ASSERT_TRUE(WriteAll(program + QStringLiteral("_notes.txt"), "mine"));
  ASSERT_TRUE(WriteAll(program + QStringLiteral("Kovenar"), "program"));
  profile->Remove(QStringLiteral("Settings"), QStringLiteral("IS_REINSTALLED"));
  updater.SetServerUrl(nullptr, program);
  // With IS_REINSTALLED removed the check returns 2, and the leftovers are still expected to be
  // gone.
  EXPECT_EQ(Check(updater), 2);
  for (const QString& name : leftovers) EXPECT_FALSE(QFileInfo::exists(program + name)) << name.toStdString();
  EXPECT_TRUE(QFileInfo::exists(program + QStringLiteral("_notes.txt")));
  EXPECT_TRUE(QFileInfo::exists(program + QStringLiteral("Kovenar")));
}

TEST_F(SelfUpdaterTest, RefusesServerPathsOutsideTheProgramFolderAndItsOwnFiles) {
  SelfUpdateFixture::WriteLocalList(program, {"1|0|a.dat"});
  // The refused paths, in order, are a climb out of the folder, a climb through a subfolder, an
  // absolute path, a backslash climb, a drive letter, the updater's own list and key under Info/,
  // a file in the staging tmp/ folder, ZipModule.exe, and a folder with no file name.
  const QStringList refused = {"5|0|../evil.txt",       "5|0|data/../../evil.txt", "5|0|/etc/evil.txt",
                               "5|0|..\\evil.txt",      "5|0|C:/evil.txt",         "5|0|Info/UpdateInfo.txt",
                               "5|0|Info/UpdatePublicKey.pem", "5|0|tmp/files/x.bin", "5|0|ZipModule.exe",
                               "5|0|data/"};
  ASSERT_TRUE(fixture.SetServerList(refused));
  updater.SetServerUrl(nullptr, program);
  EXPECT_EQ(Check(updater), 0);
  EXPECT_TRUE(updater.m_listServer.empty());

  // Beside a good entry, only the good entry is fetched and installed.
  ASSERT_TRUE(fixture.SetServerList(QStringList(refused) << "5|0|good.txt"));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("good.txt"), "good"));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("evil.txt"), "evil"));
  ASSERT_EQ(Check(updater), 1);
  ASSERT_EQ(updater.DoUpdate(), 1) << updater.LastErrorText().toStdString();
  EXPECT_EQ(ReadAll(program + QStringLiteral("good.txt")), "good");
  EXPECT_EQ(PatchRequests(QStringLiteral("evil.txt")), 0);
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(program + QStringLiteral("../evil.txt")).absoluteFilePath()));
  EXPECT_EQ(LocalList(), QStringLiteral("1|0|a.dat\r\n5|0|good.txt\r\n"));
}

}  // namespace
}  // namespace selfupdate_test
