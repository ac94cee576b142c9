/*
 * Tests TcpScriptServer from the outside: the server runs a given callback, the script, against
 * each accepted TCP connection through a TcpConnection, and a small blocking loopback Client sends
 * bytes and collects what comes back. The first test drives a length-prefixed echo through
 * ReadExact and Write, then checks ConnectionCount after Stop. The second leaves a script waiting
 * in ReadSome and checks that Stop ends it early. Start must succeed before Port is used, and Stop
 * comes before the final counts are read.
 */
#include "testing/TcpScriptServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

class Client {
public:
    explicit Client(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        // Connected only records whether connect succeeded; the destructor closes the descriptor
        // either way.
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() { ::close(m_fd); }
    bool Connected() const { return m_connected; }
    bool Send(const QByteArray& data)
    {
        // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
        // and a short send counts as failure.
        return ::send(m_fd, data.constData(), static_cast<size_t>(data.size()), MSG_NOSIGNAL) == data.size();
    }
    // Everything until the server closes (bounded by timeoutMs).
    QByteArray ReadToEnd(int timeoutMs)
    {
        QByteArray all;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_fd, POLLIN, 0};
            // Polling in 100 ms slices keeps the loop rechecking the deadline, so a silent server
            // costs at most about timeoutMs plus one slice.
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t r = ::recv(m_fd, buffer, sizeof buffer, 0);
            // recv returning 0 is the peer's orderly close, the normal end; a negative result also
            // stops reading and returns what was gathered.
            if (r <= 0) {
                break;
            }
            all.append(buffer, r);
        }
        return all;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

TEST(TcpScriptServerTest, RunsTheScriptPerConnection)
{
    // A block protocol: 4-byte big-endian length, then the payload; answered reversed.
    TcpScriptServer server([](TcpConnection& connection) {
        QByteArray header;
        QByteArray payload;
        if (!connection.ReadExact(4, header, 30000)) {
            return;
        }
        const quint32 length = qFromBigEndian<quint32>(header.constData());
        if (!connection.ReadExact(length, payload, 30000)) {
            return;
        }
        std::reverse(payload.begin(), payload.end());
        connection.Write("OK" + payload);
    });
    ASSERT_TRUE(server.Start());
    ASSERT_GT(server.Port(), 0);

    // The second payload is 300003 bytes ending in "end", so its reversed reply must begin with
    // "dne", and a truncated or unreversed answer shows up.
    for (const QByteArray& payload : {QByteArray("abc"), QByteArray(300000, 'x') + "end"}) {
        Client client(server.Port());
        ASSERT_TRUE(client.Connected());
        QByteArray header(4, '\0');
        qToBigEndian<quint32>(static_cast<quint32>(payload.size()), header.data());
        // Sent in two pieces, so the script has to gather them.
        ASSERT_TRUE(client.Send(header.left(2)));
        ASSERT_TRUE(client.Send(header.mid(2) + payload));
        QByteArray expected = payload;
        std::reverse(expected.begin(), expected.end());
        EXPECT_TRUE(client.ReadToEnd(30000) == "OK" + expected);
    }
    server.Stop();
    EXPECT_EQ(server.ConnectionCount(), 2);
}

TEST(TcpScriptServerTest, StopWakesAScriptWaitingForData)
{
    // It starts true, so false at the end proves the script ran and ReadSome came back empty.
    std::atomic<bool> gotData{true};
    TcpScriptServer server([&gotData](TcpConnection& connection) {
        gotData = !connection.ReadSome(120000).isEmpty();
    });
    ASSERT_TRUE(server.Start());
    Client client(server.Port());
    ASSERT_TRUE(client.Connected());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits until the server has taken the connection, so the Stop below meets a script already
    // blocked in ReadSome.
    while (server.ConnectionCount() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(server.ConnectionCount(), 1);
    const auto start = std::chrono::steady_clock::now();
    server.Stop();
    // ReadSome was given 120 s, so finishing in under 60 s shows Stop woke the script instead of
    // waiting out its timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_FALSE(gotData);
    // The peer sees the connection end.
    EXPECT_TRUE(client.ReadToEnd(30000).isEmpty());
}

}  // namespace
