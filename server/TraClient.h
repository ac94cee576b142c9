#pragma once
// CTraClient: the TCP client of the traffic-information service. A message
// travels as framed blocks: a 20-byte TraBlockHeader followed by at most 2028
// payload bytes. The first block carries the remainder of the message and the
// number of blocks still to follow, so the receiver knows the whole length
// from the first header.
// Threads: one client is used by one thread at a time (the driving-log
// upload's worker, inside CTraInfoUploader); only the stop flag it is given
// may be raised from another thread, and it ends every wait.
#include <QByteArray>
#include <QString>

#include "platform/TcpSocket.h"

#include <atomic>
#include <cstdint>
#include <vector>

// The 20-byte block header, little-endian on the wire:
//   0 'M', 1..5 "TRA01", 6..11 zero, 12 u32 payload length, 16 u32 blocks
//   that follow this one (0 in the last block).
struct TraBlockHeader {
  static constexpr int kSize = 20;
  unsigned char magic = 'M';
  std::uint32_t length = 0;
  std::uint32_t counter = 0;

  void Write(unsigned char* out) const;
  static TraBlockHeader Read(const unsigned char* in);
};

// An ordered list of caller-owned segments; the message is their
// concatenation. The chain never copies nor frees the caller's bytes.
struct TraBufferChain {
  struct Segment {
    const char* data = nullptr;
    std::int64_t size = 0;
  };
  std::vector<Segment> segments;
  std::int64_t total = 0;

  void Release() {
    segments.clear();
    total = 0;
  }
};

class CTraClient {
 public:
  static constexpr std::uint16_t kDefaultPort = 10400;
  static constexpr int kHeaderSize = TraBlockHeader::kSize;
  static constexpr int kBlockPayload = 2028;
  // The largest piece handed to one send, and the socket buffer sizes.
  static constexpr int kBlockSize = 4096;
  // No message from the service may announce more than this.
  static constexpr std::int64_t kMaxMessage = 16 * 1024 * 1024;
  static constexpr int kDefaultConnectTimeoutMs = 21000;
  // Empty polls of about 10 ms before a receive gives up (about 30 s).
  static constexpr int kDefaultIdlePolls = 3000;

  // RecvFramed results.
  static constexpr int kRecvOk = 0;
  static constexpr int kRecvSocketError = 2;
  static constexpr int kRecvShort = 12;
  static constexpr int kRecvBadBlock = 13;

  CTraClient();
  ~CTraClient();
  CTraClient(const CTraClient&) = delete;
  CTraClient& operator=(const CTraClient&) = delete;

  // Back to the defaults: closed, empty chain, no error text. The host and
  // the time-outs stay as set.
  void Init();

  // The host setting (common/HostSetting.h): "name" or "a.b.c.d", with
  // ":port" or a port map ";10400=port" in place of the fixed port.
  void SetHost(const QString& host) { m_host = host; }
  const QString& Host() const { return m_host; }
  void SetConnectTimeoutMs(int ms) { m_connectTimeoutMs = ms; }
  void SetIdlePolls(int polls) { m_idlePolls = polls; }
  // Optional: a raised flag ends every wait of the client early.
  void SetStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }

  // Opens a new connection (closing any previous one): 1 on success, else 0
  // with ErrorText() telling why.
  int Connect();
  // Shuts the socket down, closes it and forgets it.
  void Disconnect();
  bool IsConnected() const { return m_socket.IsOpen(); }

  static void AppendToChain(TraBufferChain& chain, const char* bytes, std::int64_t size);
  TraBufferChain& SendChain() { return m_chain; }

  // Sends the send chain as one framed message: the message length on
  // success, 0 on failure or for an empty chain. The chain is released.
  std::int64_t SendFramed();
  // Receives one framed message into *message: kRecvOk, kRecvSocketError (a
  // header could not be read at all), kRecvShort (a header or payload cut
  // short) or kRecvBadBlock (bad magic, a counter out of sequence, a length
  // beyond the block or the message, a message over kMaxMessage). On any
  // error *message is empty.
  int RecvFramed(QByteArray* message);

  const QString& ErrorText() const { return m_errorText; }
  const TraBlockHeader& LastHeader() const { return m_lastHeader; }

 private:
  bool Stopped() const { return m_stop && m_stop->load(); }
  void Close();
  std::int64_t SendAll(const char* data, std::int64_t size);
  int SendPiece(const char* data, int size);
  std::int64_t RecvAll(char* data, std::int64_t size);
  int RecvPiece(char* data, int size);

  QString m_host;
  int m_connectTimeoutMs = kDefaultConnectTimeoutMs;
  int m_idlePolls = kDefaultIdlePolls;
  const std::atomic<bool>* m_stop = nullptr;

  CTcpSocket m_socket;
  QString m_errorText;
  TraBlockHeader m_lastHeader;
  TraBufferChain m_chain;
};
