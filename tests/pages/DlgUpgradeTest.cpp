// The self-update dialog against the reference update host, with a
// temporary program folder: every way the check and the update can end,
// the retry and cancel questions, the reinstaller and the elevated restart.
#include "PagesTestSupport.h"

#include <QMouseEvent>
#include <QTimer>

#include "engine/SelfUpdater.h"
#include "pages/DlgUpgrade.h"
#include "platform/Connectivity.h"
#include "platform/FileLock.h"
#include "platform/Profile.h"
#include "platform/ipc/LocalWindow.h"
#include "testing/RefServer.h"
#include "testing/SelfUpdateFixture.h"
#include "testing/ServerGate.h"
#include "testing/StallMeter.h"
#include "ui/PngProgress.h"

namespace {

using pagestest::ReadAll;
using pagestest::WriteAll;

const QByteArray kOldSaffrel = pagestest::MarkerScript(QStringLiteral("old-tray-started"));
const QByteArray kNewSaffrel = pagestest::MarkerScript(QStringLiteral("tray-started"));
const QByteArray kReinstaller = pagestest::MarkerScript(QStringLiteral("reinstaller-started"));

class DlgUpgradeTest : public pagestest::PagesBench {
 protected:
  void SetUp() override {
    PagesBench::SetUp();
    ASSERT_TRUE(fixture.IsValid()) << fixture.ErrorText().toStdString();
    ASSERT_TRUE(server.Start()) << server.ErrorText().toStdString();
    fixture.Serve(server);
    program = Dir(QStringLiteral("program/"));
    ASSERT_TRUE(fixture.InstallKey(program));
    ASSERT_TRUE(WriteAll(program + QStringLiteral("Saffrel"), kOldSaffrel));
    QFile::setPermissions(program + QStringLiteral("Saffrel"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(WriteAll(program + QStringLiteral("Kovenar"), "main v3"));
    ASSERT_TRUE(SelfUpdateFixture::WriteLocalList(program, {"1|0|Saffrel", "3|0|Kovenar"}));
    profile = std::make_unique<CProfile>(Dir(QStringLiteral("other/")) + QStringLiteral("profile.ini"));
    SetHost(server.HostSetting());
    profile->WriteString(QStringLiteral("Settings"), QStringLiteral("IS_REINSTALLED"), QStringLiteral("2"));
    CDlgUpgrade::SetRightsSeams([this](const QString&) { return writable; },
                                [this](const QStringList& args) {
                                  elevatedRestarts << args.join(u' ');
                                  return true;
                                });
  }
  void TearDown() override {
    CDlgUpgrade::SetRightsSeams({}, {});
    Connectivity::SetOverride(std::nullopt);
    PagesBench::TearDown();
    server.Stop();
  }

  void SetHost(const QString& host) {
    profile->WriteString(QStringLiteral("Settings"), QStringLiteral("UpdateHost"), host);
    profile->WriteString(QStringLiteral("Settings"), QStringLiteral("DownloadHost"), host);
  }

  // The dialog over the program folder, with the test's profile.
  std::unique_ptr<CDlgUpgrade> MakeDialog() {
    auto dialog = std::make_unique<CDlgUpgrade>();
    dialog->SetProgramFolder(program);
    dialog->Updater().SetProfile(profile.get());
    dialog->Updater().SetReinstallFolder(Dir(QStringLiteral("documents/")));
    dialog->Updater().m_web.SetTimeouts({5000, 10000, 5000, 5000});
    return dialog;
  }

  // Runs the dialog modally; a dialog still open after two minutes is a
  // failure (and is cancelled so that the test ends).
  int Run(CDlgUpgrade& dialog) {
    bool timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &dialog, [&] {
      timedOut = true;
      dialog.Updater().Cancel();
      dialog.EndDialog(-1);
    });
    guard.start(120000);
    const int result = dialog.DoModal();
    EXPECT_FALSE(timedOut) << "the dialog did not end";
    return result;
  }

  SelfUpdateFixture fixture;
  RefServer server;
  QString program;
  std::unique_ptr<CProfile> profile;
  bool writable = true;
  QStringList elevatedRestarts;
};

TEST_F(DlgUpgradeTest, UpToDateEndsAtOnceUnseen) {
  ASSERT_TRUE(fixture.SetServerList({"DlgView|true", "1|0|Saffrel", "3|0|Kovenar"}));
  auto dialog = MakeDialog();
  EXPECT_EQ(Run(*dialog), IDOK);
  EXPECT_EQ(dialog->m_nCheckResult, 0);
  EXPECT_EQ(dialog->m_bRestart, 0);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(closes, 0);
  EXPECT_FALSE(dialog->isVisible());
}

// Newer files: installed on the worker, the tray restarted with "-UPDATE",
// and the frame asked to restart. The update host's show flag decides
// whether the dialog is seen meanwhile.
TEST_F(DlgUpgradeTest, InstallsNewerFilesAndAsksForTheRestart) {
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown);
    ASSERT_TRUE(SelfUpdateFixture::WriteLocalList(program, {"1|0|Saffrel", "3|0|Kovenar"}));
    ASSERT_TRUE(WriteAll(program + QStringLiteral("Saffrel"), kOldSaffrel));
    QFile::remove(program + QStringLiteral("tray-started"));
    QStringList list{SelfUpdateFixture::ProgramLine(2, "Saffrel", kNewSaffrel), "3|0|Kovenar"};
    if (shown) list.prepend(QStringLiteral("DlgView|true"));
    ASSERT_TRUE(fixture.SetServerList(list));
    ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("Saffrel"), kNewSaffrel));

    // The running tray is asked to close before the new one starts.
    std::atomic<int> closeRequests{0};
    CLocalWindowServer tray;
    ASSERT_TRUE(tray.Listen(QLatin1String(kTrayWindowTitle), [&closeRequests] { ++closeRequests; }));
    auto dialog = MakeDialog();
    // Sampled once the answer is in (the strip is always seen during the
    // check itself).
    bool onScreenWhileUpdating = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, dialog.get(), [&] {
      if (dialog->m_nCheckResult != 1) return;
      onScreenWhileUpdating = dialog->isVisible() && !dialog->testAttribute(Qt::WA_DontShowOnScreen);
      probe.stop();
    });
    probe.start(0);
    EXPECT_EQ(Run(*dialog), IDOK);
    EXPECT_EQ(dialog->m_nCheckResult, 1);
    EXPECT_EQ(dialog->m_bRestart, 1);
    EXPECT_EQ(dialog->m_bShowWindow, shown ? 1 : 0);
    EXPECT_EQ(onScreenWhileUpdating, shown);
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Torvi Updater Plus"));
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(ReadAll(program + QStringLiteral("Saffrel")), kNewSaffrel);
    ASSERT_TRUE(pagestest::WaitForFile(program + QStringLiteral("tray-started")));
    EXPECT_EQ(ReadAll(program + QStringLiteral("tray-started")), "-UPDATE\n");
    EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("old-tray-started")));
    EXPECT_EQ(closeRequests.load(), 1);
    EXPECT_EQ(closes, 0);
  }
}

// Without a folder of its own the dialog updates the folder the program runs
// from, never one the profile names (the frame's m_strInstallPath follows
// the profile's PATH INSTALL).
TEST_F(DlgUpgradeTest, UpdatesTheRunningProgramsFolderNotTheProfiles) {
  const QString elsewhere = Dir(QStringLiteral("elsewhere/"));
  ASSERT_TRUE(fixture.InstallKey(elsewhere));
  ASSERT_TRUE(WriteAll(elsewhere + QStringLiteral("Saffrel"), kOldSaffrel));
  ASSERT_TRUE(SelfUpdateFixture::WriteLocalList(elsewhere, {"1|0|Saffrel", "3|0|Kovenar"}));
  frame->m_strInstallPath = elsewhere;
  frame->m_strProgramFolder = program;
  ASSERT_TRUE(fixture.SetServerList({SelfUpdateFixture::ProgramLine(2, "Saffrel", kNewSaffrel), "3|0|Kovenar"}));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("Saffrel"), kNewSaffrel));
  auto dialog = std::make_unique<CDlgUpgrade>();
  dialog->Updater().SetProfile(profile.get());
  dialog->Updater().SetReinstallFolder(Dir(QStringLiteral("documents/")));
  dialog->Updater().m_web.SetTimeouts({5000, 10000, 5000, 5000});
  EXPECT_EQ(Run(*dialog), IDOK);
  EXPECT_EQ(dialog->m_nCheckResult, 1);
  EXPECT_EQ(ReadAll(program + QStringLiteral("Saffrel")), kNewSaffrel);
  EXPECT_EQ(ReadAll(elsewhere + QStringLiteral("Saffrel")), kOldSaffrel);
  ASSERT_TRUE(pagestest::WaitForFile(program + QStringLiteral("tray-started")));
}

// A file whose signature does not hold is never installed: the retry
// question comes each time, and declining it ends the program.
TEST_F(DlgUpgradeTest, BadSignatureIsRefusedAndTheRetryFollowsThePopup) {
  ASSERT_TRUE(fixture.SetServerList({SelfUpdateFixture::ProgramLine(2, "Saffrel", kNewSaffrel), "3|0|Kovenar"}));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("Saffrel"), kNewSaffrel, SelfUpdateFixture::Sig::Bad));
  answerSequence[POPUP_UPGRADE_RETRY] = {IDOK, IDCANCEL};
  auto dialog = MakeDialog();
  EXPECT_EQ(Run(*dialog), IDCANCEL);
  EXPECT_EQ(dialog->Updater().LastError(), SelfUpdateError::BadSignature);
  EXPECT_EQ(AskedModes(), (std::vector<int>{POPUP_UPGRADE_RETRY, POPUP_UPGRADE_RETRY}));
  EXPECT_EQ(dialog->m_bRestart, 0);
  EXPECT_EQ(ReadAll(program + QStringLiteral("Saffrel")), kOldSaffrel);
  EXPECT_TRUE(pagestest::PumpUntil([this] { return closes == 1; })) << "the program closes";
}

// The update host not reached: the popup of the code, then the program ends.
TEST_F(DlgUpgradeTest, NetworkErrorsShowTheirPopupAndEndTheProgram) {
  struct Case {
    const char* name;
    int result;
    int mode;
  };
  const Case cases[] = {
      {"refused", -8, POPUP_PATCH_SERVER_ERROR},    // the list is not served
      {"no answer", -6, POPUP_PATCH_FIREWALL},      // nothing listens on the port
      {"offline", -1, POPUP_PATCH_NETWORK},         // no connection at all
      {"other", -3, POPUP_PATCH_FAILED},            // a host setting that cannot be used
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    closes = 0;
    Connectivity::SetOverride(std::nullopt);
    SetHost(server.HostSetting());
    if (c.result == -6) SetHost(QStringLiteral("127.0.0.1;80=1"));
    if (c.result == -1) Connectivity::SetOverride(false);
    if (c.result == -3) SetHost(QStringLiteral("127.0.0.1;80=notaport"));
    auto dialog = MakeDialog();
    EXPECT_EQ(Run(*dialog), IDCANCEL);
    EXPECT_EQ(dialog->m_nCheckResult, c.result);
    ASSERT_EQ(AskedModes(), std::vector<int>{c.mode});
    if (c.mode == POPUP_PATCH_FAILED) {
      EXPECT_TRUE(asked.front().lines.contains(QStringLiteral("네트워크 관련 오류입니다. [오류코드:-3]")))
          << asked.front().lines.join(u'|').toStdString();
    }
    EXPECT_TRUE(pagestest::PumpUntil([this] { return closes == 1; })) << "the program closes";
  }
}

TEST_F(DlgUpgradeTest, ReinstallFetchesAndStartsTheInstaller) {
  profile->WriteString(QStringLiteral("Settings"), QStringLiteral("IS_REINSTALLED"), QStringLiteral("1"));
  ASSERT_TRUE(fixture.AddReinstaller(kReinstaller));
  auto dialog = MakeDialog();
  EXPECT_EQ(Run(*dialog), IDCANCEL);
  EXPECT_EQ(dialog->m_nCheckResult, 2);
  EXPECT_EQ(dialog->m_bReinstall, 1);
  EXPECT_EQ(dialog->m_bRestart, 1);
  EXPECT_EQ(AskedModes(), std::vector<int>{POPUP_REINSTALL_NOTICE}) << "no stop question";
  EXPECT_TRUE(pagestest::WaitForFile(Dir(QStringLiteral("documents/")) + QStringLiteral("reinstaller-started")));

  // A reinstaller whose signature does not hold is not started.
  ASSERT_TRUE(fixture.AddReinstaller(kReinstaller, SelfUpdateFixture::Sig::Bad));
  QFile::remove(Dir(QStringLiteral("documents/")) + QStringLiteral("reinstaller-started"));
  asked.clear();
  auto refused = MakeDialog();
  EXPECT_EQ(Run(*refused), IDCANCEL);
  EXPECT_EQ(refused->m_bRestart, 0);
  EXPECT_EQ(refused->Updater().LastError(), SelfUpdateError::BadSignature);
}

// A program folder this process cannot change: one request popup, the
// program starts again with administrator rights, this one ends quietly.
TEST_F(DlgUpgradeTest, ReadOnlyProgramFolderRestartsElevated) {
  ASSERT_TRUE(fixture.SetServerList({SelfUpdateFixture::ProgramLine(2, "Saffrel", kNewSaffrel), "3|0|Kovenar"}));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("Saffrel"), kNewSaffrel));
  writable = false;
  auto dialog = MakeDialog();
  EXPECT_EQ(Run(*dialog), IDCANCEL);
  EXPECT_EQ(dialog->m_bElevating, 1);
  EXPECT_EQ(dialog->m_bRestart, 0);
  EXPECT_EQ(AskedModes(), std::vector<int>{POPUP_ELEVATION_REQUEST});
  EXPECT_EQ(elevatedRestarts.size(), 1);
  EXPECT_EQ(ReadAll(program + QStringLiteral("Saffrel")), kOldSaffrel) << "nothing installed";
  for (const RecordedRequest& r : server.Requests()) EXPECT_FALSE(r.PathText().contains(QStringLiteral("/Patch/")));
}

// Cancel while the update waits (here for the other program's update lock):
// the stop question; declined, the update goes on and installs; confirmed,
// the update stops, nothing is installed and the dialog ends once the
// worker has ended.
TEST_F(DlgUpgradeTest, CancelAsksFirstAndStopsTheUpdate) {
  ASSERT_TRUE(fixture.SetServerList({SelfUpdateFixture::ProgramLine(2, "Saffrel", kNewSaffrel), "3|0|Kovenar"}));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("Saffrel"), kNewSaffrel));
  for (const bool confirm : {true, false}) {
    SCOPED_TRACE(confirm);
    asked.clear();
    CFileLock other(program + QLatin1String(kUpdateLockFile));
    ASSERT_TRUE(other.Lock(0));
    answers[POPUP_CONFIRM_STOP_UPGRADE] = confirm ? IDOK : IDCANCEL;
    // Declined: the other program's update ends right after the question.
    onAnswer = [&other](int mode) {
      if (mode == POPUP_CONFIRM_STOP_UPGRADE) other.Unlock();
    };
    if (confirm) onAnswer = {};
    auto dialog = MakeDialog();
    QTimer::singleShot(300, dialog.get(), [&dialog] { dialog->PostMessage(WM_CLOSE, 0, 0); });
    const int result = Run(*dialog);
    onAnswer = {};
    EXPECT_EQ(AskedModes(), std::vector<int>{POPUP_CONFIRM_STOP_UPGRADE});
    if (confirm) {
      EXPECT_EQ(result, IDCANCEL);
      EXPECT_EQ(dialog->m_bRestart, 0);
      EXPECT_EQ(dialog->Updater().LastError(), SelfUpdateError::Cancelled);
      EXPECT_EQ(ReadAll(program + QStringLiteral("Saffrel")), kOldSaffrel);
    } else {
      EXPECT_EQ(result, IDOK);
      EXPECT_EQ(dialog->m_bRestart, 1);
      EXPECT_EQ(ReadAll(program + QStringLiteral("Saffrel")), kNewSaffrel);
    }
    other.Unlock();
  }
}

// A dialog destroyed while its worker runs stops the worker and waits for
// it; nothing is installed.
TEST_F(DlgUpgradeTest, DestroyedWhileUpdatingStopsTheWorker) {
  ASSERT_TRUE(fixture.SetServerList({SelfUpdateFixture::ProgramLine(2, "Saffrel", kNewSaffrel), "3|0|Kovenar"}));
  ASSERT_TRUE(fixture.AddPatchFile(QStringLiteral("Saffrel"), kNewSaffrel));
  CFileLock other(program + QLatin1String(kUpdateLockFile));
  ASSERT_TRUE(other.Lock(0));
  auto dialog = MakeDialog();
  dialog->Create();
  ASSERT_TRUE(pagestest::PumpUntil([&] { return dialog->m_nCheckResult == 1; }));
  pagestest::PumpUntil([] { return false; }, 100);
  dialog.reset();
  EXPECT_EQ(ReadAll(program + QStringLiteral("Saffrel")), kOldSaffrel);
  EXPECT_TRUE(asked.empty());
}

// An update host that takes the request and stays silent: the strip is on
// screen with its bar moving and the window's thread keeps answering; when
// the host answers, the dialog goes on as after any answer. A cancel
// confirmed meanwhile (the window's close, or the strip's own "취소" link,
// which is on screen with it) ends the dialog once the check has ended.
TEST_F(DlgUpgradeTest, SilentUpdateHostKeepsTheStripAnswering) {
  struct Case {
    const char* name;
    bool served;  // the held request gets the list at last (else 404)
    bool cancel;  // the user cancels while it is held
    bool byLink;  // with the strip's "취소" (else the window's close)
    int result;
    std::vector<int> popups;
  };
  const Case cases[] = {
      {"answers: up to date", true, false, false, IDOK, {}},
      {"answers: refused", false, false, false, IDCANCEL, {POPUP_PATCH_SERVER_ERROR}},
      {"cancelled meanwhile", true, true, false, IDCANCEL, {POPUP_CONFIRM_STOP_UPGRADE}},
      {"cancelled with the strip's link", true, true, true, IDCANCEL, {POPUP_CONFIRM_STOP_UPGRADE}},
  };
  ASSERT_TRUE(fixture.SetServerList({"DlgView|true", "1|0|Saffrel", "3|0|Kovenar"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    ServerGate gate;
    gate.Route(server, QStringLiteral("/avn/TorviUpdate/NewSoftwareUpdate/UpdateInfo.txt"),
               c.served ? fixture.UpdateFolder() + QStringLiteral("UpdateInfo.txt") : QString());
    gate.OpenAfterHeld(stalltest::kFallbackOpenMs);
    auto dialog = MakeDialog();
    StallMeter meter;
    bool onScreen = false;
    bool cancelled = false;
    bool linkShown = false;
    ServerGate::Clock::time_point watchedUntil{};  // the wait alone, before the user acts
    int barMoves = 0;
    int lastPos = -1;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, dialog.get(), [&] {
      if (gate.Entered() == 0 || gate.IsOpen() || dialog->m_nCheckResult != 0) return;
      onScreen = onScreen || (dialog->isVisible() && !dialog->testAttribute(Qt::WA_DontShowOnScreen));
      const int pos = dialog->Progress()->GetPos();
      if (pos != lastPos) ++barMoves;
      if (barMoves == 10 && pos != lastPos) pagestest::SaveShot(*dialog, QStringLiteral("upgrade-checking.png"));
      lastPos = pos;
      if (ServerGate::Clock::now() - gate.EnteredAt() < std::chrono::milliseconds(stalltest::kHoldMs)) return;
      // Watched long enough: the user cancels, or the host answers.
      if (watchedUntil == ServerGate::Clock::time_point{}) watchedUntil = ServerGate::Clock::now();
      if (c.cancel && !cancelled) {
        cancelled = true;
        if (!c.byLink) {
          dialog->PostMessage(WM_CLOSE, 0, 0);
          return;
        }
        QWidget* link = GetDlgItem(dialog.get(), IDCANCEL);
        linkShown = link != nullptr && link->isVisible() && QRect(0, 0, 300, 28).contains(link->geometry());
        if (link == nullptr) return;
        const QPoint at = link->rect().center();
        QMouseEvent press(QEvent::MouseButtonPress, at, link->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(link, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, link->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(link, &release);
        return;
      }
      if (!c.cancel || !asked.empty()) gate.Open();
    });
    watch.start(10);
    meter.Start();
    const int result = Run(*dialog);
    meter.Stop();
    gate.Open();
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(onScreen) << "the strip is seen while the host is silent";
    EXPECT_GE(barMoves, 3) << "the bar moves";
    EXPECT_GE(meter.TicksWithin(gate.EnteredAt(), watchedUntil),
              stalltest::kMinTurns)
        << "the window's thread did not answer while held";
    const qint64 stall = meter.LongestGapMs(gate.EnteredAt(), watchedUntil);
    RecordProperty(std::string("stall_ms_") + (c.cancel ? "cancel" : c.served ? "served" : "refused"), int(stall));
    EXPECT_EQ(AskedModes(), c.popups);
    EXPECT_EQ(dialog->m_bRestart, 0);
    if (c.byLink) {
      EXPECT_TRUE(linkShown) << "the way out is on the strip's title";
    }
  }
}

TEST(DlgUpgradeProgress, PositionOfAReport) {
  struct Case {
    std::uint32_t kb;
    std::uint32_t total;
    int marqueeBefore;
    int position;
    int marqueeAfter;
  };
  const Case cases[] = {
      {512, 1024, 7, 50, 7},          // a total: the share, the marquee unchanged
      {1024, 1024, 0, 100, 0},
      {50000000, 100000000, 0, 7, 0},  // kb * 100 wraps in 32 bits, as the bar always computed it
      {0, 0, 0, 2, 2},                // no total: the marquee moves by 2
      {9, 0, 98, 100, 100},
      {9, 0, 100, 0, 0},              // 102 is above 100: back to 0
  };
  for (const Case& c : cases) {
    int marquee = c.marqueeBefore;
    EXPECT_EQ(CDlgUpgrade::ProgressPosition(c.kb, c.total, marquee), c.position) << c.kb << "/" << c.total;
    EXPECT_EQ(marquee, c.marqueeAfter);
  }
}

// The window's picture: the title strip and the bar at (16, 38), 271 x 12.
TEST_F(DlgUpgradeTest, Picture) {
  CDlgUpgrade::SetScript([](CDlgUpgrade& d) {
    d.Progress()->SetPos(60);
    d.resize(d.size());
    return std::make_pair(IDOK, 0);
  });
  CDlgUpgrade dialog;
  dialog.DoModal();
  CDlgUpgrade::SetScript({});
  EXPECT_EQ(dialog.size(), QSize(300, 65));
  EXPECT_EQ(dialog.Progress()->geometry(), QRect(16, 38, 271, 12));
  pagestest::SaveShot(dialog, QStringLiteral("upgrade.png"));
}

}  // namespace
