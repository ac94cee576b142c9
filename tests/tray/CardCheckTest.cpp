// The card check: an inserted card, the member server's version check, the
// product's file-info text and the start of the main program.
#include "TrayTestSupport.h"
#include "testing/RefServer.h"
#include "testing/ServerGate.h"
#include "testing/StallMeter.h"

namespace traytest {

namespace {

const QString kProduct = QStringLiteral("OV_S3_TEST");
constexpr WPARAM kArrivalE = 'E' | 0x10000;
constexpr WPARAM kRemovalE = 'E' | 0x20000;

// QString::arg fills the lowest-numbered placeholder first, so the calls put kProduct in %1,
// complete in %2 and version in %3. The map line's -1 is the version that the comparison treats as
// unknown, and ToCp949 puts the Korean file name in that code page.
QByteArray CardVer(int complete, const QString& version = QStringLiteral("20240101")) {
  return TextCodec::ToCp949(QStringLiteral("*|240105|5077|%1|RL-200|1|0|%2\r\n"
                                           "data|a.bin|%3|1\r\n"
                                           "map|지도.map|-1|1\r\n")
                                .arg(kProduct)
                                .arg(complete)
                                .arg(version));
}

// This file-info text is served at /inf/OV_S3_TEST.inf. Its two FILE sections name the same files
// as CardVer, with a.bin at CardVer's default version.
const QByteArray kInf = TextCodec::ToCp949(QStringLiteral(
    "ROOT_URL = \"http://x/\"\r\n"
    "[FILE_1]\r\n"
    "DEST_PATH = \"data\"\r\n"
    "AG_FILENAME = \"a.bin\"\r\n"
    "AG_VER = 20240101\r\n"
    "#\r\n"
    "[FILE_2]\r\n"
    "DEST_PATH = map\r\n"
    "AG_FILENAME = 지도.map\r\n"
    "AG_VER = 5\r\n"
    "#\r\n"
    "# END\r\n"));

// One tray window with its servers and a card drive E.
class Rig {
 public:
  Rig() { Init(); }
  // The server is stopped before any member is destroyed. Members are destroyed in reverse order,
  // so dlg, which was given volumes.get(), goes before volumes.
  ~Rig() { server.Stop(); }
  // Setup lives in a void function so its ASSERT_TRUE checks can return early; a failed check
  // leaves the later members unset.
  void Init() {
    ASSERT_TRUE(server.Start()) << server.ErrorText().toStdString();
    // Gives the tray the server's CA file through the environment before the dialog is made.
    qputenv("KV_EXTRA_CA_FILE", QFile::encodeName(server.CaFile()));
    env.mainProfile->WriteString("Settings", "MemberServer", server.HostSetting());
    env.mainProfile->Sync();
    // The handler reads memberReply only when a request arrives, so Answer or a direct assignment
    // made after Init still decides the reply.
    server.Route("GET", QStringLiteral("/QRD/QRDChkVersion.mms"), [this](const RecordedRequest&, ::Reply& reply) {
      reply.SetBody(memberReply, "text/plain");
    });
    server.Route("GET", QStringLiteral("/inf/OV_S3_TEST.inf"),
                 [](const RecordedRequest&, ::Reply& reply) { reply.SetBody(kInf, "text/plain"); });
    volumes = FolderDrives(env.root, QStringLiteral("E=@E:removable:total=4G:free=3G"));
    dlg = env.MakeDialog(host, volumes.get());
    ASSERT_TRUE(dlg->OnInitDialog());
  }

  void Answer(int status) {
    // The third field is the status the check acts on and the fourth is the file-info URL on the
    // server's plain HTTP port. The spaces and CRLF around the URL are part of the reply.
    memberReply = QStringLiteral("x#!#200|*|20240301|*|%1|*| http://127.0.0.1:%2/inf/OV_S3_TEST.inf \r\n")
                      .arg(status)
                      .arg(server.HttpPort())
                      .toLatin1();
  }
  // mapData makes an empty map folder on the card and swVersion writes the software version file;
  // the defaults give a complete copy with map data.
  void Card(int complete = 1, bool mapData = true, bool swVersion = false) {
    const QString e = env.Path("drives") + "/E/";
    ASSERT_TRUE(WriteFile(e + "ZELO_Ver_Info/" + kProduct + ".ver", CardVer(complete)));
    if (mapData) QDir().mkpath(e + "map");
    if (swVersion) {
      ASSERT_TRUE(WriteFile(e + "ZELO_Ver_Info/swversion/swversion.info1", "PD.KR.1\r\n"));
    }
  }
  // An event for the tray window, handled as the event loop would, and
  // the card check it starts run to its end.
  void Drive(WPARAM event) {
    dlg->WindowProc(WM_DRIVE_CHANGED, event, 0);
    ASSERT_TRUE(PumpUntil([this] { return !dlg->CardCheckBusy(); }));
  }
  int Requests(const QString& path) const {
    int n = 0;
    for (const RecordedRequest& r : server.Requests()) n += r.PathText() == path ? 1 : 0;
    return n;
  }

  TrayEnvironment env;
  RefServer server;
  QByteArray memberReply;
  FakeHost host;
  std::unique_ptr<VolumeTable> volumes;
  std::unique_ptr<ZELO_CTorviTrayDlg> dlg;
};

// Rig is a base class, so each test gets a fresh tray window and servers and uses the members
// without a prefix.
class CardCheckTest : public ::testing::Test, public Rig {};

// The one start expected whenever the check starts the main program: Kovenar with -SYSTRAY.
const std::vector<Start> kStarted = {{"Kovenar", {"-SYSTRAY"}}};

TEST_F(CardCheckTest, OutdatedCardStartsTheMainProgramOnce) {
  Answer(1);
  Card();
  Drive(kArrivalE);
  EXPECT_EQ(host.starts, kStarted);
  EXPECT_EQ(dlg->CardProductCode(), kProduct);
  ASSERT_EQ(dlg->UnitCache().size(), 1u);
  EXPECT_EQ(dlg->UnitCache().front().m_strProductCode, kProduct);
  const QList<RecordedRequest> log = server.Requests();
  ASSERT_GE(log.size(), 2);
  // The first request is the member version check, which must go over TLS and carry D1 to D3.
  EXPECT_TRUE(log[0].tls);
  EXPECT_EQ(log[0].Param("D1"), kProduct.toLatin1());
  EXPECT_EQ(log[0].Param("D2"), "OV");
  EXPECT_TRUE(log[0].HasParam("D3"));
  EXPECT_EQ(Requests("/inf/OV_S3_TEST.inf"), 1);
  EXPECT_EQ(host.startedPaths.value(0), env.Path("program") + "/Kovenar");

  // The main program ends; the same card again after the grace: no member
  // request, the file-info is fetched again and the program started.
  host.starts.clear();
  // The 60000 ms advance comes before the end timer fires, and the further 6000 ms puts the second
  // arrival past the grace.
  host.now += 60000;
  dlg->WindowProc(WM_TIMER, TRAY_TIMER_MAIN_END, 0);
  EXPECT_EQ(dlg->MainRunning(), 0);
  host.now += 6000;
  Drive(kArrivalE);
  EXPECT_EQ(host.starts, kStarted);
  // The member count stays at 1 while the file-info count reaches 2.
  EXPECT_EQ(Requests("/QRD/QRDChkVersion.mms"), 1);
  EXPECT_EQ(Requests("/inf/OV_S3_TEST.inf"), 2);
}

// Events that start nothing, and how far each one gets.
TEST(CardCheck, EventsThatStartNothing) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    WPARAM event;
    // memberRequests tells whether the case stopped before the member check (0) or after its
    // answer (1).
    int memberRequests;
  };
  const Case cases[] = {
      {"UPDATE 0", [](Rig& t) { t.env.mainProfile->WriteInt("USER", "UPDATE", 0); }, kArrivalE, 0},
      {"BIG 2", [](Rig& t) { t.env.mainProfile->WriteInt("USER", "BIG", 2); }, kArrivalE, 0},
      {"main program running", [](Rig& t) { t.host.mainRunning = true; }, kArrivalE, 0},
      {"a removal", [](Rig&) {}, kRemovalE, 0},
      {"status 2", [](Rig& t) { t.Answer(2); }, kArrivalE, 1},
      {"status 0", [](Rig& t) { t.Answer(0); }, kArrivalE, 1},
      {"within 5 s of a resume",
       [](Rig& t) {
         t.dlg->PauseDriveWatch();
         t.dlg->ResumeDriveWatch();
         // 4000 ms after the resume is still inside the 5 s window, so the arrival is ignored.
         t.host.now += 4000;
       },
       kArrivalE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    // Every case starts from the setup that starts the program in
    // OutdatedCardStartsTheMainProgramOnce (status 1, complete card), and arrange then changes one
    // thing.
    r.Answer(1);
    r.Card();
    c.arrange(r);
    r.Drive(c.event);
    EXPECT_TRUE(r.host.starts.empty());
    EXPECT_EQ(r.Requests("/QRD/QRDChkVersion.mms"), c.memberRequests);
    // An empty unit cache shows that no case got as far as caching the card.
    EXPECT_TRUE(r.dlg->UnitCache().empty());
  }
}

TEST_F(CardCheckTest, SoftwareVersionFileStartsEvenWithoutAServerCheck) {
  // BIG 2 alone stops the check before the server, as in EventsThatStartNothing. With no map data,
  // the software version file is what starts the program here.
  env.mainProfile->WriteInt("USER", "BIG", 2);
  Card(1, false, true);
  Drive(kArrivalE);
  EXPECT_EQ(host.starts, kStarted);
  EXPECT_EQ(Requests("/QRD/QRDChkVersion.mms"), 0);
}

TEST(CardCheck, ServerFailureStartsOnlyForMapData) {
  for (const bool mapData : {false, true}) {
    SCOPED_TRACE(mapData);
    Rig r;
    // The reply has 500 instead of 200 after the marker, and no Answer is set; the start then
    // depends only on whether the card has map data.
    r.memberReply = "x#!#500|*|0|*|1|*|";
    r.Card(1, mapData);
    r.Drive(kArrivalE);
    EXPECT_EQ(r.host.starts, mapData ? kStarted : std::vector<Start>{});
    EXPECT_TRUE(r.dlg->UnitCache().empty());
  }
}

// A member server that takes the card's request and stays silent: the
// tray's thread keeps answering, a second arrival waits for the check, and
// once the server answers the check ends as it would have.
TEST_F(CardCheckTest, SilentMemberServerLeavesTheTrayAnswering) {
  Answer(1);
  Card();
  ServerGate gate;
  // This handler for the same path holds the server thread in the gate before sending memberReply.
  // The check's request stays unanswered until the gate opens.
  server.Route("GET", QStringLiteral("/QRD/QRDChkVersion.mms"), [this, &gate](const RecordedRequest&, ::Reply& reply) {
    gate.Hold();
    reply.SetBody(memberReply, "text/plain");
  });
  // Arms a fallback opening after kFallbackOpenMs, in case gate.Open is never reached.
  gate.OpenAfterHeld(stalltest::kFallbackOpenMs);
  StallMeter meter;
  // The meter runs from before the event until after the check ends, which covers the span between
  // EnteredAt and OpenedAt that it is asked about.
  meter.Start();
  // The event is sent directly rather than through Drive, because Drive would wait for the check
  // to end.
  dlg->WindowProc(WM_DRIVE_CHANGED, kArrivalE, 0);
  ASSERT_TRUE(PumpUntil([&] { return gate.Entered() == 1; }));
  // A second card event while the server is silent: it waits for the check.
  dlg->WindowProc(WM_DRIVE_CHANGED, kArrivalE, 0);
  EXPECT_TRUE(dlg->CardCheckBusy());
  EXPECT_EQ(dlg->PendingCards(), 1u);
  const auto held = ServerGate::Clock::now();
  // Pumps for kHoldMs while the request is held, giving the meter turns to count and showing that
  // nothing starts before the answer.
  PumpUntil([&] { return ServerGate::Clock::now() - held > std::chrono::milliseconds(stalltest::kHoldMs); });
  EXPECT_TRUE(host.starts.empty());
  gate.Open();
  // Both conditions must clear: the check finishes and the queued card is handled.
  ASSERT_TRUE(PumpUntil([&] { return !dlg->CardCheckBusy() && dlg->PendingCards() == 0; }));
  meter.Stop();
  // Enough ticks between the gate's entry and its opening show the event loop kept turning while
  // the server was silent.
  EXPECT_GE(meter.TicksWithin(gate.EnteredAt(), gate.OpenedAt()),
            stalltest::kMinTurns)
      << "the tray's thread did not answer while held";
  const qint64 stall = meter.LongestGapMs(gate.EnteredAt(), gate.OpenedAt());
  // The longest gap is recorded as a test property, not asserted.
  RecordProperty("stall_ms", int(stall));
  EXPECT_EQ(host.starts, kStarted);
  // One member request for two arrivals: the queued card did not ask the server again.
  EXPECT_EQ(Requests("/QRD/QRDChkVersion.mms"), 1);
  ASSERT_EQ(dlg->UnitCache().size(), 1u);
  EXPECT_EQ(dlg->CardProductCode(), kProduct);
}

// ---- Pure parts ----

TEST(CardCheckParse, VersionReply) {
  struct Case {
    const char* body;
    bool ok;
    int status;
    const char* url;
  };
  // A reply needs "#!#200", and text before the marker is ignored. Fields are split on "|*|", with
  // the third as the status and the fourth as the URL; missing fields give 0 and an empty URL.
  const Case cases[] = {
      {"a#!#200|*|5|*|1|*|http://h/p.inf", true, 1, "http://h/p.inf"},
      {"#!#200|*|5|*|2", true, 2, ""},
      {"#!#200", true, 0, ""},
      {"#!#404|*|5|*|1|*|http://h/p.inf", false, 0, ""},
      {"200|*|5|*|1|*|http://h/p.inf", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    CardVersionAnswer answer;
    EXPECT_EQ(ParseCardVersionReply(QString::fromLatin1(c.body), &answer), c.ok);
    if (c.ok) {
      EXPECT_EQ(answer.m_nStatus, c.status);
      EXPECT_EQ(answer.m_strUrl, QString::fromLatin1(c.url));
    }
  }
}

TEST(CardCheckParse, FileInfoText) {
  // Only FILE sections with a file name count. Quotes and a leading $ROOT$ are stripped from
  // values, and AG_VER keeps its leading digits, so 12abc gives 12.
  const QString text = QStringLiteral(
      "# comment before\r\n[HEAD]\r\nAG_FILENAME = ignored\r\n"
      "[FILE_1]\r\n  DEST_PATH = \"$ROOT$data\"\r\nAG_FILENAME=\"a.bin\"\r\nAG_VER = 12abc\r\nAG_FILESIZE = 9\r\n#\r\n"
      "[FILE_2]\r\nDEST_PATH = x\r\n#\r\n"  // no file name: not an entry
      "[FILE_3]\r\nAG_FILENAME = b.bin\r\nAG_VER = 3\r\n# END\r\nAG_FILENAME = c.bin\r\n#\r\n");
  const std::list<TrayInfEntry> entries = ParseTrayInf(text);
  ASSERT_EQ(entries.size(), 1u);  // the third section ends at "# END" before its "#"
  EXPECT_EQ(entries.front().m_strFileName, "a.bin");
  EXPECT_EQ(entries.front().m_strDestPath, "data");
  EXPECT_EQ(entries.front().m_nVersion, 12);
}

TEST(CardCheckParse, CardComparison) {
  TrayEnvironment env;
  // Each entry holds a file name, a destination folder and a version, matching the lines that
  // CardVer writes.
  const std::list<TrayInfEntry> entries = {{"a.bin", "data", 20240101}, {"지도.map", "map", 5}};
  struct Case {
    const char* name;
    QByteArray ver;
    int result;
  };
  const Case cases[] = {
      {"same versions; -1 counts as unknown", CardVer(1), 1},
      {"copy not finished", CardVer(0), 0},
      {"an older file", CardVer(1, "20230101"), 0},
      {"blank lines skipped", "\r\n" + CardVer(1), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = env.root + "/card.ver";
    ASSERT_TRUE(WriteFile(path, c.ver));
    EXPECT_EQ(CompareCardVersions(path, entries), c.result);
  }
  // A missing version file compares as 1, the same result as an up-to-date card.
  EXPECT_EQ(CompareCardVersions(env.root + "/missing.ver", entries), 1);
}

TEST(CardCheckParse, MainProgramSettings) {
  TrayEnvironment env;
  CProfile& p = *env.mainProfile;
  p.WriteInt("USER", "BIG", 2);
  p.WriteString("USER", "NAME", "text");
  // With the last argument true, a value written by WriteString yields the default, while an
  // integer comes back as its text. A missing key yields the default either way.
  EXPECT_EQ(GetRegistryString(p, "USER", "BIG", "x", true), "2");
  EXPECT_EQ(GetRegistryString(p, "USER", "BIG", "x", false), "2");
  EXPECT_EQ(GetRegistryString(p, "USER", "NAME", "9", true), "9");
  EXPECT_EQ(GetRegistryString(p, "USER", "NAME", "9", false), "text");
  EXPECT_EQ(GetRegistryString(p, "USER", "UPDATE", "1", true), "1");
}

}  // namespace

}  // namespace traytest
