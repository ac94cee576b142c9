// The power inhibitor over D-Bus: the screen saver on the session bus, the
// login manager on the system bus. Each bus is a private connection of its
// own, left again at the release.
#include "platform/PowerInhibitor.h"

#include <QAtomicInt>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QFileInfo>
#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcPower, "kv.power")

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kLoginService = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kLoginManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSystemSocket = QStringLiteral("/run/dbus/system_bus_socket");

QAtomicInt g_connections;

// A socket address for a file that exists, else empty.
QString SocketAddress(const QString& path) {
  return QFileInfo(path).exists() ? QStringLiteral("unix:path=") + path : QString();
}

// A private connection to the bus at this address, or none (traced).
QString Connect(const QString& address, const char* what) {
  if (address.isEmpty()) {
    qCInfo(lcPower) << "no" << what << "bus: skipped";
    return {};
  }
  const QString name = QStringLiteral("kv-power-%1").arg(g_connections.fetchAndAddRelaxed(1));
  QDBusConnection bus = QDBusConnection::connectToBus(address, name);
  if (!bus.isConnected()) {
    qCInfo(lcPower) << what << "bus not reachable, skipped:" << bus.lastError().message();
    QDBusConnection::disconnectFromBus(name);
    return {};
  }
  return name;
}

void Disconnect(QString& name) {
  if (name.isEmpty()) return;
  QDBusConnection::disconnectFromBus(name);
  name.clear();
}

// The reply of a call, or an error message when the call failed.
QDBusMessage Call(const QString& connection, const QDBusMessage& call, int timeoutMs) {
  return QDBusConnection(connection).call(call, QDBus::Block, timeoutMs);
}

}  // namespace

struct PowerInhibitor::Impl {
  QString application;
  QString reason;
  Buses buses;
  int timeoutMs = kDefaultTimeoutMs;

  QString session;  // connection names, empty when not connected
  QString system;
  bool cookieHeld = false;
  uint cookie = 0;
  QDBusUnixFileDescriptor sleepLock;

  void InhibitScreenSaver() {
    session = Connect(buses.session, "session");
    if (session.isEmpty()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService,
                                                       QStringLiteral("Inhibit"));
    call << application << reason;
    const QDBusMessage reply = Call(session, call, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
        !reply.arguments().first().canConvert<uint>()) {
      qCInfo(lcPower) << "screen saver not inhibited, skipped:" << reply.errorName() << reply.errorMessage();
      Disconnect(session);
      return;
    }
    cookie = reply.arguments().first().toUInt();
    cookieHeld = true;
    qCDebug(lcPower) << "screen saver inhibited, cookie" << cookie;
  }

  void InhibitSleep() {
    system = Connect(buses.system, "system");
    if (system.isEmpty()) return;
    if (!(QDBusConnection(system).connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
      qCInfo(lcPower) << "system bus passes no file descriptors: sleep not inhibited";
      Disconnect(system);
      return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kLoginService, kLoginPath, kLoginManager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << application << reason << QStringLiteral("block");
    const QDBusMessage reply = Call(system, call, timeoutMs);
    QDBusUnixFileDescriptor fd;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
      fd = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    if (!fd.isValid()) {
      qCInfo(lcPower) << "sleep not inhibited, skipped:" << reply.errorName() << reply.errorMessage();
      Disconnect(system);
      return;
    }
    sleepLock = fd;
    qCDebug(lcPower) << "sleep inhibited";
  }

  void Release() {
    if (cookieHeld) {
      QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService,
                                                         QStringLiteral("UnInhibit"));
      call << cookie;
      const QDBusMessage reply = Call(session, call, timeoutMs);
      if (reply.type() != QDBusMessage::ReplyMessage)
        qCInfo(lcPower) << "screen saver release not answered:" << reply.errorName() << reply.errorMessage();
      cookieHeld = false;
    }
    Disconnect(session);
    // Closing the descriptor ends the sleep lock.
    sleepLock = QDBusUnixFileDescriptor();
    Disconnect(system);
  }
};

PowerInhibitor::Buses PowerInhibitor::Buses::FromEnvironment() {
  Buses buses;
  buses.session = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  if (buses.session.isEmpty()) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) buses.session = SocketAddress(runtime + QStringLiteral("/bus"));
  }
  buses.system = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
  if (buses.system.isEmpty()) buses.system = SocketAddress(kSystemSocket);
  return buses;
}

PowerInhibitor::PowerInhibitor(QString application, QString reason, Buses buses, int timeoutMs) : d(new Impl) {
  d->application = std::move(application);
  d->reason = std::move(reason);
  d->buses = std::move(buses);
  d->timeoutMs = timeoutMs;
}

PowerInhibitor::~PowerInhibitor() { Release(); }

bool PowerInhibitor::Acquire() {
  if (d->session.isEmpty() && d->system.isEmpty()) {
    d->InhibitScreenSaver();
    d->InhibitSleep();
  }
  return ScreenSaverHeld() || SleepHeld();
}

void PowerInhibitor::Release() { d->Release(); }

bool PowerInhibitor::ScreenSaverHeld() const { return d->cookieHeld; }

bool PowerInhibitor::SleepHeld() const { return d->sleepLock.isValid(); }
