// The program as a whole: its command line, its two names, the automation
// endpoint, and a copied Saffrel that starts a stub Kovenar for a card.
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>

#include <thread>

#include <signal.h>

#include "TrayTestSupport.h"
#include "platform/ipc/LocalWindow.h"
#include "tray/TrayInstance.h"
#include "tray/TrayAutomation.h"

namespace traytest {

TEST(TrayCommandLine, Switches) {
  struct Case {
    QStringList args;
    TrayCommand command;
    bool successor;
  };
  const Case cases[] = {
      {{}, TrayCommand::Run, false},
      {{"-UPDATE"}, TrayCommand::Run, true},
      {{"-update"}, TrayCommand::Run, true},
      {{"/Embedding"}, TrayCommand::Run, false},
      {{"-Automation"}, TrayCommand::Run, false},
      {{"/Regserver"}, TrayCommand::Register, false},
      {{"-REGISTER"}, TrayCommand::Register, false},
      {{"/Unregserver"}, TrayCommand::Unregister, false},
      {{"/unregister"}, TrayCommand::Unregister, false},
      {{"Regserver"}, TrayCommand::Run, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(u' ').toStdString());
    EXPECT_EQ(ParseTrayCommand(c.args), c.command);
    EXPECT_EQ(IsSuccessorStart(c.args), c.successor);
  }
}

TEST(TrayInstance, SecondCopyEndsAndSuccessorWaitsOnlyForAClosingHolder) {
  TrayEnvironment env;
  {
    CTrayInstance first;
    ASSERT_TRUE(first.Acquire(false, 0));
    CTrayInstance second;
    EXPECT_FALSE(second.Acquire(false, 0));
    // The holder runs (its window answers): a successor does not wait for
    // it, so it misses the name the holder lets go of a while later.
    std::thread later([&] {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      first.Release();
    });
    EXPECT_FALSE(second.Acquire(true, 60000));
    later.join();
  }
  // A holder that has let its window go and is about to let go of the name.
  CLocalWindowServer closing;
  ASSERT_TRUE(closing.Listen(kTrayInstanceName, {}));
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    closing.Close();
  });
  CTrayInstance successor;
  EXPECT_TRUE(successor.Acquire(true, 20000));
  later.join();
  EXPECT_TRUE(FindLocalWindow(kTrayWindowName));
  CTrayInstance another;
  EXPECT_FALSE(another.Acquire(false, 0));
}

TEST(TrayAutomation, AClientKeepsTheTray) {
  TrayEnvironment env;
  FakeHost host;
  auto dlg = env.MakeDialog(host);
  int ends = 0;
  dlg->SetEndHandler([&] { ++ends; });
  dlg->OnInitDialog();
  ZELO_CTorviTrayDlg* current = dlg.get();
  CTrayAutomation automation([&] { return current; });
  ASSERT_TRUE(automation.Listen());

  QLocalSocket client;
  client.connectToServer(LocalWindowSocketPath(kTrayAutomationName));
  ASSERT_TRUE(client.waitForConnected(10000));
  ASSERT_TRUE(PumpUntil([&] { return dlg->AutomationClients() == 1; }));
  client.write("TestQuib\n");
  client.flush();
  ASSERT_TRUE(PumpUntil([&] { return client.canReadLine() || (client.waitForReadyRead(10) && client.canReadLine()); }));
  EXPECT_EQ(client.readLine().trimmed(), "ok");

  dlg->OnTrayExit();
  QCoreApplication::processEvents();
  EXPECT_FALSE(dlg->HasEnded());

  client.disconnectFromServer();
  ASSERT_TRUE(PumpUntil([&] { return dlg->AutomationClients() == 0; }));
  dlg->OnTrayExit();
  ASSERT_TRUE(PumpUntil([&] { return ends == 1; }));

  // A client that connects while there is no tray window is not attached,
  // and its going detaches nothing.
  current = nullptr;
  QLocalSocket early;
  early.connectToServer(LocalWindowSocketPath(kTrayAutomationName));
  ASSERT_TRUE(early.waitForConnected(10000));
  ASSERT_TRUE(PumpUntil([&] { return automation.Clients() == 1; }));
  early.disconnectFromServer();
  ASSERT_TRUE(PumpUntil([&] { return automation.Clients() == 0; }));
  EXPECT_EQ(dlg->AutomationClients(), 0);
}

namespace {

// A program folder with a copy of Saffrel and a stub Kovenar that writes
// its arguments to "kovenar.args", and private folders for a child tray.
class SaffrelCopy {
 public:
  SaffrelCopy() {
    program = env.Path("program") + u'/';
    EXPECT_TRUE(QFile::copy(QStringLiteral(SAFFREL_PROGRAM), program + "Saffrel"));
    EXPECT_TRUE(WriteFile(program + "Kovenar",
                          "#!/bin/sh\nd=\"$(dirname \"$0\")\"\n"
                          "printf '%s\\n' \"$@\" > \"$d/.kovenar.args\" && mv \"$d/.kovenar.args\" \"$d/kovenar.args\"\n"));
    QFile::setPermissions(program + "Kovenar", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  std::unique_ptr<QProcess> Start(const QStringList& args, const QString& drives = {}) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("QT_QPA_PLATFORM", "offscreen");
    e.insert("KV_IPC_DIR", env.Path("ipc"));
    e.insert("KV_CONFIG_DIR", env.Path("config"));
    e.insert("KV_APPDATA_DIR", env.Path("appdata"));
    e.insert("KV_DRIVES", drives);
    e.insert("XDG_RUNTIME_DIR", env.Path("ipc"));
    process->setProcessEnvironment(e);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(program + "Saffrel", args);
    EXPECT_TRUE(process->waitForStarted(30000));
    return process;
  }
  static bool Ends(QProcess& p, int* code) {
    if (!p.waitForFinished(60000)) return false;
    *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return true;
  }

  TrayEnvironment env;
  QString program;
};

}  // namespace

TEST(SaffrelProcess, StartsKovenarForACardAndRunsOnce) {
  SaffrelCopy copy;
  // A card with a unit software version; the server check is off (BIG 2).
  copy.env.mainProfile->WriteInt("USER", "BIG", 2);
  copy.env.mainProfile->Sync();
  const QString card = copy.env.Path("drives") + "/E/";
  ASSERT_TRUE(WriteFile(card + "ZELO_Ver_Info/OV_S3_TEST.ver", "*|240105|5077|OV_S3_TEST|RL-200|1|0|1\r\n"));
  ASSERT_TRUE(WriteFile(card + "ZELO_Ver_Info/swversion/swversion.info1", "PD.KR.1\r\n"));

  for (const QStringList& args : {QStringList{"/Regserver"}, QStringList{"/Unregserver"}}) {
    auto p = copy.Start(args);
    int code = -2;
    ASSERT_TRUE(SaffrelCopy::Ends(*p, &code));
    EXPECT_EQ(code, 0);
  }
  EXPECT_FALSE(QFileInfo::exists(copy.program + "kovenar.args"));

  auto tray = copy.Start({"-UPDATE"}, "E=" + card + ":removable:total=4G:free=3G");
  ASSERT_TRUE(PumpUntil([&] { return QFileInfo::exists(copy.program + "kovenar.args"); }, 60000));
  EXPECT_EQ(ReadFile(copy.program + "kovenar.args"), "-SYSTRAY\n");
  ASSERT_TRUE(PumpUntil([&] { return FindLocalWindow(kTrayWindowName); }, 60000));

  // Second copies end at once, silently, the running one untouched.
  for (const QStringList& args : {QStringList{}, QStringList{"-UPDATE"}}) {
    auto second = copy.Start(args);
    int code = -2;
    ASSERT_TRUE(SaffrelCopy::Ends(*second, &code));
    EXPECT_EQ(code, 0);
  }
  EXPECT_EQ(tray->state(), QProcess::Running);

  // A close request (a self-update of the main program) ends it.
  EXPECT_TRUE(CloseLocalWindow(kTrayWindowName, 10000));
  EXPECT_TRUE(WaitLocalWindowGone(kTrayWindowName, 30000));
  int code = -2;
  ASSERT_TRUE(SaffrelCopy::Ends(*tray, &code));
  EXPECT_EQ(code, 0);
  CTrayInstance after;
  EXPECT_TRUE(after.Acquire(false, 0));
}

// SIGTERM, SIGINT and SIGHUP end the tray as its quit does: exit code 0,
// both names let go.
TEST(SaffrelProcess, EndSignalsQuitTheTray) {
  SaffrelCopy copy;
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signo);
    auto tray = copy.Start({});
    ASSERT_TRUE(PumpUntil([&] { return FindLocalWindow(kTrayWindowName); }, 60000));
    ASSERT_EQ(::kill(static_cast<pid_t>(tray->processId()), signo), 0);
    int code = -2;
    ASSERT_TRUE(SaffrelCopy::Ends(*tray, &code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(FindLocalWindow(kTrayWindowName, 1000));
    CTrayInstance after;
    EXPECT_TRUE(after.Acquire(false, 0));
  }
}

}  // namespace traytest
