#pragma once
// A plain TCP client socket (IPv4, non-blocking, every wait bounded), for a
// service that speaks raw blocks. One object per thread.
#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <optional>

class CTcpSocket {
 public:
  // Results of the waits.
  enum class Wait { kReady, kNotYet, kInterrupted, kFailed };
  // Results of Send and Recv besides a byte count.
  static constexpr qint64 kFailed = -1;
  static constexpr qint64 kInterrupted = -2;  // a signal came first: try again
  static constexpr qint64 kAgain = -3;        // Recv: nothing there yet (or interrupted)

  CTcpSocket() = default;
  ~CTcpSocket() { Close(); }
  CTcpSocket(const CTcpSocket&) = delete;
  CTcpSocket& operator=(const CTcpSocket&) = delete;

  // The IPv4 address (network order) of a dotted address, else of a name
  // through the resolver; nothing when there is none.
  static std::optional<quint32> ResolveIPv4(const QByteArray& name);

  // A new socket with send and receive buffers of bufferBytes and
  // keep-alive. False when none can be made.
  bool Create(int bufferBytes);
  // Connects to address:port, waiting up to timeoutMs; stop is asked every
  // 100 ms. False when not connected (the socket stays open: Close it).
  bool Connect(quint32 address, int port, int timeoutMs, const std::function<bool()>& stop);
  bool IsOpen() const { return m_fd >= 0; }

  Wait WaitWritable(int timeoutMs);
  Wait WaitReadable(int timeoutMs);
  // Bytes taken (> 0); 0 when none were taken now (the buffer is full);
  // kInterrupted or kFailed. Never raises SIGPIPE.
  qint64 Send(const char* data, qint64 size);
  // Bytes received (> 0); 0 when the peer has closed the connection;
  // kAgain or kFailed.
  qint64 Recv(char* data, qint64 size);
  // Shuts the connection down both ways and closes the socket.
  void Close();

 private:
  Wait WaitFor(short events, int timeoutMs);
  int m_fd = -1;
};
