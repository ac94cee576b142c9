/*
 * Runs a loopback TCP service on its own thread. Start binds to port 0 so the kernel picks a free
 * port, reads that port back, and starts Serve. Serve accepts connections one at a time and passes
 * each to Handle. Handle reads one request as 20-byte headers and payloads until the block whose
 * counter is 0, and records the raw bytes and the Unframe result. It then asks the script for a
 * Reply, writes it, and waits for the client to leave. m_mutex guards the records, the script and
 * the served count that WaitForServed waits on.
 */
#include "testing/traffic/TrafficService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Header layout, as Header writes it: the magic byte at 0, five tag bytes from 1, zeros up to 12,
// then a little-endian length at 12 and a little-endian counter at 16.
constexpr int kHeader = 20;
// The largest payload of one block; Unframe also requires every block after the first to carry
// exactly this many bytes.
constexpr std::uint32_t kPayload = 2028;
constexpr int kRequestTimeoutMs = 10000;
// How long a Silent or held connection waits for the client to close before it is dropped.
constexpr int kHoldTimeoutMs = 30000;

// Little-endian: the bytes 0x10 0x27 0x00 0x00 give 16 + 39*256 = 10000.
std::uint32_t GetU32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t(u[0]) | (std::uint32_t(u[1]) << 8) | (std::uint32_t(u[2]) << 16) |
         (std::uint32_t(u[3]) << 24);
}

void AppendU32(QByteArray& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.append(static_cast<char>(v >> (8 * i)));
}

// Reads up to size bytes before the deadline: the count read, fewer when the
// client closed, the deadline passed or stop was raised.
qsizetype ReadSome(int fd, char* data, qsizetype size, Clock::time_point deadline,
                   const std::atomic<bool>& stop) {
  qsizetype got = 0;
  // The 50 ms poll means stop and the deadline are checked at least that often, even when nothing
  // arrives.
  while (got < size && !stop.load() && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, data + got, static_cast<std::size_t>(size - got), 0);
    // n == 0 means the client closed and n < 0 means an error; both end the read with the bytes
    // gathered so far.
    if (n <= 0) break;
    got += n;
  }
  return got;
}

void WriteAll(int fd, const QByteArray& bytes, bool trickle) {
  qsizetype sent = 0;
  while (sent < bytes.size()) {
    const qsizetype piece = trickle ? 1 : bytes.size() - sent;
    const ssize_t n = ::send(fd, bytes.constData() + sent, static_cast<std::size_t>(piece), MSG_NOSIGNAL);
    if (n <= 0) {
      // Interrupted or would-block sends are retried; any other error, or zero sent, ends the
      // write silently.
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return;
    }
    sent += n;
    if (trickle) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Reads and drops what the client still sends until it leaves.
void DrainUntilClosed(int fd, int timeoutMs, const std::atomic<bool>& stop) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char sink[4096];
  while (!stop.load() && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 50);
    if (r < 0) return;
    if (r == 0) continue;
    if (::recv(fd, sink, sizeof sink, 0) <= 0) return;
  }
}

}  // namespace

TrafficService::TrafficService() = default;

TrafficService::~TrafficService() { Stop(); }

bool TrafficService::Start() {
  m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listen < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname below reads the chosen port into address.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listen, 16) != 0 ||
      ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(m_listen);
    // Resetting to -1 keeps Stop from closing the descriptor a second time.
    m_listen = -1;
    return false;
  }
  m_port = ntohs(address.sin_port);
  // Cleared before the thread starts, so a Start after Stop serves again.
  m_stop = false;
  m_thread = std::thread([this] { Serve(); });
  return true;
}

void TrafficService::Stop() {
  m_stop = true;
  // Joining before the close keeps Serve from polling a descriptor that has already been closed.
  if (m_thread.joinable()) m_thread.join();
  if (m_listen >= 0) {
    ::close(m_listen);
    m_listen = -1;
  }
}

QString TrafficService::HostSetting() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

void TrafficService::SetScript(Script script) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_script = std::move(script);
}

std::vector<TrafficService::Record> TrafficService::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_records;
}

bool TrafficService::WaitForServed(int n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_served.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_servedCount >= n; });
}

void TrafficService::Serve() {
  while (!m_stop.load()) {
    pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // fetch_add returns the count before this connection, so the first connection gets 0.
    const int index = m_connections.fetch_add(1);
    Handle(fd, index);
    // The count rises only after Handle has closed the socket, so WaitForServed(n) means n
    // connections have fully ended.
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_servedCount;
    m_served.notify_all();
  }
}

void TrafficService::Handle(int fd, int index) {
  const qsizetype resetAfter = m_resetAfter.load();
  if (resetAfter >= 0) {
    Record record;
    // The buffer is sized for resetAfter bytes, then shrunk to the number actually read.
    record.raw.resize(resetAfter);
    record.raw.resize(ReadSome(fd, record.raw.data(), resetAfter,
                               Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs), m_stop));
    // A FIN, then a reset: the client's next write fails with EPIPE, the
    // error that raises SIGPIPE unless the write asks not to.
    ::shutdown(fd, SHUT_WR);
    // A linger time of zero makes close send a reset instead of an orderly close.
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.push_back(record);
    return;
  }

  // Read one message block by block, as far as it is well-formed.
  Record record;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
  for (;;) {
    char header[kHeader];
    if (ReadSome(fd, header, kHeader, deadline, m_stop) < kHeader) break;
    record.raw.append(header, kHeader);
    const std::uint32_t length = GetU32(header + 12);
    const std::uint32_t counter = GetU32(header + 16);
    // A wrong magic or an oversized length stops the read with the header already in raw, and
    // decoded stays false.
    if (header[0] != 'M' || length > kPayload) break;
    QByteArray payload(static_cast<qsizetype>(length), '\0');
    const qsizetype got = ReadSome(fd, payload.data(), payload.size(), deadline, m_stop);
    record.raw.append(payload.constData(), got);
    if (got < payload.size()) break;
    // Counter 0 marks the last block; only then is Unframe run over everything read, so decoded
    // reflects the whole chain.
    if (counter == 0) {
      record.decoded = Unframe(record.raw, &record.message);
      break;
    }
  }

  Script script;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.push_back(record);
    // The script is copied under the lock and called outside it, so SetScript never waits for a
    // reply to be built.
    script = m_script;
  }
  Reply reply;
  if (script) {
    reply = script(index, record.message);
  } else {
    reply.kind = Reply::Kind::Silent;
  }
  switch (reply.kind) {
    case Reply::Kind::Framed:
      WriteAll(fd, Frame(reply.bytes), reply.trickle);
      break;
    case Reply::Kind::Raw:
      WriteAll(fd, reply.bytes, reply.trickle);
      break;
    case Reply::Kind::Silent:
      break;
  }
  // Silent always takes the hold path, whatever closeAfter says.
  if (reply.closeAfter && reply.kind != Reply::Kind::Silent) {
    // End our side, then let the client read to the end and leave, so
    // nothing it still has to read is lost to a reset.
    ::shutdown(fd, SHUT_WR);
    DrainUntilClosed(fd, kRequestTimeoutMs, m_stop);
  } else {
    DrainUntilClosed(fd, kHoldTimeoutMs, m_stop);
  }
  ::close(fd);
}

QByteArray TrafficService::Header(std::uint32_t length, std::uint32_t counter, char magic) {
  QByteArray h(kHeader, '\0');
  h[0] = magic;
  std::memcpy(h.data() + 1, "TRA01", 5);
  for (int i = 0; i < 4; ++i) {
    h[12 + i] = static_cast<char>(length >> (8 * i));
    h[16 + i] = static_cast<char>(counter >> (8 * i));
  }
  return h;
}

QByteArray TrafficService::Frame(const QByteArray& message) {
  QByteArray out;
  // An empty message yields no bytes at all; Unframe would reject a zero-length block anyway.
  if (message.isEmpty()) return out;
  const qsizetype total = message.size();
  // Ceiling division. For 5000 bytes: 4999/2028+1 = 3 blocks. The first is 4999%2028+1 = 944
  // bytes, then 2028 and 2028, with counters 2, 1, 0.
  const qsizetype blocks = (total - 1) / kPayload + 1;
  qsizetype offset = 0;
  for (qsizetype i = 0; i < blocks; ++i) {
    const qsizetype length = i == 0 ? (total - 1) % kPayload + 1 : qsizetype(kPayload);
    out += Header(static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(blocks - 1 - i));
    out += message.mid(offset, length);
    offset += length;
  }
  return out;
}

bool TrafficService::Unframe(const QByteArray& raw, QByteArray* message, std::vector<Block>* blocks) {
  message->clear();
  if (blocks) blocks->clear();
  qsizetype pos = 0;
  bool first = true;
  std::uint32_t expected = 0;
  while (pos < raw.size()) {
    if (raw.size() - pos < kHeader) return false;
    const char* h = raw.constData() + pos;
    // All 12 leading header bytes must match exactly what Header writes with magic 'M'.
    if (std::memcmp(h, "MTRA01\0\0\0\0\0\0", 12) != 0) return false;
    const Block block{GetU32(h + 12), GetU32(h + 16)};
    if (block.length > kPayload || block.length == 0) return false;
    // After the first block, each counter must be one less than the previous one, and each length
    // must be the full kPayload.
    if (!first && (block.counter != expected || block.length != kPayload)) return false;
    if (raw.size() - pos - kHeader < qsizetype(block.length)) return false;
    message->append(h + kHeader, block.length);
    if (blocks) blocks->push_back(block);
    pos += kHeader + block.length;
    first = false;
    // The last block must end the input exactly; any trailing bytes make the message malformed.
    if (block.counter == 0) return pos == raw.size();
    expected = block.counter - 1;
  }
  // Input that runs out before a block with counter 0 is not a whole message.
  return false;
}

// Layout: type 1, a zero byte, the identity as 4 little-endian bytes, the entry count in one byte,
// and four zero bytes. Each entry follows as type, subtype, a one-byte name length, then the name.
QByteArray TrafficService::ListReply(std::int32_t identity, const std::vector<ListEntry>& entries) {
  QByteArray out;
  out.append(char(1));
  out.append(char(0));
  AppendU32(out, static_cast<std::uint32_t>(identity));
  out.append(static_cast<char>(entries.size()));
  out.append(4, '\0');
  for (const ListEntry& e : entries) {
    out.append(static_cast<char>(e.type));
    out.append(static_cast<char>(e.subtype));
    out.append(static_cast<char>(e.name.size()));
    out.append(e.name);
  }
  return out;
}

QByteArray TrafficService::UploadReply(std::int8_t result) {
  QByteArray out;
  out.append(char(2));
  out.append(static_cast<char>(result));
  return out;
}

bool TrafficService::ParseUpload(const QByteArray& message, Upload* upload) {
  *upload = Upload{};
  // The 13-byte head holds type 2 at 0, identity at 2, flags at 6-7 and count at 8; bytes 9-12 are
  // not read.
  if (message.size() < 13 || message[0] != 2) return false;
  upload->identity = static_cast<std::int32_t>(GetU32(message.constData() + 2));
  upload->flags = static_cast<std::uint16_t>(static_cast<unsigned char>(message[6]) |
                                             (static_cast<unsigned char>(message[7]) << 8));
  upload->count = static_cast<unsigned char>(message[8]);
  qsizetype pos = 13;
  while (pos < message.size()) {
    // Each file needs a type byte and a 4-byte little-endian size before its data.
    if (message.size() - pos < 5) return false;
    UploadedFile file;
    file.type = static_cast<std::uint8_t>(message[pos]);
    const std::uint32_t size = GetU32(message.constData() + pos + 1);
    pos += 5;
    // The compare is done in 64 bits, so a huge declared size cannot wrap around.
    if (std::uint64_t(message.size() - pos) < size) return false;
    file.data = message.mid(pos, size);
    pos += size;
    upload->files.push_back(std::move(file));
  }
  return upload->count == static_cast<int>(upload->files.size());
}

TrafficService::Script TrafficService::LogService(std::int32_t identity, std::vector<ListEntry> entries,
                                                  std::int8_t uploadResult) {
  // The connection index is ignored. Any other request type gets an empty Raw reply: nothing is
  // sent, then the connection is shut and drained.
  return [identity, entries = std::move(entries), uploadResult](int, const QByteArray& request) {
    Reply reply;
    if (request.startsWith(char(1))) {
      reply.bytes = ListReply(identity, entries);
    } else if (request.startsWith(char(2))) {
      reply.bytes = UploadReply(uploadResult);
    } else {
      reply.kind = Reply::Kind::Raw;
    }
    return reply;
  };
}
