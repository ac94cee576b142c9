/*
 * Provides an IPv4 TCP client on a nonblocking socket: ResolveIPv4 turns a name into an address in
 * network byte order, Create makes the socket and must come before Connect, and data then moves
 * through Send and Recv paired with WaitWritable and WaitReadable until Close. Since the socket
 * never blocks, Send and Recv return 0 or kAgain when the kernel has no room or no data, and the
 * caller waits and tries again.
 */
#include "platform/TcpSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

std::optional<quint32> CTcpSocket::ResolveIPv4(const QByteArray& name) {
  if (name.isEmpty()) return std::nullopt;
  in_addr address{};
  // A dotted address first; anything else, including names that start with
  // a digit, goes through the resolver.
  if (inet_pton(AF_INET, name.constData(), &address) == 1) return address.s_addr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::optional<quint32> result;
  if (getaddrinfo(name.constData(), nullptr, &hints, &found) == 0 && found) {
    // Only the first resolver answer is used; s_addr is already in network byte order and is
    // returned as it stands.
    result = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  }
  if (found) freeaddrinfo(found);
  return result;
}

bool CTcpSocket::Create(int bufferBytes) {
  Close();
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_fd < 0) return false;
  // Buffer sizes go before the connect so the receive window follows them.
  const int on = 1;
  // Failures here are ignored, and the kernel may adjust the sizes it is given.
  setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
  setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
  setsockopt(m_fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  return true;
}

bool CTcpSocket::Connect(quint32 address, int port, int timeoutMs, const std::function<bool()>& stop) {
  if (m_fd < 0) return false;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<std::uint16_t>(port));
  server.sin_addr.s_addr = address;
  // A local peer can accept at once, without EINPROGRESS.
  if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0) return true;
  if (errno != EINPROGRESS) return false;
  // A negative timeout counts as zero, so the first pass of the loop already gives up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
  while (!(stop && stop())) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{m_fd, POLLOUT, 0};
    // Polls in steps of at most 100 ms, so that stop is asked at least that often; EINTR simply
    // starts the next step.
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (r < 0 && errno != EINTR) return false;
    if (r > 0) {
      int error = 0;
      socklen_t len = sizeof error;
      // Writable only means the attempt has ended; SO_ERROR tells whether it succeeded, so a
      // refused connection shows up here as false.
      return getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
  }
  // After a stop or a timeout the socket stays open, and the caller still owns it and must close
  // it.
  return false;
}

CTcpSocket::Wait CTcpSocket::WaitFor(short events, int timeoutMs) {
  pollfd p{m_fd, events, 0};
  const int ready = ::poll(&p, 1, timeoutMs);
  // EINTR is not retried here but reported as kInterrupted, leaving the choice to the caller.
  if (ready < 0) return errno == EINTR ? Wait::kInterrupted : Wait::kFailed;
  return ready == 0 ? Wait::kNotYet : Wait::kReady;
}

CTcpSocket::Wait CTcpSocket::WaitWritable(int timeoutMs) { return WaitFor(POLLOUT, timeoutMs); }

CTcpSocket::Wait CTcpSocket::WaitReadable(int timeoutMs) { return WaitFor(POLLIN, timeoutMs); }

// The count may be partial, and 0 means the send buffer is full (EAGAIN).
qint64 CTcpSocket::Send(const char* data, qint64 size) {
  const ssize_t n = ::send(m_fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  if (n >= 0) return n;
  if (errno == EINTR) return kInterrupted;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
  return kFailed;
}

qint64 CTcpSocket::Recv(char* data, qint64 size) {
  const ssize_t n = ::recv(m_fd, data, static_cast<std::size_t>(size), 0);
  if (n >= 0) return n;
  // A 0 from recv means the peer has closed and differs from kAgain, which also covers EINTR.
  return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? kAgain : kFailed;
}

void CTcpSocket::Close() {
  if (m_fd < 0) return;
  ::shutdown(m_fd, SHUT_RDWR);
  ::close(m_fd);
  m_fd = -1;
}
