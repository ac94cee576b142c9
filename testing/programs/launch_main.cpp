// kv-launch: the programs as built, against the bundled reference servers.
//   kv-launch --dir DIR [--member ID | --guest] [--programs FOLDER] [--verbose]
//   kv-launch --dir DIR [--member ID | --guest] --offscreen SHOTS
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
// prints each request the servers answer.
//
// --offscreen SHOTS: no desktop. The main program's own code (its frame and
// pages) runs in this process on the offscreen platform, driven through its
// windows like a person (testing/gui/FlowDriver.h): start-up, sign-in, the
// first vehicle (or the guest page), drive E:, START, the finish step. A
// picture of each step goes into SHOTS; the card is checked against the
// catalogue at the end. Exit code 0 when the finish step showed and the
// card holds the update.
//
// The card: the owner's files and no unit version (Kovenar asks for a
// sign-in; the member's id and password are printed), or with --guest the
// version file of a product the program wrote before: the start-up matches
// it and shows the guest page with that product, without a sign-in.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/MainFrame.h"
#include "platform/ipc/LocalWindow.h"
#include "testing/CardBuilder.h"
#include "testing/CardCheck.h"
#include "testing/NoticeSites.h"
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
  std::fprintf(stderr, "usage: kv-launch --dir DIR [--member ID | --guest] [--programs FOLDER | --offscreen SHOTS] [--verbose]\n");
}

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

volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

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

// The main program's own code in this process, offscreen, driven through its
// windows to the finish step; the card is then checked against the
// catalogue. Its own servers and folders (testing/gui/FlowWorld.h) under
// dir. 0 when the finish step showed and the card holds the update.
int RunOffscreen(const QString& dir, const QString& shots, const QString& memberId, bool guest) {
  flow::FlowWorld world(dir);
  if (!world.Start()) {
    std::fprintf(stderr, "kv-launch: %s\n", Utf8(world.Error()).constData());
    return 1;
  }
  const SampleMember* member = world.Catalog().Member(memberId);
  if (member == nullptr) {
    std::fprintf(stderr, "kv-launch: no sample member %s\n", Utf8(memberId).constData());
    return 2;
  }
  QString error;
  if (!WriteCard(world.CardRoot(), guest, &error)) {
    std::fprintf(stderr, "kv-launch: cannot write the card: %s\n", Utf8(error).constData());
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
  flow::FlowDriver driver(*frame, options);
  if (!guest) driver.SignInAs(member->brand, member->id, member->password);
  const auto step = [&driver](const char* what, bool ok) {
    std::printf("  %s: %s\n", what, ok ? "done" : "FAILED");
    if (!ok) std::printf("  %s\n", Utf8(driver.Error()).constData());
    std::fflush(stdout);
    return ok;
  };
  const QByteArray signIn = "start-up, sign-in as " + Utf8(member->id) + " (" + BrandTab(member->brand) + " tab)";
  const bool ok = step(guest ? "start-up, the guest's card matched" : signIn.constData(), driver.StartUp()) &&
                  (guest ? step("guest page, settings step", driver.OpenGuestSettings())
                         : step("vehicle page, first vehicle, NEXT", driver.PickFirstVehicle())) &&
                  step("settings step, drive E:", driver.PickDrive(kCardLetter)) &&
                  step("START, the update up to the finish step", driver.StartAndWaitFinish());
  if (!ok) return 1;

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
  if (!shots.isEmpty()) {
    // The offscreen run: the program's windows in this process.
    if (!QDir().mkpath(dir + QStringLiteral("/ipc")) || !QDir().mkpath(shots)) {
      std::fprintf(stderr, "kv-launch: cannot create the folders under %s\n", dir.toLocal8Bit().constData());
      return 1;
    }
    QFile::setPermissions(dir + QStringLiteral("/ipc"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir + QStringLiteral("/ipc")));
    // The pages host browser views: their attribute goes before the
    // application, and their sandbox cannot run as root.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Without a screen the browser engine describes its missing graphics at
    // length; the run's own lines matter here.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
      QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    return RunOffscreen(dir, shots, memberId, guest);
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
  SampleCatalog catalog;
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

  // The profile: the servers, their test CA, the brands' sites (the notice
  // line of the start pages), the data folder, the mark.
  NoticeSitesServer notices(server);
  const NoticeSites sites = notices.Sites();
  const QString data = sandbox.Path(QStringLiteral("data/"));
  if (!sandbox.WriteServerProfile(server, &sites)) {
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
  std::fflush(stdout);

  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  const int rc = RunPrograms(app, kovenar, env, sandbox.Root(), log, server, verbose);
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
