#pragma once
// A scripted traffic-information service on 127.0.0.1 and a free port. For
// every connection it reads one framed request with its own block decoder,
// records it, and answers as its script says: a framed message, raw bytes
// (short, oversized or malformed blocks), a cut connection or silence.
// Connections are served one after the other on one thread.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TrafficService {
 public:
  struct Reply {
    enum class Kind {
      Framed,  // bytes is a message: framed and sent
      Raw,  // bytes go out as they stand
      Silent,  // nothing is sent; the connection stays open until the client leaves
    };
    Kind kind = Kind::Framed;
    QByteArray bytes;
    bool trickle = false;  // one byte per write, a moment apart
    bool closeAfter = true;  // false: hold the connection open until the client leaves
  };
  // connection: 0 for the first connection since Start; request: the decoded
  // message (empty when it could not be decoded).
  using Script = std::function<Reply(int connection, const QByteArray& request)>;

  struct Record {
    QByteArray raw;  // every byte the client sent
    QByteArray message;  // the decoded request
    bool decoded = false;
  };

  TrafficService();
  ~TrafficService();
  TrafficService(const TrafficService&) = delete;
  TrafficService& operator=(const TrafficService&) = delete;

  bool Start();
  void Stop();
  std::uint16_t Port() const { return m_port; }
  // The client's host setting for this service.
  QString HostSetting() const;

  void SetScript(Script script);
  // Every connection is reset once this many bytes of the request have come
  // (-1: never).
  void SetResetAfter(qsizetype bytes) { m_resetAfter = bytes; }

  std::vector<Record> Requests() const;
  int Connections() const { return m_connections.load(); }
  // Waits until n connections have been served completely.
  bool WaitForServed(int n, int timeoutMs) const;

  // Block framing, written apart from the client so tests check one against
  // the other.
  static QByteArray Header(std::uint32_t length, std::uint32_t counter, char magic = 'M');
  static QByteArray Frame(const QByteArray& message);
  struct Block {
    std::uint32_t length;
    std::uint32_t counter;
  };
  // Splits raw bytes into blocks; false when they are not a whole, well-formed
  // message.
  static bool Unframe(const QByteArray& raw, QByteArray* message, std::vector<Block>* blocks = nullptr);

  // The driving-log service's messages.
  struct ListEntry {
    std::uint8_t type;
    std::uint8_t subtype;
    QByteArray name;  // windows-949 bytes, as the service sends them
  };
  static QByteArray ListReply(std::int32_t identity, const std::vector<ListEntry>& entries);
  static QByteArray UploadReply(std::int8_t result);
  struct UploadedFile {
    std::uint8_t type;
    QByteArray data;
  };
  struct Upload {
    std::int32_t identity = 0;
    std::uint16_t flags = 0;
    int count = 0;
    std::vector<UploadedFile> files;
  };
  // Parses a type-2 message strictly: false when it is malformed or its
  // count does not match its files.
  static bool ParseUpload(const QByteArray& message, Upload* upload);
  // Answers a list request with identity and entries, and an upload with
  // uploadResult.
  static Script LogService(std::int32_t identity, std::vector<ListEntry> entries, std::int8_t uploadResult);

 private:
  void Serve();
  void Handle(int fd, int index);

  int m_listen = -1;
  std::uint16_t m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<qsizetype> m_resetAfter{-1};
  std::atomic<int> m_connections{0};

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_served;
  Script m_script;
  std::vector<Record> m_records;
  int m_servedCount = 0;
};
