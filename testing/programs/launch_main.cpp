// kv-launch: the two programs as built, against the bundled reference servers.
//   kv-launch --dir DIR [--member ID | --guest] [--programs FOLDER | --offscreen SHOTS] [--verbose]
// Serves the reference servers (sample catalogue) in this process, makes a
// folder-backed card (drive E:) and a profile of its own, and starts the
// built Kovenar (which starts Saffrel, the tray program, from its folder)
// with every folder it writes under DIR: profile, data, sockets and runtime
// folder, XDG folders, card. The user's own profile is never read.
//
//   member card (default): the card holds some of the owner's files and no
//     unit version; Kovenar asks for a sign-in (the member's id and password
//     are printed).
//   --guest: the card holds a unit's software version that a brand
//     catalogue lists; Kovenar's start-up matches it and shows the guest page
//     with that product, without a sign-in.
//
// --verbose prints each request the servers answer.
//
// --offscreen SHOTS: no desktop. Kovenar's own code runs in this process on
// the offscreen platform (no tray program), and a picture of each window
// that shows is saved into SHOTS (QWidget::grab). The run ends once the
// start-up has ended and no new window has shown for a few seconds, or
// after two minutes.
// Stays up until Kovenar ends (or Ctrl+C ends it), then closes the tray
// program and stops the servers. Exit code: Kovenar's.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/MainFrame.h"
#include "app/TorviApp.h"
#include "platform/gui/Dialog.h"
#include "pages/DlgLoginNew.h"
#include "platform/ipc/LocalWindow.h"
#include "testing/CardBuilder.h"
#include "testing/ProgramSandbox.h"
#include "testing/RefServer.h"
#include "testing/SampleCatalog.h"

namespace {

// The tray program's endpoint, which takes close requests.
const QString kTrayEndpoint = QStringLiteral("ZELO_TorviTray");
// A unit software version the "CV" catalogue lists (unit 278).
const QString kGuestSwVersion = QStringLiteral("PD.KR.2230.24.05.INT_A");

void PrintUsage() {
  std::fprintf(stderr, "usage: kv-launch --dir DIR [--member ID | --guest] [--programs FOLDER | --offscreen SHOTS] [--verbose]\n");
}

QByteArray Utf8(const QString& text) { return text.toUtf8(); }

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

// Saves a picture of each visible top-level window the first time it shows
// (and again when its title changes), numbered in order: "03-CDlgEasy22.png".
class WindowPictures {
 public:
  explicit WindowPictures(const QString& dir) : m_dir(dir) {}
  // True when a new window was saved.
  bool Take() {
    bool any = false;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w->width() > 1 && w->height() > 1) any = Save(*w) || any;
    }
    return any;
  }
  bool Save(QWidget& w) {
    const QString key = QString::number(quintptr(&w)) + QLatin1String(w.metaObject()->className()) + w.windowTitle();
    if (m_seen.contains(key)) return false;
    m_seen << key;
    const QString file = m_dir + QStringLiteral("/%1-%2.png").arg(++m_count, 2, 10, QChar(u'0')).arg(
                                     QLatin1String(w.metaObject()->className()));
    if (!w.grab().save(file)) return false;
    std::printf("  picture %s\n", QFile::encodeName(file).constData());
    std::fflush(stdout);
    return true;
  }

 private:
  QString m_dir;
  QStringList m_seen;
  int m_count = 0;
};

// Prints the requests the servers have answered since the last call.
void PrintRequests(const RefServer& server, qint64& shown) {
  for (const RecordedRequest& r : server.Requests()) {
    if (r.sequence <= shown) continue;
    shown = r.sequence;
    std::printf("  request %s %s%s%s\n", r.method.constData(), Utf8(r.PathText()).constData(),
                r.query.isEmpty() ? "" : "?", r.query.constData());
  }
  std::fflush(stdout);
}

// The built Kovenar as a process of its own, until it ends. Its exit code.
int RunPrograms(QCoreApplication& app, const QString& kovenar, const QProcessEnvironment& env, const QString& root,
                const QString& log, const RefServer& server, bool verbose) {
  QProcess main;
  main.setProcessEnvironment(env);
  main.setWorkingDirectory(root);
  main.setStandardOutputFile(log, QIODevice::Append);
  main.setStandardErrorFile(log, QIODevice::Append);
  main.start(kovenar, {});
  if (!main.waitForStarted(30000)) {
    std::fprintf(stderr, "kv-launch: %s did not start: %s\n", Utf8(kovenar).constData(),
                 Utf8(main.errorString()).constData());
    return 1;
  }
  // Ctrl+C reaches the programs too (one process group); the launcher then
  // waits for Kovenar and tidies up.
  QTimer poll;
  bool asked = false;
  qint64 shown = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (verbose) PrintRequests(server, shown);
    if (main.state() == QProcess::NotRunning) {
      app.quit();
    } else if (g_interrupted != 0 && !asked) {
      asked = true;
      main.terminate();
    }
  });
  poll.start(200);
  app.exec();
  return main.exitStatus() == QProcess::NormalExit ? main.exitCode() : 1;
}

// Kovenar's application object in this process, offscreen, with a picture of
// each window that shows. Ends when the start-up has ended and nothing new
// has shown for a while, after two minutes, or on Ctrl+C.
int RunInProcess(CTorviApp& app, const QString& shots, const RefServer& server, bool verbose) {
  WindowPictures pictures(shots);
  // Each modal dialog is pictured and answered with its OK button, except
  // the sign-in, which stays open (nobody signs in).
  CDialog::SetModalHook([&pictures](CDialog& dialog) -> std::optional<int> {
    pictures.Save(dialog);
    if (qobject_cast<CDlgLogin_new*>(&dialog) != nullptr) return std::nullopt;
    dialog.WindowProc(WM_COMMAND, MAKEWPARAM(UINT(IDOK), BN_CLICKED), 0);
    return IDOK;
  });
  QTimer poll;
  int ticks = 0;
  int quiet = 0;
  qint64 shown = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (verbose) PrintRequests(server, shown);
    ++ticks;
    quiet = pictures.Take() ? 0 : quiet + 1;
    const bool ended = app.MainFrame() != nullptr && app.MainFrame()->StartupEnded();
    if (g_interrupted != 0 || (ended && quiet >= 8) || ticks >= 240) QCoreApplication::exit(0);
  });
  poll.start(500);
  return app.Run();
}

}  // namespace

int main(int argc, char** argv) {
  QString dir;
  QString memberId = QStringLiteral("orvane01");
  QString programs;  // default: this program's own folder
  bool guest = false;
  bool verbose = false;
  QString shots;
  for (int i = 1; i < argc; ++i) {
    const auto value = [&](QString& out) {
      if (i + 1 >= argc) return false;
      out = QString::fromLocal8Bit(argv[++i]);
      return !out.isEmpty();
    };
    bool ok = true;
    if (std::strcmp(argv[i], "--dir") == 0) {
      ok = value(dir);
    } else if (std::strcmp(argv[i], "--member") == 0) {
      ok = value(memberId);
    } else if (std::strcmp(argv[i], "--programs") == 0) {
      ok = value(programs);
    } else if (std::strcmp(argv[i], "--guest") == 0) {
      guest = true;
    } else if (std::strcmp(argv[i], "--offscreen") == 0) {
      ok = value(shots);
    } else if (std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage();
      return 0;
    } else {
      ok = false;
    }
    if (!ok) {
      PrintUsage();
      return 2;
    }
  }
  if (dir.isEmpty()) {
    PrintUsage();
    return 2;
  }
  ProgramSandbox sandbox(dir);
  if (!sandbox.Ok()) {
    std::fprintf(stderr, "kv-launch: cannot create the folders under %s\n", dir.toLocal8Bit().constData());
    return 1;
  }
  // Offscreen, the program's own application object runs here, with the
  // program's command line (none) and the sandbox's runtime folder.
  const bool inProcess = !shots.isEmpty();
  static int programArgc = 1;
  static char* programArgv[] = {argv[0], nullptr};
  if (inProcess) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(sandbox.Path(QStringLiteral("ipc"))));
  }
  std::unique_ptr<QCoreApplication> appObject =
      inProcess ? std::unique_ptr<QCoreApplication>(std::make_unique<CTorviApp>(programArgc, programArgv))
                : std::make_unique<QCoreApplication>(argc, argv);
  QCoreApplication& app = *appObject;
  if (programs.isEmpty()) programs = QCoreApplication::applicationDirPath();
  const QString kovenar = programs + QStringLiteral("/Kovenar");
  if (!inProcess && !QFileInfo(kovenar).isExecutable()) {
    std::fprintf(stderr, "kv-launch: no program %s (build the Kovenar target)\n", Utf8(kovenar).constData());
    return 1;
  }

  RefServer server;
  if (!server.Start()) {
    std::fprintf(stderr, "kv-launch: %s\n", Utf8(server.ErrorText()).constData());
    return 1;
  }
  SampleCatalog catalog;
  catalog.SetMatchUnits(true);
  if (!catalog.Install(server, sandbox.Path(QStringLiteral("served")))) {
    std::fprintf(stderr, "kv-launch: sample catalogue: %s\n", Utf8(catalog.ErrorText()).constData());
    return 1;
  }
  const SampleMember* member = catalog.Member(memberId);
  if (member == nullptr) {
    std::fprintf(stderr, "kv-launch: no sample member %s; members:", Utf8(memberId).constData());
    for (const SampleMember& m : catalog.Members()) std::fprintf(stderr, " %s", Utf8(m.id).constData());
    std::fprintf(stderr, "\n");
    return 2;
  }

  // The profile: the servers, their test CA, the data folder, the mark.
  const QString data = sandbox.Path(QStringLiteral("data/"));
  if (!sandbox.WriteServerProfile(server)) {
    std::fprintf(stderr, "kv-launch: cannot write the profile %s\n", Utf8(sandbox.ProfilePath()).constData());
    return 1;
  }

  // The card: a folder-backed removable drive E:.
  const QString card = sandbox.Path(QStringLiteral("card"));
  CardSpec spec;
  if (guest) spec.swVersion = kGuestSwVersion;
  QString error;
  if (!CardBuilder::Write(card, spec, &error) ||
      !WriteFile(card + QStringLiteral("/notes.txt"), "the owner's notes\n") ||
      !WriteFile(card + QStringLiteral("/Vantor_Rolo/BackUp/user.db"), QByteArray(4096, 'u'))) {
    std::fprintf(stderr, "kv-launch: cannot write the card: %s\n", Utf8(error).constData());
    return 1;
  }

  QProcessEnvironment env = sandbox.Environment(CardBuilder::DriveEntry(u'E', card), server.CaFile());
  // The browser panes' sandbox cannot run as root.
  if (::geteuid() == 0) env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
  // The launcher looks up the tray's endpoint in the same folder; offscreen,
  // the program's code here reads the same environment.
  if (inProcess) {
    for (const QString& key : env.keys()) qputenv(key.toLocal8Bit().constData(), env.value(key).toLocal8Bit());
  }
  qputenv("KV_IPC_DIR", Utf8(sandbox.Path(QStringLiteral("ipc"))));
  if (inProcess && !QDir().mkpath(shots)) {
    std::fprintf(stderr, "kv-launch: cannot create %s\n", Utf8(shots).constData());
    return 1;
  }

  const QString log = sandbox.Path(QStringLiteral("programs.log"));
  std::printf("Reference servers on 127.0.0.1: HTTP %d, HTTPS %d\n", server.HttpPort(), server.HttpsPort());
  std::printf("Working folder: %s\n", Utf8(sandbox.Root()).constData());
  std::printf("Profile:        %s\n", Utf8(sandbox.ProfilePath()).constData());
  std::printf("Data folder:    %s\n", Utf8(data).constData());
  std::printf("Card E:         %s\n", Utf8(card).constData());
  if (inProcess) {
    std::printf("Running Kovenar offscreen in this process; pictures of its windows go to %s\n",
                Utf8(shots).constData());
  } else {
    std::printf("Programs' log:  %s\n", Utf8(log).constData());
    std::printf("Starting %s (it starts Saffrel, the tray program, itself)\n", Utf8(kovenar).constData());
  }
  if (inProcess) {
    // Nobody to tell.
  } else if (guest) {
    std::printf("What to do: the card is a guest's; the program recognises it at start and shows the guest\n"
                "page with its product (%s). Close the window to end.\n",
                Utf8(QStringLiteral("CV_M278")).constData());
  } else {
    std::printf("What to do:\n"
                "  1. sign in on the %s tab: id %s, password %s\n"
                "  2. pick the vehicle (%s), then in the settings step choose drive E: and start the update\n"
                "  3. wait for the finish step; the card folder then holds the new files and the owner's\n"
                "     files restored. Close the window to end (the tray program is closed with it).\n",
                Utf8(member->brand).constData(), Utf8(member->id).constData(), Utf8(member->password).constData(),
                Utf8(member->units.isEmpty() ? QString() : member->units.front().caption).constData());
  }
  std::fflush(stdout);

  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  int rc = 0;
  if (inProcess) {
    rc = RunInProcess(static_cast<CTorviApp&>(app), shots, server, verbose);
  } else {
    rc = RunPrograms(app, kovenar, env, sandbox.Root(), log, server, verbose);
  }
  std::printf("Kovenar ended (exit code %d)\n", rc);
  if (FindLocalWindow(kTrayEndpoint)) {
    std::printf("Closing the tray program...\n");
    CloseLocalWindowAndWait(kTrayEndpoint, 30000);
  }
  server.Stop();
  std::printf("The card folder stays at %s\n", Utf8(card).constData());
  std::fflush(stdout);
  return g_interrupted != 0 ? 130 : rc;
}
