#pragma once
// Shared pieces of the HTTP client tests: a message window that records
// what the downloads post, and a raw HTTP server whose replies a test writes
// byte by byte (status lines, lengths and cuts that a real server would not
// produce).
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QString>

#include <mutex>
#include <optional>
#include <vector>

#include "platform/MessageWindow.h"
#include "testing/TcpScriptServer.h"
#include "testing/TestFiles.h"

namespace webtest {

// The message windows need an event loop on the test thread.
inline void EnsureApp() {
  static int argc = 1;
  static char name[] = "webpost_tests";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
}

class RecordingWindow : public CMessageWindow {
 public:
  struct Message {
    UINT msg;
    WPARAM w;
    LPARAM l;
  };
  LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.push_back({message, w, l});
    return 0;
  }
  // Delivers what was posted so far and returns every message received.
  std::vector<Message> Messages() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
  }
  std::vector<Message> Of(UINT msg) {
    std::vector<Message> out;
    for (const Message& m : Messages()) {
      if (m.msg == msg) out.push_back(m);
    }
    return out;
  }

 private:
  std::mutex m_mutex;
  std::vector<Message> m_messages;
};

struct RawRequest {
  QByteArray head;  // request line and header lines, without the blank line
  QByteArray body;

  QByteArray RequestLine() const { return head.left(head.indexOf("\r\n")); }
  std::optional<QByteArray> Header(const QByteArray& name) const {
    for (const QByteArray& line : head.split('\n')) {
      const qsizetype colon = line.indexOf(':');
      if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
        return line.mid(colon + 1).trimmed();
      }
    }
    return std::nullopt;
  }
};

// Reads one request: the head, then as many body bytes as it announces.
inline std::optional<RawRequest> ReadRequest(TcpConnection& c) {
  QByteArray data;
  qsizetype end = -1;
  while ((end = data.indexOf("\r\n\r\n")) < 0) {
    const QByteArray more = c.ReadSome(10000);
    if (more.isEmpty()) return std::nullopt;
    data += more;
  }
  RawRequest r;
  r.head = data.left(end);
  r.body = data.mid(end + 4);
  const qint64 length = r.Header("Content-Length").value_or("0").toLongLong();
  if (r.body.size() < length) {
    QByteArray rest;
    if (!c.ReadExact(length - r.body.size(), rest, 10000)) return std::nullopt;
    r.body += rest;
  }
  return r;
}

// Each connection carries one request; the script answers it. index counts
// requests from 0.
class ScriptedHttp {
 public:
  using Script = std::function<void(TcpConnection&, const RawRequest&, int index)>;

  explicit ScriptedHttp(Script script)
      : m_script(std::move(script)), m_server([this](TcpConnection& c) { Serve(c); }) {}

  bool Start() { return m_server.Start(); }
  void Stop() { m_server.Stop(); }
  int Port() const { return m_server.Port(); }
  QString Url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(Port()).arg(path);
  }
  QString HostSetting() const { return QStringLiteral("127.0.0.1;80=%1").arg(Port()); }
  QList<RawRequest> Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }

 private:
  void Serve(TcpConnection& c) {
    const std::optional<RawRequest> request = ReadRequest(c);
    if (!request) return;
    int index = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      index = int(m_requests.size());
      m_requests.append(*request);
    }
    m_script(c, *request, index);
  }

  Script m_script;
  mutable std::mutex m_mutex;
  QList<RawRequest> m_requests;
  TcpScriptServer m_server;
};

inline QByteArray Response(const QByteArray& statusLine, const QByteArray& headers,
                           const QByteArray& body) {
  return statusLine + "\r\n" + headers + "Connection: close\r\n\r\n" + body;
}

// Deterministic content of the given size.
inline QByteArray Pattern(qint64 size) {
  QByteArray out(size, '\0');
  for (qint64 i = 0; i < size; ++i) out[i] = char((i * 131 + i / 251) & 0xff);
  return out;
}

using testing_support::ReadAll;

}  // namespace webtest
