// The tray program and the main program as built: Saffrel notices an
// outdated folder-backed card against the reference servers and starts
// Kovenar, whose instance endpoint the test then finds and closes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

#include "frame/TorviNames.h"
#include "platform/TextCodec.h"
#include "platform/ipc/LocalWindow.h"
#include "platform/ipc/SingleInstance.h"
#include "testing/ProgramSandbox.h"
#include "testing/RefServer.h"
#include "testing/SampleCatalog.h"
#include "tests/GuiTestSupport.h"
#include "tests/whole/ProgramDir.h"
#include "tray/TrayDefs.h"

namespace {

using wholetest::kProgramDir;

bool WriteFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool Alive(qint64 pid) {
  if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) return false;
  // A process nobody has reaped yet has ended all the same.
  const QByteArray stat = ReadFile(QStringLiteral("/proc/%1/stat").arg(pid));
  const int close = stat.lastIndexOf(')');
  return close < 0 || stat.mid(close + 2, 1) != "Z";
}

// The programs' private folders (testing/ProgramSandbox.h), plus a program
// folder holding a copy of the built Saffrel beside a Kovenar that notes
// each start in "launcher.log" (and its process id) before it becomes the
// built Kovenar.
class Programs {
 public:
  Programs() : sandbox((kvtest::EnsureApplication("whole_tests"), m_dir.path())) {
    root = sandbox.Root();
    for (const char* sub : {"program", "drives/E", "catalog"}) QDir(root).mkpath(QLatin1String(sub));
    // The test looks up the programs' endpoints in the same folder.
    qputenv("KV_IPC_DIR", QFile::encodeName(Path("ipc")));
    program = Path("program") + u'/';
    copied = sandbox.Ok() &&
             QFile::copy(kProgramDir + QStringLiteral("/Saffrel"), program + QStringLiteral("Saffrel"));
    const QByteArray wrapper =
        "#!/bin/sh\n"
        "d=\"$(dirname \"$0\")\"\n"
        "echo $$ > \"$d/kovenar.pid\"\n"
        "printf 'Kovenar %s\\n' \"$*\" >> \"$d/launcher.log\"\n"
        "exec \"" + QFile::encodeName(kProgramDir) + "/Kovenar\" \"$@\"\n";
    copied = copied && WriteFile(program + QStringLiteral("Kovenar"), wrapper) &&
             QFile::setPermissions(program + QStringLiteral("Kovenar"),
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  ~Programs() {
    // Whatever a failed check left running ends here.
    const qint64 pid = ReadFile(program + QStringLiteral("kovenar.pid")).trimmed().toLongLong();
    if (Alive(pid)) ::kill(pid_t(pid), SIGKILL);
    if (tray && tray->state() != QProcess::NotRunning) {
      tray->kill();
      tray->waitForFinished(30000);
    }
    qunsetenv("KV_IPC_DIR");
  }
  QString Path(const char* sub) const { return sandbox.Path(QLatin1String(sub)); }

  void StartTray(const QString& caFile, const QString& drives) {
    tray = std::make_unique<QProcess>();
    QProcessEnvironment e = sandbox.Environment(drives, caFile);
    e.insert("QT_QPA_PLATFORM", "offscreen");
    e.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    tray->setProcessEnvironment(e);
    tray->setWorkingDirectory(root);
    tray->setProcessChannelMode(QProcess::ForwardedChannels);
    tray->start(program + QStringLiteral("Saffrel"), {});
  }
  qint64 MainPid() const { return ReadFile(program + QStringLiteral("kovenar.pid")).trimmed().toLongLong(); }

 private:
  QTemporaryDir m_dir;

 public:
  ProgramSandbox sandbox;
  QString root;
  QString program;
  bool copied = false;
  std::unique_ptr<QProcess> tray;
};

}  // namespace

TEST(WholeTray, OutdatedCardStartsTheMainProgramWhichClosesOnRequest) {
  Programs programs;
  ASSERT_TRUE(programs.copied);

  RefServer server;
  ASSERT_TRUE(server.Start()) << server.ErrorText().toStdString();
  SampleCatalog catalog;
  ASSERT_TRUE(catalog.Install(server, programs.Path("catalog"))) << catalog.ErrorText().toStdString();
  ASSERT_FALSE(catalog.Products().isEmpty());
  const SampleProduct& product = catalog.Products().front();
  // The member server's version check: the card's product has a newer
  // release (status 1), described by the catalogue's own description.
  const QByteArray versionReply = QStringLiteral("x#!#200|*|20991231|*|1|*| %1/Inf/%2.inf \r\n")
                                      .arg(catalog.UpdateBaseUrl(), product.code)
                                      .toLatin1();
  server.Route("GET", QStringLiteral("/QRD/QRDChkVersion.mms"),
               [versionReply](const RecordedRequest&, ::Reply& reply) { reply.SetBody(versionReply, "text/plain"); });

  ASSERT_TRUE(programs.sandbox.WriteServerProfile(server));

  // An outdated card: the product's version file from an older release,
  // map data on it.
  const QString card = programs.Path("drives/E") + u'/';
  ASSERT_TRUE(WriteFile(card + "ZELO_Ver_Info/" + product.code + ".ver",
                        TextCodec::ToCp949(QStringLiteral("*|200105|5077|%1|RL-200|1|0|1\r\n").arg(product.code))));
  ASSERT_TRUE(QDir().mkpath(card + "map"));

  programs.StartTray(server.CaFile(), "E=" + card + ":removable:total=4G:free=3G");
  ASSERT_TRUE(programs.tray->waitForStarted(30000));

  const QString log = programs.program + QStringLiteral("launcher.log");
  ASSERT_TRUE(kvtest::PumpUntil([&] { return ReadFile(log).contains('\n'); }, 120000))
      << "the tray started nothing";
  EXPECT_EQ(ReadFile(log), "Kovenar -SYSTRAY\n");
  bool versionAsked = false;
  for (const RecordedRequest& r : server.Requests())
    versionAsked = versionAsked || (r.PathText() == QStringLiteral("/QRD/QRDChkVersion.mms") &&
                                    r.Param("D1") == product.code.toLatin1());
  EXPECT_TRUE(versionAsked);

  // The main program's instance endpoint appears; a close request ends it
  // and it lets go of its name.
  ASSERT_TRUE(kvtest::PumpUntil([&] { return FindLocalWindow(kMainWindowClass); }, 120000));
  const qint64 pid = programs.MainPid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(CloseLocalWindow(kMainWindowClass, 10000));
  EXPECT_TRUE(WaitLocalWindowGone(kMainWindowClass, 120000));
  EXPECT_TRUE(kvtest::PumpUntil([&] { return !Alive(pid); }, 120000));
  CSingleInstance after;
  EXPECT_EQ(after.Acquire(kMainWindowClass, kAlreadyRunningTitle, 1, 0), InstanceStart::kFirst);
  after.Release();

  // The tray runs on and ends on its own close request.
  EXPECT_EQ(programs.tray->state(), QProcess::Running);
  EXPECT_TRUE(CloseLocalWindow(kTrayWindowName, 10000));
  ASSERT_TRUE(programs.tray->waitForFinished(120000));
  EXPECT_EQ(programs.tray->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(programs.tray->exitCode(), 0);
  server.Stop();
}
