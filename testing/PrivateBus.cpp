/*
 * Gives tests a D-Bus of their own and fake power services on it. PrivateBus writes a permissive
 * session config into its temporary folder, runs dbus-daemon with it and reads the bus address the
 * daemon prints. FakePowerServices is then made with that address, and its Start connects, exports
 * a screen saver object and a login manager object and takes their names. Both objects share one
 * State with the test: a mutex-guarded call log, the cookie counter and the reading end of the
 * last sleep-lock pipe, which SleepLockOpen probes.
 */
#include "testing/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Bounds both the daemon's start and the wait for its address, 30 s each.
constexpr int kStartMs = 30000;

}  // namespace

PrivateBus::~PrivateBus() {
  // Also covers a daemon that was never started or has exited. terminate gets 10 s before kill is
  // used.
  if (m_daemon.state() == QProcess::NotRunning) return;
  m_daemon.terminate();
  if (!m_daemon.waitForFinished(10000)) {
    m_daemon.kill();
    m_daemon.waitForFinished(10000);
  }
}

bool PrivateBus::Start() {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
  if (program.isEmpty()) {
    m_error = QStringLiteral("dbus-daemon not found (scripts/install-deps installs it)");
    return false;
  }
  if (!m_dir.isValid()) {
    m_error = QStringLiteral("no temporary folder");
    return false;
  }
  // The socket lives in the temporary folder too. The policy lets any client own names and send to
  // anyone, which the fake services rely on to take their names.
  const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) {
    m_error = QStringLiteral("cannot write ") + config;
    return false;
  }
  file.write(QStringLiteral(
                 "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig>\n"
                 "  <type>session</type>\n"
                 "  <listen>unix:path=%1</listen>\n"
                 "  <auth>EXTERNAL</auth>\n"
                 "  <policy context=\"default\">\n"
                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                 "    <allow eavesdrop=\"true\"/>\n"
                 "    <allow own=\"*\"/>\n"
                 "  </policy>\n"
                 "</busconfig>\n")
                 .arg(m_dir.filePath(QStringLiteral("socket")))
                 .toUtf8());
  file.close();
  // Separate channels keep stdout for the address line, while stderr goes to daemon.log.
  m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
  m_daemon.setStandardErrorFile(m_dir.filePath(QStringLiteral("daemon.log")));
  // --print-address writes the address on stdout; --nofork keeps the daemon as this QProcess's own
  // child, so the destructor's terminate reaches it.
  m_daemon.start(program, {QStringLiteral("--config-file=") + config, QStringLiteral("--print-address"),
                           QStringLiteral("--nofork")});
  if (!m_daemon.waitForStarted(kStartMs)) {
    m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
    return false;
  }
  const QDeadlineTimer deadline(kStartMs);
  QByteArray out;
  // Reads until a full line arrives, the deadline passes or the daemon exits, polling every 500
  // ms.
  while (!out.contains('\n') && !deadline.hasExpired() && m_daemon.state() == QProcess::Running) {
    m_daemon.waitForReadyRead(500);
    out += m_daemon.readAllStandardOutput();
  }
  // Only the first line counts. A daemon that exited before printing leaves it empty, and Start
  // fails.
  m_address = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
  if (m_address.isEmpty()) {
    m_error = QStringLiteral("dbus-daemon gave no address");
    return false;
  }
  return true;
}

// ---- The fake services ----

struct FakePowerServices::State {
  // mutable lets const readers lock. The mutex guards calls, nextCookie and lockReadEnd.
  mutable QMutex mutex;
  QStringList calls;
  uint nextCookie = 0;
  int lockReadEnd = -1;

  void Record(const QString& line) {
    QMutexLocker lock(&mutex);
    calls << line;
  }
  // Closes the last read end once the test and both service objects have dropped their shared
  // pointers.
  ~State() {
    if (lockReadEnd >= 0) ::close(lockReadEnd);
  }
};

namespace fake_power {

class ScreenSaver : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  ScreenSaver(std::shared_ptr<FakePowerServices::State> state, bool refuses)
      : m_state(std::move(state)), m_refuses(refuses) {}

 public slots:
  uint Inhibit(const QString& application, const QString& reason) {
    const QString call = QStringLiteral("Inhibit ") + application + u'|' + reason;
    if (m_refuses) {
      m_state->Record(call + QStringLiteral(" -> refused"));
      // After sendErrorReply the slot's return value is not sent; the caller gets the AccessDenied
      // error instead.
      sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not allowed"));
      return 0;
    }
    uint cookie = 0;
    {
      QMutexLocker lock(&m_state->mutex);
      // Cookies count up from Options::firstCookie: with the default 41, the first two calls get
      // 41 and 42.
      cookie = m_state->nextCookie++;
    }
    m_state->Record(call + QStringLiteral(" -> ") + QString::number(cookie));
    return cookie;
  }
  // Any cookie is accepted and only logged.
  void UnInhibit(uint cookie) { m_state->Record(QStringLiteral("UnInhibit ") + QString::number(cookie)); }

 private:
  std::shared_ptr<FakePowerServices::State> m_state;
  bool m_refuses;
};

class LoginManager : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  LoginManager(std::shared_ptr<FakePowerServices::State> state, bool refuses)
      : m_state(std::move(state)), m_refuses(refuses) {}

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
    const QString call = QStringLiteral("Sleep ") + what + u'|' + who + u'|' + why + u'|' + mode;
    if (m_refuses) {
      m_state->Record(call + QStringLiteral(" -> refused"));
      sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not allowed"));
      return {};
    }
    int ends[2] = {-1, -1};
    // O_NONBLOCK on the read end lets SleepLockOpen probe without blocking. A pipe failure is
    // answered with an error and is not logged.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
      sendErrorReply(QDBusError::Failed, QStringLiteral("no pipe"));
      return {};
    }
    // The caller gets the writing end (a copy of it); this side keeps the
    // reading end, which reads end-of-file once every copy is closed.
    const QDBusUnixFileDescriptor lock(ends[1]);
    ::close(ends[1]);
    {
      QMutexLocker locker(&m_state->mutex);
      // Only the latest lock is tracked: an earlier read end is closed, after which SleepLockOpen
      // can no longer see that lock.
      if (m_state->lockReadEnd >= 0) ::close(m_state->lockReadEnd);
      m_state->lockReadEnd = ends[0];
    }
    m_state->Record(call);
    return lock;
  }

 private:
  std::shared_ptr<FakePowerServices::State> m_state;
  bool m_refuses;
};

}  // namespace fake_power

FakePowerServices::FakePowerServices(const QString& address, Options options)
    : m_options(options), m_address(address), m_state(std::make_shared<State>()) {
  m_state->nextCookie = options.firstCookie;
  // The counter gives each instance its own connection name, so a new instance does not reuse an
  // earlier instance's connection.
  static int s_count = 0;
  m_connection = QStringLiteral("kv-fake-power-%1").arg(++s_count);
}

FakePowerServices::~FakePowerServices() {
  // Disconnects before stopping the thread. The service objects are destroyed after this body, as
  // members declared after m_thread.
  QDBusConnection::disconnectFromBus(m_connection);
  m_thread.quit();
  m_thread.wait();
}

bool FakePowerServices::Start() {
  QDBusConnection bus = QDBusConnection::connectToBus(m_address, m_connection);
  if (!bus.isConnected()) return false;
  // The thread runs the exported objects' slots in its own event loop.
  m_thread.start();
  if (m_options.screenSaver) {
    m_screenSaver = std::make_unique<fake_power::ScreenSaver>(m_state, m_options.screenSaverRefuses);
    m_screenSaver->moveToThread(&m_thread);
    // A failed registration returns false with the thread still running; the destructor stops it.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), m_screenSaver.get(),
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")))
      return false;
  }
  if (m_options.loginManager) {
    m_loginManager = std::make_unique<fake_power::LoginManager>(m_state, m_options.loginManagerRefuses);
    m_loginManager->moveToThread(&m_thread);
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/login1"), m_loginManager.get(),
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.login1")))
      return false;
  }
  return true;
}

QStringList FakePowerServices::Calls() const {
  QMutexLocker lock(&m_state->mutex);
  return m_state->calls;
}

// A nonblocking one-byte read. EAGAIN means some write end is still open, while 0 (end of file)
// means every copy is closed. A byte actually written by the holder also yields false.
bool FakePowerServices::SleepLockOpen() const {
  QMutexLocker lock(&m_state->mutex);
  if (m_state->lockReadEnd < 0) return false;
  char byte = 0;
  const ssize_t n = ::read(m_state->lockReadEnd, &byte, 1);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

#include "PrivateBus.moc"
