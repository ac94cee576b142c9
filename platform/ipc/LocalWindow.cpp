/*
 * Implements name ownership with a local socket and a lock file. The socket path joins a per-user
 * folder with a percent-encoded name, and an owner holds a CFileLock beside it while a
 * QLocalServer on a thread of its own answers. Each connection carries one request line, "find" or
 * "close", and gets one answer line, "ok" or "?", before the server disconnects. Close tears down
 * in order: the server's context, then the thread, the handler and last the lock, which
 * WaitLocalWindowGone waits to take.
 */
#include "LocalWindow.h"

#include "platform/FileLock.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcLocalWindow, "kv.platform.localwindow")

namespace {

// Lines longer than this are not buffered: a peer that sends more bytes than this without a
// newline is cut off.
constexpr qint64 kMaxLineBytes = 64;
// Every accepted peer is aborted this long after connecting, whether or not it has sent its line.
constexpr int kPeerTimeoutMs = 3000;

QString SocketFolder() {
  // An empty KV_IPC_DIR counts as unset.
  const QByteArray env = qgetenv("KV_IPC_DIR");
  if (!env.isEmpty()) return QFile::decodeName(env);
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (!dir.isEmpty()) return dir;
  // No runtime folder: a private folder of our own in the temporary folder.
  dir = QDir::tempPath() + QStringLiteral("/kv-runtime-%1").arg(::geteuid());
  const QByteArray native = QFile::encodeName(dir);
  ::mkdir(native.constData(), 0700);
  struct stat st {};
  // lstat makes a symlink at the path fail S_ISDIR; any group or other permission bit also fails
  // the check, which only logs, since the path is returned either way.
  if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    qCWarning(lcLocalWindow) << "no private folder for local sockets:" << dir;
  }
  return dir;
}

// Letters, digits, "-", "_" and "." stay; every other byte of the UTF-8
// name becomes "%XX", so no name can reach another folder.
QString EncodeName(const QString& name) {
  QString out;
  for (const char c : name.toUtf8()) {
    const auto b = static_cast<unsigned char>(c);
    // A "." is kept only after the first output character, so "a/b" becomes "a%2fb" and ".x"
    // becomes "%2ex".
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
        (b == '.' && !out.isEmpty())) {
      out += QChar(b);
    } else {
      out += QStringLiteral("%%1").arg(b, 2, 16, QChar(u'0'));
    }
  }
  return out;
}

}  // namespace

bool LocalPeerIsOwnUser(qintptr fd, bool allowRoot) {
  struct ucred cred {};
  socklen_t len = sizeof(cred);
  // A failing getsockopt counts as a peer of another user.
  if (::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid() || (allowRoot && cred.uid == 0);
}

namespace {

// The lock sits beside the socket as "<folder>/kv-<name>.sock.lock".
QString LockPath(const QString& name) { return LocalWindowSocketPath(name) + QStringLiteral(".lock"); }

// Servers admit root as well as their own user.
bool PeerAllowed(qintptr fd) { return LocalPeerIsOwnUser(fd, true); }

// One request line, one answer line.
bool Ask(const QString& name, const QByteArray& command, int timeoutMs) {
  // One deadline covers connecting, writing and reading, so each wait gets only what is left; a
  // negative timeout becomes 0.
  const QDeadlineTimer deadline(std::max(timeoutMs, 0));
  QLocalSocket socket;
  socket.connectToServer(LocalWindowSocketPath(name));
  if (!socket.waitForConnected(int(deadline.remainingTime()))) return false;
  socket.write(command + '\n');
  if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) return false;
  while (!socket.canReadLine()) {
    // Too many bytes without a newline is treated like no answer.
    if (socket.bytesAvailable() > kMaxLineBytes) return false;
    if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime()))) return false;
  }
  // Only an exact "ok" counts; "?" for an unknown command is false.
  return socket.readLine(kMaxLineBytes).trimmed() == "ok";
}

}  // namespace

QString LocalWindowSocketPath(const QString& name) {
  return SocketFolder() + QStringLiteral("/kv-") + EncodeName(name) + QStringLiteral(".sock");
}

// Per-server state: the context and its children live on thread, while lock and onClose are set by
// Listen before the server can run Serve.
struct CLocalWindowServer::Impl {
  QThread thread;
  QObject* context = nullptr;  // lives in thread; parent of the server and its sockets
  std::unique_ptr<CFileLock> lock;
  CloseHandler onClose;

  void Accept(QLocalServer* server) {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
      // A refused peer gets no answer and is deleted at once.
      if (!PeerAllowed(socket->socketDescriptor())) {
        qCWarning(lcLocalWindow) << "refused a peer of another user";
        socket->abort();
        socket->deleteLater();
        continue;
      }
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      // The socket is the timer's context, so the timer goes away with a socket deleted earlier.
      QTimer::singleShot(kPeerTimeoutMs, socket, [socket] { socket->abort(); });
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { Serve(socket); });
    }
  }

  void Serve(QLocalSocket* socket) {
    // readyRead can bring part of a line; wait for the rest unless it is already too long.
    if (!socket->canReadLine()) {
      if (socket->bytesAvailable() > kMaxLineBytes) socket->abort();
      return;
    }
    const QByteArray line = socket->readLine(kMaxLineBytes).trimmed();
    const bool close = line == "close";
    // The answer follows the handler, so an answer means it has run.
    if (close && onClose) onClose();
    socket->write(line == "find" || close ? "ok\n" : "?\n");
    socket->flush();
    // One answer per connection; the disconnect then deletes the socket through the connection
    // made in Accept.
    socket->disconnectFromServer();
  }
};

CLocalWindowServer::CLocalWindowServer() : d_(std::make_unique<Impl>()) {}

CLocalWindowServer::~CLocalWindowServer() { Close(); }

bool CLocalWindowServer::Listen(const QString& name, CloseHandler onClose, int waitMs) {
  // Listening again first ends any earlier listening.
  Close();
  if (name.isEmpty()) return false;
  const QString path = LocalWindowSocketPath(name);
  QDir().mkpath(QFileInfo(path).absolutePath());
  d_->lock = std::make_unique<CFileLock>(LockPath(name));
  // Fails while another owner holds the lock beyond waitMs; no thread is started then.
  if (!d_->lock->Lock(waitMs)) {
    d_->lock.reset();
    return false;
  }
  d_->onClose = std::move(onClose);
  d_->thread.setObjectName(QStringLiteral("LocalWindow"));
  // The thread must be running its event loop before the blocking call below, which waits for that
  // loop to run the lambda.
  d_->thread.start();
  d_->context = new QObject;
  d_->context->moveToThread(&d_->thread);
  bool ok = false;
  Impl* impl = d_.get();
  // The calling thread waits until the lambda has run on the server thread, so ok is read only
  // after it was written.
  QMetaObject::invokeMethod(
      d_->context,
      [impl, path, &ok] {
        // We hold the name's lock, so a socket file left here belongs to an
        // owner that is gone.
        QLocalServer::removeServer(path);
        auto* server = new QLocalServer(impl->context);
        // Restricts the socket file's permissions to the user.
        server->setSocketOptions(QLocalServer::UserAccessOption);
        ok = server->listen(path);
        if (!ok) {
          qCWarning(lcLocalWindow) << "cannot listen on" << path << server->errorString();
          return;
        }
        QObject::connect(server, &QLocalServer::newConnection, server, [impl, server] { impl->Accept(server); });
      },
      Qt::BlockingQueuedConnection);
  // Close stops the thread and releases the lock, so a later Listen can try again.
  if (!ok) Close();
  return ok;
}

void CLocalWindowServer::Close() {
  if (d_->context != nullptr) {
    // Deferred deletions still run after the thread's loop has ended; the
    // server's destructor removes the socket file.
    d_->context->deleteLater();
    d_->context = nullptr;
  }
  if (d_->thread.isRunning()) {
    d_->thread.quit();
    d_->thread.wait();  // the thread only serves its event loop, which ends at once
  }
  // The thread has stopped by now, so no Serve can call the handler any more.
  d_->onClose = nullptr;
  // The lock is released last, once the server and its socket file are gone, so a waiter that
  // takes it finds the name free.
  d_->lock.reset();
}

// True only between a successful Listen and Close.
bool CLocalWindowServer::IsListening() const { return d_->context != nullptr; }

bool FindLocalWindow(const QString& name, int timeoutMs) { return Ask(name, "find", timeoutMs); }

bool CloseLocalWindow(const QString& name, int timeoutMs) { return Ask(name, "close", timeoutMs); }

bool WaitLocalWindowGone(const QString& name, int timeoutMs) {
  // Without a lock file no owner has ever listened on this name, so there is nothing to wait for.
  if (!QFileInfo::exists(LockPath(name))) return true;
  CFileLock lock(LockPath(name));
  return lock.Lock(std::max(timeoutMs, 0));
}

void CloseLocalWindowAndWait(const QString& name, int timeoutMs) {
  // Waits only when an owner answered the close request.
  if (CloseLocalWindow(name, timeoutMs)) WaitLocalWindowGone(name, timeoutMs);
}
