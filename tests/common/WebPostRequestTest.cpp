// Form requests of the HTTP client against the reference server and a
// scripted raw server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/WebPost.h"
#include "platform/Connectivity.h"
#include "platform/Event.h"
#include "platform/TextCodec.h"
#include "testing/RefServer.h"
#include "tests/common/WebPostTestSupport.h"

namespace webtest {

namespace {

// Each test gets a fresh RefServer and CWebPOST. SetUp starts the server, has the client trust the
// server's CA, and routes /echo.asp for every method to return the request body prefixed with
// "reply:". Tests read what the server saw through OnlyRequest or server.Requests().
class WebPostRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The connectivity override is cleared before anything is sent, so each test starts from the
    // real connectivity state and not a forced one.
    Connectivity::SetOverride(std::nullopt);
    // If the server cannot start, the test stops here and prints the server's own error text,
    // rather than failing later with connection errors.
    ASSERT_TRUE(server.Start()) << server.ErrorText().toStdString();
    // Without this CA file, requests to the server's TLS listener would not be trusted.
    // TlsOnPort444TrustsOnlyTheConfiguredCa shows that a different CA makes them fail.
    web.SetExtraCaFile(server.CaFile());
    server.Route("*", QStringLiteral("/echo.asp"), [](const RecordedRequest& r, Reply& reply) {
      reply.SetBody("reply:" + r.body, "text/plain");
    });
  }
  // OfflineMachineSendsNothing forces the offline state, so it is reset here as well as in SetUp.
  void TearDown() override { Connectivity::SetOverride(std::nullopt); }

  // Records a failure unless the server logged exactly one request. With an empty log it returns a
  // default RecordedRequest, so the field checks that follow fail instead of reading past the
  // list. With several requests it returns the first.
  RecordedRequest OnlyRequest() {
    const QList<RecordedRequest> log = server.Requests();
    EXPECT_EQ(log.size(), 1);
    return log.isEmpty() ? RecordedRequest() : log.first();
  }

  RefServer server;
  CWebPOST web;
};

// Shows the client's escaping: space becomes '+', '&' and '=' become %26 and %3d in lowercase hex,
// '~' becomes %7e, while '-', '.' and '_' pass through. The name "x-y" keeps its '-'.
TEST_F(WebPostRequest, GetCarriesTheEscapedFormInTheQuery) {
  web.AddParam(QStringLiteral("id"), QStringLiteral("a b&c=d"));
  web.AddParam(QStringLiteral("name"), QStringLiteral("홍길동"));
  web.AddParam(QStringLiteral("x-y"), QStringLiteral("-._~"));
  WebBuffer reply;
  // Port 80 with the secure flag FALSE goes to the server's plain listener, as the r.tls check
  // below confirms.
  ASSERT_TRUE(web.Request(server.HostSetting(), QStringLiteral("/echo.asp"), &reply, 80,
                          QStringLiteral("GET"), FALSE));
  // The Korean value is sent as CP949 bytes. Every such byte is at least 0x80, so all of it is
  // percent-encoded. toLower() then only touches hex digits, which matches the client's lowercase
  // hex.
  const QByteArray form = "id=a+b%26c%3dd&name=" +
                          TextCodec::ToCp949(QStringLiteral("홍길동")).toPercentEncoding().toLower() +
                          "&x-y=-._%7e";
  const RecordedRequest r = OnlyRequest();
  EXPECT_EQ(r.method, "GET");
  EXPECT_FALSE(r.tls);
  // For GET the whole form follows the path after '?'.
  EXPECT_EQ(r.target, "/echo.asp?" + form);
  // The server decodes the query back to the original value, so the escaping round-trips.
  EXPECT_EQ(r.Param("id"), "a b&c=d");
  // These three headers are expected even on a GET that has no body.
  EXPECT_EQ(r.Header("User-Agent"), "WEBPOST AGENT");
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.Header("Accept"), "*/*");
  EXPECT_TRUE(reply.data.startsWith("reply:"));
  // size must track the byte length of data.
  EXPECT_EQ(reply.size, DWORD(reply.data.size()));
  // The parameters stay for the next call.
  EXPECT_EQ(web.ParamNames().size(), 3);
}

// For POST the form is sent only as the body, and the target carries no '?' at all.
TEST_F(WebPostRequest, PostCarriesTheFormInTheBodyOnly) {
  web.AddParam(QStringLiteral("D1"), QStringLiteral("1"));
  WebBuffer reply;
  ASSERT_TRUE(web.Request(server.HostSetting(), QStringLiteral("/echo.asp"), &reply, 80,
                          QStringLiteral("POST"), FALSE));
  const RecordedRequest r = OnlyRequest();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/echo.asp");
  EXPECT_EQ(r.body, "D1=1");
}

// Escaping applies to the path only: '-' in the path becomes %2d, while '-' in the host name is
// sent unchanged.
TEST_F(WebPostRequest, PathIsEscapedButHostIsNot) {
  // "*.localhost" names loopback; the "-" of a host name must survive.
  server.Route("GET", QStringLiteral("/a-b.asp"), [](const RecordedRequest&, Reply& reply) {
    reply.SetBody("ok", "text/plain");
  });
  // The ";80=N" part of the host setting sends a request for port 80 to port N, the server's real
  // plain port. The Host header below carries N, not 80.
  const QString host = QStringLiteral("my-host.localhost;80=%1").arg(server.HttpPort());
  WebBuffer reply;
  ASSERT_TRUE(web.Request(host, QStringLiteral("/a-b.asp"), &reply, 80, QStringLiteral("GET"),
                          FALSE));
  const RecordedRequest r = OnlyRequest();
  // A GET with no parameters still gets a trailing '?'.
  EXPECT_EQ(r.target, "/a%2db.asp?");
  EXPECT_EQ(r.Header("Host"), "my-host.localhost:" + QByteArray::number(server.HttpPort()));
}

// One row of the status table. ok is the expected Request result and notify the expected Notify
// code.
struct StatusCase {
  int status;
  QByteArray location;  // empty: none
  bool ok;
  int notify;
};

// 2xx, and a 302 without Location, count as success. 4xx and 5xx fail with kWebBadStatus,
// including 599.
TEST_F(WebPostRequest, StatusDecidesSuccess) {
  const StatusCase cases[] = {
      {200, {}, true, kWebOk},      {204, {}, true, kWebOk},
      {302, {}, true, kWebOk},      {404, {}, false, kWebBadStatus},
      {500, {}, false, kWebBadStatus}, {599, {}, false, kWebBadStatus},
  };
  for (const StatusCase& c : cases) {
    // The route is registered again on every pass, with a handler that answers with this case's
    // status.
    server.Route("*", QStringLiteral("/status.asp"), [c](const RecordedRequest&, Reply& reply) {
      reply.status = c.status;
      // A 204 reply carries no body, so none is set for it.
      if (c.status != 204) reply.SetBody("body" + QByteArray::number(c.status), "text/plain");
    });
    WebBuffer reply;
    // The sentinel shows whether a failed request overwrote the caller's buffer.
    reply.data = "untouched";
    const BOOL ok = web.Request(server.HostSetting(), QStringLiteral("/status.asp"), &reply, 80,
                                QStringLiteral("GET"), FALSE);
    EXPECT_EQ(ok != FALSE, c.ok) << c.status;
    if (c.ok) {
      // On success the old contents are replaced, not appended to, so a 204 leaves data empty.
      EXPECT_EQ(reply.data, c.status == 204 ? QByteArray() : "body" + QByteArray::number(c.status));
    } else {
      EXPECT_EQ(reply.data, "untouched") << c.status;
    }
    // Notify is sent as POST to the same route; because the route accepts any method, it sees the
    // same status.
    EXPECT_EQ(web.Notify(server.HostSetting(), QStringLiteral("/status.asp"), 80,
                         QStringLiteral("POST"), FALSE),
              c.notify)
        << c.status;
  }
}

// The 302 carries a relative Location. Seeing the echo's "reply:" body proves the client fetched
// /echo.asp after the redirect.
TEST_F(WebPostRequest, RedirectIsFollowed) {
  server.Route("GET", QStringLiteral("/old.asp"), [](const RecordedRequest&, Reply& reply) {
    reply.status = 302;
    reply.SetHeader("Location", "/echo.asp");
  });
  WebBuffer reply;
  ASSERT_TRUE(web.Request(server.HostSetting(), QStringLiteral("/old.asp"), &reply, 80,
                          QStringLiteral("GET"), FALSE));
  EXPECT_TRUE(reply.data.startsWith("reply:"));
}

// Port 444 means TLS. The redirect points at the plain-HTTP listener, and the client must refuse
// it.
TEST_F(WebPostRequest, SecureRequestIsNotRedirectedToPlainHttp) {
  const QByteArray plain = "http://127.0.0.1:" + QByteArray::number(server.HttpPort()) + "/echo.asp";
  server.Route("GET", QStringLiteral("/down.asp"), [plain](const RecordedRequest&, Reply& reply) {
    reply.status = 302;
    reply.SetHeader("Location", plain);
  });
  WebBuffer reply;
  EXPECT_FALSE(web.Request(server.HostSetting(), QStringLiteral("/down.asp"), &reply, 444,
                           QStringLiteral("GET"), FALSE));
  // Every logged request was TLS, so the plain listener never received the redirected call.
  for (const RecordedRequest& r : server.Requests()) EXPECT_TRUE(r.tls);
}

// The buffer is on the heap because FreeWebBuffer takes a pointer to the pointer. It frees the
// buffer and sets the pointer to null, and calling it on a null pointer, or with nullptr itself,
// still returns true.
TEST_F(WebPostRequest, EmptyBodyGivesAnEmptyBuffer) {
  // The handler sets nothing, so the reply has no body.
  server.Route("GET", QStringLiteral("/empty.asp"), [](const RecordedRequest&, Reply&) {});
  WebBuffer* reply = new WebBuffer;
  reply->data = "old";
  ASSERT_TRUE(web.Request(server.HostSetting(), QStringLiteral("/empty.asp"), reply, 80,
                          QStringLiteral("GET"), FALSE));
  EXPECT_EQ(reply->size, 0u);
  EXPECT_TRUE(reply->data.isEmpty());
  EXPECT_TRUE(FreeWebBuffer(&reply));
  EXPECT_EQ(reply, nullptr);
  EXPECT_TRUE(FreeWebBuffer(&reply));
  EXPECT_TRUE(FreeWebBuffer(nullptr));
}

// A reply must arrive in full, or the request fails and the buffer is left alone.
TEST_F(WebPostRequest, ShortOrCutBodyFails) {
  struct Case {
    const char* what;
    Fault fault;
  };
  Fault lie;
  // The "lying length" case announces 100 bytes but sends only these 10.
  lie.body = "0123456789";
  lie.lieContentLength = 100;
  Fault cut;
  // The "cut connection" case closes after 5000 of 100000 bytes.
  cut.body = QByteArray(100000, 'x');
  cut.cutAfterBytes = 5000;
  for (const Case& c : {Case{"lying length", lie}, Case{"cut connection", cut}}) {
    // The fault replaces the normal /echo.asp reply for this path.
    server.SetFault(QStringLiteral("/echo.asp"), c.fault);
    WebBuffer reply;
    reply.data = "untouched";
    EXPECT_FALSE(web.Request(server.HostSetting(), QStringLiteral("/echo.asp"), &reply, 80,
                             QStringLiteral("GET"), FALSE))
        << c.what;
    EXPECT_EQ(reply.data, "untouched") << c.what;
  }
}

// The first request shows that port 444 with HostSetting uses TLS.
TEST_F(WebPostRequest, TlsOnPort444TrustsOnlyTheConfiguredCa) {
  WebBuffer reply;
  ASSERT_TRUE(web.Request(server.HostSetting(), QStringLiteral("/echo.asp"), &reply, 444,
                          QStringLiteral("GET"), FALSE));
  EXPECT_TRUE(OnlyRequest().tls);

  // The secure flag asks for TLS on any port: 80 maps to the plain listener,
  // so point a port of our own at the TLS one.
  const QString host = QStringLiteral("127.0.0.1;8443=%1").arg(server.HttpsPort());
  // The ";8443=" mapping sends the secure-flagged request for port 8443 to the HTTPS listener.
  EXPECT_TRUE(web.Request(host, QStringLiteral("/echo.asp"), &reply, 8443, QStringLiteral("GET"),
                          TRUE));

  // This client trusts only the other CA, so its TLS handshake fails before any request is sent.
  CWebPOST stranger;
  stranger.SetExtraCaFile(server.OtherCaFile());
  // The log is cleared first, so the empty check below covers only the stranger's attempts.
  server.ClearLog();
  EXPECT_FALSE(stranger.Request(server.HostSetting(), QStringLiteral("/echo.asp"), &reply, 444,
                                QStringLiteral("GET"), FALSE));
  EXPECT_EQ(stranger.Notify(server.HostSetting(), QStringLiteral("/echo.asp"), 444,
                            QStringLiteral("GET"), FALSE),
            kWebSendFailed);
  EXPECT_TRUE(server.Requests().isEmpty());
}

TEST_F(WebPostRequest, OfflineMachineSendsNothing) {
  // Forces the offline state. Each of the three calls below must then give up without contacting
  // the server.
  Connectivity::SetOverride(false);
  WebBuffer reply;
  EXPECT_FALSE(web.Request(server.HostSetting(), QStringLiteral("/echo.asp"), &reply, 80,
                           QStringLiteral("GET"), FALSE));
  EXPECT_EQ(web.Notify(server.HostSetting(), QStringLiteral("/echo.asp"), 80,
                       QStringLiteral("GET"), FALSE),
            kWebOffline);
  // GetWithD3 reports this failure as an empty string.
  EXPECT_EQ(web.GetWithD3(server.HostSetting(), QStringLiteral("/echo.asp"), "a", "b", "c", 80),
            QString());
  EXPECT_TRUE(server.Requests().isEmpty());
}

TEST_F(WebPostRequest, UnusableHostSettingFailsWithoutSending) {
  // A host setting the client cannot parse gives kWebConnectFailed.
  EXPECT_EQ(web.Notify(QStringLiteral("bad host;x=y"), QStringLiteral("/echo.asp"), 80,
                       QStringLiteral("GET"), FALSE),
            kWebConnectFailed);
  // An unsupported verb gives kWebOpenRequestFailed. In both cases nothing reaches the server.
  EXPECT_EQ(web.Notify(server.HostSetting(), QStringLiteral("/echo.asp"), 80,
                       QStringLiteral("PUT"), FALSE),
            kWebOpenRequestFailed);
  EXPECT_TRUE(server.Requests().isEmpty());
}

// GetWithD3 builds its own D1–D3 form and decodes the reply from CP949.
TEST_F(WebPostRequest, GetWithD3ReturnsTheReplyText) {
  const QByteArray korean = TextCodec::ToCp949(QStringLiteral("결과=정상"));
  server.Route("GET", QStringLiteral("/member.asp"), [korean](const RecordedRequest&, Reply& reply) {
    // The body holds a NUL followed by "tail"; the returned text stops at the NUL.
    reply.SetBody(korean + QByteArray("\0tail", 5), "text/plain");
  });
  // This parameter must not appear in the query below, because GetWithD3 sends only D1, D2 and D3.
  web.AddParam(QStringLiteral("old"), QStringLiteral("gone"));
  const QString text = web.GetWithD3(server.HostSetting(), QStringLiteral("/member.asp"),
                                     QStringLiteral("id"), QStringLiteral("pw 1&2"),
                                     QStringLiteral("d3"), 80);
  EXPECT_EQ(text, QStringLiteral("결과=정상"));
  const RecordedRequest r = OnlyRequest();
  // The password "pw 1&2" is encoded as "pw+1%262".
  EXPECT_EQ(r.query, "D1=id&D2=pw+1%262&D3=d3");
  // A path the server has no route for yields an empty string.
  EXPECT_EQ(web.GetWithD3(server.HostSetting(), QStringLiteral("/missing.asp"), "a", "b", "c", 80),
            QString());
}

// GetWithD10 is given only a host setting and a path, yet goes over TLS. Unset fields come out as
// D1=UNKNOWN, D5=M, and the others empty.
TEST_F(WebPostRequest, DownloadReportGoesOverTlsWithItsFixedFields) {
  server.Route("GET", QStringLiteral("/QRD/QRDChkDown.mms"), [](const RecordedRequest&, Reply& reply) {
    reply.SetBody("ignored", "text/plain");
  });
  DownloadReportFields f;
  f.d3 = QStringLiteral("3");
  f.d10 = QStringLiteral("ten");
  web.GetWithD10(f, server.HostSetting(), QStringLiteral("/QRD/QRDChkDown.mms"));
  const RecordedRequest r = OnlyRequest();
  EXPECT_TRUE(r.tls);
  EXPECT_EQ(r.query, "D1=UNKNOWN&D2=&D3=3&D4=&D5=M&D6=&D7=&D8=&D9=&D10=ten");
}

// Replies no real server would give.
TEST(WebPostRequestRaw, GetSendsTheFormAsQueryAndBody) {
  // ScriptedHttp writes raw bytes on each connection, so the request can be checked exactly as it
  // was sent on the wire.
  ScriptedHttp raw([](TcpConnection& c, const RawRequest&, int) {
    c.Write(Response("HTTP/1.1 200 OK", "Content-Length: 0\r\n", ""));
  });
  ASSERT_TRUE(raw.Start());
  CWebPOST web;
  web.AddParam(QStringLiteral("D1"), QStringLiteral("a b"));
  web.AddParam(QStringLiteral("D2"), QStringLiteral("x=y&z"));
  WebBuffer reply;
  ASSERT_TRUE(web.Request(raw.HostSetting(), QStringLiteral("/m.asp"), &reply, 80,
                          QStringLiteral("GET"), FALSE));
  const QList<RawRequest> log = raw.Requests();
  ASSERT_EQ(log.size(), 1);
  // The raw request shows a GET carrying the form twice: in the query and again as the body.
  EXPECT_EQ(log[0].RequestLine(), "GET /m.asp?D1=a+b&D2=x%3dy%26z HTTP/1.1");
  EXPECT_EQ(log[0].body, "D1=a+b&D2=x%3dy%26z");
}

TEST(WebPostRequestRaw, GetWithoutParametersEndsWithQuestionMark) {
  ScriptedHttp raw([](TcpConnection& c, const RawRequest&, int) {
    c.Write(Response("HTTP/1.1 200 OK", "Content-Length: 2\r\n", "hi"));
  });
  ASSERT_TRUE(raw.Start());
  CWebPOST web;
  WebBuffer reply;
  // The path has no leading '/'; the client adds one, as the request line below shows.
  ASSERT_TRUE(web.Request(raw.HostSetting(), QStringLiteral("x.asp"), &reply, 80,
                          QStringLiteral("GET"), FALSE));
  EXPECT_EQ(reply.data, "hi");
  const QList<RawRequest> log = raw.Requests();
  ASSERT_EQ(log.size(), 1);
  EXPECT_EQ(log[0].RequestLine(), "GET /x.asp? HTTP/1.1");
  // With no parameters the GET body is empty, yet Content-Length: 0 is still sent, and there is no
  // Expect header.
  EXPECT_EQ(log[0].Header("Content-Length"), std::optional<QByteArray>("0"));
  EXPECT_FALSE(log[0].Header("Expect").has_value());
  EXPECT_TRUE(log[0].body.isEmpty());
}

// Request fails on every malformed reply listed below.
TEST(WebPostRequestRaw, BrokenRepliesFail) {
  struct Case {
    QByteArray bytes;
    bool notifyFails;  // Notify reads no body, so only a missing status fails it
  };
  // In order: status 0; an announced length of 10 with only 5 bytes sent; a chunked body cut
  // short; no bytes at all.
  const Case cases[] = {
      {"HTTP/1.1 0 Nothing\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nshort", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\nhel", false},
      {"", true},
  };
  for (const Case& c : cases) {
    // Each case gets its own server because the handler captures that case's bytes.
    ScriptedHttp raw([c](TcpConnection& conn, const RawRequest&, int) { conn.Write(c.bytes); });
    ASSERT_TRUE(raw.Start());
    CWebPOST web;
    WebBuffer reply;
    EXPECT_FALSE(web.Request(raw.HostSetting(), QStringLiteral("/x"), &reply, 80,
                             QStringLiteral("GET"), FALSE))
        << c.bytes.constData();
    const int notify =
        web.Notify(raw.HostSetting(), QStringLiteral("/x"), 80, QStringLiteral("GET"), FALSE);
    EXPECT_EQ(notify != kWebOk, c.notifyFails) << c.bytes.constData();
  }
}

// A status line whose code reads as 0 is a bad status (-8), not a failed
// send; a reply of nothing at all stays a failed send.
TEST(WebPostRequestRaw, StatusZeroIsABadStatus) {
  struct Case {
    QByteArray bytes;
    int notify;
  };
  // "0", "000", and a bare HTTP/1.0 status line all read as status 0, which gives kWebBadStatus.
  // An empty reply gives kWebSendFailed.
  const Case cases[] = {
      {"HTTP/1.1 0 Nothing\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi", kWebBadStatus},
      {"HTTP/1.1 000 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi", kWebBadStatus},
      {"HTTP/1.0 000 OK\r\n\r\nhi", kWebBadStatus},
      {"", kWebSendFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.toStdString());
    ScriptedHttp raw([c](TcpConnection& conn, const RawRequest&, int) { conn.Write(c.bytes); });
    ASSERT_TRUE(raw.Start());
    CWebPOST web;
    EXPECT_EQ(web.Notify(raw.HostSetting(), QStringLiteral("/x"), 80, QStringLiteral("GET"), FALSE), c.notify);
    WebBuffer reply;
    EXPECT_FALSE(web.Request(raw.HostSetting(), QStringLiteral("/x"), &reply, 80, QStringLiteral("GET"), FALSE));
  }
}

// A server that drips its reply a byte at a time never trips the no-data
// timer: the total deadline of a form request ends it, and so does the
// low-speed limit on its own.
TEST(WebPostRequestRaw, DrippingReplyIsEndedByTheDeadlines) {
  // serverDone lets the handler's loop end once the test is over. The 90 s cap ends it even if the
  // flag is never set.
  std::atomic<bool> serverDone{false};
  ScriptedHttp raw([&](TcpConnection& c, const RawRequest&, int) {
    // The header announces 100000 bytes. At one byte every 50 ms, about 20 B/s, that body would
    // take well over an hour to arrive.
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!serverDone.load() && !c.IsStopping() && std::chrono::steady_clock::now() < until &&
           c.Write("x")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  ASSERT_TRUE(raw.Start());
  struct Case {
    const char* what;
    int totalMs;
    int lowSpeedBytesPerSecond;
  };
  // In the first case only the 1500 ms total deadline applies. In the second only the low-speed
  // limit applies: 1024 B/s over a 1000 ms window, which the ~20 B/s drip cannot reach.
  const Case cases[] = {{"total deadline", 1500, 0}, {"low-speed limit", 0, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool notify : {false, true}) {
      CWebPOST web;
      WebTimeouts t;
      // A byte arrives every 50 ms, so this 60 s no-data timer never fires.
      t.noDataMs = 60000;
      t.requestTotalMs = c.totalMs;
      t.lowSpeedBytesPerSecond = c.lowSpeedBytesPerSecond;
      t.lowSpeedWindowMs = 1000;
      web.SetTimeouts(t);
      const auto start = std::chrono::steady_clock::now();
      if (notify) {
        // Notify leaves at the first body byte whatever the pace.
        EXPECT_EQ(web.Notify(raw.HostSetting(), QStringLiteral("/x"), 80, QStringLiteral("GET"), FALSE), kWebOk);
      } else {
        WebBuffer reply;
        EXPECT_FALSE(web.Request(raw.HostSetting(), QStringLiteral("/x"), &reply, 80, QStringLiteral("GET"), FALSE));
      }
      // 45 s is below both the 60 s no-data timer and the server's 90 s cap, so only the deadline
      // under test can explain an early finish.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(45));
    }
  }
  serverDone = true;
}

TEST(WebPostRequestRaw, StalledReplyEndsAtTheTimeOut) {
  // Sends 3 of the 10 announced bytes and then goes silent, so the 1000 ms no-data timer is what
  // ends the request.
  ScriptedHttp raw([](TcpConnection& c, const RawRequest&, int) {
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    c.ReadSome(30000);  // holds the connection open until the client leaves
  });
  ASSERT_TRUE(raw.Start());
  CWebPOST web;
  WebTimeouts t;
  t.noDataMs = 1000;
  web.SetTimeouts(t);
  WebBuffer reply;
  EXPECT_FALSE(web.Request(raw.HostSetting(), QStringLiteral("/x"), &reply, 80,
                           QStringLiteral("GET"), FALSE));
}

TEST(WebPostRequestRaw, StopFlagEndsAStalledRequest) {
  // The server takes the request and never answers; only the stop flag can
  // end the wait well before the time-out.
  CEvent received(EventReset::Manual);
  // The first two connections stall after signalling received; later ones answer "ok". The loop
  // below uses the two stalled ones, and the final Request gets the answer.
  ScriptedHttp raw([&](TcpConnection& c, const RawRequest&, int index) {
    if (index >= 2) {
      c.Write(Response("HTTP/1.1 200 OK", "Content-Length: 2\r\n", "ok"));
      return;
    }
    received.Set();
    c.ReadSome(30000);  // holds the connection open until the client leaves
  });
  ASSERT_TRUE(raw.Start());
  CWebPOST web;
  WebTimeouts t;
  t.noDataMs = 60000;
  web.SetTimeouts(t);
  for (const bool notify : {false, true}) {
    SCOPED_TRACE(notify ? "Notify" : "Request");
    // The manual-reset event is cleared on each pass, so the stopper waits for this pass's
    // request.
    received.Reset();
    // The flag is cleared before each call because the previous pass left it set.
    web.SetStopFlag(false);
    std::thread stopper([&] {
      // The stopper waits up to 20 s for the server to see the request, then sets the stop flag.
      received.Wait(20000);
      web.SetStopFlag(true);
    });
    const auto start = std::chrono::steady_clock::now();
    WebBuffer reply;
    reply.data = "untouched";
    bool ok = false;
    if (notify) {
      ok = web.Notify(raw.HostSetting(), QStringLiteral("/x"), 80, QStringLiteral("GET"), FALSE) == kWebOk;
    } else {
      ok = web.Request(raw.HostSetting(), QStringLiteral("/x"), &reply, 80, QStringLiteral("GET"), FALSE);
    }
    // The stopper is joined before the checks, so no thread is left running past this pass.
    stopper.join();
    EXPECT_FALSE(ok);
    // Finishing well under the 60 s no-data timer shows the stop flag ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(reply.data, "untouched");
  }
  // Cleared by the owner, the client works again.
  web.SetStopFlag(false);
  WebBuffer reply;
  ASSERT_TRUE(web.Request(raw.HostSetting(), QStringLiteral("/x"), &reply, 80, QStringLiteral("GET"), FALSE));
  EXPECT_EQ(reply.data, "ok");
}

}  // namespace

namespace {

// The reply limit holds for announced and for streamed replies: the body
// is taken up to the limit and refused one byte past it, also when it is
// far over the limit.
TEST(WebPostRequestRaw, ReplyLimit) {
  // The size is read from the path. For example, "GET /streamed/s10001? HTTP/1.1" takes the digits
  // between "/s" and '?', giving 10001. The '?' is always present because a GET with no parameters
  // ends with one.
  ScriptedHttp raw([](TcpConnection& c, const RawRequest& request, int) {
    const QByteArray line = request.RequestLine();
    const qsizetype at = line.lastIndexOf("/s") + 2;
    const qint64 size = line.mid(at, line.indexOf('?') - at).toLongLong();
    if (line.contains("/announced")) {
      // The announced form sends Content-Length. The streamed form has none, so its body ends when
      // the connection closes.
      c.Write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\nConnection: close\r\n\r\n");
    } else {
      c.Write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    }
    const QByteArray piece(4096, 'r');
    qint64 sent = 0;
    // The body is written in pieces of up to 4096 bytes. Writing stops early if the client hangs
    // up, as it does when it refuses a reply that is too large.
    while (sent < size && !c.IsStopping()) {
      const qint64 n = std::min<qint64>(piece.size(), size - sent);
      if (!c.Write(piece.left(n))) break;
      sent += n;
    }
  });
  ASSERT_TRUE(raw.Start());
  constexpr qint64 kLimit = 10000;
  struct Case {
    const char* form;
    qint64 size;
    bool ok;
  } cases[] = {
      {"announced", kLimit, true},  {"announced", kLimit + 1, false}, {"announced", 64 << 20, false},
      {"streamed", kLimit, true},   {"streamed", kLimit + 1, false},  {"streamed", 64 << 20, false},
      {"announced", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " " + std::to_string(c.size));
    CWebPOST web;
    web.SetReplyLimit(kLimit);
    WebBuffer reply;
    const QString path = QStringLiteral("/%1/s%2").arg(QLatin1String(c.form)).arg(c.size);
    EXPECT_EQ(web.Request(raw.HostSetting(), path, &reply, 80, QStringLiteral("GET"), FALSE) != FALSE, c.ok);
    // A refused reply leaves the fresh buffer empty; an accepted one holds exactly the bytes sent.
    EXPECT_EQ(qint64(reply.data.size()), c.ok ? c.size : 0);
  }
  // A limit above the client's own bound keeps that bound.
  CWebPOST web;
  // 1 << 40 exceeds the client's bound, so the limit is clamped to 64 << 20, which is 64 MiB.
  web.SetReplyLimit(qint64(1) << 40);
  EXPECT_EQ(web.ReplyLimit(), qint64(64) << 20);
}

}  // namespace

}  // namespace webtest
