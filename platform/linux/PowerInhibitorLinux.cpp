// The power inhibitor over D-Bus: the screen saver on the session bus, the
// login manager on the system bus. Each bus is a private connection of its
// own, left again at the release.
#include "platform/PowerInhibitor.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

// The value of key in the first entry of a D-Bus address
// ("unix:path=/run/user/1000/bus,guid=..."), unescaped; empty when absent.
QByteArray AddressValue(const QString& address, const QString& transport, const QString& key) {
  const QString first = address.section(u';', 0, 0);
  if (!first.startsWith(transport + u':')) return {};
  const QStringList pairs = first.mid(transport.size() + 1).split(u',');
  for (const QString& pair : pairs) {
    if (pair.section(u'=', 0, 0) == key) return QByteArray::fromPercentEncoding(pair.section(u'=', 1).toUtf8());
  }
  return {};
}

// The bus's Hello call, the first message of every client: serial 1, no
// body, little-endian.
QByteArray HelloMessage() {
  QByteArray m;
  const auto pad = [&m](int align) {
    while (m.size() % align != 0) m.append('\0');
  };
  const auto u32 = [&](quint32 value) {
    pad(4);
    for (int i = 0; i < 4; ++i) m.append(char((value >> (8 * i)) & 0xff));
  };
  const auto field = [&](char code, char type, const QByteArray& text) {
    pad(8);
    m.append(code).append('\1').append(type).append('\0');
    u32(quint32(text.size()));
    m.append(text).append('\0');
  };
  m.append("l\1\0\1", 4);  // little-endian, method call, no flags, version 1
  u32(0);                   // body length
  u32(1);                   // serial
  u32(0);                   // length of the header fields, set below
  const qsizetype start = m.size();
  field(1, 'o', "/org/freedesktop/DBus");
  field(2, 's', "org.freedesktop.DBus");
  field(3, 's', "Hello");
  field(6, 's', "org.freedesktop.DBus");
  const quint32 length = quint32(m.size() - start);
  for (int i = 0; i < 4; ++i) m[12 + i] = char((length >> (8 * i)) & 0xff);
  pad(8);
  return m;
}

// Whether the bus behind a local socket address goes through its handshake
// and answers a Hello within the deadline. Qt's own connect waits without
// bound on a bus that has stopped answering at either step; this look
// comes first so that a hung bus costs one timeout and no more. A bus that
// refuses the sign-in answers (Qt then fails at once). Addresses of other
// kinds are left to Qt (true).
bool BusAnswers(const QString& address, int timeoutMs, QString* why) {
  QByteArray path = AddressValue(address, QStringLiteral("unix"), QStringLiteral("path"));
  bool abstract = false;
  if (path.isEmpty()) {
    path = AddressValue(address, QStringLiteral("unix"), QStringLiteral("abstract"));
    abstract = !path.isEmpty();
  }
  if (path.isEmpty()) return true;
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof(where.sun_path)) {
    *why = QStringLiteral("socket name too long");
    return false;
  }
  std::memcpy(where.sun_path + offset, path.constData(), static_cast<std::size_t>(path.size()));
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + static_cast<std::size_t>(path.size()) + (abstract ? 0 : 1));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *why = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  const QDeadlineTimer deadline(timeoutMs);
  const auto wait = [&](short events) {
    pollfd one{fd, events, 0};
    int n = 0;
    do {
      n = ::poll(&one, 1, static_cast<int>(qMax<qint64>(0, deadline.remainingTime())));
    } while (n < 0 && errno == EINTR);
    return n > 0;
  };
  bool answered = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&where), length) != 0 && errno != EINPROGRESS && errno != EAGAIN) {
    *why = QString::fromLocal8Bit(std::strerror(errno));
  } else if (!wait(POLLOUT)) {
    *why = QStringLiteral("no connection within the time");
  } else {
    const auto send = [fd](const QByteArray& bytes) {
      return ::send(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    };
    // Reads until enough has come, the peer closes or the deadline passes.
    const auto receive = [&](const std::function<bool(const QByteArray&)>& enough) {
      QByteArray got;
      while (!enough(got) && wait(POLLIN)) {
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        got.append(buffer, n);
      }
      return got;
    };
    const QByteArray auth = QByteArray(1, '\0') + "AUTH EXTERNAL " + QByteArray::number(::getuid()).toHex() + "\r\n";
    if (!send(auth)) {
      *why = QStringLiteral("the handshake could not be sent");
    } else {
      const QByteArray line = receive([](const QByteArray& got) { return got.contains('\n'); });
      if (!line.contains('\n')) {
        *why = QStringLiteral("the bus does not answer");
      } else if (!line.startsWith("OK ")) {
        answered = true;  // refused: Qt's connect fails at once
      } else if (!send(QByteArray("BEGIN\r\n") + HelloMessage())) {
        *why = QStringLiteral("the handshake could not be sent");
      } else {
        // A message back (the reply or an error) has at least its 16-byte head.
        answered = receive([](const QByteArray& got) { return got.size() >= 16; }).size() >= 16;
        if (!answered) *why = QStringLiteral("the bus does not answer its Hello");
      }
    }
  }
  ::close(fd);
  return answered;
}

// A private connection to the bus at this address, or none (traced).
QString Connect(const QString& address, const char* what, int timeoutMs) {
  if (address.isEmpty()) {
    qCInfo(lcPower) << "no" << what << "bus: skipped";
    return {};
  }
  QString why;
  if (!BusAnswers(address, timeoutMs, &why)) {
    qCInfo(lcPower) << what << "bus not reachable, skipped:" << why;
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
    session = Connect(buses.session, "session", timeoutMs);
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
    system = Connect(buses.system, "system", timeoutMs);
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
