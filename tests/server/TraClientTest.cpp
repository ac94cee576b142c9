/*
 * CTraClient is exercised against a scripted TrafficService on the loopback interface. The tests
 * cover how a chained outgoing message is cut into counted blocks, how incoming frames are checked
 * and rejected, and how connect failures are reported. For a send, segments are appended to the
 * client's chain with AppendToChain, then Connect, SendFramed and Disconnect follow, and the
 * service's recorded raw bytes are unframed to check the message and its block headers. For a
 * receive, a one-byte request is sent, the script chooses the reply, and RecvFramed returns a
 * status code and the message. SetUp starts a fresh service for each test and shortens the idle
 * poll count so silent replies end quickly.
 */
#include "server/TraClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/traffic/TrafficService.h"

namespace {

// Deterministic bytes: byte i is (i * 31 + seed) mod 256, so seed 0 gives 0, 31, 62 and so on.
// Different seeds make different segments, which shows any misordering.
QByteArray Pattern(qsizetype size, int seed = 0) {
  QByteArray out(size, '\0');
  for (qsizetype i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + seed) & 0xff);
  return out;
}

// A port nothing listens on.
std::uint16_t ClosedPort() {
  // Binding to port 0 lets the system choose a free loopback port. getsockname reads that port
  // back, and the socket closes without ever listening, so a connect to that port is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TrafficService::Reply RawReply(const QByteArray& bytes, bool trickle = false) {
  TrafficService::Reply r;
  // Raw bytes go out exactly as given, with no framing by the service. trickle sends them one byte
  // at a time.
  r.kind = TrafficService::Reply::Kind::Raw;
  r.bytes = bytes;
  r.trickle = trickle;
  return r;
}

class TraClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.Start());
    client.SetHost(service.HostSetting());
    client.SetIdlePolls(50);  // about half a second of silence ends a receive
  }

  // Sends one request and returns what the service decoded.
  TrafficService::Record SendOne(std::int64_t* sent) {
    // The connection count is taken first, so the wait below is for exactly this request to be
    // served before its record is read.
    const int before = service.Connections();
    EXPECT_EQ(client.Connect(), 1) << client.ErrorText().toStdString();
    *sent = client.SendFramed();
    client.Disconnect();
    EXPECT_TRUE(service.WaitForServed(before + 1, 20000));
    return service.Requests().back();
  }

  // Receives the reply that the script gives to a one-byte request.
  int ReceiveAfterRequest(QByteArray* message) {
    // The request is a single byte of value 1; the script ignores its content.
    static const char request = 1;
    EXPECT_EQ(client.Connect(), 1) << client.ErrorText().toStdString();
    CTraClient::AppendToChain(client.SendChain(), &request, 1);
    EXPECT_EQ(client.SendFramed(), 1);
    const int result = client.RecvFramed(message);
    client.Disconnect();
    return result;
  }

  TrafficService service;
  CTraClient client;
};

TEST_F(TraClientTest, MessagesAreCutIntoBlocksWithTheRemainderFirst) {
  struct Case {
    qsizetype size;
    std::vector<TrafficService::Block> blocks;
  };
  // A block carries at most 2028 bytes. Any remainder goes first, and the counters count down to 0
  // in the last block. For example, 4066 = 10 + 2 * 2028 gives (10, 2), (2028, 1), (2028, 0), and
  // 2029 gives (1, 1), (2028, 0).
  const std::vector<Case> cases = {
      {1, {{1, 0}}},
      {2028, {{2028, 0}}},
      {2029, {{1, 1}, {2028, 0}}},
      {4056, {{2028, 1}, {2028, 0}}},
      {4066, {{10, 2}, {2028, 1}, {2028, 0}}},
  };
  service.SetScript([](int, const QByteArray&) { return RawReply({}); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const QByteArray message = Pattern(c.size, int(c.size));
    CTraClient::AppendToChain(client.SendChain(), message.constData(), message.size());
    std::int64_t sent = 0;
    const TrafficService::Record record = SendOne(&sent);
    EXPECT_EQ(sent, c.size);
    // A successful send empties the chain, so the next message starts clean.
    EXPECT_EQ(client.SendChain().total, 0);

    QByteArray decoded;
    std::vector<TrafficService::Block> blocks;
    ASSERT_TRUE(TrafficService::Unframe(record.raw, &decoded, &blocks));
    EXPECT_EQ(decoded, message);
    ASSERT_EQ(blocks.size(), c.blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].length, c.blocks[i].length) << "block " << i;
      EXPECT_EQ(blocks[i].counter, c.blocks[i].counter) << "block " << i;
    }
  }
}

TEST_F(TraClientTest, SegmentsAreJoinedInOrderAcrossBlockBoundaries) {
  service.SetScript([](int, const QByteArray&) { return RawReply({}); });
  // Boundaries fall inside the first and second blocks; null and empty
  // segments add nothing.
  const QByteArray a = Pattern(3, 1), b = Pattern(2030, 2), c = Pattern(1, 3), d = Pattern(2100, 4);
  TraBufferChain& chain = client.SendChain();
  CTraClient::AppendToChain(chain, a.constData(), a.size());
  CTraClient::AppendToChain(chain, nullptr, 50);
  CTraClient::AppendToChain(chain, b.constData(), b.size());
  CTraClient::AppendToChain(chain, c.constData(), 0);
  CTraClient::AppendToChain(chain, c.constData(), c.size());
  CTraClient::AppendToChain(chain, d.constData(), d.size());
  // The null segment and the zero-length one are not counted in total.
  ASSERT_EQ(chain.total, a.size() + b.size() + c.size() + d.size());

  std::int64_t sent = 0;
  const TrafficService::Record record = SendOne(&sent);
  // 3 + 2030 + 1 + 2100 = 4134, and 4134 - 2 * 2028 = 78, so the remainder block at the front is
  // 78 bytes.
  EXPECT_EQ(sent, 4134);
  QByteArray decoded;
  std::vector<TrafficService::Block> blocks;
  ASSERT_TRUE(TrafficService::Unframe(record.raw, &decoded, &blocks));
  EXPECT_EQ(decoded, a + b + c + d);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].length, 78u);
}

TEST_F(TraClientTest, EmptyChainSendsNothing) {
  service.SetScript([](int, const QByteArray&) { return RawReply({}); });
  std::int64_t sent = -1;
  const TrafficService::Record record = SendOne(&sent);
  // With nothing chained, SendFramed returns 0 and no bytes reach the service.
  EXPECT_EQ(sent, 0);
  EXPECT_TRUE(record.raw.isEmpty());
}

TEST_F(TraClientTest, SendingWithoutConnectionFailsAndReleasesTheChain) {
  const QByteArray message = Pattern(10);
  CTraClient::AppendToChain(client.SendChain(), message.constData(), message.size());
  // Without a connection the send fails with 0, yet the chain is still emptied, so the message
  // does not slip into a later send.
  EXPECT_EQ(client.SendFramed(), 0);
  EXPECT_EQ(client.SendChain().total, 0);
  EXPECT_TRUE(client.SendChain().segments.empty());
}

TEST_F(TraClientTest, ReceivesFramesAndRejectsBrokenOnes) {
  using TS = TrafficService;
  const QByteArray m4066 = Pattern(4066, 7);
  struct Case {
    const char* name;
    TS::Reply reply;
    int result;
    QByteArray message;
  };
  // No kind is set, so the service frames these bytes itself. 4066 bytes come out as three blocks.
  TS::Reply framed;
  framed.bytes = m4066;
  TS::Reply trickled;
  trickled.bytes = Pattern(45, 9);
  trickled.trickle = true;
  TS::Reply silent;
  silent.kind = TS::Reply::Kind::Silent;
  // Header takes length, counter and, optionally, the magic byte. This reply promises 100 bytes,
  // sends 40 and keeps the connection open.
  TS::Reply heldHalf = RawReply(TS::Header(100, 0) + Pattern(40));
  heldHalf.closeAfter = false;

  // kRecvBadBlock covers headers whose magic, length or counter break the rules. Counters must
  // fall by one to 0, and every block after the remainder must be full, which the 10-then-100 case
  // breaks. kRecvShort covers data that stops inside a block or silence until the idle polls run
  // out. kRecvSocketError covers a close before a new header begins.
  const std::vector<Case> cases = {
      {"three blocks", framed, CTraClient::kRecvOk, m4066},
      {"one byte at a time", trickled, CTraClient::kRecvOk, Pattern(45, 9)},
      {"empty message", RawReply(TS::Header(0, 0)), CTraClient::kRecvOk, {}},
      {"counter skips one",
       RawReply(TS::Header(10, 2) + Pattern(10) + TS::Header(2028, 0) + Pattern(2028)),
       CTraClient::kRecvBadBlock,
       {}},
      {"counter repeats",
       RawReply(TS::Header(10, 1) + Pattern(10) + TS::Header(2028, 1) + Pattern(2028)),
       CTraClient::kRecvBadBlock,
       {}},
      {"bad magic", RawReply(TS::Header(10, 0, 'X') + Pattern(10)), CTraClient::kRecvBadBlock, {}},
      {"length beyond a block", RawReply(TS::Header(5000, 0) + Pattern(5000)), CTraClient::kRecvBadBlock, {}},
      {"huge counter", RawReply(TS::Header(10, 0xFFFFFFFFu) + Pattern(10)), CTraClient::kRecvBadBlock, {}},
      {"just over the message cap", RawReply(TS::Header(2028, 8272) + Pattern(2028)), CTraClient::kRecvBadBlock, {}},
      {"last block leaves the message short",
       RawReply(TS::Header(10, 1) + Pattern(10) + TS::Header(100, 0) + Pattern(100)),
       CTraClient::kRecvBadBlock,
       {}},
      {"closed mid-payload", RawReply(TS::Header(100, 0) + Pattern(40)), CTraClient::kRecvShort, {}},
      {"closed mid-header", RawReply(TS::Header(100, 0).left(9)), CTraClient::kRecvShort, {}},
      {"closed between blocks", RawReply(TS::Header(10, 1) + Pattern(10)), CTraClient::kRecvSocketError, {}},
      {"closed without a reply", RawReply({}), CTraClient::kRecvSocketError, {}},
      {"silent service", silent, CTraClient::kRecvShort, {}},
      {"stalls mid-payload", heldHalf, CTraClient::kRecvShort, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.SetScript([r = c.reply](int, const QByteArray&) { return r; });
    // Starts as "stale" to show that RecvFramed overwrites the message even when it fails.
    QByteArray message("stale");
    EXPECT_EQ(ReceiveAfterRequest(&message), c.result);
    EXPECT_EQ(message, c.message);
  }
}

TEST_F(TraClientTest, KeepsTheFirstHeaderOfTheLastMessage) {
  TrafficService::Reply reply;
  reply.bytes = Pattern(4066);
  service.SetScript([reply](int, const QByteArray&) { return reply; });
  QByteArray message;
  ASSERT_EQ(ReceiveAfterRequest(&message), CTraClient::kRecvOk);
  // For 4066 bytes the first header of the message is the 10-byte remainder with counter 2.
  EXPECT_EQ(client.LastHeader().counter, 2u);
  EXPECT_EQ(client.LastHeader().length, 10u);
}

TEST_F(TraClientTest, ServiceThatDropsTheConnectionDoesNotKillTheProcess) {
  // Without MSG_NOSIGNAL the write to a reset connection raises SIGPIPE and
  // the test program dies here.
  service.SetResetAfter(100);
  ASSERT_EQ(client.Connect(), 1);
  const QByteArray big = Pattern(2 * 1024 * 1024);
  CTraClient::AppendToChain(client.SendChain(), big.constData(), big.size());
  // The 2 MB message cannot all be written before the reset, so the send fails, and the chain is
  // still emptied.
  EXPECT_EQ(client.SendFramed(), 0);
  EXPECT_EQ(client.SendChain().total, 0);
  QByteArray message;
  // A receive on the reset connection must not report success and leaves the message empty.
  EXPECT_NE(client.RecvFramed(&message), CTraClient::kRecvOk);
  EXPECT_TRUE(message.isEmpty());
}

TEST_F(TraClientTest, ConnectsByAddressNameOrPortMap) {
  service.SetScript([](int, const QByteArray&) { return RawReply({}); });
  const QString port = QString::number(service.Port());
  // "127.1" starts with a digit but is no dotted quad: it goes through the
  // resolver.
  for (const QString& host : {"127.0.0.1:" + port, "localhost:" + port, "127.0.0.1;80=1;10400=" + port,
                              "127.1:" + port}) {
    SCOPED_TRACE(host.toStdString());
    client.SetHost(host);
    EXPECT_EQ(client.Connect(), 1) << client.ErrorText().toStdString();
    EXPECT_TRUE(client.IsConnected());
    client.Disconnect();
    EXPECT_FALSE(client.IsConnected());
  }
}

TEST_F(TraClientTest, ConnectFailuresAreReported) {
  const QString resolveFailed = QString::fromUtf8("IP주소 구하기 실패");
  struct Case {
    QString host;
    QString error;
  };
  // The empty host, a name under the reserved .invalid domain and a port above 65535 all give the
  // resolve-failure text. A refused connection to a closed port fails with an empty error text.
  const std::vector<Case> cases = {
      {QString(), resolveFailed},
      {QStringLiteral("no-such-host.invalid:1234"), resolveFailed},
      {QStringLiteral("127.0.0.1:99999"), resolveFailed},
      {QStringLiteral("127.0.0.1:%1").arg(ClosedPort()), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host.toStdString());
    client.SetHost(c.host);
    EXPECT_EQ(client.Connect(), 0);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(client.ErrorText(), c.error);
  }
}

TEST_F(TraClientTest, RaisedStopFlagEndsAWaitingReceive) {
  TrafficService::Reply silent;
  silent.kind = TrafficService::Reply::Kind::Silent;
  service.SetScript([silent](int, const QByteArray&) { return silent; });
  std::atomic<bool> stop{false};
  // The default idle poll count would wait far longer, so only the stop flag can end this receive
  // quickly.
  client.SetIdlePolls(CTraClient::kDefaultIdlePolls);
  client.SetStopFlag(&stop);
  ASSERT_EQ(client.Connect(), 1);
  const char request = 1;
  CTraClient::AppendToChain(client.SendChain(), &request, 1);
  ASSERT_EQ(client.SendFramed(), 1);
  // Raised before RecvFramed starts; the receive still returns kRecvShort rather than hanging on
  // the silent service.
  stop = true;
  QByteArray message;
  EXPECT_EQ(client.RecvFramed(&message), CTraClient::kRecvShort);
}

}  // namespace
