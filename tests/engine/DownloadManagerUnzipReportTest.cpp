// The download report that the unzip pass sends once every file is ready:
// which host and path per product type, and the D1-D10 the server sees.
#include <chrono>

#include "platform/Event.h"
#include "platform/TextCodec.h"
#include "testing/RefServer.h"
#include "testing/TcpScriptServer.h"
#include "tests/engine/UnzipTestSupport.h"

using UnzipTest::UnzipFixture;

namespace {

// A fixture that sets up the unzip fixture plus a reference server with an extra listener. The
// update host points at the server and the member host at the listener, so the port of a recorded
// request tells which host took the report.
class DownloadReport : public UnzipFixture {
 protected:
  void SetUp() override {
    UnzipFixture::SetUp();
    ASSERT_TRUE(m_server.Start()) << m_server.ErrorText().toStdString();
    m_memberPort = m_server.AddListener(true);
    ASSERT_GT(m_memberPort, 0);
    // Each of the three report paths answers a plain "OK". The tests read only what was requested,
    // never what came back.
    for (const char* path : {"/QRD/roloQRDChkDown.mms", "/QRD/fenniQRDChkDown.mms", "/QRD/QRDChkDown.mms"}) {
      m_server.Route("GET", QString::fromLatin1(path),
                     [](const RecordedRequest&, Reply& reply) { reply.SetBody("OK", "text/plain"); });
    }
    // The tests expect the report over TLS (r.tls), so the web client is given the server's CA
    // file before any request is made.
    m_manager.m_web.SetExtraCaFile(m_server.CaFile());
    m_manager.m_strUpdateHost = m_server.HostSetting();
    m_manager.m_strMemberHost = QStringLiteral("127.0.0.1;444=%1").arg(m_memberPort);

    // These values become D1 to D10. The Korean text, the "&" in D8 and the empty D9 show whether
    // the report's encoding keeps each value intact. Param reads the values back through CP949.
    m_product.m_strMemberId = QStringLiteral("driver01");
    m_product.m_strModel = QStringLiteral("그랜드 모델");
    m_product.m_strCarName = QStringLiteral("세단 2.0");
    m_product.m_strProductCode = QStringLiteral("TESTPROD");
    m_product.m_strUnitModel = QStringLiteral("NX-7");
    m_product.m_strUnitInfo0 = QStringLiteral("i0");
    m_product.m_strUnitInfo1 = QStringLiteral("i1 & more");
    m_product.m_strUnitInfo2 = QString();
    m_product.m_strUnitInfo3 = QStringLiteral("i3");
    // Everything is already in place: the pass goes straight to its end.
    m_product.m_listFile.emplace_back();
    m_product.m_listFile.back().m_strFileName = QStringLiteral("done.dat");
    m_product.m_listFile.back().SetState(kStateDone);
  }

  RefServer m_server;
  int m_memberPort = -1;
};

// Decodes one query parameter of a recorded request from CP949, so that Korean values compare as
// QStrings.
QString Param(const RecordedRequest& r, const char* name) { return TextCodec::FromCp949(r.Param(name)); }

TEST_F(DownloadReport, GoesToTheHostAndPathOfTheProductType) {
  // Type 3 has no report path. Its pass still returns 1 and posts its completion, so the four
  // cases leave four WM_DOWNLOAD_COMPLETE messages at the end.
  const struct {
    std::int32_t type;
    const char* path;  // nullptr: no report
    bool memberServer;
  } cases[] = {
      {kProductTypeRolo, "/QRD/roloQRDChkDown.mms", false},
      {kProductTypeFenni, "/QRD/fenniQRDChkDown.mms", false},
      {kProductTypeUnit, "/QRD/QRDChkDown.mms", true},
      {3, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The log is cleared each round, so exactly one request per reporting type is expected.
    m_server.ClearLog();
    m_product.m_nType = c.type;
    EXPECT_EQ(Pass(), 1);
    const QList<RecordedRequest> log = m_server.Requests();
    if (c.path == nullptr) {
      EXPECT_TRUE(log.isEmpty());
      continue;
    }
    ASSERT_EQ(log.size(), 1);
    const RecordedRequest& r = log[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, c.path);
    EXPECT_TRUE(r.tls);
    // Only the unit type goes to the member host. The other types go to the update host, whose
    // port differs from m_memberPort.
    EXPECT_EQ(r.port == m_memberPort, c.memberServer);
    EXPECT_EQ(Param(r, "D1"), QStringLiteral("driver01"));
    EXPECT_EQ(Param(r, "D2"), QStringLiteral("그랜드 모델"));
    EXPECT_EQ(Param(r, "D3"), QStringLiteral("세단 2.0"));
    EXPECT_EQ(Param(r, "D4"), QStringLiteral("TESTPROD"));
    // D5 is "M" for every type here, although no product field set in SetUp holds it.
    EXPECT_EQ(Param(r, "D5"), QStringLiteral("M"));
    EXPECT_EQ(Param(r, "D6"), QStringLiteral("NX-7"));
    EXPECT_EQ(Param(r, "D7"), QStringLiteral("i0"));
    EXPECT_EQ(Param(r, "D8"), QStringLiteral("i1 & more"));
    // An empty unit field is still sent, as a present but empty D9.
    EXPECT_TRUE(r.HasParam("D9"));
    EXPECT_EQ(Param(r, "D9"), QString());
    EXPECT_EQ(Param(r, "D10"), QStringLiteral("i3"));
  }
  EXPECT_EQ(m_window.Of(WM_DOWNLOAD_COMPLETE).size(), 4u);
}

// The first pass shows the "UNKNOWN" member id. The second runs with the server stopped: the
// report cannot be delivered, yet the pass ends with 1, a second completion and no job error.
TEST_F(DownloadReport, WithoutMemberIdSaysUnknownAndAFailedReportKeepsTheJob) {
  m_product.m_nType = kProductTypeRolo;
  m_product.m_strMemberId.clear();
  EXPECT_EQ(Pass(), 1);
  const QList<RecordedRequest> log = m_server.Requests();
  ASSERT_EQ(log.size(), 1);
  EXPECT_EQ(Param(log[0], "D1"), QStringLiteral("UNKNOWN"));

  m_server.Stop();
  EXPECT_EQ(Pass(), 1) << "the reply is not needed";
  EXPECT_EQ(m_window.Of(WM_DOWNLOAD_COMPLETE).size(), 2u);
  EXPECT_TRUE(m_window.Of(WM_JOB_ERROR).empty());
}

TEST_F(DownloadReport, StopUnzipEndsAReportTheServerNeverAnswers) {
  // The member server takes the connection and says nothing; the report
  // would wait for the client's time-outs unless the stop ends it.
  CEvent connected(EventReset::Manual);
  // Signals once a connection is accepted, then reads until the client closes. This holds the
  // report open for as long as the client waits.
  TcpScriptServer silent([&connected](TcpConnection& c) {
    connected.Set();
    // Reads whatever comes (the TLS greeting) and answers nothing, until
    // the client leaves.
    while (!c.ReadSome(60000).isEmpty()) {
    }
  });
  ASSERT_TRUE(silent.Start());
  m_manager.m_strMemberHost = QStringLiteral("127.0.0.1;444=%1").arg(silent.Port());
  // Two-minute timeouts mean only StopUnzip can end the report within the 20 s bound checked
  // below.
  WebTimeouts timeouts;
  timeouts.connectMs = 120000;
  timeouts.noDataMs = 120000;
  m_manager.m_web.SetTimeouts(timeouts);
  m_manager.SetFreeSpaceQuery([](const QString&, std::uint64_t* freeBytes) {
    *freeBytes = std::uint64_t(1) << 50;
    return true;
  });
  DownloadTimings timings = UnzipTest::FastTimings();
  timings.unzipResumeMs = 0;
  m_manager.SetTimings(timings);
  m_product.m_nType = kProductTypeUnit;
  m_product.m_bUpdateAllowed = 1;
  // With the download marked done and the unzip paused, Start runs only the unzip pass, which goes
  // straight to its report.
  m_product.m_bDownloadDone = 1;
  m_manager.m_bPauseUnzip = 1;  // an unzip resume: only the unzip thread runs

  ASSERT_EQ(m_manager.Start(), 1);
  // Waiting for the connection makes sure the stop lands while the report is in flight, not before
  // it is sent.
  ASSERT_TRUE(connected.Wait(30000)) << "the report never reached the server";
  const auto start = std::chrono::steady_clock::now();
  m_manager.StopUnzip();
  // Besides being quick, the stop must leave no thread running. The one completion shows the pass
  // still reached its end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(m_manager.HasRunningThreads());
  EXPECT_EQ(m_window.Of(WM_DOWNLOAD_COMPLETE).size(), 1u);
}

}  // namespace
