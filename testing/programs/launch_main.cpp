// kv-launch: the programs as built, against the bundled reference servers.
//   kv-launch --dir DIR [--member ID | --guest] [--programs FOLDER] [--verbose] [LOAD]
//   kv-launch --dir DIR [--member ID | --guest] --offscreen SHOTS [LOAD]
// LOAD: --package-mib N makes the map file of the product the run updates
// N MiB large, --rate-mib R lets the servers send at most R MiB/s: a job a
// person can watch, pause, resume and cancel.
// Everything the run writes lives under DIR: profile, data folder, sockets
// and runtime folder, XDG and documents folders, the card. The user's own
// profile is never read.
//
// At a desktop: serves the reference servers (sample catalogue) in this
// process, makes a folder-backed card (drive E:) and a profile of its own,
// and starts the built Kovenar from FOLDER (default: this program's own
// folder), which starts Saffrel, the tray program, from there. Prints what a
// person should do, stays up until Kovenar ends (or Ctrl+C), then closes the
// tray program and stops the servers. Exit code: Kovenar's. --verbose
// prints each request the servers answer. The sample help pages and the
// brands' notice sites are served too, and the profile points at them.
//
// Ctrl+C, SIGTERM and SIGHUP (a closed terminal) end the run the same way
// as closing Kovenar: Kovenar is sent SIGTERM (a close without the
// question; killed when it has not ended after 30 s), the tray program is
// closed, the servers stop and their key folder goes; the exit code is then
// 128 + the signal's number.
//
// --offscreen SHOTS: no desktop. The main program's own code (its frame and
// pages) runs in this process on the offscreen platform, driven through its
// windows like a person (testing/gui/FlowDriver.h): start-up, sign-in, the
// first vehicle (or the guest page), drive E:, START, the finish step. A
// picture of each step goes into SHOTS; the card is checked against the
// catalogue at the end. Exit code 0 when the finish step showed and the
// card holds the update. Qt's and the browser engine's own lines go to
// DIR/programs.log, not among the run's. A signal stops the flow at its
// next wait and ends the run as above.
//
// The card: the owner's files and no unit version (Kovenar asks for a
// sign-in; the member's id and password are printed), or with --guest the
// version file of a product the program wrote before: the start-up matches
// it and shows the guest page with that product, without a sign-in.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

#include "frame/MainFrame.h"
#include "platform/Profile.h"
#include "platform/ipc/LocalWindow.h"
#include "testing/CardBuilder.h"
#include "testing/CardCheck.h"
#include "testing/HelpPages.h"
#include "testing/NoticeSites.h"
#include "testing/ProgramOptions.h"
#include "testing/ProgramSandbox.h"
#include "testing/RefServer.h"
#include "testing/SampleCatalog.h"
#include "testing/gui/FlowDriver.h"
#include "testing/gui/FlowWorld.h"

namespace {

// The tray program's endpoint, which takes close requests.
const QString kTrayEndpoint = QStringLiteral("ZELO_TorviTray");
constexpr QChar kCardLetter = u'E';
// The guest's card: the version file of a unit the program wrote before
// (a "TV" product with a description), with an old map.
const QString kGuestProduct = QStringLiteral("TV_M5_UNIT");

// The sign-in dialog's tab of a brand.
const char* BrandTab(const QString& brand) {
  if (brand == u"OV") return "ORVANE";
  if (brand == u"TV") return "TAVO";
  return "CORVALE";
}

void PrintUsage() {
  std::fprintf(stderr,
               "usage: kv-launch --dir DIR [--member ID | --guest] [--programs FOLDER | --offscreen SHOTS] [--verbose]\n"
               "                 [--package-mib N] [--rate-mib R]\n");
}

// How much the demo's job carries and how fast the servers send it.
struct DemoLoad {
  int packageMib = 0;  // 0: the sample sizes
  double rateMib = 0;  // 0: unlimited
};

QByteArray Utf8(const QString& text) { return text.toUtf8(); }

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The card in root: the marker folder (for a guest also the product's
// version file) and some of the owner's files, which the update backs up
// and puts back.
bool WriteCard(const QString& root, bool guest, QString* error) {
  CardSpec spec;
  if (guest) {
    spec.productName = kGuestProduct;
    spec.mapVersion = 2019010100;
    spec.cameraVersion = 1;
  }
  return CardBuilder::Write(root, spec, error) &&
         WriteFile(root + QStringLiteral("/notes.txt"), "the owner's notes\n") &&
         WriteFile(root + QStringLiteral("/Photos/trip.jpg"), QByteArray(70000, 'p')) &&
         WriteFile(root + QStringLiteral("/Vantor_Rolo/BackUp/user.db"), QByteArray(4096, 'u'));
}

// Preparing a watchable job's package takes seconds: a heading, then a
// line per step as the catalogue reports it. Nothing without a large map.
std::function<void(const QString&)> StartPreparing(const DemoLoad& load, QElapsedTimer& clock) {
  if (load.packageMib <= 0) return {};
  std::printf("Preparing the sample catalogue with a %d MiB map (this takes a few seconds):\n", load.packageMib);
  std::fflush(stdout);
  clock.start();
  return [](const QString& line) {
    std::printf("  %s\n", Utf8(line).constData());
    std::fflush(stdout);
  };
}

void DonePreparing(const QElapsedTimer& clock) {
  if (!clock.isValid()) return;
  std::printf("Sample catalogue ready (%.1f s)\n", double(clock.elapsed()) / 1000.0);
  std::fflush(stdout);
}

// The signal that asked the run to end (0: none).
volatile std::sig_atomic_t g_signal = 0;
void OnSignal(int signo) {
  if (g_signal == 0) g_signal = signo;
}

void CatchEndSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaction(signo, &action, nullptr);
  // A closed terminal or a reader that went: the run's lines are lost, the
  // run still tidies up.
  std::signal(SIGPIPE, SIG_IGN);
}

int SignalExitCode(int rc) { return g_signal != 0 ? 128 + int(g_signal) : rc; }

// Where the launcher's own errors go once stderr carries the programs' lines.
std::FILE* g_err = stderr;

// The refusal of an unknown member, with the members there are.
void PrintMembers(const SampleCatalog& catalog, const QString& memberId) {
  std::fprintf(g_err, "kv-launch: no sample member %s; members:", Utf8(memberId).constData());
  for (const SampleMember& m : catalog.Members()) std::fprintf(g_err, " %s", Utf8(m.id).constData());
  std::fprintf(g_err, "\n");
}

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
  // Kovenar gets a process group of its own: a Ctrl+C or a hang-up at the
  // terminal reaches the launcher only, which asks Kovenar to end once (a
  // second signal would end it at once, before the owner's data is back).
  main.setChildProcessModifier([] { ::setpgid(0, 0); });
  main.start(kovenar, {});
  if (!main.waitForStarted(30000)) {
    std::fprintf(stderr, "kv-launch: %s did not start: %s\n", Utf8(kovenar).constData(),
                 Utf8(main.errorString()).constData());
    return 1;
  }
  // A signal: Kovenar is asked to end (SIGTERM: it stops a running job and
  // puts the owner's data back), and killed when it has not after half a
  // minute; the launcher then tidies up.
  QTimer poll;
  int ticks = 0;
  int askedAt = -1;
  qint64 shown = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    ++ticks;
    if (verbose) PrintRequests(server, shown);
    if (main.state() == QProcess::NotRunning) {
      app.quit();
    } else if (g_signal != 0 && askedAt < 0) {
      askedAt = ticks;
      main.terminate();
    } else if (askedAt >= 0 && ticks - askedAt == 150) {
      main.kill();
    }
  });
  poll.start(200);
  app.exec();
  return main.exitStatus() == QProcess::NormalExit ? main.exitCode() : 1;
}

// The main program's own code in this process, offscreen, driven through its
// windows to the finish step; the card is then checked against the
// catalogue. Its own servers and folders (testing/gui/FlowWorld.h) under
// dir. 0 when the finish step showed and the card holds the update.
int RunOffscreen(const QString& dir, const QString& shots, const QString& memberId, bool guest, const DemoLoad& load) {
  flow::FlowWorld world(dir);
  world.SetDemoLoad(load.packageMib, guest ? kGuestProduct : memberId, load.rateMib);
  QElapsedTimer preparing;
  world.SetStepReport(StartPreparing(load, preparing));
  if (!world.Start()) {
    std::fprintf(g_err, "kv-launch: %s\n", Utf8(world.Error()).constData());
    return 1;
  }
  DonePreparing(preparing);
  const SampleMember* member = world.Catalog().Member(memberId);
  if (member == nullptr) {
    PrintMembers(world.Catalog(), memberId);
    return 2;
  }
  QString error;
  if (!WriteCard(world.CardRoot(), guest, &error)) {
    std::fprintf(g_err, "kv-launch: cannot write the card: %s\n", Utf8(error).constData());
    return 1;
  }
  std::printf("Reference servers on 127.0.0.1: HTTP %d, HTTPS %d\n", world.Server().HttpPort(),
              world.Server().HttpsPort());
  std::printf("Working folder: %s\n", Utf8(world.Base()).constData());
  std::printf("Card E:         %s\n", Utf8(world.CardRoot()).constData());
  std::printf("Running the main program offscreen in this process, driven to the finish step;\n"
              "a picture of each step goes to %s\n",
              Utf8(shots).constData());
  std::fflush(stdout);

  CMainFrame* frame = world.MakeFrame();
  flow::FlowOptions options;
  options.shotsDir = shots;
  options.stop = [] { return g_signal != 0; };
  flow::FlowDriver driver(*frame, options);
  if (!guest) driver.SignInAs(member->brand, member->id, member->password);
  const auto step = [&driver](const char* what, bool ok) {
    if (g_signal != 0) {
      std::printf("  %s: stopped by signal %d\n", what, int(g_signal));
    } else {
      std::printf("  %s: %s\n", what, ok ? "done" : "FAILED");
      if (!ok) std::printf("  %s\n", Utf8(driver.Error()).constData());
    }
    std::fflush(stdout);
    return ok;
  };
  const QByteArray signIn = "start-up, sign-in as " + Utf8(member->id) + " (" + BrandTab(member->brand) + " tab)";
  const bool ok = step(guest ? "start-up, the guest's card matched" : signIn.constData(), driver.StartUp()) &&
                  (guest ? step("guest page, settings step", driver.OpenGuestSettings())
                         : step("vehicle page, first vehicle, NEXT", driver.PickFirstVehicle())) &&
                  step("settings step, drive E", driver.PickDrive(kCardLetter)) &&
                  step("START, the update up to the finish step", driver.StartAndWaitFinish());
  if (!ok) return SignalExitCode(1);

  // The card against what the servers served.
  const ProductRecord* product = frame->m_pCurProduct;
  const SampleProduct* served = product ? world.Catalog().Product(product->m_strProductCode) : nullptr;
  if (product == nullptr || served == nullptr || frame->m_pCurDrive == nullptr) {
    std::printf("  no product or card chosen at the end\n");
    return 1;
  }
  QTemporaryDir scratch;
  const card_check::Result files = card_check::PackageFiles(*served, *product, *frame->m_pCurDrive, scratch.path());
  QStringList problems = files.problems + card_check::VersionFile(*product, *frame->m_pCurDrive);
  std::printf("Card: %s updated, %d files at the served size and CRC-32\n", Utf8(product->m_strProductCode).constData(),
              files.checked);
  for (const QString& p : problems) std::printf("  problem: %s\n", Utf8(p).constData());
  std::fflush(stdout);
  return problems.isEmpty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QString dir;
  QString memberId = QStringLiteral("orvane01");
  QString programs;  // default: this program's own folder
  bool guest = false;
  bool verbose = false;
  QString shots;
  DemoLoad load;
  ProgramOptions options;
  options.Text("--dir", &dir);
  options.Text("--member", &memberId);
  options.Text("--programs", &programs);
  options.Switch("--guest", &guest);
  options.Text("--offscreen", &shots);
  options.Switch("--verbose", &verbose);
  options.WholeNumber("--package-mib", 1024, &load.packageMib);
  options.Number("--rate-mib", 100000, &load.rateMib);
  switch (options.Read(argc, argv)) {
    case ProgramOptions::Result::kOk: break;
    case ProgramOptions::Result::kHelp: PrintUsage(); return 0;
    case ProgramOptions::Result::kBad: PrintUsage(); return 2;
  }
  if (dir.isEmpty()) {
    PrintUsage();
    return 2;
  }
  CatchEndSignals();
  if (!shots.isEmpty()) {
    // The offscreen run: the program's windows in this process.
    if (!QDir().mkpath(dir + QStringLiteral("/ipc")) || !QDir().mkpath(shots)) {
      std::fprintf(stderr, "kv-launch: cannot create the folders under %s\n", dir.toLocal8Bit().constData());
      return 1;
    }
    QFile::setPermissions(dir + QStringLiteral("/ipc"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Qt's and the browser engine's own lines (also its helper processes')
    // go to the log; the launcher's errors keep the terminal.
    const QByteArray log = QFile::encodeName(dir + QStringLiteral("/programs.log"));
    const int logFd = ::open(log.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int terminal = logFd >= 0 ? ::fcntl(2, F_DUPFD_CLOEXEC, 3) : -1;
    if (terminal >= 0 && ::dup2(logFd, 2) >= 0) {
      std::FILE* err = ::fdopen(terminal, "w");
      if (err != nullptr) g_err = err;
    }
    if (logFd >= 0) ::close(logFd);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir + QStringLiteral("/ipc")));
    // The pages host browser views: their attribute goes before the
    // application, and their sandbox cannot run as root.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int rc = RunOffscreen(dir, shots, memberId, guest, load);
    if (g_signal != 0) std::printf("Stopped by signal %d; the servers are stopped\n", int(g_signal));
    std::fflush(stdout);
    return SignalExitCode(rc);
  }

  QCoreApplication app(argc, argv);
  ProgramSandbox sandbox(dir);
  if (!sandbox.Ok()) {
    std::fprintf(stderr, "kv-launch: cannot create the folders under %s\n", Utf8(dir).constData());
    return 1;
  }
  if (programs.isEmpty()) programs = QCoreApplication::applicationDirPath();
  const QString kovenar = programs + QStringLiteral("/Kovenar");
  if (!QFileInfo(kovenar).isExecutable()) {
    std::fprintf(stderr, "kv-launch: no program %s (build the Kovenar target)\n", Utf8(kovenar).constData());
    return 1;
  }

  RefServer server;
  if (!server.Start()) {
    std::fprintf(stderr, "kv-launch: %s\n", Utf8(server.ErrorText()).constData());
    return 1;
  }
  if (load.rateMib > 0) server.SetRateLimit(qint64(load.rateMib * 1024 * 1024));
  SampleCatalog catalog;
  if (load.packageMib > 0) catalog.SetLargeMap(load.packageMib, guest ? kGuestProduct : memberId);
  QElapsedTimer preparing;
  catalog.SetStepReport(StartPreparing(load, preparing));
  if (!catalog.Install(server, sandbox.Path(QStringLiteral("served")))) {
    std::fprintf(stderr, "kv-launch: sample catalogue: %s\n", Utf8(catalog.ErrorText()).constData());
    return 1;
  }
  DonePreparing(preparing);
  const SampleMember* member = catalog.Member(memberId);
  if (member == nullptr) {
    PrintMembers(catalog, memberId);
    return 2;
  }

  // The profile: the servers, their test CA, the brands' sites (the notice
  // line of the start pages and the notices it links to), the help pages,
  // the data folder, the mark.
  NoticeSitesServer notices(server);
  const NoticeSites sites = notices.Sites();
  ServeHelpPages(server);
  const QString data = sandbox.Path(QStringLiteral("data/"));
  bool written = sandbox.WriteServerProfile(server, &sites);
  {
    CProfile profile(sandbox.ProfilePath());
    written = written && profile.WriteString(QStringLiteral("Settings"), QStringLiteral("HelpHost"), server.HostSetting());
    profile.Sync();
  }
  if (!written) {
    std::fprintf(stderr, "kv-launch: cannot write the profile %s\n", Utf8(sandbox.ProfilePath()).constData());
    return 1;
  }
  const QString card = sandbox.Path(QStringLiteral("card"));
  QString error;
  if (!WriteCard(card, guest, &error)) {
    std::fprintf(stderr, "kv-launch: cannot write the card: %s\n", Utf8(error).constData());
    return 1;
  }

  QProcessEnvironment env = sandbox.Environment(CardBuilder::DriveEntry(kCardLetter, card), server.CaFile());
  // The browser panes' sandbox cannot run as root.
  if (::geteuid() == 0) env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
  // The launcher looks up the tray's endpoint in the same folder.
  qputenv("KV_IPC_DIR", Utf8(sandbox.Path(QStringLiteral("ipc"))));

  const QString log = sandbox.Path(QStringLiteral("programs.log"));
  std::printf("Reference servers on 127.0.0.1: HTTP %d, HTTPS %d\n", server.HttpPort(), server.HttpsPort());
  if (load.rateMib > 0) std::printf("The servers send at most %.2f MiB/s\n", load.rateMib);
  std::printf("Working folder: %s\n", Utf8(sandbox.Root()).constData());
  std::printf("Profile:        %s\n", Utf8(sandbox.ProfilePath()).constData());
  std::printf("Data folder:    %s\n", Utf8(data).constData());
  std::printf("Card E:         %s\n", Utf8(card).constData());
  std::printf("Programs' log:  %s\n", Utf8(log).constData());
  std::printf("Starting %s (it starts Saffrel, the tray program, itself)\n", Utf8(kovenar).constData());
  if (guest) {
    std::printf("What to do: the card is a guest's (%s with an old map); the program recognises it at\n"
                "start and shows the guest page with that product. In its settings step choose drive E:,\n"
                "press START and wait for the finish step. Close the window to end.\n",
                Utf8(kGuestProduct).constData());
  } else {
    std::printf("What to do:\n"
                "  1. sign in on the %s tab: id %s, password %s (then OK to the consent notice)\n"
                "  2. pick the vehicle (%s) and NEXT; in the settings step choose drive E: and press START\n"
                "  3. wait for the finish step; the card folder then holds the new files and the owner's\n"
                "     files restored. Close the window to end (the tray program is closed with it).\n",
                BrandTab(member->brand), Utf8(member->id).constData(), Utf8(member->password).constData(),
                Utf8(member->units.isEmpty() ? QString() : member->units.front().caption).constData());
  }
  if (load.packageMib > 0)
    std::printf("The progress step can pause, resume and cancel the job while it runs.\n");
  std::fflush(stdout);

  const int rc = RunPrograms(app, kovenar, env, sandbox.Root(), log, server, verbose);
  if (g_signal != 0) std::printf("Stopped by signal %d\n", int(g_signal));
  std::printf("Kovenar ended (exit code %d)\n", rc);
  std::fflush(stdout);
  if (FindLocalWindow(kTrayEndpoint)) {
    std::printf("Closing the tray program...\n");
    std::fflush(stdout);
    CloseLocalWindowAndWait(kTrayEndpoint, 30000);
    if (FindLocalWindow(kTrayEndpoint)) std::printf("The tray program did not close; end Saffrel yourself\n");
  }
  server.Stop();
  std::printf("Servers stopped\n");
  std::printf("The card folder stays at %s\n", Utf8(card).constData());
  std::fflush(stdout);
  return SignalExitCode(rc);
}
