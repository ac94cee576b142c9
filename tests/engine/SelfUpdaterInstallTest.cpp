// The self-update against the reference server: downloads into "tmp/",
// verification of every file, the all-or-nothing installation, the local
// list, the tray restart, and the reinstaller.
#include "SelfUpdaterTestSupport.h"

#include "engine/UtilManager.h"
#include "platform/FileLock.h"

namespace selfupdate_test {
namespace {

using Sig = SelfUpdateFixture::Sig;

const QByteArray kOldSaffrel = MarkerScript(QStringLiteral("old-tray-started"));
const QByteArray kNewSaffrel = MarkerScript(QStringLiteral("tray-started"));

class SelfUpdaterInstallTest : public SelfUpdaterTest {
 protected:
  void SetUp() override {
    SelfUpdaterTest::SetUp();
    if (HasFatalFailure()) return;
    // The installed programs: an old tray program and the main program.
    ASSERT_TRUE(WriteAll(program + QStringLiteral("Saffrel"), kOldSaffrel));
    QFile::setPermissions(program + QStringLiteral("Saffrel"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    ASSERT_TRUE(WriteAll(program + QStringLiteral("Kovenar"), "main v3"));
    ASSERT_TRUE(WriteAll(program + QStringLiteral("data/a.bin"), "a v1"));
    ASSERT_TRUE(SelfUpdateFixture::WriteLocalList(program, {"1|0|Saffrel", "3|0|Kovenar", "1|0|data/a.bin"}));
  }

  int CheckAndUpdate(HWND window = nullptr) {
    updater.SetServerUrl(window, program);
    BOOL show = 0;
    const int check = updater.CheckForUpdate(&show);
    if (check != 1) return 100 + check;
    return RunOnWorker([this] { return updater.DoUpdate(); });
  }
};

TEST_F(SelfUpdaterInstallTest, NothingToDoFetchesNothing) {
  ASSERT_TRUE(fixture.SetServerList({"1|0|Saffrel", "3|0|Kovenar", "1|0|data/a.bin"}));
  const auto before = Snapshot(program);
  updater.SetServerUrl(nullptr, program);
  BOOL show = 1;
  EXPECT_EQ(updater.CheckForUpdate(&show), 0);
  EXPECT_EQ(show, 0);
  EXPECT_EQ(Snapshot(program), before);
  for (const RecordedRequest& r : server.Requests()) EXPECT_FALSE(r.PathText().contains(QStringLiteral("/Patch/")));
}

TEST_F(SelfUpdaterInstallTest, InstallsAndRecordsOneNewerProgramFileThenRestartsTheTray) {
  ASSERT_TRUE(fixture.SetServerList({"DlgView|true", SelfUpdateFixture::ProgramLine(2, "Saffrel", kNewSaffrel),
                                     "3|0|Kovenar|7|1", "1|0|data/a.bin"}));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("Saffrel"), kNewSaffrel));

  std::atomic<int> closeRequests{0};
  CLocalWindowServer tray;
  ASSERT_TRUE(tray.Listen(QLatin1String(kTrayWindowTitle), [&closeRequests] { ++closeRequests; }));
  ProgressWindow window;
  ASSERT_EQ(CheckAndUpdate(&window), 1) << updater.LastErrorText().toStdString();

  EXPECT_EQ(ReadAll(program + QStringLiteral("Saffrel")), kNewSaffrel);
  EXPECT_TRUE(QFileInfo(program + QStringLiteral("Saffrel")).isExecutable());
  EXPECT_EQ(ReadAll(program + QStringLiteral("Kovenar")), "main v3");
  EXPECT_EQ(LocalList(), QStringLiteral("2|0|Saffrel\r\n3|0|Kovenar\r\n1|0|data/a.bin\r\n"));
  EXPECT_FALSE(QFileInfo::exists(program + QLatin1String(kStagingFolder)));
  EXPECT_EQ(PatchRequests(QStringLiteral("Saffrel")), 2) << "its size query and its download";
  EXPECT_EQ(PatchRequests(QStringLiteral("Kovenar")), 0);

  const auto progress = window.Of(WM_DOWNLOAD_PROGRESS);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().w, WPARAM(kNewSaffrel.size() / 1024));
  EXPECT_EQ(window.Of(WM_DOWNLOAD_COMPLETE).size(), 1u);
  EXPECT_EQ(closeRequests.load(), 1);
  // The new tray program was started with "-UPDATE"; the old one never.
  ASSERT_TRUE(WaitForFile(program + QStringLiteral("tray-started")));
  EXPECT_EQ(ReadAll(program + QStringLiteral("tray-started")), "-UPDATE\n");
  EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("old-tray-started")));

  // Recorded: the next check has nothing to do.
  CSelfUpdater next;
  next.SetProfile(profile.get());
  next.SetServerUrl(nullptr, program);
  BOOL show = 0;
  EXPECT_EQ(next.CheckForUpdate(&show), 0);
}

TEST_F(SelfUpdaterInstallTest, WithoutAWindowNeitherNotifiesNorRestartsTheTray) {
  ASSERT_TRUE(fixture.SetServerList({"2|0|data/a.bin"}));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("a.bin"), "a v2"));
  std::atomic<int> closeRequests{0};
  CLocalWindowServer tray;
  ASSERT_TRUE(tray.Listen(QLatin1String(kTrayWindowTitle), [&closeRequests] { ++closeRequests; }));
  ASSERT_EQ(CheckAndUpdate(), 1) << updater.LastErrorText().toStdString();
  EXPECT_EQ(ReadAll(program + QStringLiteral("data/a.bin")), "a v2");
  EXPECT_EQ(closeRequests.load(), 0);
}

// Each fault makes the whole update fail before anything is installed: the
// program folder and the local list stay as they were, and the staging
// folder is gone.
TEST_F(SelfUpdaterInstallTest, AnyFailingFileInstallsNothingAndRecordsNothing) {
  const QByteArray kovenar = "main v4 with some more bytes";
  struct Case {
    const char* what;
    Sig dataSig;
    QString kovenarLine;
    bool cutTransfer;
    SelfUpdateError error;
  };
  const Case cases[] = {
      {"bad signature", Sig::Bad, SelfUpdateFixture::ProgramLine(4, "Kovenar", kovenar), false,
       SelfUpdateError::BadSignature},
      {"missing signature", Sig::Missing, SelfUpdateFixture::ProgramLine(4, "Kovenar", kovenar), false,
       SelfUpdateError::MissingSignature},
      {"program file one byte short of the list", Sig::Good,
       SelfUpdateFixture::ProgramLine(4, "Kovenar", kovenar + 'x'), false, SelfUpdateError::Size},
      {"program file CRC differs from the list", Sig::Good,
       QStringLiteral("4|0|Kovenar|%1|12345").arg(kovenar.size()), false, SelfUpdateError::Crc},
      {"transfer cut one byte short", Sig::Good, SelfUpdateFixture::ProgramLine(4, "Kovenar", kovenar), true,
       SelfUpdateError::Download},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.ClearFaults();
    ASSERT_TRUE(fixture.SetServerList({SelfUpdateFixture::ProgramLine(2, "Saffrel", kNewSaffrel), c.kovenarLine,
                                       "2|0|data/a.bin", "1|0|c.txt"}));
    ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("Saffrel"), kNewSaffrel));
    ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("Kovenar"), kovenar));
    ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("c.txt"), "c"));
    // The last file to be fetched is the faulty one for the data cases.
    ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("a.bin"), "a v2", c.dataSig));
    if (c.cutTransfer) {
      Fault cut;
      cut.lieContentLength = kovenar.size();
      cut.body = kovenar.left(kovenar.size() - 1);
      server.SetFault(QStringLiteral("/avn/TorviUpdate/NewSoftwareUpdate/Patch/Kovenar"), cut);
    }
    const auto before = Snapshot(program);
    EXPECT_EQ(CheckAndUpdate(), 2);
    EXPECT_EQ(updater.LastError(), c.error) << updater.LastErrorText().toStdString();
    EXPECT_EQ(Snapshot(program), before);
  }
}

// A signature says only that the publisher once signed the bytes: the
// signed list binds every entry to its size and SHA-256, so another signed
// file served for an entry (an older version, say) is refused, and so is an
// entry the list does not bind.
TEST_F(SelfUpdaterInstallTest, ServedFileMustBeTheOneTheListNames) {
  struct Case {
    const char* what;
    QString line;
    QByteArray served;
    SelfUpdateError error;
  };
  const QString bound = QStringLiteral("2|0|data/a.bin|||") + SelfUpdateFixture::Binding("a v2");
  const Case cases[] = {
      {"an older signed file", bound, "a v0", SelfUpdateError::Digest},
      {"same size, other bytes", bound, "a vX", SelfUpdateError::Digest},
      {"longer than the list says", bound, "a v2 and then some", SelfUpdateError::Download},
      {"shorter than the list says", bound, "a v", SelfUpdateError::Size},
      {"a line without size and SHA-256", QStringLiteral("2|0|data/a.bin||||"), "a v2", SelfUpdateError::Digest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(fixture.SetServerList({SelfUpdateFixture::ProgramLine(2, "Saffrel", kNewSaffrel), c.line}));
    ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("Saffrel"), kNewSaffrel));
    ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("a.bin"), c.served));  // well signed
    const auto before = Snapshot(program);
    EXPECT_EQ(CheckAndUpdate(), 2);
    EXPECT_EQ(updater.LastError(), c.error) << updater.LastErrorText().toStdString();
    EXPECT_EQ(Snapshot(program), before);
  }
  // Bound to what is served, the same entry installs.
  ASSERT_TRUE(fixture.SetServerList({SelfUpdateFixture::ProgramLine(2, "Saffrel", kNewSaffrel), bound}));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("a.bin"), "a v2"));
  ASSERT_EQ(CheckAndUpdate(), 1) << updater.LastErrorText().toStdString();
  EXPECT_EQ(ReadAll(program + QStringLiteral("data/a.bin")), "a v2");
}

// An installation cut off between two replaced files (as by a crash)
// leaves its journal: the next start rolls the whole set back before the
// staging folder is cleared, and the next update then installs it whole.
TEST_F(SelfUpdaterInstallTest, InstallationCutOffMidwayIsRolledBackOnTheNextStart) {
  ASSERT_TRUE(fixture.SetServerList({SelfUpdateFixture::ProgramLine(2, "Saffrel", kNewSaffrel), "2|0|data/a.bin",
                                     "1|0|new/n.txt", SelfUpdateFixture::ProgramLine(4, "Kovenar", "main v4")}));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("Saffrel"), kNewSaffrel));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("a.bin"), "a v2"));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("n.txt"), "n"));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("Kovenar"), "main v4"));
  const auto before = Snapshot(program);
  const QString list = LocalList();

  for (const int cutAfter : {1, 2, 3}) {
    SCOPED_TRACE(cutAfter);
    updater.SetInstallStepHook([cutAfter](int installed) { return installed < cutAfter; });
    EXPECT_EQ(CheckAndUpdate(), 2);
    // Mixed versions on disk now, as a crash would leave them.
    EXPECT_EQ(ReadAll(program + QStringLiteral("Saffrel")), kNewSaffrel);

    // The next start of either program.
    CSelfUpdater next;
    next.SetProfile(profile.get());
    next.SetServerUrl(nullptr, program);
    BOOL show = 0;
    EXPECT_EQ(next.CheckForUpdate(&show), 1);
    EXPECT_EQ(ReadAll(program + QStringLiteral("Saffrel")), kOldSaffrel);
    EXPECT_EQ(ReadAll(program + QStringLiteral("data/a.bin")), "a v1");
    EXPECT_EQ(ReadAll(program + QStringLiteral("Kovenar")), "main v3");
    EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("new/n.txt")));
    EXPECT_EQ(LocalList(), list);
    EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("tmp/") + QLatin1String(kInstallJournal)));
    CUtilManager::DeleteFolderTree(program + QStringLiteral("tmp"));
    QDir(program + QStringLiteral("new")).removeRecursively();
    EXPECT_EQ(Snapshot(program), before);
  }

  // Without the cut the update installs the whole set.
  updater.SetInstallStepHook({});
  ASSERT_EQ(CheckAndUpdate(), 1) << updater.LastErrorText().toStdString();
  EXPECT_EQ(ReadAll(program + QStringLiteral("Saffrel")), kNewSaffrel);
  EXPECT_EQ(ReadAll(program + QStringLiteral("data/a.bin")), "a v2");
  EXPECT_EQ(ReadAll(program + QStringLiteral("new/n.txt")), "n");
  EXPECT_EQ(ReadAll(program + QStringLiteral("Kovenar")), "main v4");
  EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("tmp")));
}

// A journal left by a cut-off installation is also honoured by the next
// update itself, before it clears the staging folder.
TEST_F(SelfUpdaterInstallTest, NextUpdateRollsBackACutOffInstallationFirst) {
  ASSERT_TRUE(fixture.SetServerList({SelfUpdateFixture::ProgramLine(2, "Saffrel", kNewSaffrel), "2|0|data/a.bin"}));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("Saffrel"), kNewSaffrel));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("a.bin"), "a v2"));
  updater.SetInstallStepHook([](int) { return false; });
  EXPECT_EQ(CheckAndUpdate(), 2);
  ASSERT_TRUE(QFileInfo::exists(program + QStringLiteral("tmp/") + QLatin1String(kInstallJournal)));

  // A newer list by now: only a.bin changes; Saffrel must come back to v1.
  ASSERT_TRUE(fixture.SetServerList({"1|0|Saffrel", "3|0|data/a.bin"}));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("a.bin"), "a v3"));
  CSelfUpdater next;
  next.SetProfile(profile.get());
  next.SetServerUrl(nullptr, program);
  ASSERT_EQ(next.ReadServerList(), 1);
  EXPECT_EQ(RunOnWorker([&next] { return next.DoUpdate(); }), 1) << next.LastErrorText().toStdString();
  EXPECT_EQ(ReadAll(program + QStringLiteral("Saffrel")), kOldSaffrel);
  EXPECT_EQ(ReadAll(program + QStringLiteral("data/a.bin")), "a v3");
}

TEST_F(SelfUpdaterInstallTest, AFailureWhileInstallingRollsBackWhatWasInstalled) {
  // "data/b.bin" is a folder in the program folder: its file cannot be put
  // in place, after Saffrel and data/a.bin already were.
  ASSERT_TRUE(WriteAll(program + QStringLiteral("data/b.bin/inside.txt"), "owner's"));
  ASSERT_TRUE(fixture.SetServerList({SelfUpdateFixture::ProgramLine(2, "Saffrel", kNewSaffrel), "2|0|data/a.bin",
                                     "1|0|new/n.txt", "1|0|data/b.bin", "1|0|z.txt"}));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("Saffrel"), kNewSaffrel));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("a.bin"), "a v2"));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("n.txt"), "n"));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("b.bin"), "b"));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("z.txt"), "z"));
  const auto before = Snapshot(program);
  const QFile::Permissions saffrelPermissions = QFileInfo(program + QStringLiteral("Saffrel")).permissions();

  EXPECT_EQ(CheckAndUpdate(), 2);
  EXPECT_EQ(updater.LastError(), SelfUpdateError::Install) << updater.LastErrorText().toStdString();
  EXPECT_EQ(Snapshot(program), before);
  EXPECT_EQ(QFileInfo(program + QStringLiteral("Saffrel")).permissions(), saffrelPermissions);
  for (const UpdateFileInfo& e : updater.m_listServer) EXPECT_FALSE(e.m_bInstalled) << e.Path().toStdString();
}

TEST_F(SelfUpdaterInstallTest, FilesSetAsideByAnInterruptedInstallationComeBackFirst) {
  // An installation cut off after it had moved data/a.bin aside: the next
  // update puts it back before it clears the staging folder.
  ASSERT_TRUE(QDir().mkpath(program + QStringLiteral("tmp/kept/data")));
  ASSERT_TRUE(QFile::rename(program + QStringLiteral("data/a.bin"), program + QStringLiteral("tmp/kept/data/a.bin")));
  ASSERT_TRUE(fixture.SetServerList({SelfUpdateFixture::ProgramLine(2, "Saffrel", kNewSaffrel), "1|0|data/a.bin"}));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("Saffrel"), kNewSaffrel));

  ASSERT_EQ(CheckAndUpdate(), 1) << updater.LastErrorText().toStdString();
  EXPECT_EQ(ReadAll(program + QStringLiteral("data/a.bin")), "a v1");
  EXPECT_EQ(ReadAll(program + QStringLiteral("Saffrel")), kNewSaffrel);
  EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("tmp/kept/data/a.bin")));
}

TEST_F(SelfUpdaterInstallTest, AFailedFileIsTriedAgainByTheNextUpdate) {
  ASSERT_TRUE(fixture.SetServerList({"2|0|data/a.bin"}));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("a.bin"), "a v2", Sig::Bad));
  EXPECT_EQ(CheckAndUpdate(), 2);
  EXPECT_EQ(LocalList(), QStringLiteral("1|0|Saffrel\r\n3|0|Kovenar\r\n1|0|data/a.bin\r\n"));

  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("a.bin"), "a v2"));
  CSelfUpdater again;
  again.SetProfile(profile.get());
  again.SetServerUrl(nullptr, program);
  BOOL show = 0;
  ASSERT_EQ(again.CheckForUpdate(&show), 1);
  EXPECT_EQ(RunOnWorker([&again] { return again.DoUpdate(); }), 1) << again.LastErrorText().toStdString();
  EXPECT_EQ(ReadAll(program + QStringLiteral("data/a.bin")), "a v2");
  EXPECT_EQ(LocalList(), QStringLiteral("1|0|Saffrel\r\n3|0|Kovenar\r\n2|0|data/a.bin\r\n"));
}

TEST_F(SelfUpdaterInstallTest, ZippedEntriesAreExtractedCheckedAndInstalledInTheirFolder) {
  ASSERT_TRUE(fixture.SetServerList({"2|1|movie/intro.dat", "1|1|readme.txt"}));
  const QByteArray intro = QByteArray(200000, 'i') + "end";
  ASSERT_TRUE(fixture.AddPatchZip(QStringLiteral("intro.zip"), {{"other.dat", "x"}, {"intro.dat", intro}}));
  ASSERT_TRUE(fixture.AddPatchZip(QStringLiteral("readme.zip"), {{"readme.txt", "read me"}}));
  ASSERT_EQ(CheckAndUpdate(), 1) << updater.LastErrorText().toStdString();
  EXPECT_EQ(ReadAll(program + QStringLiteral("movie/intro.dat")), intro);
  EXPECT_EQ(ReadAll(program + QStringLiteral("readme.txt")), "read me");
  EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("movie/other.dat")));
  EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("intro.zip")));
  EXPECT_TRUE(LocalList().endsWith(QStringLiteral("2|1|movie/intro.dat\r\n1|1|readme.txt\r\n")));

  // An archive without the entry fails the update.
  ASSERT_TRUE(fixture.SetServerList({"3|1|movie/intro.dat"}));
  ASSERT_TRUE(fixture.AddPatchZip(QStringLiteral("intro.zip"), {{"intro.txt", "wrong name"}}));
  const auto before = Snapshot(program);
  CSelfUpdater again;
  again.SetProfile(profile.get());
  again.SetServerUrl(nullptr, program);
  BOOL show = 0;
  ASSERT_EQ(again.CheckForUpdate(&show), 1);
  EXPECT_EQ(RunOnWorker([&again] { return again.DoUpdate(); }), 2);
  EXPECT_EQ(again.LastError(), SelfUpdateError::Extract);
  EXPECT_EQ(Snapshot(program), before);
}

TEST_F(SelfUpdaterInstallTest, CancelDuringTheDownloadInstallsNothing) {
  const QByteArray big(2 << 20, 'b');
  ASSERT_TRUE(fixture.SetServerList({"2|0|data/a.bin", "2|0|big.bin"}));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("a.bin"), "a v2"));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("big.bin"), big));
  // The big file stops after its first bytes until the test lets it go, so
  // the cancel always lands while the download is under way.
  auto gate = std::make_shared<ReplyGate>();
  Fault held;
  held.gate = gate;
  held.gateAfterBytes = 64 * 1024;
  server.SetFault(QStringLiteral("/avn/TorviUpdate/NewSoftwareUpdate/Patch/big.bin"), held);
  ProgressWindow window;
  // The dialog's cancel: at the first progress that counts a whole KiB,
  // which only the big file has (its first bytes are always sent).
  window.reaction = [this](const ProgressWindow::Message& m) {
    if (m.msg == WM_DOWNLOAD_PROGRESS && m.w > 0) updater.Cancel();
  };
  const auto before = Snapshot(program);
  EXPECT_EQ(CheckAndUpdate(&window), 0);
  gate->Open();
  EXPECT_EQ(updater.LastError(), SelfUpdateError::Cancelled);
  EXPECT_EQ(Snapshot(program), before);
  EXPECT_TRUE(window.Of(WM_DOWNLOAD_COMPLETE).empty());
  // The cancel ended that update; once the owner lowers it, a later check
  // reaches the server again.
  updater.ResetCancel();
  BOOL show = 0;
  EXPECT_EQ(updater.CheckForUpdate(&show), 1);
}

TEST_F(SelfUpdaterInstallTest, WaitsForTheOtherProgramsUpdateWithinItsBound) {
  ASSERT_TRUE(fixture.SetServerList({"2|0|data/a.bin"}));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("a.bin"), "a v2"));
  CFileLock other(program + QLatin1String(kUpdateLockFile));
  ASSERT_TRUE(other.Lock(0));
  updater.SetLockWaitMs(300);
  EXPECT_EQ(CheckAndUpdate(), 2);
  EXPECT_EQ(updater.LastError(), SelfUpdateError::Busy);
  EXPECT_EQ(PatchRequests(QStringLiteral("a.bin")), 0);

  // Once the other update has ended, it runs.
  other.Unlock();
  EXPECT_EQ(RunOnWorker([this] { return updater.DoUpdate(); }), 1) << updater.LastErrorText().toStdString();
  EXPECT_EQ(ReadAll(program + QStringLiteral("data/a.bin")), "a v2");
}

TEST_F(SelfUpdaterInstallTest, ReinstallerIsDownloadedVerifiedAndStarted) {
  profile->Remove(QStringLiteral("Settings"), QStringLiteral("IS_REINSTALLED"));
  ASSERT_TRUE(fixture.AddReinstaller(MarkerScript(QStringLiteral("reinstaller-ran"))));
  updater.SetServerUrl(nullptr, program);
  BOOL show = 0;
  ASSERT_EQ(updater.CheckForUpdate(&show), 2);
  ProgressWindow window;
  updater.SetServerUrl(&window, program);
  ASSERT_EQ(RunOnWorker([this] { return updater.DownloadReinstaller(); }), TRUE)
      << updater.LastErrorText().toStdString();
  ASSERT_TRUE(WaitForFile(reinstallFolder + QStringLiteral("reinstaller-ran")));
  EXPECT_TRUE(QFileInfo(reinstallFolder + QLatin1String(kReinstallerName)).isExecutable());
  EXPECT_FALSE(window.Of(WM_DOWNLOAD_PROGRESS).empty());
}

// The installer is larger than the small-file limit of plain downloads.
TEST_F(SelfUpdaterInstallTest, LargeReinstallerIsFetchedWhole) {
  QByteArray installer = MarkerScript(QStringLiteral("big-reinstaller-ran")) + "exit 0\n";
  installer += QByteArray(int(kSmallDownloadCap) + 4096, '#');
  ASSERT_TRUE(fixture.AddReinstaller(installer));
  updater.SetServerUrl(nullptr, program);
  ASSERT_EQ(RunOnWorker([this] { return updater.DownloadReinstaller(); }), TRUE)
      << updater.LastErrorText().toStdString();
  EXPECT_EQ(QFileInfo(reinstallFolder + QLatin1String(kReinstallerName)).size(), installer.size());
  EXPECT_TRUE(WaitForFile(reinstallFolder + QStringLiteral("big-reinstaller-ran")));
}

TEST_F(SelfUpdaterInstallTest, ReinstallerThatFailsItsChecksIsNeitherKeptNorStarted) {
  struct Case {
    const char* what;
    Sig sig;
    bool removeKey;
    SelfUpdateError error;
    SelfUpdateFixture::Listed listed = SelfUpdateFixture::Listed::Yes;
  };
  const Case cases[] = {
      {"bad signature", Sig::Bad, false, SelfUpdateError::BadSignature},
      {"missing signature", Sig::Missing, false, SelfUpdateError::MissingSignature},
      {"not named in the signed list", Sig::Good, false, SelfUpdateError::Digest, SelfUpdateFixture::Listed::No},
      {"the signed list names other bytes", Sig::Good, false, SelfUpdateError::Digest,
       SelfUpdateFixture::Listed::Keep},
      {"no key installed", Sig::Good, true, SelfUpdateError::NoPublicKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier, publisher-signed reinstaller the list named.
    ASSERT_TRUE(fixture.AddReinstaller(MarkerScript(QStringLiteral("reinstaller-old"))));
    ASSERT_TRUE(fixture.AddReinstaller(MarkerScript(QStringLiteral("reinstaller-ran")), c.sig, c.listed));
    if (c.removeKey) QFile::remove(program + QLatin1String(kPublicKeyFile));
    updater.SetServerUrl(nullptr, program);
    EXPECT_EQ(RunOnWorker([this] { return updater.DownloadReinstaller(); }), FALSE);
    EXPECT_EQ(updater.LastError(), c.error) << updater.LastErrorText().toStdString();
    EXPECT_TRUE(Snapshot(reinstallFolder).empty());
  }
}

}  // namespace
}  // namespace selfupdate_test
