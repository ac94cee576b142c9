// Destroying the member-refresh worker ends the check it runs, also while
// one of the check's requests waits on a server that does not answer.
#include "app/MemberRefresh.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

#include "platform/Event.h"
#include "platform/TextCodec.h"
#include "server/MemberRegist.h"
#include "testing/RefServer.h"

namespace {

// One unit with a picture and a description on the same server.
QString OneUnitReply(const QString& base) {
  // The picture and description addresses point back at this server, so the worker's follow-up
  // requests for p0.png and P0.inf reach the routes below.
  const QStringList fields{QStringLiteral("0"),
                           QStringLiteral("200|홍길동|거부|P0.inf$1"),
                           QStringLiteral("옵션$1"),
                           QStringLiteral("3"),
                           base + QStringLiteral("/inf"),
                           QStringLiteral("OModel$MC|차량|1"),
                           QStringLiteral("p0.png"),
                           base + QStringLiteral("/img"),
                           QStringLiteral("UM"),
                           QStringLiteral("a|b|c|d"),
                           QString(),
                           QString(),
                           QStringLiteral("UC.KOR.0"),
                           QStringLiteral("SD"),
                           QStringLiteral("1")};
  // The fields are joined with "#!#" into a single reply body.
  return fields.join(QStringLiteral("#!#"));
}

// Each pass holds one of four requests and destroys the worker while that request waits.
// Destruction must finish within 5 s.
TEST(MemberRefreshStop, DestroyingTheWorkerEndsARequestInFlight) {
  RefServer server;
  ASSERT_TRUE(server.Start()) << server.ErrorText().toStdString();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.HttpPort());

  // The request held is answered only when the test opens the gate (long
  // after the worker is gone); every other one at once.
  struct Gate {
    QString path;
    // Both events are manual-reset, so once set they stay set. The shared_ptr lets a server thread
    // still hold its pass's events after the test replaces gate.
    std::shared_ptr<CEvent> entered = std::make_shared<CEvent>(EventReset::Manual);
    std::shared_ptr<CEvent> release = std::make_shared<CEvent>(EventReset::Manual);
  };
  std::mutex mutex;
  Gate gate;
  // hold copies the events under the mutex and waits outside it, so the test can replace gate or
  // open release without blocking. A request for any other path returns at once.
  auto hold = [&](const RecordedRequest& r) {
    std::shared_ptr<CEvent> entered;
    std::shared_ptr<CEvent> release;
    {
      std::lock_guard lock(mutex);
      if (r.PathText() != gate.path) return;
      entered = gate.entered;
      release = gate.release;
    }
    entered->Set();
    // This wait is bounded, so a server thread returns even if the test never opens the gate.
    release->Wait(60000);
  };
  // The member check is routed on the server's HTTPS port and its reply is encoded as CP949. Every
  // route calls hold first, so any one of the four requests can be held.
  server.Route("GET", kMemberCheckPath, [&](const RecordedRequest& r, Reply& reply) {
    hold(r);
    reply.SetBody(TextCodec::ToCp949(OneUnitReply(base)), "text/plain");
  }, server.HttpsPort());
  server.Route("GET", QRegularExpression("/img/.*"), [&](const RecordedRequest& r, Reply& reply) {
    hold(r);
    reply.SetBody("\x89PNG", "image/png");
  });
  server.Route("GET", QRegularExpression("/inf/.*"), [&](const RecordedRequest& r, Reply& reply) {
    hold(r);
    reply.SetBody("PACKAGE_TYPE = \"rolo_v5\"\r\n[FILE_1]\r\nAG_FILENAME = \"f.bin\"\r\n#\r\n", "text/plain");
  });
  server.Route("GET", kTrafficCheckPath, [&](const RecordedRequest& r, Reply& reply) {
    hold(r);
    reply.SetBody("OK", "text/plain");
  });

  ServerSettings settings;
  settings.memberServer = server.HostSetting();
  settings.updateHost = server.HostSetting();
  settings.extraCaFile = server.CaFile();

  const QString heldPaths[] = {kMemberCheckPath, QStringLiteral("/img/p0.png"), QStringLiteral("/inf/P0.inf"),
                               kTrafficCheckPath};
  for (const QString& held : heldPaths) {
    SCOPED_TRACE(held.toStdString());
    // Each pass starts from an empty folder.
    QDir(dir.path()).removeRecursively();
    {
      std::lock_guard lock(mutex);
      // A fresh Gate gives unset events for the new held path.
      gate = Gate{held};
    }
    MemberRefreshRequest request;
    request.id = QStringLiteral("member");
    request.brand = QStringLiteral("OV");
    request.password = QStringLiteral("pw");
    request.productFolder = dir.path() + QStringLiteral("/Product/");
    request.reportTraffic = true;
    auto worker = std::make_unique<MemberRefreshWorker>(ServerMemberFetcher(settings), request, nullptr, 0, 1);
    // The worker is destroyed only after the held request has reached the server, so the request
    // is truly in flight.
    ASSERT_TRUE(gate.entered->Wait(20000));
    const auto start = std::chrono::steady_clock::now();
    worker.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    // The gate opens only after the timing, so the held request stays unanswered while the worker
    // is destroyed.
    gate.release->Set();
    // The request time-out is far longer; a live stop ends the wait at once.
    EXPECT_LT(took, std::chrono::seconds(5));
  }
}

}  // namespace
