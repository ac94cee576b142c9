#include "testing/RefServer.h"

#include "platform/TextCodec.h"
#include "testing/TestCertificates.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// Upper bound for each file read and sink write in the content provider. Stop checks, gates and
// pacing therefore act between chunks of at most 256 KiB.
constexpr qint64 kChunkBytes = 256 * 1024;
// Each listener gets its own pool of this many threads, so one listener handles at most 16
// requests at once.
constexpr int kWorkerThreads = 16;

bool SameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Returns the first matching field's value, or a null QByteArray when none matches. Later
// duplicates of a name are never seen.
QByteArray FieldValue(const ByteFields& fields, const QByteArray& name, bool caseInsensitive)
{
    for (const auto& field : fields) {
        if (caseInsensitive ? SameName(field.first, name) : field.first == name) {
            return field.second;
        }
    }
    return {};
}

bool HasField(const ByteFields& fields, const QByteArray& name, bool caseInsensitive)
{
    return std::any_of(fields.begin(), fields.end(), [&](const auto& field) {
        return caseInsensitive ? SameName(field.first, name) : field.first == name;
    });
}

QByteArray FormDecode(QByteArray text)
{
    // '+' is replaced before percent-decoding, so "%2B" still decodes to a literal '+' and not to
    // a space.
    text.replace('+', ' ');
    return QByteArray::fromPercentEncoding(text);
}

// "a=1&b=x+y&c" -> (a,1) (b,"x y") (c,"").
ByteFields ParseForm(const QByteArray& text)
{
    ByteFields fields;
    for (const QByteArray& pair : text.split('&')) {
        // Skips the empty pieces left by "&&" or a leading or trailing '&'.
        if (pair.isEmpty()) {
            continue;
        }
        // Splits at the first '=' only, so "a=b=c" yields ("a", "b=c").
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0) {
            fields.append({FormDecode(pair), QByteArray()});
        } else {
            fields.append({FormDecode(pair.left(eq)), FormDecode(pair.mid(eq + 1))});
        }
    }
    return fields;
}

QByteArray Bytes(const std::string& s)
{
    // The explicit size keeps embedded NUL bytes, which a C-string constructor would cut at.
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

std::string StdString(const QByteArray& b)
{
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// A glob ('*' any run including '/', '?' one character) or an exact path.
QRegularExpression GlobPattern(const QString& glob)
{
    QString rx;
    for (const QChar c : glob) {
        if (c == u'*') {
            rx += QStringLiteral(".*");
        } else if (c == u'?') {
            rx += u'.';
        } else {
            rx += QRegularExpression::escape(QString(c));
        }
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(rx),
                              QRegularExpression::DotMatchesEverythingOption);
}

// A single byte range of a body of total bytes.
struct RangeAnswer {
    // None means no usable single range, so Handle sends the whole body with the handler's status.
    enum Kind { None, Satisfiable, Unsatisfiable } kind = None;
    qint64 first = 0;
    qint64 last = -1;
};

// Only one "bytes=" range is honoured; several or malformed ones are
// ignored and the whole body goes out, which HTTP allows.
RangeAnswer ParseRange(const QByteArray& header, qint64 total)
{
    RangeAnswer answer;
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes=") || value.contains(',')) {
        return answer;
    }
    const QByteArray spec = value.mid(6).trimmed();
    const qsizetype dash = spec.indexOf('-');
    if (dash < 0) {
        return answer;
    }
    const QByteArray a = spec.left(dash).trimmed();
    const QByteArray b = spec.mid(dash + 1).trimmed();
    bool okA = true;
    bool okB = true;
    // An empty side becomes -1. "bytes=-500" gives first -1 and last 500, a suffix. "bytes=100-"
    // gives first 100 and last -1, an open end.
    const qint64 first = a.isEmpty() ? -1 : a.toLongLong(&okA);
    const qint64 last = b.isEmpty() ? -1 : b.toLongLong(&okB);
    // "bytes=-", "bytes=5-2" and non-numeric bounds all fall back to None, meaning the whole body.
    if (!okA || !okB || (first < 0 && last < 0) || (first >= 0 && last >= 0 && last < first)) {
        return answer;
    }
    if (first < 0) {  // suffix: the last N bytes
        // "bytes=-0", or any suffix of an empty body, asks for zero bytes, which gets 416.
        if (last == 0 || total == 0) {
            answer.kind = RangeAnswer::Unsatisfiable;
            return answer;
        }
        answer.kind = RangeAnswer::Satisfiable;
        // With total 1000, "bytes=-300" gives 700..999, and "bytes=-5000" clamps to 0..999.
        answer.first = std::max<qint64>(0, total - last);
        answer.last = total - 1;
        return answer;
    }
    // With total 1000, "bytes=1000-" starts past the last byte (999) and gets 416.
    if (first >= total) {
        answer.kind = RangeAnswer::Unsatisfiable;
        return answer;
    }
    answer.kind = RangeAnswer::Satisfiable;
    answer.first = first;
    // With total 1000, "bytes=900-2000" is clamped to 900..999.
    answer.last = last < 0 ? total - 1 : std::min(last, total - 1);
    return answer;
}

bool IsSafeUrlName(const QString& rel)
{
    if (rel.isEmpty()) {
        return false;
    }
    // Rejects empty segments (a leading, trailing or doubled '/'), "." and "..", control
    // characters, DEL and backslash. The relative path then names entries only by plain segments
    // below the served folder.
    for (const QString& part : rel.split(u'/')) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) {
            return false;
        }
        for (const QChar c : part) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == u'\\') {
                return false;
            }
        }
    }
    return true;
}

QByteArray ContentTypeFor(const QString& name)
{
    // The suffix is compared in lower case, so "A.PNG" gets image/png. An unknown or missing
    // suffix falls through to octet-stream.
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == QLatin1String("xml")) {
        return "text/xml";
    }
    if (suffix == QLatin1String("htm") || suffix == QLatin1String("html")) {
        return "text/html";
    }
    if (suffix == QLatin1String("txt")) {
        return "text/plain";
    }
    if (suffix == QLatin1String("png")) {
        return "image/png";
    }
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) {
        return "image/jpeg";
    }
    if (suffix == QLatin1String("gif")) {
        return "image/gif";
    }
    return "application/octet-stream";
}

// What one reply sends: a slice of a byte array or of a file.
struct BodySource {
    QByteArray data;
    std::shared_ptr<QFile> file;
    qint64 first = 0;      // offset of the slice in data or file
    qint64 limit = 0;      // bytes that really go out
    qint64 announced = 0;  // Content-Length on the wire
    std::shared_ptr<ReplyGate> gate;  // held at gateAt body bytes until opened
    qint64 gateAt = -1;
};

}  // namespace

// ---------------------------------------------------------------------------
// RecordedRequest, Reply

QString RecordedRequest::PathText() const
{
    // Routes, faults and ServeFolder all match against this decoded text, not against the raw path
    // bytes.
    return TextCodec::FromCp949(path);
}

bool RecordedRequest::HasHeader(const QByteArray& name) const
{
    return HasField(headers, name, true);
}

QByteArray RecordedRequest::Header(const QByteArray& name) const
{
    return FieldValue(headers, name, true);
}

bool RecordedRequest::HasParam(const QByteArray& name) const
{
    return HasField(params, name, false);
}

QByteArray RecordedRequest::Param(const QByteArray& name) const
{
    return FieldValue(params, name, false);
}

ByteFields RecordedRequest::FormFields() const
{
    return ParseForm(body);
}

QByteArray RecordedRequest::FormField(const QByteArray& name) const
{
    // Parses the body again on every call.
    return FieldValue(FormFields(), name, false);
}

// Returns the first part with that name, or nullptr. The pointer points into parts and is only as
// good as this request object.
const RecordedPart* RecordedRequest::Part(const QByteArray& partName) const
{
    for (const RecordedPart& part : parts) {
        if (part.name == partName) {
            return &part;
        }
    }
    return nullptr;
}

void Reply::SetHeader(const QByteArray& name, const QByteArray& value)
{
    // Removes every earlier header of that name, ignoring case, so at most one remains and it goes
    // last.
    headers.removeIf([&](const auto& field) { return SameName(field.first, name); });
    headers.append({name, value});
}

QByteArray Reply::Header(const QByteArray& name) const
{
    return FieldValue(headers, name, true);
}

void Reply::SetBody(const QByteArray& data, const QByteArray& contentType)
{
    body = data;
    // The file is cleared because Handle serves a non-empty file in preference to body.
    file.clear();
    SetHeader("Content-Type", contentType);
}

// ---------------------------------------------------------------------------
// RefServer

struct RefServer::Listener {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    // Set by the listen thread when listen_after_bind returns. AddListener uses it to tell a
    // failed start from a slow one.
    std::atomic<bool> finished{false};
    int port = -1;
    bool tls = false;
};

struct RefServer::RouteEntry {
    // An empty method matches any method. A port of 0 matches every listener.
    QByteArray method;
    QRegularExpression pattern;
    Handler handler;
    int port = 0;
};

struct RefServer::FaultEntry {
    QString glob;
    QRegularExpression pattern;
    Fault fault;
    // Counts the requests this fault has been applied to, compared against failTimes.
    int used = 0;
};

RefServer::RefServer() = default;

RefServer::~RefServer()
{
    Stop();
}

bool RefServer::PrepareCertificates()
{
    // The whole generation runs under m_mutex and is skipped once m_caFile is set, so concurrent
    // callers produce one set of certificates. m_dir outlives a failed attempt, so a retry reuses
    // the same folder.
    std::lock_guard lock(m_mutex);
    if (!m_caFile.isEmpty()) {
        return true;
    }
    if (!m_dir) {
        m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kv-refserver-XXXXXX"));
    }
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("cannot create a private temporary folder");
        return false;
    }
    TestCertificates certs;
    if (!certs.Generate(m_dir->path())) {
        m_error = certs.ErrorText();
        return false;
    }
    m_caFile = certs.CaFile();
    // The three server certificates share one key file.
    for (ServerCertificate which :
         {ServerCertificate::kValid, ServerCertificate::kExpired, ServerCertificate::kOtherName}) {
        m_certFile[int(which)] = certs.ServerCertFile(which);
    }
    m_keyFile = certs.ServerKeyFile();
    return true;
}

bool RefServer::Start()
{
    if (!PrepareCertificates()) {
        return false;
    }
    // On failure, Stop tears down whichever listener did start and resets both ports.
    if (AddListener(false) < 0 || AddListener(true) < 0) {
        Stop();
        return false;
    }
    return true;
}

int RefServer::AddListener(bool tls, ServerCertificate certificate)
{
    if (tls && !PrepareCertificates()) {
        return -1;
    }
    // Clears the stop flag so that a server started again after Stop serves requests and does not
    // abort Sleep or gates at once.
    m_stopping = false;
    auto listener = std::make_unique<Listener>();
    listener->tls = tls;
    if (tls) {
        QString cert;
        QString key;
        {
            std::lock_guard lock(m_mutex);
            cert = m_certFile[int(certificate)];
            key = m_keyFile;
        }
        auto server = std::make_unique<httplib::SSLServer>(QFile::encodeName(cert).constData(),
                                                           QFile::encodeName(key).constData());
        if (!server->is_valid()) {
            std::lock_guard lock(m_mutex);
            m_error = QStringLiteral("TLS listener rejected the test certificate");
            return -1;
        }
        listener->server = std::move(server);
    } else {
        listener->server = std::make_unique<httplib::Server>();
    }

    httplib::Server* server = listener->server.get();
    Listener* self = listener.get();
    server->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    // Short idle keep-alive so Stop() is quick; clients reconnect as usual.
    server->set_keep_alive_timeout(2);
    // Read and write timeouts, in seconds.
    server->set_read_timeout(10);
    server->set_write_timeout(30);
    // The handler captures the Listener pointer so each request knows its port and TLS flag. The
    // Listener lives in m_listeners, or in Stop's local vector, until its thread is joined.
    const auto handler = [this, self](const httplib::Request& in, httplib::Response& out) {
        Handle(*self, in, out);
    };
    // Every path of these methods reaches Handle; Dispatch does the real routing.
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Patch(".*", handler);
    server->Delete(".*", handler);
    server->Options(".*", handler);

    // Binds to a free port on the loopback interface only.
    const int port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::lock_guard lock(m_mutex);
        m_error = QStringLiteral("cannot bind a port on 127.0.0.1");
        return -1;
    }
    // The port is stored before the thread starts so Record can read it.
    self->port = port;
    self->thread = std::thread([self] {
        self->server->listen_after_bind();
        self->finished = true;
    });
    // stop() only reaches a server that is already listening.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every millisecond, for up to 10 seconds, until the server runs or its thread has
    // already ended.
    while (!server->is_running() && !self->finished && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!server->is_running()) {
        server->stop();
        if (self->finished) {
            self->thread.join();
            std::lock_guard lock(m_mutex);
            m_error = QStringLiteral("listener on port %1 did not start").arg(port);
            return -1;
        }
        // Could not confirm the start in time; keep it so Stop() joins it.
    }

    std::lock_guard lock(m_mutex);
    // Only the first plain listener, and the first TLS listener with the valid certificate, become
    // HttpPort and HttpsPort. Further listeners are reachable only through the returned port.
    if (tls && m_httpsPort < 0 && certificate == ServerCertificate::kValid) {
        m_httpsPort = port;
    }
    if (!tls && m_httpPort < 0) {
        m_httpPort = port;
    }
    m_listeners.push_back(std::move(listener));
    return port;
}

void RefServer::Stop()
{
    std::vector<std::unique_ptr<Listener>> listeners;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // The listeners are taken out under the lock and joined outside it. Handler threads lock
        // m_mutex in Record and TakeFault, so joining while holding it could wait forever.
        listeners.swap(m_listeners);
        m_httpPort = -1;
        m_httpsPort = -1;
    }
    // Wakes any Sleep calls, so delayed requests end with 503 without waiting out their delay.
    m_stopChanged.notify_all();
    for (auto& listener : listeners) {
        listener->server->stop();
    }
    for (auto& listener : listeners) {
        if (listener->thread.joinable()) {
            listener->thread.join();
        }
    }
}

int RefServer::HttpPort() const
{
    std::lock_guard lock(m_mutex);
    return m_httpPort;
}

int RefServer::HttpsPort() const
{
    std::lock_guard lock(m_mutex);
    return m_httpsPort;
}

QString RefServer::CaFile() const
{
    std::lock_guard lock(m_mutex);
    return m_caFile;
}

// Made once on demand in an "other" subfolder, as a CA separate from the one behind the listeners'
// certificates.
QString RefServer::OtherCaFile()
{
    if (!PrepareCertificates()) {
        return {};
    }
    std::lock_guard lock(m_mutex);
    if (m_otherCaFile.isEmpty()) {
        const QString folder = m_dir->filePath(QStringLiteral("other"));
        TestCertificates other;
        if (!QDir().mkpath(folder) || !other.Generate(folder)) {
            m_error = other.ErrorText();
            return {};
        }
        m_otherCaFile = other.CaFile();
    }
    return m_otherCaFile;
}

QString RefServer::HostSetting() const
{
    std::lock_guard lock(m_mutex);
    // Both ports read -1 before Start and after Stop.
    return QStringLiteral("127.0.0.1;80=%1;444=%2;443=%2").arg(m_httpPort).arg(m_httpsPort);
}

QString RefServer::ErrorText() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void RefServer::Route(const QByteArray& method, const QString& path, Handler handler, int port)
{
    // The path is escaped so it matches literally. The other overload then anchors it, so it must
    // match the whole path.
    Route(method, QRegularExpression(QRegularExpression::escape(path)), std::move(handler), port);
}

void RefServer::Route(const QByteArray& method, const QRegularExpression& pattern, Handler handler, int port)
{
    RouteEntry entry;
    // "*" is stored as an empty method, which matches every method.
    entry.method = method == "*" ? QByteArray() : method;
    // Rebuilt as an anchored pattern so it must match the entire path, while keeping the caller's
    // options.
    entry.pattern = QRegularExpression(QRegularExpression::anchoredPattern(pattern.pattern()),
                                       pattern.patternOptions());
    entry.handler = std::move(handler);
    entry.port = port;
    std::lock_guard lock(m_mutex);
    // Dispatch searches from the back, so a later route overrides an earlier one for the same
    // path.
    m_routes.push_back(std::move(entry));
}

void RefServer::ServeFolder(const QString& urlPrefix, const QString& localDir, int port)
{
    QString prefix = urlPrefix;
    // Normalises the prefix to "/x/". For example, "docs" becomes "/docs/".
    if (!prefix.startsWith(u'/')) {
        prefix.prepend(u'/');
    }
    if (!prefix.endsWith(u'/')) {
        prefix.append(u'/');
    }
    const QString root = QDir(localDir).absolutePath();
    Route("GET", QRegularExpression(QRegularExpression::escape(prefix) + QStringLiteral(".*"),
                                    QRegularExpression::DotMatchesEverythingOption),
          [prefix, root](const RecordedRequest& request, Reply& reply) {
              // "/docs/" leaves an empty rel, which gets 404. "/docs/a/../b" gets 403 from the
              // segment check.
              const QString rel = request.PathText().mid(prefix.size());
              if (!IsSafeUrlName(rel)) {
                  reply.status = rel.isEmpty() ? 404 : 403;
                  reply.SetBody(rel.isEmpty() ? "Not Found" : "Forbidden", "text/plain");
                  return;
              }
              const QFileInfo info(root + u'/' + rel);
              const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
              const QString canonical = info.canonicalFilePath();
              // The file check comes before containment, so a link whose target is missing gets
              // 404. A directory also gets 404.
              if (!info.isFile()) {
                  reply.status = 404;
                  reply.SetBody("Not Found", "text/plain");
                  return;
              }
              // Canonical paths resolve links, so a file reached through a link that leads outside
              // the root gets 403.
              if (canonicalRoot.isEmpty() || !canonical.startsWith(canonicalRoot + u'/')) {
                  reply.status = 403;
                  reply.SetBody("Forbidden", "text/plain");
                  return;
              }
              reply.status = 200;
              // The body is left empty. Handle opens and streams the file and answers any Range
              // request.
              reply.file = canonical;
              reply.SetHeader("Content-Type", ContentTypeFor(canonical));
              reply.SetHeader("Accept-Ranges", "bytes");
          },
          port);
}

void RefServer::SetFault(const QString& pathPattern, const Fault& fault)
{
    std::lock_guard lock(m_mutex);
    // A fault with the same glob text replaces the old one, and its use count starts again at 0.
    m_faults.erase(std::remove_if(m_faults.begin(), m_faults.end(),
                                  [&](const FaultEntry& e) { return e.glob == pathPattern; }),
                   m_faults.end());
    m_faults.push_back(FaultEntry{pathPattern, GlobPattern(pathPattern), fault, 0});
}

void RefServer::ClearFaults()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

QList<RecordedRequest> RefServer::Requests() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy, so the caller can read it while requests keep arriving.
    return m_log;
}

void RefServer::ClearLog()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

std::optional<RecordedRequest> RefServer::WaitForRequest(const Predicate& predicate, int timeoutMs) const
{
    // The predicate runs under m_mutex. It must not call RefServer methods that lock it, because
    // std::mutex is not recursive.
    std::unique_lock lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    // Indexes below checked were already tested, so each logged request is tested once. When
    // ClearLog leaves fewer entries than checked, the scan restarts at 0.
    qsizetype checked = 0;
    while (true) {
        if (checked > m_log.size()) {  // log cleared meanwhile
            checked = 0;
        }
        for (; checked < m_log.size(); ++checked) {
            if (predicate(m_log.at(checked))) {
                return m_log.at(checked);
            }
        }
        // Each Record wakes this wait. After a timeout, one more scan catches requests logged
        // between the last scan and the timeout. A negative timeout behaves like 0: one scan, then
        // that final scan.
        if (m_logChanged.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (; checked < m_log.size(); ++checked) {
                if (predicate(m_log.at(checked))) {
                    return m_log.at(checked);
                }
            }
            return std::nullopt;
        }
    }
}

bool RefServer::Sleep(int ms)
{
    std::unique_lock lock(m_mutex);
    // Returns early with false as soon as Stop sets m_stopping. Otherwise it returns true after
    // the full wait.
    m_stopChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping.load(); });
    return !m_stopping;
}

RecordedRequest RefServer::Record(const Listener& listener, const httplib::Request& in)
{
    RecordedRequest request;
    request.port = listener.port;
    request.tls = listener.tls;
    request.method = Bytes(in.method);
    request.target = Bytes(in.target);
    request.path = Bytes(in.path);
    const qsizetype question = request.target.indexOf('?');
    if (question >= 0) {
        // For "/a?x=1#f", query becomes "x=1" and params hold ("x", "1").
        request.query = request.target.mid(question + 1);
        const qsizetype hash = request.query.indexOf('#');
        if (hash >= 0) {
            request.query.truncate(hash);
        }
    }
    request.params = ParseForm(request.query);
    for (const auto& [name, value] : in.headers) {
        request.headers.append({Bytes(name), Bytes(value)});
    }
    request.body = Bytes(in.body);
    for (const auto& [name, part] : in.files) {
        request.parts.append(
            {Bytes(part.name), Bytes(part.filename), Bytes(part.content_type), Bytes(part.content)});
    }
    {
        std::lock_guard lock(m_mutex);
        // Sequence numbers start at 1 and are assigned under the lock, so they follow log order.
        request.sequence = ++m_sequence;
        m_log.append(request);
    }
    // Called after the lock is released, so woken waiters can take it at once.
    m_logChanged.notify_all();
    return request;
}

std::optional<Fault> RefServer::TakeFault(const QString& path)
{
    std::lock_guard lock(m_mutex);
    // Checks the newest fault first. A negative failTimes never runs out. A fault already used
    // failTimes times is skipped, letting an older fault or none apply. With failTimes 2, the
    // first two matching requests get the fault and the third passes through.
    for (auto it = m_faults.rbegin(); it != m_faults.rend(); ++it) {
        if (!it->pattern.match(path).hasMatch()) {
            continue;
        }
        if (it->fault.failTimes >= 0 && it->used >= it->fault.failTimes) {
            continue;
        }
        // Counted under the lock, so two concurrent requests cannot both take the last use.
        ++it->used;
        return it->fault;
    }
    return std::nullopt;
}

Reply RefServer::Dispatch(const RecordedRequest& request, int port)
{
    const QString path = request.PathText();
    Handler handler;
    {
        // The handler is copied under the lock and called after it is released, so a handler may
        // call Route or SetFault itself.
        std::lock_guard lock(m_mutex);
        for (auto it = m_routes.rbegin(); it != m_routes.rend(); ++it) {
            const bool methodMatches = it->method.isEmpty() || it->method == request.method ||
                                       (it->method == "GET" && request.method == "HEAD");
            if (methodMatches && (it->port == 0 || it->port == port) && it->pattern.match(path).hasMatch()) {
                handler = it->handler;
                break;
            }
        }
    }
    Reply reply;
    if (!handler) {
        reply.status = 404;
        reply.SetBody("Not Found", "text/plain");
        return reply;
    }
    try {
        handler(request, reply);
    } catch (...) {
        // The reply is reset so that headers the handler set before throwing are discarded.
        reply = Reply();
        reply.status = 500;
        reply.SetBody("Internal Server Error", "text/plain");
    }
    return reply;
}

void RefServer::Handle(const Listener& listener, const httplib::Request& in, httplib::Response& out)
{
    // Ranges are answered here, so that every byte on the wire is what the
    // reply and the fault say. The request object is the server's own
    // non-const local, so clearing its parsed ranges is well defined.
    const_cast<httplib::Request&>(in).ranges.clear();

    const RecordedRequest request = Record(listener, in);
    const std::optional<Fault> fault = TakeFault(request.PathText());
    // The delay comes after Record, so WaitForRequest already sees a request whose answer is still
    // held.
    if (fault && fault->delayMs > 0 && !Sleep(fault->delayMs)) {
        out.status = 503;  // stopping
        return;
    }
    // A negative gateAfterBytes holds the whole reply until the gate passes.
    if (fault && fault->gate && fault->gateAfterBytes < 0 && !fault->gate->Pass(m_stopping)) {
        out.status = 503;  // stopping
        return;
    }

    Reply reply;
    // A fault status replaces the handler entirely. The handler is not called, and its headers are
    // absent.
    if (fault && fault->status > 0) {
        reply.status = fault->status;
        reply.body = fault->body;
    } else {
        reply = Dispatch(request, listener.port);
        // Any non-null fault body replaces the handler's body or file, including an empty one.
        if (fault && !fault->body.isNull()) {
            reply.body = fault->body;
            reply.file.clear();
        }
    }

    auto source = std::make_shared<BodySource>();
    qint64 total = 0;
    if (!reply.file.isEmpty()) {
        auto file = std::make_shared<QFile>(reply.file);
        // A directory can open successfully, so isDir turns it into a 404.
        if (!file->open(QIODevice::ReadOnly) || QFileInfo(reply.file).isDir()) {
            reply = Reply();
            reply.status = 404;
            reply.SetBody("Not Found", "text/plain");
        } else {
            source->file = std::move(file);
            total = source->file->size();
        }
    }
    if (!source->file) {
        source->data = reply.body;
        total = reply.body.size();
    }

    qint64 count = total;
    // Ranges apply only to a 200 reply. Other statuses, including a fault status, always send
    // their whole body.
    if (reply.status == 200 && request.HasHeader("Range")) {
        const RangeAnswer range = ParseRange(request.Header("Range"), total);
        if (range.kind == RangeAnswer::Satisfiable) {
            reply.status = 206;
            source->first = range.first;
            count = range.last - range.first + 1;
            reply.SetHeader("Content-Range",
                            QByteArray("bytes ") + QByteArray::number(range.first) + '-' +
                                QByteArray::number(range.last) + '/' + QByteArray::number(total));
        } else if (range.kind == RangeAnswer::Unsatisfiable) {
            reply.status = 416;
            count = 0;
            reply.SetHeader("Content-Range", "bytes */" + QByteArray::number(total));
        }
    }
    source->limit = count;
    source->announced = count;
    // With a 1000-byte body and lieContentLength 2000, announced is 2000 and limit stays 1000. The
    // provider stops at offset 1000 and the connection drops.
    if (fault && fault->lieContentLength >= 0) {
        source->announced = fault->lieContentLength;
    }
    if (fault && fault->cutAfterBytes >= 0) {
        // With cutAfterBytes 100, only 100 of the announced bytes are sent.
        source->limit = std::min(source->limit, fault->cutAfterBytes);
    }
    if (fault && fault->gate && fault->gateAfterBytes >= 0) {
        source->gate = fault->gate;
        source->gateAt = fault->gateAfterBytes;
    }

    out.status = reply.status;
    QByteArray contentType;
    // Content-Length and Transfer-Encoding from the handler are dropped, because the provider sets
    // the framing. Content-Type is held back and handed to the provider.
    for (const auto& [name, value] : reply.headers) {
        if (SameName(name, "Content-Type")) {
            contentType = value;
        } else if (!SameName(name, "Content-Length") && !SameName(name, "Transfer-Encoding")) {
            out.set_header(StdString(name), StdString(value));
        }
    }
    if (source->limit != source->announced) {
        // The connection ends after this reply; say so, so that no client
        // sends its next request into it.
        out.set_header("Connection", "close");
    }
    // A 416, an empty body or a zero announced length sends headers only, with no content
    // provider.
    if (source->announced <= 0) {
        // Nothing announced: nothing can follow the headers.
        if (!contentType.isEmpty()) {
            out.set_header("Content-Type", StdString(contentType));
        }
        return;
    }
    if (contentType.isEmpty()) {
        // The default type depends on whether the body is a file or in memory.
        contentType = source->file ? "application/octet-stream" : "text/plain";
    }

    out.set_content_provider(
        static_cast<size_t>(source->announced), StdString(contentType),
        [this, source](size_t offset, size_t length, httplib::DataSink& sink) {
            const qint64 begin = static_cast<qint64>(offset);
            if (begin >= source->limit) {
                return false;  // cut, or the body was shorter than announced
            }
            // When the real body outlasts the announced length, all of it
            // goes out now; otherwise the server stops asking at the
            // announced end.
            const qint64 end = source->limit <= source->announced
                                   ? std::min(source->limit, begin + static_cast<qint64>(length))
                                   : source->limit;
            QByteArray buffer;
            for (qint64 pos = begin; pos < end;) {
                if (m_stopping) {
                    return false;
                }
                // Gate checks happen only at chunk starts, so the chunk is split below until pos
                // lands exactly on gateAt. With gateAt 1000 and begin 0, the first write is 1000
                // bytes, then the gate holds. A gateAt at or beyond limit is never reached.
                if (source->gate && pos == source->gateAt) {
                    if (!source->gate->Pass(m_stopping)) {
                        return false;
                    }
                    source->gate.reset();  // passed once
                }
                qint64 n = std::min(kChunkBytes, end - pos);
                if (source->gate && pos < source->gateAt) {
                    n = std::min(n, source->gateAt - pos);
                }
                const char* data = nullptr;
                if (source->file) {
                    // The file is sought before every chunk, since httplib may ask for any offset.
                    // first adds the range start.
                    if (!source->file->seek(source->first + pos)) {
                        return false;
                    }
                    buffer = source->file->read(n);
                    if (buffer.size() != n) {
                        return false;  // the file shrank under us
                    }
                    data = buffer.constData();
                } else {
                    data = source->data.constData() + source->first + pos;
                }
                // Pacing happens before each write. m_sentBytes counts only bytes the sink
                // accepted.
                if (!Pace(n) || !sink.write(data, static_cast<size_t>(n))) {
                    return false;
                }
                m_sentBytes += n;
                pos += n;
            }
            // A short or long body ends the connection, as a broken server would.
            return !(end >= source->limit && source->limit != source->announced);
        });
}

void RefServer::SetRateLimit(qint64 bytesPerSecond)
{
    std::lock_guard lock(m_rateMutex);
    // A negative rate is stored as 0, which means unlimited. The booking restarts at now so
    // earlier bookings add no delay.
    m_rateBytesPerSecond = std::max<qint64>(bytesPerSecond, 0);
    m_rateFree = std::chrono::steady_clock::now();
}

bool RefServer::Pace(qint64 n)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point until;
    {
        // Each chunk books the line after the chunks booked before it.
        std::lock_guard lock(m_rateMutex);
        if (m_rateBytesPerSecond <= 0) {
            return true;
        }
        const Clock::time_point now = Clock::now();
        // Idle time earns no credit, because a free time in the past is moved up to now.
        if (m_rateFree < now) {
            m_rateFree = now;
        }
        // Booking is shared across all replies, which together stay at the rate. At 1,000,000
        // bytes per second, a 262144-byte chunk books 262,144,000 ns, about 0.26 s.
        m_rateFree += std::chrono::nanoseconds(n * 1000000000 / m_rateBytesPerSecond);
        until = m_rateFree;
    }
    while (Clock::now() < until) {
        if (m_stopping) {
            return false;
        }
        // Sleeps in slices of at most 20 ms so a stop ends the wait soon.
        std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(20)));
    }
    return true;
}
