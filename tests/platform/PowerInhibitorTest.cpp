// The power inhibitor against fake desktop services on a private bus (never
// the user's): what each service is asked, that each hold is given back
// exactly once, and that a missing bus, a missing service or a refusal only
// skips that service, with a trace.
#include "platform/PowerInhibitor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "testing/PrivateBus.h"

namespace {

// The fake services must see these two strings in every call, and the expected call lines below
// are built from them.
const QString kApp = QStringLiteral("Kovenar");
const QString kReason = QStringLiteral("Updating the navigation data");

// Lines logged under the kv.power category during one test; SetUp and each table case clear it,
// and Traced searches it.
QStringList g_trace;

// Installed as the message handler in SetUp; it keeps only kv.power text and passes nothing on to
// the previous handler while it is installed.
void Collect(QtMsgType, const QMessageLogContext& context, const QString& text) {
  if (context.category != nullptr && QByteArray(context.category) == "kv.power") g_trace << text;
}

// Polls the condition and pumps the event loop between checks so that queued bus traffic is
// handled; it gives up and returns false after 30 seconds, and callers wrap it in EXPECT_TRUE.
bool WaitFor(const std::function<bool()>& done) {
  const QDeadlineTimer deadline(30000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

// Binds a Unix stream socket at the path and listens with a backlog of 4, returning -1 if any step
// fails; nothing ever accepts on it, so a client that connects waits for an answer that never
// comes.
int ListeningSocket(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  // The name must be shorter than sun_path; the zero fill of where then supplies the ending NUL.
  std::memcpy(where.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) != 0 || ::listen(fd, 4) != 0)
    return -1;
  return fd;
}

// A bus that signs each client in and then never says another word.
class BusHungAfterSignIn {
 public:
  // The serving thread starts only when the socket exists, so the destructor and Ok both test
  // m_listener to know whether there is a thread to join.
  explicit BusHungAfterSignIn(const QString& path) : m_listener(ListeningSocket(path)) {
    if (m_listener >= 0) m_thread = std::thread([this] { Serve(); });
  }
  // Serve blocks in accept; shutdown makes that accept fail so the loop returns and the join can
  // finish, and only then are the listener and the silent clients closed.
  ~BusHungAfterSignIn() {
    if (m_listener < 0) return;
    ::shutdown(m_listener, SHUT_RDWR);  // wakes the accept
    m_thread.join();
    ::close(m_listener);
    for (int fd : m_clients) ::close(fd);
  }
  bool Ok() const { return m_listener >= 0; }

 private:
  // For each client it reads up to the first newline, answers with one OK line that ends the
  // sign-in, then neither reads nor writes again, so the client's next request waits forever.
  void Serve() {
    for (;;) {
      const int client = ::accept(m_listener, nullptr, nullptr);
      if (client < 0) return;
      m_clients.push_back(client);
      char c = 0;
      while (::recv(client, &c, 1, 0) == 1 && c != '\n') {
      }
      const char ok[] = "OK 0123456789abcdef0123456789abcdef\r\n";
      (void)::send(client, ok, sizeof(ok) - 1, MSG_NOSIGNAL);
    }
  }

  int m_listener;
  std::thread m_thread;
  // Filled only by the serving thread and read by the destructor after the join.
  std::vector<int> m_clients;  // kept open, never answered
};

class PowerInhibitorTest : public ::testing::Test {
 protected:
  // Creates one QCoreApplication for the whole suite if none exists; the static argc and argv
  // outlive it, as QCoreApplication requires.
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "platform_tests";
      static char* argv[] = {name, nullptr};
      static QCoreApplication app(argc, argv);
    }
  }
  // The handler is swapped in for each test and the previous one restored in TearDown, so the
  // trace holds only this test's lines.
  void SetUp() override {
    g_trace.clear();
    m_previous = qInstallMessageHandler(Collect);
  }
  void TearDown() override { qInstallMessageHandler(m_previous); }

  // A private bus with fake services as given.
  void StartBus(FakePowerServices::Options options) {
    ASSERT_TRUE(bus.Start()) << bus.ErrorText().toStdString();
    services = std::make_unique<FakePowerServices>(bus.Address(), options);
    ASSERT_TRUE(services->Start());
  }
  // One private bus serves as both session and system bus, so the fake screen saver and login
  // manager are both reached through it.
  PowerInhibitor::Buses Both() const { return {bus.Address(), bus.Address()}; }
  // True when any captured line contains the given text anywhere.
  bool Traced(const QString& part) const {
    for (const QString& line : g_trace)
      if (line.contains(part)) return true;
    return false;
  }

  PrivateBus bus;
  std::unique_ptr<FakePowerServices> services;
  QtMessageHandler m_previous = nullptr;
};

TEST_F(PowerInhibitorTest, BothServicesHoldUntilTheReleaseWhichComesOnce) {
  StartBus({});
  // Expected calls as the fake records them: the screen saver's inhibit with its returned cookie
  // 41, and the sleep lock with its four arguments.
  const QString inhibit = QStringLiteral("Inhibit ") + kApp + u'|' + kReason + QStringLiteral(" -> 41");
  const QString sleep = QStringLiteral("Sleep sleep:idle|") + kApp + u'|' + kReason + QStringLiteral("|block");
  {
    PowerInhibitor inhibitor(kApp, kReason, Both());
    EXPECT_TRUE(inhibitor.Acquire());
    EXPECT_TRUE(inhibitor.ScreenSaverHeld());
    EXPECT_TRUE(inhibitor.SleepHeld());
    // Both services are asked once each, the screen saver first.
    EXPECT_EQ(services->Calls(), (QStringList{inhibit, sleep}));
    // The fake sees the sleep lock open for as long as the inhibitor holds it.
    EXPECT_TRUE(services->SleepLockOpen());
    // Asked again while held: nothing new.
    EXPECT_TRUE(inhibitor.Acquire());
    // Still two calls, so the second Acquire asked nothing new.
    EXPECT_EQ(services->Calls().size(), 2);

    inhibitor.Release();
    EXPECT_FALSE(inhibitor.ScreenSaverHeld());
    EXPECT_FALSE(inhibitor.SleepHeld());
    EXPECT_EQ(services->Calls(), (QStringList{inhibit, sleep, "UnInhibit 41"}));
    // The UnInhibit call is already recorded when Release returns, while the fake sees the lock
    // close only later, so that is polled.
    EXPECT_TRUE(WaitFor([&] { return !services->SleepLockOpen(); }));
    inhibitor.Release();
  }
  // Neither the second release nor the destructor gives anything back again.
  EXPECT_EQ(services->Calls(), (QStringList{inhibit, sleep, "UnInhibit 41"}));
}

TEST_F(PowerInhibitorTest, TheDestructorReleases) {
  StartBus({});
  {
    PowerInhibitor inhibitor(kApp, kReason, Both());
    ASSERT_TRUE(inhibitor.Acquire());
  }
  // Leaving the scope released the screen saver hold exactly once.
  EXPECT_EQ(services->Calls().count(QStringLiteral("UnInhibit 41")), 1);
  EXPECT_TRUE(WaitFor([&] { return !services->SleepLockOpen(); }));
}

TEST_F(PowerInhibitorTest, EachServiceIsSkippedOnItsOwn) {
  struct Case {
    const char* what;
    FakePowerServices::Options options;
    bool screenSaver, sleep;
    // The last case's text, "not inhibited", matches either service's trace line.
    const char* trace;  // a part of the trace line, or null for none
  };
  const Case cases[] = {
      {"screen saver refuses", {true, true, true, false, 7}, false, true, "screen saver not inhibited"},
      {"no screen saver on the bus", {false, false, true, false, 7}, false, true, "screen saver not inhibited"},
      {"login manager refuses", {true, false, true, true, 7}, true, false, "sleep not inhibited"},
      {"no login manager on the bus", {true, false, false, false, 7}, true, false, "sleep not inhibited"},
      {"nobody on the bus", {false, false, false, false, 7}, false, false, "not inhibited"},
  };
  // One bus serves all cases; each case starts its own fake, which goes out of scope at the end of
  // the iteration.
  ASSERT_TRUE(bus.Start()) << bus.ErrorText().toStdString();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_trace.clear();
    FakePowerServices fake(bus.Address(), c.options);
    ASSERT_TRUE(fake.Start());
    {
      PowerInhibitor inhibitor(kApp, kReason, Both());
      // Acquire succeeds when either hold is taken and fails only when both services were skipped.
      EXPECT_EQ(inhibitor.Acquire(), c.screenSaver || c.sleep);
      EXPECT_EQ(inhibitor.ScreenSaverHeld(), c.screenSaver);
      EXPECT_EQ(inhibitor.SleepHeld(), c.sleep);
      EXPECT_TRUE(Traced(QString::fromLatin1(c.trace))) << g_trace.join(u'\n').toStdString();
    }
    // A refused hold is never given back.
    const QStringList calls = fake.Calls();
    // Only a granted screen saver hold is given back, carrying 7, the number each case puts last
    // in its options.
    EXPECT_EQ(calls.filter(QStringLiteral("UnInhibit")), c.screenSaver ? QStringList{"UnInhibit 7"} : QStringList{});
  }
}

TEST_F(PowerInhibitorTest, WithoutABusNothingIsHeldAndTheStartGoesOn) {
  QTemporaryDir dir;
  const QString nowhere = QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus"));
  // A socket that takes connections and never says a word: a hung bus.
  const int silent = ListeningSocket(dir.filePath(QStringLiteral("silent")));
  ASSERT_GE(silent, 0);
  const QString hung = QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("silent")) + QStringLiteral(",guid=0");
  // One that hangs only after the sign-in, at the client's Hello.
  BusHungAfterSignIn halfBus(dir.filePath(QStringLiteral("half")));
  ASSERT_TRUE(halfBus.Ok());
  const QString half = QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("half")) + QStringLiteral(",guid=0");
  struct Case {
    const char* what;
    PowerInhibitor::Buses buses;
    const char* trace;
  } cases[] = {
      {"no address", {QString(), QString()}, "no session bus"},
      {"an address where nobody listens", {nowhere, nowhere}, "session bus not reachable"},
      {"a bus that does not answer", {hung, hung}, "the bus does not answer"},
      {"a bus that hangs after the sign-in", {half, half}, "the bus does not answer its Hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_trace.clear();
    // Each case must fail, hold nothing and leave its own trace line, and the Release after a
    // failed Acquire must go through quietly.
    PowerInhibitor inhibitor(kApp, kReason, c.buses, 300);
    EXPECT_FALSE(inhibitor.Acquire());
    EXPECT_FALSE(inhibitor.ScreenSaverHeld());
    EXPECT_FALSE(inhibitor.SleepHeld());
    EXPECT_TRUE(Traced(QString::fromLatin1(c.trace))) << g_trace.join(u'\n').toStdString();
    inhibitor.Release();
  }
  ::close(silent);
}

// The session address comes from its variable or, failing that, from a file named bus in
// XDG_RUNTIME_DIR; a plain file is enough there, and with neither the address is empty, while the
// system address is taken as given.
TEST_F(PowerInhibitorTest, BusesFromTheEnvironment) {
  QTemporaryDir runtime;
  QTemporaryDir empty;
  QFile socket(runtime.filePath(QStringLiteral("bus")));
  ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
  socket.close();
  // Saved before the cases change them and written back after the loop through set.
  const QByteArray savedSession = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  const QByteArray savedSystem = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  // An empty value unsets the variable instead of setting it empty, so a case's "" means the
  // variable is absent.
  const auto set = [](const char* name, const QByteArray& value) {
    if (value.isEmpty())
      qunsetenv(name);
    else
      qputenv(name, value);
  };
  struct Case {
    const char* what;
    QByteArray session, system, runtime;
    QString wantSession, wantSystem;
  } cases[] = {
      {"both given", "unix:path=/a", "unix:path=/b", "", "unix:path=/a", "unix:path=/b"},
      {"the per-user socket", "", "unix:path=/b", QFile::encodeName(runtime.path()),
       "unix:path=" + runtime.filePath("bus"), "unix:path=/b"},
      {"no session bus at all", "", "unix:path=/b", QFile::encodeName(empty.path()), QString(), "unix:path=/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set("DBUS_SESSION_BUS_ADDRESS", c.session);
    set("DBUS_SYSTEM_BUS_ADDRESS", c.system);
    set("XDG_RUNTIME_DIR", c.runtime);
    const PowerInhibitor::Buses buses = PowerInhibitor::Buses::FromEnvironment();
    EXPECT_EQ(buses.session, c.wantSession);
    EXPECT_EQ(buses.system, c.wantSystem);
  }
  set("DBUS_SESSION_BUS_ADDRESS", savedSession);
  set("DBUS_SYSTEM_BUS_ADDRESS", savedSystem);
  set("XDG_RUNTIME_DIR", savedRuntime);
}

}  // namespace
