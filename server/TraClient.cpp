/*
 * Implements the framed block protocol over one TCP socket. SendFramed cuts the send chain into
 * headed blocks and sends them through SendAll and SendPiece. RecvFramed reads headers and
 * payloads through RecvAll and RecvPiece, checking that block counters count down by one. The
 * chain holds only caller pointers, so those bytes must stay alive until SendFramed returns. Every
 * wait also checks the stop flag.
 */
#include "server/TraClient.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "common/HostSetting.h"
#include "common/UtilManager.h"
#include "server/TraBytes.h"

namespace {

// Write copies these after the magic into bytes 1..5; Read never checks them.
const char kMagicRest[5] = {'T', 'R', 'A', '0', '1'};

// How many bytes one recv is asked for at most.
constexpr std::int64_t kRecvChunk = 64 * 1024;
// A 0-byte send is retried this many times per piece, 500 us apart.
constexpr int kZeroSendRetries = 21;

using tra::GetU32;
using tra::PutU32;

}  // namespace

void TraBlockHeader::Write(unsigned char* out) const {
  // Zeroing the whole header first leaves bytes 6..11 as zero.
  std::memset(out, 0, kSize);
  out[0] = magic;
  std::memcpy(out + 1, kMagicRest, sizeof kMagicRest);
  PutU32(out + 12, length);
  PutU32(out + 16, counter);
}

TraBlockHeader TraBlockHeader::Read(const unsigned char* in) {
  TraBlockHeader h;
  h.magic = in[0];
  h.length = GetU32(in + 12);
  h.counter = GetU32(in + 16);
  return h;
}

CTraClient::CTraClient() { Init(); }

CTraClient::~CTraClient() {
  m_chain.Release();
  Close();
}

void CTraClient::Init() {
  Close();
  m_chain.Release();
  m_errorText.clear();
  m_lastHeader = TraBlockHeader();
}

int CTraClient::Connect() {
  Close();
  m_errorText.clear();

  // A host setting that does not parse gives port 0, so resolving is skipped and the resolve error
  // text is reported.
  const std::optional<HostSetting> setting = HostSetting::Parse(m_host);
  const QByteArray name = setting ? setting->Host().toUtf8() : QByteArray();
  const int port = setting ? setting->MapPort(kDefaultPort) : 0;
  const std::optional<quint32> address =
      port > 0 && port <= 65535 ? CTcpSocket::ResolveIPv4(name) : std::optional<quint32>();
  if (!address) {
    m_errorText = QString::fromUtf8("IP주소 구하기 실패");
    return 0;
  }
  if (!m_socket.Create(kBlockSize)) {
    m_errorText = QString::fromUtf8("소켓생성 실패");
    return 0;
  }
  // A failed or stopped connect leaves ErrorText empty, since it was cleared above.
  if (!m_socket.Connect(*address, port, m_connectTimeoutMs, [this] { return Stopped(); })) {
    m_socket.Close();
    return 0;
  }
  return 1;
}

void CTraClient::Close() { m_socket.Close(); }

void CTraClient::Disconnect() { Close(); }

void CTraClient::AppendToChain(TraBufferChain& chain, const char* bytes, std::int64_t size) {
  if (!bytes || size <= 0) return;
  chain.segments.push_back({bytes, size});
  chain.total += size;
}

std::int64_t CTraClient::SendFramed() {
  const std::int64_t total = m_chain.total;
  if (total <= 0) return 0;

  // The first block carries the remainder and later blocks are full. For 5000 bytes: blocks =
  // 4999/2028+1 = 3, first length = 4999%2028+1 = 944, counters 2,1,0.
  const std::int64_t blocks = (total - 1) / kBlockPayload + 1;
  std::uint32_t counter = static_cast<std::uint32_t>(blocks - 1);
  std::int64_t length = (total - 1) % kBlockPayload + 1;

  unsigned char block[kHeaderSize + kBlockPayload];
  std::size_t segment = 0;
  std::int64_t offset = 0;  // within the current segment
  for (std::int64_t i = 0; i < blocks; ++i) {
    TraBlockHeader header;
    header.length = static_cast<std::uint32_t>(length);
    header.counter = counter;
    header.Write(block);
    std::int64_t filled = 0;
    // A segment may span blocks; segment and offset carry over from one block to the next.
    while (filled < length && segment < m_chain.segments.size()) {
      const TraBufferChain::Segment& s = m_chain.segments[segment];
      const std::int64_t take = std::min(length - filled, s.size - offset);
      std::memcpy(block + kHeaderSize + filled, s.data + offset, static_cast<std::size_t>(take));
      filled += take;
      offset += take;
      if (offset == s.size) {
        ++segment;
        offset = 0;
      }
    }
    const std::int64_t size = kHeaderSize + length;
    // Any failure releases the chain and returns 0, even after earlier blocks went out.
    if (filled != length || SendAll(reinterpret_cast<const char*>(block), size) != size) {
      m_chain.Release();
      return 0;
    }
    length = kBlockPayload;
    --counter;
  }
  m_chain.Release();
  return total;
}

int CTraClient::RecvFramed(QByteArray* message) {
  message->clear();
  QByteArray buffer;
  std::int64_t total = 0;
  std::int64_t received = 0;
  std::uint32_t previous = 0;
  bool first = true;
  unsigned char raw[kHeaderSize];
  for (;;) {
    const std::int64_t got = RecvAll(reinterpret_cast<char*>(raw), kHeaderSize);
    if (got < 0) return kRecvSocketError;
    if (got < kHeaderSize) return kRecvShort;
    const TraBlockHeader header = TraBlockHeader::Read(raw);
    if (header.magic != 'M' || header.length > std::uint32_t(kBlockPayload)) return kRecvBadBlock;
    if (first) {
      // The whole length comes from the first header, e.g. counter 2 and length 944 give
      // 2*2028+944 = 5000. It is checked against kMaxMessage before the buffer is sized.
      total = std::int64_t(header.counter) * kBlockPayload + header.length;
      if (total > kMaxMessage) return kRecvBadBlock;
      buffer.resize(static_cast<qsizetype>(total));
      m_lastHeader = header;
      first = false;
    } else if (previous == 0 || header.counter != previous - 1) {
      return kRecvBadBlock;
    }
    // A block that would overrun the announced length is refused before any payload is read into
    // the buffer.
    if (received + header.length > total) return kRecvBadBlock;
    if (header.length > 0) {
      const std::int64_t payload = RecvAll(buffer.data() + received, header.length);
      if (payload < std::int64_t(header.length)) return kRecvShort;
    }
    received += header.length;
    previous = header.counter;
    // The message ends as soon as the announced length has arrived.
    if (received == total) break;
    // The last block came and the message is still short of its length.
    if (header.counter == 0) return kRecvBadBlock;
  }
  *message = std::move(buffer);
  return kRecvOk;
}

std::int64_t CTraClient::SendAll(const char* data, std::int64_t size) {
  std::int64_t sent = 0;
  while (sent < size) {
    // Pieces are at most 4096 bytes; the first short piece stops the loop, so callers compare the
    // result with size.
    const int piece = static_cast<int>(std::min<std::int64_t>(size - sent, kBlockSize));
    const int n = SendPiece(data + sent, piece);
    sent += n;
    if (n < piece) break;
  }
  return sent;
}

int CTraClient::SendPiece(const char* data, int size) {
  if (!m_socket.IsOpen() || !data || size > kBlockSize) return 0;
  // The wait for room in the socket is bounded like a receive.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::int64_t(m_idlePolls) * 10);
  int sent = 0;
  int zeroSends = 0;
  while (sent < size) {
    const CTcpSocket::Wait ready = m_socket.WaitWritable(1);
    // An interrupted wait is retried without checking the deadline.
    if (ready == CTcpSocket::Wait::kInterrupted) continue;
    if (ready == CTcpSocket::Wait::kFailed) return 0;
    if (ready == CTcpSocket::Wait::kNotYet) {
      if (Stopped() || std::chrono::steady_clock::now() >= deadline) return sent;
      continue;
    }
    const qint64 n = m_socket.Send(data + sent, size - sent);
    if (n > 0) {
      sent += static_cast<int>(n);
      continue;
    }
    if (n == CTcpSocket::kInterrupted) continue;
    if (n == 0) {
      // A 0-byte send is retried up to 21 times, 500 us apart, then the partial count is returned.
      if (++zeroSends > kZeroSendRetries || Stopped()) return sent;
      SleepSelect(0, 500);
      continue;
    }
    // Any other send error returns 0, even when part of the piece was already sent.
    return 0;
  }
  return sent;
}

std::int64_t CTraClient::RecvAll(char* data, std::int64_t size) {
  std::int64_t got = 0;
  int idle = 0;
  while (got < size) {
    // On stop, the bytes received so far come back, which callers see as a short read.
    if (Stopped()) return got;
    const int piece = static_cast<int>(std::min(size - got, kRecvChunk));
    const int n = RecvPiece(data + got, piece);
    // -1 only when nothing had arrived. A later error returns the partial count, so RecvFramed
    // reports kRecvShort instead of kRecvSocketError.
    if (n < 0) return got == 0 ? -1 : got;
    if (n == 0) {
      // idle is reset by each byte received, so the limit counts quiet time, not total time.
      if (++idle >= m_idlePolls) return got;
      SleepSelect(0, 10000);
      continue;
    }
    got += n;
    idle = 0;
  }
  return got;
}

int CTraClient::RecvPiece(char* data, int size) {
  if (size <= 0 || !m_socket.IsOpen()) return 0;
  // A zero wait only polls; RecvAll does the sleeping between polls.
  const CTcpSocket::Wait ready = m_socket.WaitReadable(0);
  if (ready == CTcpSocket::Wait::kFailed) return -1;
  if (ready != CTcpSocket::Wait::kReady) return 0;
  const qint64 n = m_socket.Recv(data, size);
  if (n == 0) {
    // Readable and nothing to read: the service closed the connection.
    Close();
    return -1;
  }
  // A would-block result counts as an empty poll.
  if (n == CTcpSocket::kAgain) return 0;
  if (n < 0) return -1;
  return static_cast<int>(n);
}
