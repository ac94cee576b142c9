// The built Kovenar started as the development launcher starts it (private
// folders, profile pointing at the reference servers, a folder-backed card):
// it reads its package catalogue from its own folder, starts the tray
// program from there, and matches a guest's card at start: it asks the
// brand's catalogue as a guest and never for a member.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "frame/TorviNames.h"
#include "platform/TextCodec.h"
#include "platform/ipc/LocalWindow.h"
#include "testing/CardBuilder.h"
#include "testing/ProgramSandbox.h"
#include "testing/RefServer.h"
#include "testing/SampleCatalog.h"
#include "tests/GuiTestSupport.h"
#include "tests/whole/ProgramDir.h"
#include "tray/TrayDefs.h"

namespace {

using wholetest::kProgramDir;
const QString kMemberCheck = QStringLiteral("/QRD/QRDnChkRegist.mms");

// Ends Kovenar and the tray program it started, whatever a check left.
struct Running {
  QProcess main;
  ~Running() {
    if (main.state() != QProcess::NotRunning) {
      main.kill();
      main.waitForFinished(30000);
    }
    CloseLocalWindowAndWait(kTrayWindowName, 30000);
    qunsetenv("KV_IPC_DIR");
  }
};

}  // namespace

TEST(WholeStart, GuestCardIsMatchedWithoutSignIn) {
  kvtest::EnsureApplication("whole_tests");
  QTemporaryDir dir;
  ProgramSandbox sandbox(dir.path());
  ASSERT_TRUE(sandbox.Ok());
  RefServer server;
  ASSERT_TRUE(server.Start()) << server.ErrorText().toStdString();
  SampleCatalog catalog;
  ASSERT_TRUE(catalog.Install(server, sandbox.Path("served"))) << catalog.ErrorText().toStdString();
  ASSERT_TRUE(sandbox.WriteServerProfile(server));

  // The card of a "TV" unit the program wrote before, with an old map.
  const QString card = sandbox.Path("card");
  CardSpec spec;
  spec.productName = QStringLiteral("TV_M5_UNIT");
  spec.mapVersion = 2019010100;
  ASSERT_TRUE(CardBuilder::Write(card, spec));

  Running run;
  QProcessEnvironment env = sandbox.Environment(CardBuilder::DriveEntry(u'E', card), server.CaFile());
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
  qputenv("KV_IPC_DIR", QFile::encodeName(sandbox.Path("ipc")));
  run.main.setProcessEnvironment(env);
  run.main.setWorkingDirectory(sandbox.Root());
  run.main.setProcessChannelMode(QProcess::ForwardedChannels);
  run.main.start(kProgramDir + QStringLiteral("/Kovenar"), {});
  ASSERT_TRUE(run.main.waitForStarted(30000));

  // The catalogue of the card's brand, asked as a guest (no id).
  const auto guestCatalogue = [](const RecordedRequest& r) {
    return r.PathText() == kMemberCheck && r.Param("D1").isEmpty() && r.Param("D2") == "TV";
  };
  ASSERT_TRUE(server.WaitForRequest(guestCatalogue, 120000).has_value())
      << "the start-up never asked the card's catalogue";
  // The tray program, started from Kovenar's own folder.
  EXPECT_TRUE(kvtest::PumpUntil([] { return FindLocalWindow(kTrayWindowName); }, 120000));
  EXPECT_EQ(run.main.state(), QProcess::Running) << "the program ended at start";
  for (const RecordedRequest& r : server.Requests()) {
    EXPECT_FALSE(r.PathText() == kMemberCheck && !r.Param("D1").isEmpty())
        << "asked for a member: " << r.target.toStdString();
  }
  server.Stop();
}
