// The multipart upload to the vehicle-log service: the exact bytes on the
// wire, the service's view of the decrypted fields, retries and refusals.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

#include "common/TelvCipher.h"
#include "common/WebPost.h"
#include "platform/Connectivity.h"
#include "platform/Event.h"
#include "testing/RefServer.h"
#include "testing/TelvService.h"
#include "tests/common/TestCipherKey.h"
#include "tests/common/WebPostTestSupport.h"

namespace webtest {

namespace {

// Tests of CWebPOST's multipart upload against two servers. The WebPostUpload fixture writes a
// 10000-byte pattern file to Temp/ABC.ZIP in a fresh temporary directory and sets the test cipher
// key. The raw-byte tests then capture the client's exact request with ScriptedHttp.
// WebPostTelvService adds a RefServer and a TelvService that decode the upload, and it counts the
// posts that reach kPath. SetUp and TearDown both reset the process-wide connectivity override and
// cipher key, so no test inherits another's state.
const QString kPath = QStringLiteral("/offlinetelv/data.do");

class WebPostUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    // A connectivity override left by an earlier test could force the client's view of the
    // network, so each test starts without one.
    Connectivity::SetOverride(std::nullopt);
    SetTelvCipherKey(kTestKey);
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(dir.filePath("Temp")));
    file = Pattern(10000);  // two whole 4096-byte reads and a rest
    QFile f(dir.filePath("Temp/ABC.ZIP"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(file);
  }
  void TearDown() override {
    // The key is global state; clearing it here keeps a key-less test from depending on test
    // order.
    SetTelvCipherKey(std::nullopt);
    Connectivity::SetOverride(std::nullopt);
  }
  // Written with "\" as the callers do.
  QString FilePath() const { return dir.path() + QStringLiteral("\\Temp\\ABC.ZIP"); }

  QTemporaryDir dir;
  QByteArray file;
};

TEST_F(WebPostUpload, BytesOnTheWire) {
  ScriptedHttp raw([](TcpConnection& c, const RawRequest&, int) {
    c.Write(Response("HTTP/1.1 200 OK", "Content-Length: 2\r\n", "OK"));
  });
  ASSERT_TRUE(raw.Start());
  // The host setting maps port 8443, which the call names, onto the scripted server's local port.
  const QString host = QStringLiteral("127.0.0.1;8443=%1").arg(raw.Port());
  CWebPOST web;
  ASSERT_TRUE(web.SendTelvRequest(host, kPath, 8443, QStringLiteral("01"), QStringLiteral("1.0.0"),
                                  QStringLiteral("ABCDEFGHIJKLMNO"), FilePath(), file.size(),
                                  FALSE));
  const QList<RawRequest> log = raw.Requests();
  ASSERT_EQ(log.size(), 1);
  const RawRequest& r = log[0];
  // The Base64 of the fields, escaped: "+" %2b, "/" %2f, "=" %3d.
  EXPECT_EQ(r.RequestLine(),
            "POST /offlinetelv/data.do?msgCode=WYgBomAVouPZMuGSISJXjg%3d%3d"
            "&apiVersion=JHpZeVe8J%2bmQwVz7O7VgZA%3d%3d"
            "&termCode=n1himSk4p%2fT97xjFrdYHyw%3d%3d HTTP/1.1");
  const QByteArray b = web.Boundary().toLatin1();
  ASSERT_EQ(b.size(), 48);
  EXPECT_EQ(r.Header("Content-Type"), "multipart/form-data; boundary=" + b);
  EXPECT_EQ(r.Header("User-Agent"), "WEBPOST AGENT");
  // The script never answers with 100 Continue, so the client must send the body without waiting
  // for one.
  EXPECT_FALSE(r.Header("Expect").has_value());
  const QByteArray head = "--" + b +
                          "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"abc.zip\""
                          "\r\nContent-Type: application/x-zip-compressed\r\n\r\n";
  EXPECT_EQ(r.body, head + file + "\r\n--" + b + "--\r\n");
  // The body is head, file, "\r\n--" (4 bytes), the boundary, and "--\r\n" (4 bytes), so its
  // length is head + file + boundary + 8.
  EXPECT_EQ(r.Header("Content-Length"),
            QByteArray::number(head.size() + file.size() + b.size() + 8));
}

TEST_F(WebPostUpload, StopFlagEndsAnUploadTheServerNeverAnswers) {
  CEvent received(EventReset::Manual);
  ScriptedHttp raw([&received](TcpConnection& c, const RawRequest&, int) {
    received.Set();
    c.ReadSome(30000);  // holds the connection open until the client leaves
  });
  ASSERT_TRUE(raw.Start());
  const QString host = QStringLiteral("127.0.0.1;8443=%1").arg(raw.Port());
  CWebPOST web;
  WebTimeouts t;
  // A 60 s no-data limit is longer than the 20 s bound checked below, so only the stop flag can
  // end the call in time.
  t.noDataMs = 60000;
  web.SetTimeouts(t);
  std::thread stopper([&] {
    // This thread waits up to 20 s for the request to arrive, then sets the stop flag while
    // SendTelvRequest still blocks on the main thread.
    received.Wait(20000);
    web.SetStopFlag(true);
  });
  const auto start = std::chrono::steady_clock::now();
  // Both tries of the service call end at once.
  const BOOL sent = web.SendTelvRequest(host, kPath, 8443, QStringLiteral("01"), QStringLiteral("1.0.0"),
                                        QStringLiteral("ABCDEFGHIJKLMNO"), FilePath(), file.size(), FALSE);
  stopper.join();
  EXPECT_FALSE(sent);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // Exactly one request means the stop also kept the second try from reaching the server.
  EXPECT_EQ(raw.Requests().size(), 1);
}

TEST_F(WebPostUpload, EveryPostHasItsOwnBoundary) {
  ScriptedHttp raw([](TcpConnection& c, const RawRequest&, int) {
    c.Write(Response("HTTP/1.1 200 OK", "Content-Length: 0\r\n", ""));
  });
  ASSERT_TRUE(raw.Start());
  CWebPOST web;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(web.PostFile(raw.HostSetting(), kPath, FilePath(), file.size(), 80, FALSE));
  }
  const QList<RawRequest> log = raw.Requests();
  ASSERT_EQ(log.size(), 2);
  // Content-Type carries the boundary, so different values prove the two posts used different
  // boundaries.
  EXPECT_NE(log[0].Header("Content-Type"), log[1].Header("Content-Type"));
  // No parameters: the query is empty but present.
  EXPECT_EQ(log[0].RequestLine(), "POST /offlinetelv/data.do? HTTP/1.1");
}

class WebPostTelvService : public WebPostUpload {
 protected:
  void SetUp() override {
    WebPostUpload::SetUp();
    ASSERT_TRUE(server.Start()) << server.ErrorText().toStdString();
    ASSERT_TRUE(telv.Start());
    // Trusting the reference server's CA lets the TLS handshake succeed; UnknownCaIsRefused trusts
    // a different CA instead.
    web.SetExtraCaFile(server.CaFile());
  }
  BOOL Send(CWebPOST& client, const QString& path, qint64 size) {
    return client.SendTelvRequest(telv.HostSetting(), kPath, TelvService::kServicePort,
                                  QStringLiteral("01"), QStringLiteral("1.0.0"),
                                  QStringLiteral("TERM-0001"), path, size, TRUE);
  }
  qsizetype Posts() const {
    qsizetype n = 0;
    // Only posts to kPath count, so other requests in the server log do not change the result.
    for (const RecordedRequest& r : server.Requests()) n += r.path == kPath.toLatin1() ? 1 : 0;
    return n;
  }

  RefServer server;
  TelvService telv{server, kTestKey};
  CWebPOST web;
};

TEST_F(WebPostTelvService, ServiceDecryptsTheFieldsAndKeepsTheFile) {
  ASSERT_TRUE(Send(web, FilePath(), file.size()));
  const QList<TelvService::Upload> uploads = telv.Uploads();
  ASSERT_EQ(uploads.size(), 1);
  EXPECT_EQ(uploads[0].msgCode, "01");
  EXPECT_EQ(uploads[0].apiVersion, "1.0.0");
  EXPECT_EQ(uploads[0].termCode, "TERM-0001");
  EXPECT_EQ(uploads[0].fileName, "abc.zip");
  EXPECT_EQ(uploads[0].contentType, "application/x-zip-compressed");
  EXPECT_EQ(uploads[0].content, file);
  ASSERT_EQ(server.Requests().size(), 1);
  EXPECT_TRUE(server.Requests().first().tls);
}

TEST_F(WebPostTelvService, FailedUploadIsTriedOnceMore) {
  // With 500 on every reply, two posts mean one retry and no third try.
  telv.SetReplyStatus(500);
  EXPECT_FALSE(Send(web, FilePath(), file.size()));
  EXPECT_EQ(Posts(), 2);

  // A second try that works counts as success.
  server.ClearLog();
  telv.SetReplyStatus(200);
  // The fault answers the first post with 503 before the service sees it, so the retry alone is
  // uploaded.
  Fault once;
  once.status = 503;
  once.failTimes = 1;
  server.SetFault(kPath, once);
  EXPECT_TRUE(Send(web, FilePath(), file.size()));
  EXPECT_EQ(Posts(), 2);
  EXPECT_EQ(telv.Uploads().size(), 1);
}

TEST_F(WebPostTelvService, NothingIsSentThatCannotBeSentWhole) {
  struct Case {
    const char* what;
    QString path;
    qint64 size;
  };
  const Case cases[] = {
      {"missing file", dir.filePath("Temp/none.zip"), 10},
      {"file shorter than announced", FilePath(), file.size() + 1},
  };
  for (const Case& c : cases) {
    // Both entry points must refuse before any request reaches kPath, which Posts() confirms
    // below.
    EXPECT_FALSE(Send(web, c.path, c.size)) << c.what;
    EXPECT_FALSE(web.PostFile(telv.HostSetting(), kPath, c.path, c.size, 8443, TRUE)) << c.what;
  }
  EXPECT_EQ(Posts(), 0);
}

TEST_F(WebPostTelvService, NoKeyNoUpload) {
  SetTelvCipherKey(std::nullopt);
  EXPECT_FALSE(Send(web, FilePath(), file.size()));
  EXPECT_EQ(Posts(), 0);
}

TEST_F(WebPostTelvService, UnknownCaIsRefused) {
  CWebPOST stranger;
  stranger.SetExtraCaFile(server.OtherCaFile());
  EXPECT_FALSE(Send(stranger, FilePath(), file.size()));
  EXPECT_TRUE(telv.Uploads().isEmpty());
}

QStringList g_messages;
// This is a free function because qInstallMessageHandler takes a plain function pointer, so it
// must record into the global list.
void Capture(QtMsgType, const QMessageLogContext&, const QString& text) { g_messages.append(text); }

TEST_F(WebPostTelvService, KeyNeverReachesTheTraces) {
  // Enabling every kv.* category captures traces that are normally filtered out.
  QLoggingCategory::setFilterRules(QStringLiteral("kv.*=true"));
  const QtMessageHandler old = qInstallMessageHandler(&Capture);
  g_messages.clear();
  telv.SetReplyStatus(500);
  Send(web, FilePath(), file.size());
  // A missing file drives the client's failure path, so its traces are checked too.
  Send(web, dir.filePath("none.zip"), 1);
  qInstallMessageHandler(old);
  QLoggingCategory::setFilterRules(QString());
  EXPECT_FALSE(g_messages.isEmpty());
  for (const QString& m : g_messages) {
    EXPECT_FALSE(m.contains(QString::fromLatin1(kTestKey.key))) << m.toStdString();
    EXPECT_FALSE(m.contains(QString::fromLatin1(kTestKey.iv))) << m.toStdString();
    // A logged "msgCode=" would mean the encrypted query line itself reached the traces.
    EXPECT_FALSE(m.contains(u"msgCode=")) << m.toStdString();
  }
}

}  // namespace

}  // namespace webtest
