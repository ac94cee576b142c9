/*
 * Exercises RefServer, the local HTTP and HTTPS server other tests fetch from. Fetch is a small
 * libcurl client that records the result code, status, body and raw headers of one request, with
 * any proxy turned off. The tests cover the listeners and their host setting and the request log
 * with its decoded query, form and multipart fields. They also cover routing by method, path and
 * port, trust through the server's own CA, injected faults (status, body, cuts, false lengths,
 * delays, gates, counts and globs) and serving a folder with ranges while refusing paths that
 * leave it.
 */
#include "testing/RefServer.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

struct Fetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    QByteArray body;
    QByteArray headers;
    // Header bytes are lowered on both sides, and the line must end in CRLF. "Content-Length: 7"
    // therefore does not match a header that reads "Content-Length: 70".
    bool HasHeaderLine(const QByteArray& line) const
    {
        return headers.toLower().contains(line.toLower() + "\r\n");
    }
};

struct FetchOptions {
    QByteArray method;  // empty: GET, or POST when postBody is set
    QByteArray postBody;
    // When set, postBody is sent as the request body even if it is empty.
    bool post = false;
    QList<QByteArray> headers;
    QByteArray range;
    QString caFile;
    long timeoutMs = 30000;
    bool pathAsIs = false;
    // Sends HEAD-style requests with CURLOPT_NOBODY, so only the status and headers come back.
    bool head = false;
    CURL* handle = nullptr;  // reuse this handle (and its open connection)
};

// libcurl write and header callback: it appends the chunk to the QByteArray given as its data.
// Returning the full byte count tells curl that everything was taken; any other count would end
// the transfer.
size_t Append(char* data, size_t size, size_t count, void* target)
{
    static_cast<QByteArray*>(target)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

Fetched Fetch(const QByteArray& url, const FetchOptions& options = {})
{
    Fetched result;
    // A handle passed in is used and left open, so several Fetch calls can share its connection;
    // otherwise a fresh handle is made and cleaned up here.
    CURL* curl = options.handle != nullptr ? options.handle : curl_easy_init();
    curl_slist* headers = nullptr;
    for (const QByteArray& h : options.headers) {
        headers = curl_slist_append(headers, h.constData());
    }
    // The CA path in the local 8-bit encoding, for CURLOPT_CAINFO below.
    const QByteArray ca = QFile::encodeName(options.caFile);
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeoutMs);
    // Keeps libcurl from using signals for its timeouts, since requests here run on several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (headers != nullptr) {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    if (options.post) {
        // libcurl does not copy POSTFIELDS, so postBody must outlive curl_easy_perform; it does,
        // because options lives for the whole call.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.postBody.constData());
        // The explicit size lets bodies with zero bytes be sent whole.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.postBody.size()));
    }
    if (!options.method.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, options.method.constData());
    }
    if (options.head) {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    }
    if (!options.range.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_RANGE, options.range.constData());
    }
    if (!options.caFile.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    }
    if (options.pathAsIs) {
        curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    }
    result.code = curl_easy_perform(curl);
    // The status stays 0 when no response arrived, for example after a failed connection.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    // The header list is detached before it is freed, so a reused handle is not left pointing at
    // freed memory.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (options.handle == nullptr) {
        curl_easy_cleanup(curl);
    }
    return result;
}

QByteArray RandomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    // Seeded with the size, so the same size always gives the same bytes.
    QRandomGenerator generator(size);
    for (qsizetype i = 0; i < size; ++i) {
        data[i] = static_cast<char>(generator.bounded(256));
    }
    return data;
}

// Creates the parent folders first; true only when the file opened and every byte was written.
bool WriteFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

class RefServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test gets a freshly started server and its own temporary folder.
        ASSERT_TRUE(server.Start()) << server.ErrorText().toStdString();
        ASSERT_TRUE(dir.isValid());
    }

    QByteArray Http(const QByteArray& path) const
    {
        return "http://127.0.0.1:" + QByteArray::number(server.HttpPort()) + path;
    }
    // The host name can be swapped for "localhost" to check the certificate's second name.
    QByteArray Https(const QByteArray& path, const QByteArray& host = "127.0.0.1") const
    {
        return "https://" + host + ':' + QByteArray::number(server.HttpsPort()) + path;
    }
    void ServeBytes(const QString& path, const QByteArray& data)
    {
        // data is captured by value, so the route keeps its bytes after the caller's copy is gone.
        server.Route("GET", path, [data](const RecordedRequest&, Reply& reply) {
            reply.SetBody(data, "application/octet-stream");
        });
    }

    RefServer server;
    QTemporaryDir dir;
};

TEST_F(RefServerTest, StartsPlainAndTlsListenersAndDescribesThemAsAHostSetting)
{
    EXPECT_GT(server.HttpPort(), 0);
    EXPECT_GT(server.HttpsPort(), 0);
    EXPECT_NE(server.HttpPort(), server.HttpsPort());
    EXPECT_EQ(server.HostSetting(), QStringLiteral("127.0.0.1;80=%1;444=%2;443=%2")
                                        .arg(server.HttpPort())
                                        .arg(server.HttpsPort()));
    EXPECT_TRUE(QFileInfo(server.CaFile()).isFile());
    // The private keys stay readable by the owner only.
    const QDir certs = QFileInfo(server.CaFile()).dir();
    // Any file in the CA's folder with "key" in its name must have neither group nor other read
    // permission.
    for (const QString& key : certs.entryList({QStringLiteral("*key*")}, QDir::Files)) {
        EXPECT_EQ(QFile::permissions(certs.filePath(key)) & (QFile::ReadGroup | QFile::ReadOther), 0)
            << key.toStdString();
    }

    // The extra listener answers plain HTTP, and the log records which port each request came in
    // on.
    const int extra = server.AddListener(false);
    ASSERT_GT(extra, 0);
    ServeBytes(QStringLiteral("/ping"), "pong");
    const Fetched fetched = Fetch("http://127.0.0.1:" + QByteArray::number(extra) + "/ping");
    EXPECT_EQ(fetched.body, "pong");
    EXPECT_EQ(server.Requests().last().port, extra);
}

TEST_F(RefServerTest, LogsMethodPathQueryHeadersAndBody)
{
    server.Route("POST", QStringLiteral("/member/check.asp"), [](const RecordedRequest&, Reply& reply) {
        reply.SetBody("RESULT=0", "text/plain");
    });
    FetchOptions options;
    options.post = true;
    // A form body in percent encoding: "%B1%E8" stays two raw bytes, "+" becomes a space and "%26"
    // an ampersand, as FormField shows below.
    options.postBody = "id=%B1%E8&pw=a+b%26c";
    options.headers = {"X-Unit: 12AB", "Content-Type: application/x-www-form-urlencoded"};
    // The query keeps its raw text in target and query. params decodes it to bytes: "flag" without
    // "=" gives an empty value and "41%3D" gives "41=".
    const Fetched fetched = Fetch(Http("/member/check.asp?userid=%B1%E8+x&flag&D1=41%3D"), options);
    ASSERT_EQ(fetched.code, CURLE_OK);
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, "RESULT=0");

    const std::optional<RecordedRequest> logged =
        server.WaitForRequest([](const RecordedRequest& r) { return r.path == "/member/check.asp"; }, 10000);
    ASSERT_TRUE(logged.has_value());
    EXPECT_EQ(logged->method, "POST");
    EXPECT_FALSE(logged->tls);
    EXPECT_EQ(logged->port, server.HttpPort());
    EXPECT_EQ(logged->target, "/member/check.asp?userid=%B1%E8+x&flag&D1=41%3D");
    EXPECT_EQ(logged->query, "userid=%B1%E8+x&flag&D1=41%3D");
    const ByteFields expectedParams{{"userid", "\xB1\xE8 x"}, {"flag", ""}, {"D1", "41="}};
    EXPECT_EQ(logged->params, expectedParams);
    EXPECT_EQ(logged->Param("userid"), "\xB1\xE8 x");
    EXPECT_EQ(logged->PathText(), QStringLiteral("/member/check.asp"));
    // Header names are looked up in any case.
    EXPECT_EQ(logged->Header("x-unit"), "12AB");
    EXPECT_EQ(logged->body, "id=%B1%E8&pw=a+b%26c");
    EXPECT_EQ(logged->FormField("id"), "\xB1\xE8");
    EXPECT_EQ(logged->FormField("pw"), "a b&c");
    EXPECT_GT(logged->sequence, 0);

    server.ClearLog();
    EXPECT_TRUE(server.Requests().isEmpty());
    // After ClearLog, a short wait with a match-anything filter finds nothing and returns an empty
    // optional.
    EXPECT_FALSE(server.WaitForRequest([](const RecordedRequest&) { return true; }, 50).has_value());
}

TEST_F(RefServerTest, WaitForRequestSeesARequestThatArrivesLater)
{
    // The request may arrive before or after the wait starts; WaitForRequest must see it either
    // way within 30 s.
    std::thread client([this] { Fetch(Http("/later")); });
    const auto logged = server.WaitForRequest([](const RecordedRequest& r) { return r.path == "/later"; }, 30000);
    client.join();
    ASSERT_TRUE(logged.has_value());
    EXPECT_EQ(logged->method, "GET");
}

TEST_F(RefServerTest, LogsMultipartPartsAndDecodesWindows949Paths)
{
    // The route is given as Unicode text, while the client sends the windows-949 bytes
    // percent-encoded; matching them shows the server decodes paths from that code page.
    server.Route("POST", QStringLiteral("/upload/지도.asp"), [](const RecordedRequest&, Reply& reply) {
        reply.SetBody("OK", "text/plain");
    });
    CURL* curl = curl_easy_init();
    curl_mime* mime = curl_mime_init(curl);
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, "field1");
    curl_mime_data(part, "value 1", CURL_ZERO_TERMINATED);
    part = curl_mime_addpart(mime);
    curl_mime_name(part, "log");
    curl_mime_filename(part, "drive.log");
    curl_mime_type(part, "application/octet-stream");
    // Binary content with a zero byte and 0xFF, so the logged part must keep every byte.
    const char binary[] = {'\0', '\x01', '\xff', 'z'};
    curl_mime_data(part, binary, sizeof binary);
    // "지도" in windows-949 is C1 F6 B5 B5.
    const QByteArray url = Http("/upload/%C1%F6%B5%B5.asp");
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    QByteArray body;
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    const CURLcode code = curl_easy_perform(curl);
    curl_mime_free(mime);
    curl_easy_cleanup(curl);
    ASSERT_EQ(code, CURLE_OK);
    EXPECT_EQ(body, "OK");

    const RecordedRequest logged = server.Requests().last();
    // path holds the decoded raw bytes, not Unicode text.
    EXPECT_EQ(logged.path, "/upload/\xC1\xF6\xB5\xB5.asp");
    ASSERT_EQ(logged.parts.size(), 2);
    ASSERT_NE(logged.Part("field1"), nullptr);
    EXPECT_EQ(logged.Part("field1")->content, "value 1");
    ASSERT_NE(logged.Part("log"), nullptr);
    EXPECT_EQ(logged.Part("log")->fileName, "drive.log");
    EXPECT_EQ(logged.Part("log")->contentType, "application/octet-stream");
    EXPECT_EQ(logged.Part("log")->content, QByteArray(binary, sizeof binary));
}

TEST_F(RefServerTest, RoutesMatchMethodPortAndTheLastAddedWins)
{
    std::atomic<int> calls{0};
    // A pattern route, and after it an exact route for one of its paths: the one added last
    // answers /item/7. r.path.mid(6) drops "/item/", so /item/12 answers "item 12".
    server.Route("GET", QRegularExpression(QStringLiteral("/item/[0-9]+")),
                 [&calls](const RecordedRequest& r, Reply& reply) {
                     ++calls;
                     reply.SetBody("item " + r.path.mid(6), "text/plain");
                 });
    server.Route("GET", QStringLiteral("/item/7"), [](const RecordedRequest&, Reply& reply) {
        reply.SetBody("special", "text/plain");
    });
    // "*" takes any method, and the last argument limits the route to the TLS port.
    server.Route("*", QStringLiteral("/tls-only"), [](const RecordedRequest&, Reply& reply) {
        reply.SetBody("secure", "text/plain");
    }, server.HttpsPort());

    EXPECT_EQ(Fetch(Http("/item/12")).body, "item 12");
    EXPECT_EQ(Fetch(Http("/item/7")).body, "special");
    // The pattern must match the whole path.
    EXPECT_EQ(Fetch(Http("/item/12/x")).status, 404);
    EXPECT_EQ(Fetch(Http("/x/item/12")).status, 404);
    FetchOptions post;
    post.post = true;
    // A POST finds no GET route and gets 404.
    EXPECT_EQ(Fetch(Http("/item/12"), post).status, 404);
    FetchOptions head;
    head.head = true;
    // HEAD runs the GET route, so calls reaches 2 (GET and HEAD of /item/12), and reports the
    // length of "item 12" without a body.
    const Fetched headed = Fetch(Http("/item/12"), head);
    EXPECT_EQ(headed.status, 200);
    EXPECT_TRUE(headed.HasHeaderLine("Content-Length: 7"));
    EXPECT_EQ(calls.load(), 2);

    EXPECT_EQ(Fetch(Http("/tls-only")).status, 404);
    FetchOptions tls;
    tls.caFile = server.CaFile();
    tls.method = "DELETE";
    EXPECT_EQ(Fetch(Https("/tls-only"), tls).body, "secure");
}

TEST_F(RefServerTest, TlsIsTrustedThroughItsOwnCaOnlyAndCoversBothHostNames)
{
    ServeBytes(QStringLiteral("/secure"), "ok");
    FetchOptions trusted;
    trusted.caFile = server.CaFile();
    for (const QByteArray& host : {QByteArray("127.0.0.1"), QByteArray("localhost")}) {
        const Fetched fetched = Fetch(Https("/secure", host), trusted);
        EXPECT_EQ(fetched.code, CURLE_OK) << host.constData() << ": " << curl_easy_strerror(fetched.code);
        EXPECT_EQ(fetched.body, "ok");
    }
    EXPECT_TRUE(server.Requests().last().tls);
    EXPECT_EQ(server.Requests().last().port, server.HttpsPort());

    FetchOptions foreign;
    foreign.caFile = server.OtherCaFile();
    ASSERT_FALSE(foreign.caFile.isEmpty());
    EXPECT_NE(foreign.caFile, server.CaFile());
    // A CA file from another authority must fail verification.
    EXPECT_EQ(Fetch(Https("/secure"), foreign).code, CURLE_PEER_FAILED_VERIFICATION);
    // Without any extra CA the system store does not know it either.
    EXPECT_EQ(Fetch(Https("/secure")).code, CURLE_PEER_FAILED_VERIFICATION);
}

struct FaultCase {
    const char* name;
    Fault fault;
    bool tls;
    CURLcode code;
    long status;
    QByteArray body;  // expected received bytes; "*" = the first N bytes of the served data
    // How many body bytes the client must have received.
    qsizetype received;
};

TEST_F(RefServerTest, InjectsFaultsThatClientsSee)
{
    const QByteArray data = RandomBytes(100000);
    // Builds one Fault from a default one through a setter lambda, so each row states only the
    // fields it changes.
    const auto make = [](auto setter) {
        Fault f;
        setter(f);
        return f;
    };
    // Against 100000 served bytes: a cut ends the body after N bytes with CURLE_PARTIAL_FILE. A
    // longer announced length also fails, after all 100000 real bytes. A shorter one makes curl
    // stop at the announced length and succeed.
    const FaultCase cases[] = {
        {"status", make([](Fault& f) { f.status = 503; f.body = "busy"; }), false, CURLE_OK, 503, "busy", 4},
        {"status over TLS", make([](Fault& f) { f.status = 404; }), true, CURLE_OK, 404, "", 0},
        {"body", make([](Fault& f) { f.body = "<html>error</html>"; }), false, CURLE_OK, 200,
         "<html>error</html>", 18},
        {"cut", make([](Fault& f) { f.cutAfterBytes = 30000; }), false, CURLE_PARTIAL_FILE, 200, "*", 30000},
        {"cut over TLS", make([](Fault& f) { f.cutAfterBytes = 12345; }), true, CURLE_PARTIAL_FILE, 200, "*",
         12345},
        {"cut before any byte", make([](Fault& f) { f.cutAfterBytes = 0; }), false, CURLE_PARTIAL_FILE, 200,
         "*", 0},
        {"longer length announced", make([](Fault& f) { f.lieContentLength = 150000; }), false,
         CURLE_PARTIAL_FILE, 200, "*", 100000},
        {"shorter length announced", make([](Fault& f) { f.lieContentLength = 5000; }), false, CURLE_OK, 200,
         "*", 5000},
        {"cut and longer length", make([](Fault& f) { f.lieContentLength = 150000; f.cutAfterBytes = 40000; }),
         true, CURLE_PARTIAL_FILE, 200, "*", 40000},
    };
    ServeBytes(QStringLiteral("/pkg/data.bin"), data);
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetFault(QStringLiteral("/pkg/data.bin"), c.fault);
        FetchOptions options;
        options.caFile = server.CaFile();
        const Fetched fetched =
            Fetch(c.tls ? Https("/pkg/data.bin") : Http("/pkg/data.bin"), options);
        EXPECT_EQ(fetched.code, c.code) << curl_easy_strerror(fetched.code);
        EXPECT_EQ(fetched.status, c.status);
        EXPECT_EQ(fetched.body.size(), c.received);
        EXPECT_EQ(fetched.body, c.body == "*" ? data.left(c.received) : c.body);
        // A negative lieContentLength means no false length; otherwise the announced header must
        // carry the false value.
        if (c.fault.lieContentLength >= 0) {
            EXPECT_TRUE(fetched.HasHeaderLine("Content-Length: " + QByteArray::number(c.fault.lieContentLength)));
        }
    }
    // Once the fault is gone the same request is whole again.
    server.ClearFaults();
    const Fetched whole = Fetch(Http("/pkg/data.bin"));
    EXPECT_EQ(whole.code, CURLE_OK);
    EXPECT_EQ(whole.body, data);
}

// A reply announced as 10 bytes of a 5000-byte body must leave the shared connection fit for the
// next request on the same handle.
TEST_F(RefServerTest, AShorterAnnouncedLengthDoesNotSpoilTheNextRequestOnTheConnection)
{
    ServeBytes(QStringLiteral("/short"), QByteArray(5000, 'a'));
    ServeBytes(QStringLiteral("/next"), "next");
    Fault lie;
    lie.lieContentLength = 10;
    server.SetFault(QStringLiteral("/short"), lie);
    FetchOptions options;
    options.handle = curl_easy_init();
    EXPECT_EQ(Fetch(Http("/short"), options).body, QByteArray(10, 'a'));
    const Fetched next = Fetch(Http("/next"), options);
    curl_easy_cleanup(options.handle);
    EXPECT_EQ(next.code, CURLE_OK) << curl_easy_strerror(next.code);
    EXPECT_EQ(next.body, "next");
}

TEST_F(RefServerTest, FaultsApplyTheGivenNumberOfTimesAndMatchGlobs)
{
    std::atomic<int> calls{0};
    server.Route("GET", QRegularExpression(QStringLiteral("/files/.*")), [&calls](const RecordedRequest&, Reply& reply) {
        ++calls;
        reply.SetBody("file", "text/plain");
    });
    Fault twice;
    twice.status = 500;
    twice.failTimes = 2;
    // "*" here also crosses "/", so /files/sub/b.bin matches. failTimes 2 gives two 500 answers,
    // and then the route answers normally.
    server.SetFault(QStringLiteral("/files/*.bin"), twice);

    EXPECT_EQ(Fetch(Http("/files/a.bin")).status, 500);
    EXPECT_EQ(Fetch(Http("/files/sub/b.bin")).status, 500);
    EXPECT_EQ(Fetch(Http("/files/a.bin")).status, 200);
    EXPECT_EQ(Fetch(Http("/files/a.txt")).status, 200);
    // The status fault answered without running the route.
    EXPECT_EQ(calls.load(), 2);
    // Every request is logged, faulty or not.
    EXPECT_EQ(server.Requests().size(), 4);

    // Setting the same pattern again restarts its count.
    server.SetFault(QStringLiteral("/files/*.bin"), twice);
    // SetFault with the same pattern sets the count back to 2, so the next match fails again.
    EXPECT_EQ(Fetch(Http("/files/c.bin")).status, 500);

    // "?" is one character; an exact path matches only itself.
    Fault gone;
    gone.status = 410;
    server.SetFault(QStringLiteral("/files/?.txt"), gone);
    server.SetFault(QStringLiteral("/files/exact.dat"), gone);
    EXPECT_EQ(Fetch(Http("/files/x.txt")).status, 410);
    EXPECT_EQ(Fetch(Http("/files/xy.txt")).status, 200);
    EXPECT_EQ(Fetch(Http("/files/exact.dat")).status, 410);
    EXPECT_EQ(Fetch(Http("/files/exact.data")).status, 200);
}

TEST_F(RefServerTest, DelayHoldsTheReplyBack)
{
    ServeBytes(QStringLiteral("/slow"), "late");
    Fault slow;
    slow.delayMs = 5000;
    slow.failTimes = 1;
    server.SetFault(QStringLiteral("/slow"), slow);
    FetchOptions impatient;
    impatient.timeoutMs = 300;
    // The first fetch gives up after 300 ms and uses the fault's single time; the fault is then
    // set again with a 200 ms delay for the next fetch.
    EXPECT_EQ(Fetch(Http("/slow"), impatient).code, CURLE_OPERATION_TIMEDOUT);

    slow.delayMs = 200;
    server.SetFault(QStringLiteral("/slow"), slow);
    const auto start = std::chrono::steady_clock::now();
    const Fetched fetched = Fetch(Http("/slow"));
    // The whole reply must arrive no sooner than the 200 ms delay.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(fetched.body, "late");
}

TEST_F(RefServerTest, GateHoldsTheReplyAtItsByteUntilOpenedOrStopped)
{
    // 700 KiB, so the gate positions below fall both inside and across send chunks.
    const QByteArray body = RandomBytes(700 * 1024);  // several send chunks
    ServeBytes(QStringLiteral("/gated"), body);
    struct Case {
        qint64 after;  // -1: before answering
        bool open;     // false: the server stops while the reply is held
        QByteArray expected;
    };
    // after -1 holds the reply before it starts, and 0 holds it after the headers with no body
    // bytes. Holding at N means exactly the first N bytes get through when the server stops.
    const Case cases[] = {
        {-1, true, body},
        {1000, true, body},
        {-1, false, QByteArray()},
        {0, false, QByteArray()},
        {1000, false, body.left(1000)},
        {300 * 1024, false, body.left(300 * 1024)},  // across a chunk's end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "after " << c.after << (c.open ? ", opened" : ", stopped"));
        // Each case stops and restarts the server, so a case that stopped it leaves the next one a
        // running server.
        server.Stop();
        ASSERT_TRUE(server.Start());
        auto gate = std::make_shared<ReplyGate>();
        Fault held;
        held.gate = gate;
        held.gateAfterBytes = c.after;
        held.failTimes = 1;
        server.SetFault(QStringLiteral("/gated"), held);
        const QByteArray url = Http("/gated");
        Fetched fetched;
        std::thread client([&] { fetched = Fetch(url); });
        // Blocks until the reply is held at its gate; Reached counts how many replies got there.
        ASSERT_TRUE(gate->WaitReached());
        EXPECT_EQ(gate->Reached(), 1);
        if (c.open) {
            gate->Open();
        } else {
            server.Stop();
        }
        client.join();
        EXPECT_EQ(fetched.body.size(), c.expected.size());
        EXPECT_TRUE(fetched.body == c.expected);
        if (c.open) {
            EXPECT_EQ(fetched.code, CURLE_OK);
            // The fault was for one request: the next one is not held.
            EXPECT_EQ(Fetch(Http("/gated")).body.size(), body.size());
            EXPECT_EQ(gate->Reached(), 1);
        } else {
            // A stopped held reply may end with an error or a short body, but never as a whole 200
            // reply.
            EXPECT_FALSE(fetched.code == CURLE_OK && fetched.status == 200);  // never a whole reply
        }
    }
}

TEST_F(RefServerTest, StopEndsAPendingDelay)
{
    ServeBytes(QStringLiteral("/hang"), "never");
    Fault hang;
    // The delay is two minutes, so only Stop can end the request within the 60 s the test allows.
    hang.delayMs = 120000;
    server.SetFault(QStringLiteral("/hang"), hang);
    Fetched fetched;
    std::thread client([&] { fetched = Fetch(Http("/hang")); });
    ASSERT_TRUE(server.WaitForRequest([](const RecordedRequest& r) { return r.path == "/hang"; }, 30000));
    const auto start = std::chrono::steady_clock::now();
    server.Stop();
    client.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_NE(fetched.body, "never");

    // A stopped server starts again with its routes and its CA.
    const QString ca = server.CaFile();
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.CaFile(), ca);
    // Removes the hang fault, so the fetch after the restart is answered at once.
    server.ClearFaults();
    FetchOptions options;
    options.caFile = ca;
    EXPECT_EQ(Fetch(Https("/hang"), options).body, "never");
}

class ServeFolderTest : public RefServerTest {
protected:
    void SetUp() override
    {
        RefServerTest::SetUp();
        root = dir.filePath(QStringLiteral("root"));
        // Just over 3 MiB, so a range or cut can fall well inside the file.
        data = RandomBytes(3 * 1024 * 1024 + 17);
        ASSERT_TRUE(WriteFile(root + QStringLiteral("/maps/part.001"), data));
        // The folder and file names are Unicode on disk, while requests name them in windows-949
        // bytes.
        ASSERT_TRUE(WriteFile(root + QStringLiteral("/지도/목록.txt"), "list"));
        // Lies beside the served root, so serving it would mean a path left the folder.
        ASSERT_TRUE(WriteFile(dir.filePath(QStringLiteral("secret.txt")), "secret"));
        server.ServeFolder(QStringLiteral("/data"), root);
    }
    QString root;
    QByteArray data;
};

TEST_F(ServeFolderTest, ServesExactBytesAndLength)
{
    for (const bool tls : {false, true}) {
        FetchOptions options;
        options.caFile = server.CaFile();
        const Fetched fetched = Fetch(tls ? Https("/data/maps/part.001") : Http("/data/maps/part.001"), options);
        ASSERT_EQ(fetched.code, CURLE_OK);
        EXPECT_EQ(fetched.status, 200);
        EXPECT_TRUE(fetched.HasHeaderLine("Content-Length: " + QByteArray::number(data.size())));
        EXPECT_TRUE(fetched.body == data);
    }
    // Names arrive as windows-949 bytes.
    const Fetched korean = Fetch(Http("/data/%C1%F6%B5%B5/%B8%F1%B7%CF.txt"));
    EXPECT_EQ(korean.status, 200);
    EXPECT_EQ(korean.body, "list");
    EXPECT_TRUE(korean.HasHeaderLine("Content-Type: text/plain"));
    EXPECT_EQ(Fetch(Http("/data/maps/missing.bin")).status, 404);
    // A folder name is answered 404, as a missing file is.
    EXPECT_EQ(Fetch(Http("/data/maps")).status, 404);
}

TEST_F(ServeFolderTest, AnswersRangesLikeAStaticServer)
{
    struct RangeCase {
        QByteArray range;
        long status;
        qint64 first;
        qint64 count;
        QByteArray contentRange;
    };
    const qint64 size = data.size();
    const QByteArray total = QByteArray::number(size);
    const RangeCase cases[] = {
        {"1000-", 206, 1000, size - 1000, "bytes 1000-" + QByteArray::number(size - 1) + "/" + total},
        {"0-9", 206, 0, 10, "bytes 0-9/" + total},
        {"100-" + QByteArray::number(size + 50), 206, 100, size - 100,
         "bytes 100-" + QByteArray::number(size - 1) + "/" + total},
        {"-16", 206, size - 16, 16, "bytes " + QByteArray::number(size - 16) + "-" +
                                         QByteArray::number(size - 1) + "/" + total},
        {total + "-", 416, 0, 0, "bytes */" + total},
        {"0-1,5-6", 200, 0, size, ""},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.range.constData());
        FetchOptions options;
        options.range = c.range;
        const Fetched fetched = Fetch(Http("/data/maps/part.001"), options);
        ASSERT_EQ(fetched.code, CURLE_OK);
        EXPECT_EQ(fetched.status, c.status);
        EXPECT_TRUE(fetched.body == data.mid(c.first, c.count));
        // 416 and 200 rows are checked by body alone when they have no Content-Range to compare.
        if (!c.contentRange.isEmpty()) {
            EXPECT_TRUE(fetched.HasHeaderLine("Content-Range: " + c.contentRange)) << fetched.headers.constData();
        }
    }

    // A resumed download after a cut gets exactly the rest.
    Fault cut;
    cut.cutAfterBytes = 70000;
    cut.failTimes = 1;
    // One cut after 70000 bytes; the range request that resumes from the received count must
    // return exactly the remaining bytes with 206.
    server.SetFault(QStringLiteral("/data/maps/*"), cut);
    const Fetched first = Fetch(Http("/data/maps/part.001"));
    EXPECT_EQ(first.code, CURLE_PARTIAL_FILE);
    FetchOptions resume;
    resume.range = QByteArray::number(first.body.size()) + "-";
    const Fetched rest = Fetch(Http("/data/maps/part.001"), resume);
    EXPECT_EQ(rest.status, 206);
    EXPECT_TRUE(first.body + rest.body == data);
}

TEST_F(ServeFolderTest, StreamsFilesBeyondFourGigabytes)
{
    // A sparse file: only the last bytes are real, the rest reads as zeros.
    const QString big = root + QStringLiteral("/maps/big.bin");
    // 5 GiB + 3 bytes, beyond what a 32-bit length can hold, so the Content-Length and range
    // figures need 64-bit values.
    const qint64 size = 5LL * 1024 * 1024 * 1024 + 3;
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // resize makes the file this long without writing the bytes; where that fails the test is
    // skipped.
    if (!file.resize(size)) {
        GTEST_SKIP() << "no sparse files here";
    }
    ASSERT_TRUE(file.seek(size - 4));
    ASSERT_EQ(file.write("TAIL"), 4);
    file.close();

    FetchOptions head;
    head.head = true;
    const Fetched headed = Fetch(Http("/data/maps/big.bin"), head);
    EXPECT_EQ(headed.status, 200);
    EXPECT_TRUE(headed.HasHeaderLine("Content-Length: " + QByteArray::number(size)));

    FetchOptions tail;
    // The last 6 bytes: two zero bytes from the unwritten part, then "TAIL".
    tail.range = QByteArray::number(size - 6) + "-";
    const Fetched fetched = Fetch(Http("/data/maps/big.bin"), tail);
    EXPECT_EQ(fetched.status, 206);
    EXPECT_EQ(fetched.body, QByteArray("\0\0TAIL", 6));
    EXPECT_TRUE(fetched.HasHeaderLine("Content-Range: bytes " + QByteArray::number(size - 6) + "-" +
                                      QByteArray::number(size - 1) + "/" + QByteArray::number(size)));
}

TEST_F(ServeFolderTest, RefusesNamesThatLeaveTheFolder)
{
    // A symbolic link inside the root that points at the outside file.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("secret.txt")), root + QStringLiteral("/maps/link.txt")));
    FetchOptions asIs;
    // CURLOPT_PATH_AS_IS keeps curl from resolving "." and ".." before sending, so the server sees
    // each path as written.
    asIs.pathAsIs = true;
    // Plain and percent-encoded parent steps, encoded slashes and backslashes, "." and empty
    // segments, and the link out of the root.
    const QByteArray attempts[] = {
        "/data/../secret.txt",
        "/data/%2e%2e/secret.txt",
        "/data/maps/..%2f..%2fsecret.txt",
        "/data/maps/..%5c..%5csecret.txt",
        "/data/./maps/part.001",
        "/data//maps/part.001",
        "/data/maps/link.txt",
    };
    for (const QByteArray& path : attempts) {
        SCOPED_TRACE(path.constData());
        const Fetched fetched = Fetch(Http(path), asIs);
        EXPECT_EQ(fetched.code, CURLE_OK);
        // Any of the three refusal statuses passes, but the outside file's content must never
        // appear.
        EXPECT_TRUE(fetched.status == 403 || fetched.status == 404 || fetched.status == 400) << fetched.status;
        EXPECT_FALSE(fetched.body.contains("secret"));
    }
}

}  // namespace
