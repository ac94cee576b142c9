#pragma once
// Reference HTTP/HTTPS server for tests, benchmarks and the demo.
//
// Listens on 127.0.0.1 at free ports (one plain and one TLS listener after
// Start(), more on request), answers through routes that tests or protocol
// endpoints register, records every request it receives, and injects faults
// per path: status overrides, lying Content-Length, connections cut after N
// body bytes, delays, and gates that hold a reply until the test opens them.
//
// Replies with status 200 honour a single "Range: bytes=..." request the way a
// static web server does (206 with Content-Range, 416 when unsatisfiable).
// Bodies always go out exactly as the handler made them (never compressed).
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "testing/ReplyGate.h"
#include "testing/TestCertificates.h"

class QTemporaryDir;
namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

using ByteFields = QList<QPair<QByteArray, QByteArray>>;

// One part of a multipart/form-data request body.
struct RecordedPart {
    QByteArray name;
    QByteArray fileName;
    QByteArray contentType;
    QByteArray content;
};

struct RecordedRequest {
    qint64 sequence = 0;  // arrival order, from 1
    int port = 0;         // local port of the listener that took it
    bool tls = false;
    QByteArray method;
    QByteArray target;  // request target as sent: "/a%20b?x=1"
    QByteArray path;    // percent-decoded path without the query (bytes as sent)
    QByteArray query;   // raw query string after '?', empty when there is none
    ByteFields params;  // query parameters, percent-decoded, '+' as space
    ByteFields headers;
    QByteArray body;  // raw body; empty for multipart/form-data, see parts
    QList<RecordedPart> parts;

    // The path as text; the system sends windows-949 bytes.
    QString PathText() const;
    bool HasHeader(const QByteArray& name) const;
    QByteArray Header(const QByteArray& name) const;  // case-insensitive, first one
    bool HasParam(const QByteArray& name) const;
    QByteArray Param(const QByteArray& name) const;  // first one
    // The body read as an application/x-www-form-urlencoded form.
    ByteFields FormFields() const;
    QByteArray FormField(const QByteArray& name) const;
    const RecordedPart* Part(const QByteArray& name) const;
};

struct Reply {
    int status = 200;
    ByteFields headers;  // Content-Length is always computed, never taken from here
    QByteArray body;
    QString file;  // when set, this file's content is sent instead of body

    void SetHeader(const QByteArray& name, const QByteArray& value);  // replaces
    QByteArray Header(const QByteArray& name) const;
    void SetBody(const QByteArray& data, const QByteArray& contentType);
};

// A fault applied to requests whose decoded path matches a pattern.
struct Fault {
    int status = 0;                  // > 0: answer with this status and body; no route runs
    QByteArray body;                 // replaces the body when not null
    qint64 lieContentLength = -1;    // >= 0: announce this Content-Length
    qint64 cutAfterBytes = -1;       // >= 0: close the connection after this many body bytes
    int delayMs = 0;                 // wait before answering
    int failTimes = -1;              // >= 0: apply only to the first N matching requests
    // Set: the reply waits at this gate until the test opens it (or the
    // server stops): before answering when gateAfterBytes < 0, else after
    // that many body bytes went out (headers and those bytes first).
    std::shared_ptr<ReplyGate> gate;
    qint64 gateAfterBytes = -1;
};

class RefServer {
public:
    using Handler = std::function<void(const RecordedRequest&, Reply&)>;
    using Predicate = std::function<bool(const RecordedRequest&)>;

    RefServer();
    ~RefServer();
    RefServer(const RefServer&) = delete;
    RefServer& operator=(const RefServer&) = delete;

    // Makes the test CA and starts one HTTP and one HTTPS listener.
    bool Start();
    // Stops every listener and joins its threads; pending delays end at once.
    void Stop();
    // Starts one more listener; returns its port, or -1 (see ErrorText()).
    // A TLS listener presents the server certificate named (the expired one
    // and the one for another name serve the clients' refusal tests).
    int AddListener(bool tls, ServerCertificate certificate = ServerCertificate::kValid);

    int HttpPort() const;
    int HttpsPort() const;
    // PEM file of the CA that signed the server certificate.
    QString CaFile() const;
    // PEM file of a second CA that signed nothing this server presents.
    QString OtherCaFile();
    // Host setting of this server: "127.0.0.1;80=<http>;444=<https>;443=<https>".
    QString HostSetting() const;
    QString ErrorText() const;

    // Routes: method "" or "*" matches every method, "GET" also HEAD. The
    // path must match the whole decoded path (query excluded). port 0 means
    // every listener. When several routes match, the one added last answers.
    void Route(const QByteArray& method, const QString& path, Handler handler, int port = 0);
    void Route(const QByteArray& method, const QRegularExpression& pattern, Handler handler, int port = 0);
    // Serves the files under localDir at urlPrefix ("/data/" -> localDir/...).
    // Names with "." or ".." components, backslashes or control characters
    // are refused (403); so is anything that resolves outside localDir.
    void ServeFolder(const QString& urlPrefix, const QString& localDir, int port = 0);

    // pathPattern is an exact path or a glob ('*' any run, '?' one character).
    // Setting a pattern again replaces its fault and restarts its count; the
    // fault set last wins when several match.
    void SetFault(const QString& pathPattern, const Fault& fault);
    void ClearFaults();

    // Bodies of every listener together go out at no more than this many
    // bytes per second (0: no limit), like a line to the internet.
    void SetRateLimit(qint64 bytesPerSecond);
    // Body bytes every listener has handed to its connections since the
    // server was made (any thread).
    qint64 SentBytes() const { return m_sentBytes.load(); }

    QList<RecordedRequest> Requests() const;
    void ClearLog();
    // The first logged request that satisfies predicate, waiting up to
    // timeoutMs for one to arrive. The predicate runs under the log's lock:
    // it must not call back into the server.
    std::optional<RecordedRequest> WaitForRequest(const Predicate& predicate, int timeoutMs) const;

private:
    struct Listener;
    struct RouteEntry;
    struct FaultEntry;

    bool PrepareCertificates();
    void Handle(const Listener& listener, const httplib::Request& in, httplib::Response& out);
    RecordedRequest Record(const Listener& listener, const httplib::Request& in);
    std::optional<Fault> TakeFault(const QString& path);
    Reply Dispatch(const RecordedRequest& request, int port);
    bool Sleep(int ms);
    // Holds a body of n bytes back until the rate limit lets it go; false
    // when the server stops meanwhile.
    bool Pace(qint64 n);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_logChanged;
    std::condition_variable m_stopChanged;
    std::atomic<bool> m_stopping{false};

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_caFile;
    QString m_otherCaFile;
    QString m_certFile[3];  // by ServerCertificate
    QString m_keyFile;
    QString m_error;

    std::vector<std::unique_ptr<Listener>> m_listeners;
    int m_httpPort = -1;
    int m_httpsPort = -1;

    std::vector<RouteEntry> m_routes;
    std::vector<FaultEntry> m_faults;
    QList<RecordedRequest> m_log;
    qint64 m_sequence = 0;

    std::atomic<qint64> m_sentBytes{0};

    std::mutex m_rateMutex;
    qint64 m_rateBytesPerSecond = 0;                   // under m_rateMutex
    std::chrono::steady_clock::time_point m_rateFree;  // when the line is free again (under m_rateMutex)
};
