// An end signal while the start-up's sign-in dialog is open: the program (a
// child copy with answered dialogs, against the reference servers, without
// a card, so the sign-in is asked) ends the dialog and the popup over it as
// their close boxes would, sends no sign-in, and ends with exit code 0 and
// its socket removed.
#include "AppTestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <signal.h>

#include "frame/TorviNames.h"
#include "platform/ipc/LocalWindow.h"
#include "testing/ProgramSandbox.h"
#include "testing/RefServer.h"
#include "testing/SampleCatalog.h"

// A namespace of its own: the unity build glues this file to the other
// tests of the program.
namespace signin_signal {

using apptest::ReadText;

constexpr int kLongMs = 60000;
const QString kMemberCheck = QStringLiteral("/QRD/QRDnChkRegist.mms");

// The test copy of the program in a folder of its own with the program's
// Info/ folder (its package catalogue), so that its start-up reads the
// catalogue as the program does and finds no tray program beside it.
bool InstallProgramCopy(const QString& folder) {
  const QString program = folder + QStringLiteral("/kovenar_test");
  if (!QDir().mkpath(folder + QStringLiteral("/Info")) || !QFile::copy(QStringLiteral(KOVENAR_TEST_PROGRAM), program))
    return false;
  const QDir info(QStringLiteral(KV_PROGRAM_DIR) + QStringLiteral("/Info"));
  for (const QString& name : info.entryList(QDir::Files)) {
    if (!QFile::copy(info.filePath(name), folder + QStringLiteral("/Info/") + name)) return false;
  }
  return QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(SignInSignalTest, EndSignalEndsTheSignInDialogAndItsPopupsWithoutASignIn) {
  apptest::EnsureApplication();
  struct Case {
    const char* name;
    int signo;
    const char* rules;  // the dialogs' answers
    const char* ready;  // the log line that says what is to be open is open
  };
  const Case cases[] = {
      {"SIGTERM at the sign-in dialog", SIGTERM, "CDlgUpgrade=1;CDlgLogin_new=hold", "CDlgLogin_new hold"},
      {"SIGINT at its close question", SIGINT, "CDlgUpgrade=1;CDlgLogin_new=press:2;popup:0=hold", "popup:0 hold"},
      // On the non-member tab, a brand's button asks first; its popup's
      // close box goes on to the non-member sign-in, which a close must not
      // send.
      {"SIGHUP at the non-member popup", SIGHUP, "CDlgUpgrade=1;CDlgLogin_new=press:1068,1102;popup:7=hold",
       "popup:7 hold"},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString programFolder = dir.filePath(QStringLiteral("program"));
  ASSERT_TRUE(InstallProgramCopy(programFolder));
  RefServer server;
  ASSERT_TRUE(server.Start()) << server.ErrorText().toStdString();
  SampleCatalog catalog;
  ASSERT_TRUE(catalog.Install(server, dir.filePath(QStringLiteral("served")))) << catalog.ErrorText().toStdString();

  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramSandbox sandbox(dir.filePath(QStringLiteral("run%1").arg(++run)));
    ASSERT_TRUE(sandbox.Ok());
    ASSERT_TRUE(sandbox.WriteServerProfile(server));
    server.ClearLog();
    const QString log = sandbox.Path(QStringLiteral("modal.log"));
    QProcessEnvironment env = sandbox.Environment(QString(), server.CaFile());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KV_TEST_STARTUP"), QStringLiteral("1"));
    env.insert(QStringLiteral("KV_TEST_MODAL"), QString::fromLatin1(c.rules));
    env.insert(QStringLiteral("KV_TEST_MODAL_LOG"), log);
    qputenv("KV_IPC_DIR", QFile::encodeName(sandbox.Path(QStringLiteral("ipc"))));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(sandbox.Root());
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(programFolder + QStringLiteral("/kovenar_test"), {});
    ASSERT_TRUE(program.waitForStarted(30000));

    const QString ready = QString::fromLatin1(c.ready);
    const bool open = apptest::PumpUntil([&] { return ReadText(log).contains(ready); }, kLongMs);
    if (open) {
      EXPECT_EQ(::kill(static_cast<pid_t>(program.processId()), c.signo), 0);
    }
    const bool ended = open && program.waitForFinished(kLongMs);
    if (!ended) {
      program.kill();
      program.waitForFinished(30000);
    }
    ASSERT_TRUE(open) << "never got to: " << c.ready << "; asked: " << ReadText(log).toStdString();
    ASSERT_TRUE(ended) << "the signal did not end the program";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(LocalWindowSocketPath(kMainWindowClass))) << "a socket was left";
    qunsetenv("KV_IPC_DIR");
    // Nothing after the held popup was asked, and no sign-in went out.
    EXPECT_TRUE(ReadText(log).endsWith(ready + u'\n')) << ReadText(log).toStdString();
    for (const RecordedRequest& r : server.Requests())
      EXPECT_NE(r.PathText(), kMemberCheck) << "a sign-in was sent: " << r.target.toStdString();
  }
  server.Stop();
}

}  // namespace signin_signal
