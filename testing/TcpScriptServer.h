#pragma once
// A raw TCP listener on 127.0.0.1 for scripted protocol servers: every
// accepted connection runs the handler on its own thread. Reads and writes
// are bounded and end as soon as the server stops.
#include <QByteArray>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class TcpConnection {
public:
    TcpConnection(int fd, const std::atomic<bool>& stopping);
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Reads exactly n bytes; false on end of stream, error, timeout or stop.
    bool ReadExact(qint64 n, QByteArray& out, int timeoutMs);
    // Reads what arrives within timeoutMs (at most maxBytes); empty on end
    // of stream, timeout or stop.
    QByteArray ReadSome(int timeoutMs, qint64 maxBytes = 64 * 1024);
    bool Write(const QByteArray& data);
    // Ends the connection now (the peer sees the end of the stream).
    void Close();
    bool IsStopping() const { return m_stopping; }
    int Fd() const { return m_fd; }

private:
    bool WaitReadable(int timeoutMs);

    int m_fd;
    const std::atomic<bool>& m_stopping;
};

class TcpScriptServer {
public:
    using Handler = std::function<void(TcpConnection&)>;

    explicit TcpScriptServer(Handler handler);
    ~TcpScriptServer();
    TcpScriptServer(const TcpScriptServer&) = delete;
    TcpScriptServer& operator=(const TcpScriptServer&) = delete;

    // Binds a free port on 127.0.0.1 and starts accepting.
    bool Start();
    // Stops accepting, wakes every connection and joins all threads.
    void Stop();
    int Port() const { return m_port; }
    int ConnectionCount() const { return m_accepted; }

private:
    struct Session {
        std::thread thread;
        int fd = -1;
        std::atomic<bool> done{false};
    };
    void AcceptLoop();
    void ReapFinished();

    Handler m_handler;
    int m_listenFd = -1;
    int m_port = -1;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_accepted{0};
    std::thread m_acceptThread;
    std::mutex m_mutex;
    std::list<std::unique_ptr<Session>> m_sessions;
};
