/*
 * Serves scripted TCP peers on loopback. Start binds a port the kernel chooses and runs AcceptLoop
 * on its own thread. That loop gives each accepted socket a Session whose thread wraps it in a
 * TcpConnection and runs the handler. Every wait is cut into poll slices that check the shared
 * m_stopping flag, so Stop can raise the flag, shut the sockets down and join every thread. A
 * finished session closes its own descriptor and is joined by the accept loop on its next turn;
 * m_mutex guards the session list and each session's fd.
 */
#include "testing/TcpScriptServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {

// The longest any single poll here waits, and so the longest a stop can go unseen by a read, a
// write or the accept loop.
constexpr int kPollSliceMs = 50;

}  // namespace

TcpConnection::TcpConnection(int fd, const std::atomic<bool>& stopping) : m_fd(fd), m_stopping(stopping) {}

bool TcpConnection::WaitReadable(int timeoutMs)
{
    // A negative timeout counts as zero. A 120 ms timeout polls for 50, 50 and then about 20 ms,
    // checking m_stopping before each slice.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    while (!m_stopping) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left < 0) {
            return false;
        }
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kPollSliceMs)));
        // Hang-up and error also make the socket ready, so true here can still lead recv to return
        // 0 or fail.
        if (r > 0) {
            return true;
        }
        if (r < 0 && errno != EINTR) {
            return false;
        }
    }
    return false;
}

bool TcpConnection::ReadExact(qint64 n, QByteArray& out, int timeoutMs)
{
    out.clear();
    // One deadline covers every part, and each ReadSome asks only for what is still missing: for n
    // = 10 after a 4-byte part it asks for 6, so it never reads past n.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        const QByteArray part = ReadSome(static_cast<int>(std::max<long long>(0, left)), n - out.size());
        if (part.isEmpty()) {
            return false;
        }
        out += part;
    }
    return true;
}

QByteArray TcpConnection::ReadSome(int timeoutMs, qint64 maxBytes)
{
    // End of stream, timeout, stop and error all give an empty array, so callers cannot tell them
    // apart.
    if (maxBytes <= 0 || !WaitReadable(timeoutMs)) {
        return {};
    }
    QByteArray buffer(static_cast<qsizetype>(std::min<qint64>(maxBytes, 64 * 1024)), Qt::Uninitialized);
    ssize_t r;
    do {
        r = ::recv(m_fd, buffer.data(), static_cast<size_t>(buffer.size()), 0);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) {
        return {};
    }
    buffer.truncate(r);
    return buffer;
}

bool TcpConnection::Write(const QByteArray& data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        if (m_stopping) {
            return false;
        }
        pollfd p{m_fd, POLLOUT, 0};
        // There is no overall deadline: the loop ends only when everything is sent, on an error,
        // or once the server stops.
        const int ready = ::poll(&p, 1, kPollSliceMs);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (ready <= 0) {
            continue;
        }
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a signal; MSG_DONTWAIT
        // keeps send from blocking when the buffer has less room than the rest of data.
        const ssize_t r = ::send(m_fd, data.constData() + sent, static_cast<size_t>(data.size() - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return false;
        }
        sent += r;
    }
    return true;
}

// Only shuts the socket down; the descriptor stays open until the session thread closes it after
// the handler returns.
void TcpConnection::Close()
{
    ::shutdown(m_fd, SHUT_RDWR);
}

TcpScriptServer::TcpScriptServer(Handler handler) : m_handler(std::move(handler)) {}

TcpScriptServer::~TcpScriptServer()
{
    Stop();
}

bool TcpScriptServer::Start()
{
    if (m_listenFd >= 0) {
        return true;
    }
    // Cleared so that a server stopped earlier can start again.
    m_stopping = false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return false;
    }
    m_listenFd = fd;
    m_port = ntohs(addr.sin_port);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void TcpScriptServer::AcceptLoop()
{
    while (!m_stopping) {
        ReapFinished();
        pollfd p{m_listenFd, POLLIN, 0};
        const int r = ::poll(&p, 1, kPollSliceMs);
        if (r <= 0) {
            continue;
        }
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Counts every connection accepted since construction; Stop does not reset it.
        ++m_accepted;
        auto session = std::make_unique<Session>();
        Session* s = session.get();
        s->fd = fd;
        // Held until the session is in m_sessions, so the new thread, which takes the lock before
        // closing its fd and setting done, cannot finish before it is listed.
        std::lock_guard lock(m_mutex);
        s->thread = std::thread([this, s, fd] {
            {
                TcpConnection connection(fd, m_stopping);
                if (m_handler) {
                    m_handler(connection);
                }
            }
            std::lock_guard lock(m_mutex);
            ::close(s->fd);
            s->fd = -1;
            s->done = true;
        });
        m_sessions.push_back(std::move(session));
    }
}

void TcpScriptServer::ReapFinished()
{
    // Done sessions are moved out under the lock and joined outside it, because a session thread
    // needs the lock to finish.
    std::list<std::unique_ptr<Session>> finished;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if ((*it)->done) {
                finished.push_back(std::move(*it));
                it = m_sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& session : finished) {
        session->thread.join();
    }
}

void TcpScriptServer::Stop()
{
    if (m_listenFd < 0) {
        return;
    }
    m_stopping = true;
    // Joined first, so no session can be added after the list is taken below.
    if (m_acceptThread.joinable()) {
        m_acceptThread.join();
    }
    std::list<std::unique_ptr<Session>> sessions;
    {
        std::lock_guard lock(m_mutex);
        for (auto& session : m_sessions) {
            // A session that has already closed holds fd -1, so only open sockets are shut down,
            // which wakes their pending polls and reads at once.
            if (session->fd >= 0) {
                ::shutdown(session->fd, SHUT_RDWR);
            }
        }
        sessions.swap(m_sessions);
    }
    // Joined without the lock, which each ending session thread takes.
    for (auto& session : sessions) {
        session->thread.join();
    }
    ::close(m_listenFd);
    m_listenFd = -1;
    m_port = -1;
}
