// The frame's member refresh and card matching against the reference member
// server, with folder-backed drives as cards: the refresh of a member with
// several vehicles and its consent report, the start-up match in each brand
// block (by software version and by name), no match, a network failure, and
// cards coming and going while the program runs (two at once, one during a
// popup), and the start-up sequence (command line, tray, self-update, keeping
// the machine awake against fake desktop services on a private bus, the data
// folder's move). Popups are answered by the modal hook and recorded.
#include "AppTestSupport.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>

#include "testing/gui/ModalAnswers.h"
#include "frame/MainFrame.h"
#include "frame/MainFrameMessages.h"
#include "app/ProfileValues.h"
#include "engine/CopyManager.h"
#include "model/ProductRecord.h"
#include "pages/DlgLoginNew.h"
#include "pages/DlgUpgrade.h"
#include "platform/ipc/LocalWindow.h"
#include "ui/DlgPopup.h"
#include "ui/DlgPopupLoading.h"
#include "ui/PopupWebPane.h"
#include "platform/Profile.h"
#include "platform/TextCodec.h"
#include "platform/VolumeTable.h"
#include "server/MemberRegist.h"
#include "server/VersionInfo.h"
#include "testing/CardBuilder.h"
#include "testing/PrivateBus.h"
#include "testing/RefServer.h"
#include "testing/ReplyGate.h"
#include "testing/SampleCatalog.h"
#include "testing/SelfUpdateFixture.h"
#include "testing/ServerGate.h"
#include "testing/StallMeter.h"
#include "wizard/DlgEasy22.h"
#include "wizard/DlgStep2.h"

namespace {

// A fault that answers with HTTP status 500, used to make one server path fail.
Fault ServerError() {
  Fault fault;
  fault.status = 500;
  return fault;
}

// The server and catalogue are shared by the whole suite. Each test gets its own temporary folder,
// redirected profile and data folders, a volume table that only knows presented folder drives, and
// a frame whose modal dialogs are answered with 1.
class FrameMatchTest : public ::testing::Test {
 protected:
  // The raw pointers live for the whole suite and are deleted in TearDownTestSuite. The
  // catalogue's files are served from the "served" folder inside the suite directory.
  static void SetUpTestSuite() {
    apptest::EnsureApplication();
    s_dir = new QTemporaryDir;
    s_server = new RefServer;
    ASSERT_TRUE(s_server->Start()) << s_server->ErrorText().toStdString();
    s_catalog = new SampleCatalog;
    s_catalog->SetMatchUnits(true);
    ASSERT_TRUE(s_catalog->Install(*s_server, s_dir->filePath("served"))) << s_catalog->ErrorText().toStdString();
  }
  // The server is stopped before anything is deleted, and the directory goes last because it holds
  // the served files.
  static void TearDownTestSuite() {
    s_server->Stop();
    delete s_catalog;
    delete s_server;
    delete s_dir;
  }

  // The shared server's faults and request log are cleared, so request counts start at zero in
  // each test. The member server, update host and CA file all point at the reference server. The
  // data path ends in '/'.
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    Save("KV_CONFIG_DIR", m_dir.filePath("config"));
    Save("KV_APPDATA_DIR", m_dir.filePath("appdata"));
    s_server->ClearFaults();
    s_server->ClearLog();
    settings.memberServer = s_server->HostSetting();
    settings.updateHost = s_server->HostSetting();
    settings.extraCaFile = s_server->CaFile();
    VolumeTable::Sources src;
    // These paths are never created, so the table finds no system volumes. Only the entries given
    // by SetFolderDrives become drives.
    src.mountInfo = m_dir.filePath("no-mountinfo");
    src.sysfs = m_dir.filePath("no-sys");
    src.home = m_dir.filePath("home");
    volumes = std::make_unique<VolumeTable>(src);
    // Installed before the frame is built, so every dialog the frame opens is answered with 1 and
    // recorded.
    modal_answers::Install(QStringLiteral("*=1"));
    frame = std::make_unique<CMainFrame>(volumes.get());
    frame->m_bannerSettings = banners::Settings::ForHost(QString());
    frame->SetMemberFetcher(ServerMemberFetcher(settings));
    frame->m_strDataPath = m_dir.filePath("data") + "/";
    // Records the WPARAM of each WM_DRIVE_CHANGED the frame handled. Handled() and Settle() read
    // these records.
    frame->SetMessageObserver([this](const FrameMessageEntry& e, WPARAM w, LPARAM, LRESULT) {
      if (e.message == WM_DRIVE_CHANGED) handled.push_back(w);
    });
  }
  // The frame holds volumes.get(), so it is destroyed first. Posted deletes and events are then
  // flushed before the volume table goes. Each saved variable is restored, or unset when it had no
  // value before the test.
  void TearDown() override {
    frame.reset();
    modal_answers::Uninstall();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    volumes.reset();
    for (auto& [name, value] : m_saved) {
      if (value.isNull())
        qunsetenv(name.c_str());
      else
        qputenv(name.c_str(), value);
    }
  }
  // Keeps the old value for TearDown and sets the new one encoded as a file name.
  void Save(const char* name, const QString& value) {
    m_saved.emplace_back(name, qgetenv(name));
    qputenv(name, QFile::encodeName(value));
  }

  // Writes a card into its own folder; the drive appears once Insert names it.
  QString MakeCard(const QString& name, const CardSpec& spec) {
    // Each card gets its own folder under cards/. A build failure is reported with the builder's
    // error text, and the root is returned either way.
    const QString root = m_dir.filePath("cards/" + name);
    QString error;
    EXPECT_TRUE(CardBuilder::Write(root, spec, &error)) << error.toStdString();
    return root;
  }
  // The drives present from now on: letter -> card folder.
  void Present(const QList<QPair<QChar, QString>>& cards) {
    QStringList entries;
    for (const auto& [letter, root] : cards) entries << CardBuilder::DriveEntry(letter, root);
    // The joined entries replace the whole set of drives. Fewer cards therefore means removals,
    // and an empty list removes every drive.
    volumes->SetFolderDrives(entries.join(u';'));
  }
  // The brands the member server was asked for a catalogue.
  QStringList CatalogueRequests() const {
    QStringList brands;
    for (const RecordedRequest& r : s_server->Requests()) {
      // A catalogue request is a member-check request with an empty D1. D2 holds the brand in
      // CP949 and is decoded so it compares as text.
      if (r.PathText() == kMemberCheckPath && r.Param("D1").isEmpty()) brands << TextCodec::FromCp949(r.Param("D2"));
    }
    return brands;
  }
  // Counts the records that start with key followed by a space. For example, key "popup:20" does
  // not count a "popup:209 …" record.
  int Asked(const QString& key) const {
    int n = 0;
    for (const QString& record : modal_answers::Records()) n += record.startsWith(key + u' ') ? 1 : 0;
    return n;
  }
  // The start-up: watcher started, drives analysed, the match with its wait window.
  BOOL StartupMatch() {
    // Start returns 1 when the watcher runs. SeedDriveMap analyses the drives already present, so
    // the match sees them. The callback sets both the verdict and done, and the pump waits up to
    // 60 s for it.
    EXPECT_EQ(frame->m_driveMonitor.Start(frame.get(), QString::fromLatin1(kMarkerFolderList)), 1);
    frame->SeedDriveMap();
    bool done = false;
    BOOL matched = FALSE;
    EXPECT_TRUE(frame->MatchWithLoadingPopup([&](BOOL m) {
      done = true;
      matched = m;
    }));
    EXPECT_TRUE(apptest::PumpUntil([&] { return done; }, 60000));
    // The wait window is gone once the callback has run.
    EXPECT_EQ(frame->m_pDlgPopupLoading, nullptr);
    return matched;
  }
  // "(none)" stands for no current product, so expectations can compare plain strings.
  QString CurrentCode() const {
    return frame->m_pCurProduct ? frame->m_pCurProduct->m_strProductCode : QStringLiteral("(none)");
  }
  bool Handled(WPARAM w) const { return std::find(handled.begin(), handled.end(), w) != handled.end(); }

  static QTemporaryDir* s_dir;
  static RefServer* s_server;
  static SampleCatalog* s_catalog;
  QTemporaryDir m_dir;
  // Name and earlier value pairs in Save order, restored by TearDown.
  std::vector<std::pair<std::string, QByteArray>> m_saved;
  ServerSettings settings;
  std::unique_ptr<VolumeTable> volumes;
  std::unique_ptr<CMainFrame> frame;
  // Each entry combines a drive letter with kDriveArrived or kDriveRemoved, in the order the frame
  // handled them.
  std::vector<WPARAM> handled;
};

// Stay null until SetUpTestSuite creates them.
QTemporaryDir* FrameMatchTest::s_dir = nullptr;
RefServer* FrameMatchTest::s_server = nullptr;
SampleCatalog* FrameMatchTest::s_catalog = nullptr;

// The refresh is asynchronous. A second call while the first is busy is refused and returns false.
TEST_F(FrameMatchTest, RefreshTakesTheMembersVehiclesAndReportsTheConsent) {
  frame->m_nTrafficDefault = 1;
  bool done = false;
  BOOL ok = FALSE;
  ASSERT_TRUE(frame->RefreshMemberData("tavo02", "TV", "Tav0 pass!", [&](BOOL r) {
    done = true;
    ok = r;
  }));
  EXPECT_TRUE(frame->IsMemberBusy());
  // One refresh at a time.
  EXPECT_FALSE(frame->RefreshMemberData("tavo02", "TV", "Tav0 pass!"));
  ASSERT_TRUE(apptest::PumpUntil([&] { return done; }));
  EXPECT_TRUE(ok);
  EXPECT_FALSE(frame->IsMemberBusy());
  // The member's vehicles yield three products, which is more than one, so m_bSingleProduct stays
  // 0.
  EXPECT_EQ(frame->m_listProduct.size(), 3u);  // Q9 brings two packages
  EXPECT_EQ(frame->m_bSingleProduct, 0);
  EXPECT_EQ(frame->m_strCustomerName, QStringLiteral("박준호"));
  EXPECT_EQ(frame->m_strUserId, QStringLiteral("tavo02"));
  EXPECT_EQ(frame->m_strCheckedInfo, QStringLiteral("Tav0 pass!"));
  EXPECT_EQ(frame->m_strCompany, QStringLiteral("TV"));
  EXPECT_EQ(frame->m_strCompanyCur, QStringLiteral("TV"));
  EXPECT_EQ(frame->m_nTraffic, 1);
  EXPECT_EQ(frame->m_nTrafficLastAck, 1);
  // The consent report carries the member id in D1 and "T" in D2 because the consent default is 1.
  QStringList consent;
  for (const RecordedRequest& r : s_server->Requests()) {
    if (r.PathText() == QStringLiteral("/QRD/QRDChkTrainfo.mms")) consent << QString::fromLatin1(r.Param("D1") + "/" + r.Param("D2"));
  }
  EXPECT_EQ(consent, QStringList{QStringLiteral("tavo02/T")});
  CProfile store;
  const QString member = profile::MemberSection(QStringLiteral("tavo02"));
  // -5 is the value given when the key is missing, so 1 proves the acknowledgement was stored.
  EXPECT_EQ(store.GetInt(member, profile::kTrafficLastAck, -5), 1);
  EXPECT_EQ(store.GetInt(profile::MemberNotiTimeSection(QStringLiteral("tavo02")), profile::kYear),
            QDate::currentDate().year());
  // A refresh with no card present selects no product.
  EXPECT_EQ(CurrentCode(), QStringLiteral("(none)"));

  // A wrong password leaves the member's list and texts as they were.
  frame->m_pCurProduct = &frame->m_listProduct.front();
  done = false;
  ASSERT_TRUE(frame->RefreshMemberData("tavo02", "TV", "wrong", [&](BOOL r) {
    done = true;
    ok = r;
  }));
  ASSERT_TRUE(apptest::PumpUntil([&] { return done; }));
  EXPECT_FALSE(ok);
  // The wrong password gives result 400 and a message.
  EXPECT_EQ(frame->m_nLoginResult, 400);
  EXPECT_FALSE(frame->m_strLoginMessage.isEmpty());
  EXPECT_EQ(frame->m_listProduct.size(), 3u);
  EXPECT_EQ(frame->m_pCurProduct, &frame->m_listProduct.front());
  EXPECT_EQ(frame->m_strCustomerName, QStringLiteral("박준호"));
}

// Default 0 sends "F" and stores 0. Default -1 sends "F" and stores -1. Default 1 with the host
// failing sends "T" but stores nothing, so the missing value -5 is read.
TEST_F(FrameMatchTest, ConsentIsRecordedOnlyWhenTheUpdateHostTookIt) {
  struct Case {
    int consentDefault;
    bool hostFails;
    const char* d2;
    int lastAck;
  } cases[] = {{0, false, "F", 0}, {-1, false, "F", -1}, {1, true, "T", -5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.consentDefault);
    s_server->ClearLog();
    s_server->ClearFaults();
    // Removing the member section stops a value stored by the previous case from showing through.
    CProfile().Remove(profile::MemberSection(QStringLiteral("orvane01")));
    if (c.hostFails) s_server->SetFault(QStringLiteral("/QRD/QRDChkTrainfo.mms"), ServerError());
    frame->m_nTrafficDefault = c.consentDefault;
    bool done = false;
    ASSERT_TRUE(frame->RefreshMemberData("orvane01", "OV", "Orv@ne-2024", [&](BOOL) { done = true; }));
    ASSERT_TRUE(apptest::PumpUntil([&] { return done; }));
    EXPECT_EQ(frame->m_strCustomerName, QStringLiteral("김서연"));
    EXPECT_EQ(frame->m_nTraffic, c.consentDefault);
    // A timeout of 0 requires the request to be recorded already by the time the callback has run.
    const auto sent = s_server->WaitForRequest(
        [](const RecordedRequest& r) { return r.PathText() == QStringLiteral("/QRD/QRDChkTrainfo.mms"); }, 0);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->Param("D2"), QByteArray(c.d2));
    EXPECT_EQ(CProfile().GetInt(profile::MemberSection(QStringLiteral("orvane01")), profile::kTrafficLastAck, -5),
              c.lastAck);
  }
}

// With a job running the refresh is refused at once. The callback must never run, and the busy
// state is never set.
TEST_F(FrameMatchTest, RefreshIsRefusedWhileAJobRuns) {
  frame->m_bJobRunning = 1;
  EXPECT_FALSE(frame->RefreshMemberData("tavo02", "TV", "Tav0 pass!", [](BOOL) { ADD_FAILURE(); }));
  EXPECT_FALSE(frame->IsMemberBusy());
  frame->m_bJobRunning = 0;
}

// One card per case, at start-up.
struct StartupCase {
  // The case label, the card written to drive E, and whether a match is expected with its brand
  // and product code. Then the catalogue brands requested, comma-joined in request order, and the
  // number of overlap popups.
  const char* what;
  CardSpec card;
  bool matched;
  const char* brand;
  const char* product;
  const char* asked;    // catalogues asked, in order
  int overlapPopups;
};

// sw builds a card that has only a software version. named builds a card that has only a product
// name and unit code.
TEST_F(FrameMatchTest, StartupMatchInEachBrandBlock) {
  auto sw = [](const char* version) {
    CardSpec spec;
    spec.swVersion = QString::fromLatin1(version);
    return spec;
  };
  auto named = [](const char* product, const char* unit) {
    CardSpec spec;
    spec.productName = QString::fromLatin1(product);
    spec.unitCode = QString::fromLatin1(unit);
    return spec;
  };
  // Brands are asked in the order CV, OV, TV, and asking stops at the first match. The OV pair
  // therefore asks "CV,OV", and a card that matches nothing asks all three.
  const StartupCase cases[] = {
      {"CV pair, preferred model chosen", sw("PD.KR.2230.24.05.INT_A"), true, "CV", "CV_M278", "CV", 1},
      {"unit family shortcut", sw("DHPE.KOR.SOP.05.31.A"), true, "CV", "CV_M436", "CV", 0},
      {"OV pair", sw("PD.KOR.3400.24.05.INT_B"), true, "OV", "OV_M406", "CV,OV", 1},
      {"452 is skipped in CV only", sw("PD.KOR.4520.24.05.STD_A"), true, "OV", "OV_M452", "CV,OV", 0},
      {"PD.KOR.0000 reaches the SOP list", sw("PD.KOR.0000.24.05"), true, "OV", "OV_SOP", "CV,OV", 0},
      {"TV group", sw("PD.KOR.2740.24.05.STD_C"), true, "TV", "TV_M274", "CV,OV,TV", 1},
      {"TV by variant", sw("PD.KOR.7000.24.05.INT_D"), true, "TV", "TV_M700", "CV,OV,TV", 0},
      {"by product name", named("TV_M5_UNIT", ""), true, "TV", "TV_M5_UNIT", "CV,OV,TV", 0},
      {"by unit code", named("SOMETHING_ELSE", "FN3"), true, "OV", "OV_S3_FENNI", "CV,OV,TV", 0},
      {"USB unit is not a card match", sw("PD.KOR.9000.24.05.STD_A"), false, "CV", "(none)", "CV,OV,TV", 0},
      {"no match", sw("PD.KOR.1111.24.05.STD_A"), false, "CV", "(none)", "CV,OV,TV", 0},
  };
  int n = 0;
  for (const StartupCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The frame is rebuilt for each case. Reinstalling the answers clears the records that Asked
    // counts.
    frame.reset();
    s_server->ClearLog();
    modal_answers::Install(QStringLiteral("*=1"));
    frame = std::make_unique<CMainFrame>(volumes.get());
    frame->SetMemberFetcher(ServerMemberFetcher(settings));
    frame->SetMessageObserver([this](const FrameMessageEntry& e, WPARAM w, LPARAM, LRESULT) {
      if (e.message == WM_DRIVE_CHANGED) handled.push_back(w);
    });
    handled.clear();
    // n keeps each case's card in its own folder.
    const QString root = MakeCard(QStringLiteral("startup%1").arg(n++), c.card);
    Present({{u'E', root}});
    const BOOL matched = StartupMatch();
    EXPECT_EQ(matched != FALSE, c.matched);
    EXPECT_EQ(CurrentCode(), QString::fromLatin1(c.product));
    EXPECT_EQ(CatalogueRequests().join(u','), QString::fromLatin1(c.asked));
    EXPECT_EQ(Asked(QStringLiteral("CDlgPopupOverlap")), c.overlapPopups);
    // popup:30 appears only when the member server fails, so it never appears here.
    EXPECT_EQ(Asked(QStringLiteral("popup:30")), 0);
    // The login flag is set whether or not the card matched.
    EXPECT_EQ(frame->m_bLoginShown, 1);
    if (c.matched) {
      EXPECT_EQ(frame->m_strCompanyCur, QString::fromLatin1(c.brand));
      // A card match sets this fixed customer name and a single product on drive E.
      EXPECT_EQ(frame->m_strCustomerName, QStringLiteral("비회원"));
      EXPECT_EQ(frame->m_bSingleProduct, 1);
      ASSERT_NE(frame->m_pCurDrive, nullptr);
      EXPECT_EQ(frame->m_pCurDrive->Letter(), QChar(u'E'));
      EXPECT_FALSE(frame->m_listProduct.empty());
    } else {
      EXPECT_NE(frame->m_strCustomerName, QStringLiteral("비회원"));
    }
    // The watcher's arrival for the drive analysed before the match only
    // refreshes its entry: no second match.
    const int before = int(CatalogueRequests().size());
    // Waits for the watcher's own arrival message for E, which comes after the match has ended.
    ASSERT_TRUE(apptest::PumpUntil([&] { return Handled(WPARAM(u'E') | kDriveArrived); }));
    EXPECT_EQ(int(CatalogueRequests().size()), before);
    // Only drive E is present, so the map holds exactly one entry.
    EXPECT_EQ(frame->m_mapDrive.size(), 1u);
  }
}

// The member check answers 500. The failure is shown once as popup:30, with neither verdict popup,
// and no product is chosen.
TEST_F(FrameMatchTest, NetworkFailureAtStartupIsToldOnceWithoutAVerdict) {
  s_server->SetFault(kMemberCheckPath, ServerError());
  CardSpec spec;
  spec.swVersion = QStringLiteral("PD.KR.2230.24.05.INT_A");
  Present({{u'E', MakeCard("net", spec)}});
  EXPECT_FALSE(StartupMatch());
  EXPECT_EQ(Asked(QStringLiteral("popup:30")), 1);
  EXPECT_EQ(Asked(QStringLiteral("popup:208")), 0);
  EXPECT_EQ(Asked(QStringLiteral("popup:209")), 0);
  EXPECT_EQ(frame->m_pCurProduct, nullptr);
}

TEST_F(FrameMatchTest, StartupWithoutACardAsksNothing) {
  // A folder with no card data gets no catalogue request.
  Present({{u'E', MakeCard("plain", CardSpec{})}});
  EXPECT_FALSE(StartupMatch());
  EXPECT_TRUE(CatalogueRequests().isEmpty());
  EXPECT_EQ(frame->m_bLoginShown, 1);
}

// Cards while the program runs: the guest start page is shown, brand "CV".
class FrameDriveChangeTest : public FrameMatchTest {
 protected:
  void SetUp() override {
    FrameMatchTest::SetUp();
    frame->m_strCompanyCur = QStringLiteral("CV");
    frame->ShowPage(22, 0);
    ASSERT_NE(frame->m_pDlgEasy22, nullptr);
    ASSERT_EQ(frame->m_driveMonitor.Start(frame.get(), QString::fromLatin1(kMarkerFolderList)), 1);
  }
  QString Card(const char* name, const char* sw) {
    CardSpec spec;
    spec.swVersion = QString::fromLatin1(sw);
    return MakeCard(QString::fromLatin1(name), spec);
  }
  // Waits until the event has been handled and no drive change is pending.
  void Settle(WPARAM event) {
    // IsMemberBusy stays true while the match started by a drive change runs, so both conditions
    // together mean that match has ended.
    ASSERT_TRUE(apptest::PumpUntil([&] { return Handled(event) && !frame->IsMemberBusy(); }, 60000));
  }
};

TEST_F(FrameDriveChangeTest, CardInsertedAndRemoved) {
  // A single CV catalogue request finds CV_M278 on E. The settings step opens, and the wait window
  // is closed by then.
  const QString root = Card("cv278", "PD.KR.2230.24.05.STD_A");
  Present({{u'E', root}});
  Settle(WPARAM(u'E') | kDriveArrived);
  EXPECT_EQ(CatalogueRequests(), QStringList{QStringLiteral("CV")});
  EXPECT_EQ(CurrentCode(), QStringLiteral("CV_M278"));
  ASSERT_NE(frame->m_pCurDrive, nullptr);
  EXPECT_EQ(frame->m_pCurDrive->Letter(), QChar(u'E'));
  EXPECT_EQ(frame->m_bCardProductListed, 1);
  EXPECT_EQ(frame->m_bAutoMatched, 1);
  EXPECT_EQ(frame->m_bLoginShown, 1);
  EXPECT_EQ(Asked(QStringLiteral("CDlgPopupOverlap")), 1);
  ASSERT_NE(frame->m_pDlgEasy22, nullptr);
  EXPECT_NE(frame->m_pDlgEasy22->m_pDlgStep2, nullptr) << "the settings step opens for the matched product";
  EXPECT_EQ(frame->m_pDlgEasy22->m_pLoading, nullptr);
  // The pages' fallback keeps the matched product once.
  EXPECT_FALSE(frame->SelectDefaultProduct());
  EXPECT_EQ(frame->m_bAutoMatched, 0);

  Present({});
  // Removing the card empties the map and the current drive without a new catalogue request or
  // popup:209.
  Settle(WPARAM(u'E') | kDriveRemoved);
  EXPECT_TRUE(frame->m_mapDrive.empty());
  EXPECT_EQ(frame->m_pCurDrive, nullptr);
  EXPECT_EQ(CatalogueRequests().size(), 1) << "a removal runs no match";
  EXPECT_EQ(Asked(QStringLiteral("popup:209")), 0);
}

TEST_F(FrameDriveChangeTest, UnmatchedCardIsToldNotEligibleOnce) {
  // A card that matches no product gets popup:209 once and leaves the product unset.
  Present({{u'E', Card("other", "PD.KOR.1111.24.05.STD_A")}});
  Settle(WPARAM(u'E') | kDriveArrived);
  EXPECT_EQ(Asked(QStringLiteral("popup:209")), 1);
  EXPECT_EQ(frame->m_bAutoMatched, 0);
  EXPECT_EQ(frame->m_pCurProduct, nullptr);
  Present({});
  Settle(WPARAM(u'E') | kDriveRemoved);
  EXPECT_EQ(Asked(QStringLiteral("popup:209")), 1) << "a removal never says it again";
}

// Every popup of a card's match opens with the stay-on-top wait window
// already closed, so that none hides behind it.
TEST_F(FrameDriveChangeTest, PopupsOfTheMatchOpenAfterTheWaitWindowIsClosed) {
  struct Case {
    const char* name;
    const char* sw;
    const char* popup;  // the popup the match shows
  };
  const Case cases[] = {
      {"not-eligible", "PD.KOR.1111.24.05.STD_A", "popup:209"},
      {"overlap", "PD.KR.2230.24.05.STD_A", "CDlgPopupOverlap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList underWait;
    modal_answers::SetObserver([&](CDialog&, const QString& key) {
      if (frame->m_pDlgEasy22 != nullptr && frame->m_pDlgEasy22->m_pLoading != nullptr) underWait << key;
    });
    Present({{u'E', Card(c.name, c.sw)}});
    Settle(WPARAM(u'E') | kDriveArrived);
    // The observer is dropped before the checks so it cannot read a frame left in any other state.
    modal_answers::SetObserver({});
    EXPECT_EQ(Asked(QString::fromLatin1(c.popup)), 1);
    EXPECT_TRUE(underWait.isEmpty()) << underWait.join(u' ').toStdString();
    Present({});
    Settle(WPARAM(u'E') | kDriveRemoved);
    handled.clear();
    // Reinstalling clears the records, so the next case's Asked starts at 0.
    modal_answers::Install(QStringLiteral("*=1"));
  }
}

// The member check fails: popup:30 is shown once, no verdict popup appears, and the wait window
// closes afterwards.
TEST_F(FrameDriveChangeTest, NetworkFailureGivesNoVerdict) {
  s_server->SetFault(kMemberCheckPath, ServerError());
  Present({{u'E', Card("nonet", "PD.KOR.1111.24.05.STD_A")}});
  Settle(WPARAM(u'E') | kDriveArrived);
  EXPECT_EQ(Asked(QStringLiteral("popup:30")), 1);
  EXPECT_EQ(Asked(QStringLiteral("popup:209")), 0);
  EXPECT_EQ(frame->m_pDlgEasy22->m_pLoading, nullptr);
}

// E is a TV unit and F a CV pair, both presented at once. Waiting for F's arrival and then
// requiring E's shows they were handled in turn. Two catalogue requests are made, and F becomes
// the current drive with CV_M278.
TEST_F(FrameDriveChangeTest, TwoCardsAtOnceAreHandledInTurn) {
  const QString e = Card("two-e", "PD.KOR.7000.24.05.STD_D");  // a TV unit: no match in CV
  const QString f = Card("two-f", "PD.KR.2230.24.05.INT_A");
  Present({{u'E', e}, {u'F', f}});
  Settle(WPARAM(u'F') | kDriveArrived);
  ASSERT_TRUE(Handled(WPARAM(u'E') | kDriveArrived));
  EXPECT_EQ(CatalogueRequests().size(), 2);
  EXPECT_EQ(frame->m_mapDrive.size(), 2u);
  EXPECT_EQ(CurrentCode(), QStringLiteral("CV_M278"));
  ASSERT_NE(frame->m_pCurDrive, nullptr);
  EXPECT_EQ(frame->m_pCurDrive->Letter(), QChar(u'F'));
}

TEST_F(FrameDriveChangeTest, CardArrivingDuringAPopupWaitsForIt) {
  const QString release = m_dir.filePath("release");
  // "hold" keeps popup:209 open until the release file exists. Every other dialog is answered with
  // 1.
  modal_answers::Install(QStringLiteral("popup:209=hold;*=1"), QString(), release);
  const QString held = Card("held", "PD.KOR.1111.24.05.STD_A");
  const QString later = Card("later", "PD.KR.2230.24.05.INT_A");
  // The popup runs its own event loop; this poll runs inside it.
  bool presented = false;
  bool released = false;
  // The sentinels 9 and -1 mean "not measured", so a measurement that never happened fails the
  // checks.
  std::size_t mapHadF = 9;
  qsizetype requestsMeanwhile = -1;
  QTimer poll;
  // While the held popup is open, the second card is presented. Once F's arrival has been handled,
  // the map and request count are sampled, then the popup is released.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!presented && Asked(QStringLiteral("popup:209")) == 1) {
      // While the popup is open another card comes: it waits, the map too.
      presented = true;
      Present({{u'E', held}, {u'F', later}});
    } else if (presented && !released && Handled(WPARAM(u'F') | kDriveArrived)) {
      mapHadF = frame->m_mapDrive.count(u'F');
      requestsMeanwhile = CatalogueRequests().size();
      released = true;
      // Creating the release file ends the hold on popup:209.
      QFile(release).open(QIODevice::WriteOnly);
    }
  });
  poll.start(20);
  Present({{u'E', held}});
  // Ends after the released popup and F's own match, which is the second catalogue request.
  ASSERT_TRUE(apptest::PumpUntil([&] { return released && CatalogueRequests().size() == 2 && !frame->IsMemberBusy(); }, 60000));
  // While the popup was held, F stayed out of the map and only E's catalogue request had been
  // made.
  EXPECT_EQ(mapHadF, 0u);
  EXPECT_EQ(requestsMeanwhile, 1);
  EXPECT_EQ(frame->m_mapDrive.count(u'F'), 1u);
  EXPECT_EQ(CurrentCode(), QStringLiteral("CV_M278"));
}

// The reload after a change of member with a silent version host: the wait
// window is up and the window's thread answers meanwhile; a card that
// arrives meanwhile is handled once the reload has ended.
TEST_F(FrameDriveChangeTest, MemberChangeReloadWaitsOffTheWindowThread) {
  // The install folder gets the package catalogue the reload reads. The version file request is
  // routed to a gate on a silent server, which opens on its own after kFallbackOpenMs if the test
  // never opens it.
  const QString install = m_dir.filePath("install") + "/";
  QDir().mkpath(install + "Info");
  ASSERT_TRUE(QFile::copy(QStringLiteral(KV_TEST_SOURCE_DIR "/res/Info/PackageInfo.txt"), install + "Info/PackageInfo.txt"));
  frame->m_strInstallPath = install;
  RefServer silent;
  ASSERT_TRUE(silent.Start()) << silent.ErrorText().toStdString();
  ServerGate gate;
  gate.Route(silent, kVersionFilePath);
  gate.OpenAfterHeld(stalltest::kFallbackOpenMs);
  {
    // The version host is written to the profile and synced before the reload reads it.
    CProfile store;
    store.WriteString(profile::kSettings, QStringLiteral("VersionHost"), silent.HostSetting());
    store.Sync();
  }
  const QString root = Card("reload", "PD.KR.2230.24.05.STD_A");
  bool presented = false;
  bool waitShown = false;
  std::size_t mapHadE = 9;
  ServerGate::Clock::time_point watchedUntil{};
  StallMeter meter;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    // Acts only while a request is held at the shut gate.
    if (gate.Entered() == 0 || gate.IsOpen()) return;
    for (QWidget* w : QApplication::topLevelWidgets())
      waitShown = waitShown || (qobject_cast<CDlgPopupLoading*>(w) != nullptr && w->isVisible());
    if (!presented) {
      presented = true;
      // The card is presented once, while the host is silent.
      Present({{u'E', root}});
    }
    // The card's arrival has reached the frame and the host stayed silent
    // long enough: it answers now.
    if (!Handled(WPARAM(u'E') | kDriveArrived)) return;
    // The gate opens only after the host has stayed silent for at least kHoldMs.
    if (ServerGate::Clock::now() - gate.EnteredAt() < std::chrono::milliseconds(stalltest::kHoldMs)) return;
    mapHadE = frame->m_mapDrive.count(u'E');
    watchedUntil = ServerGate::Clock::now();
    gate.Open();
  });
  watch.start(10);
  meter.Start();
  // ReloadAfterLogin returns only after the held answer. The watch timer and the meter's ticks
  // must still run during that time.
  EXPECT_TRUE(frame->ReloadAfterLogin());
  meter.Stop();
  watch.stop();
  // Opened again in case the reload ended before the watch timer opened it.
  gate.Open();
  EXPECT_TRUE(waitShown) << "the wait window is up while the host is silent";
  EXPECT_EQ(mapHadE, 0u) << "the card waits for the reload";
  // The meter must have seen at least kMinTurns ticks between the request's entry and the gate's
  // opening, showing the window's thread kept answering.
  EXPECT_GE(meter.TicksWithin(gate.EnteredAt(), watchedUntil),
            stalltest::kMinTurns)
      << "the window's thread did not answer while held";
  const qint64 stall = meter.LongestGapMs(gate.EnteredAt(), watchedUntil);
  // The longest gap is recorded as a test property.
  RecordProperty("stall_ms", int(stall));
  Settle(WPARAM(u'E') | kDriveArrived);
  EXPECT_EQ(frame->m_mapDrive.count(u'E'), 1u);
}

// A card that arrives while the job control settles (a put-back waits for
// the card's preparation, or a stopped job's preparation still ends) waits,
// and is matched once it has settled. The preparation is held at a gate
// that opens when the arrival has reached the frame.
TEST_F(FrameDriveChangeTest, ArrivalWhileTheJobControlSettlesIsMatchedAfterwards) {
  struct Case {
    const char* name;
    bool putBack;  // a put-back waits for the preparation (else nothing waits for it)
  };
  const Case cases[] = {{"a put-back waits", true}, {"a stopped job's preparation ends", false}};
  struct Owner : CMessageWindow {
    // A message window that answers every message with 0, used only as the copy job's owner.
    LRESULT WindowProc(UINT, WPARAM, LPARAM) override { return 0; }
  };
  const QString rootE = Card("settle-e", "PD.KR.2230.24.05.STD_A");
  Present({{u'E', rootE}});
  // E stays present in every case, and the F card comes and goes.
  Settle(WPARAM(u'E') | kDriveArrived);
  ASSERT_EQ(frame->m_mapDrive.count(u'E'), 1u);
  const QString data = m_dir.filePath("data") + "/";
  QDir().mkpath(data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The card preparation of a job that no longer runs, held at its first step.
    Owner owner;
    ProductRecord product;
    product.m_strProductCode = QStringLiteral("CV_SETTLE");
    product.m_nType = kProductTypeRolo;
    product.m_nUpdateMode = kUpdateFull;
    product.m_bUpdateAllowed = 1;
    StorageDrive drive = frame->m_mapDrive.at(u'E');
    ReplyGate gate;
    const std::atomic<bool> never{false};
    CopyManager& copier = frame->m_copyManager;
    CopyTestHooks hooks;
    // Every preparation step passes except kTelv, which waits at the gate and then reports
    // cancelled. The copy job therefore still runs after the arrival.
    hooks.prepareStep = [&gate, &never](CopyTestHooks::Step step) {
      if (step != CopyTestHooks::Step::kTelv) return CopyResult::kDone;
      gate.Pass(never);
      return CopyResult::kCancelled;
    };
    copier.SetTestHooks(hooks);
    // The copy manager needs Init before Start. Start returns 1 when the job begins.
    ASSERT_TRUE(copier.Init(&owner, data, &product, &drive));
    ASSERT_EQ(copier.Start(QStringLiteral("Vantor_Rolo/"), QStringLiteral("BackUp/"), CopyJobSettings{}), 1);
    // Waits until the preparation has reached the gate once, at which point the job control is
    // busy.
    ASSERT_TRUE(gate.WaitReached(1));
    ASSERT_TRUE(frame->m_jobControl.IsBusy());

    const qsizetype requestsBefore = CatalogueRequests().size();
    qsizetype requestsAtArrival = -1;
    const WPARAM arrival = WPARAM(u'F') | kDriveArrived;
    // On the first arrival of F, the observer records the catalogue count and opens the gate. The
    // preparation is therefore released only after the arrival has reached the frame.
    frame->SetMessageObserver([&](const FrameMessageEntry& e, WPARAM w, LPARAM, LRESULT) {
      if (e.message != WM_DRIVE_CHANGED) return;
      handled.push_back(w);
      if (w != arrival || requestsAtArrival >= 0) return;
      requestsAtArrival = CatalogueRequests().size();
      gate.Open();
    });
    Present({{u'E', rootE}, {u'F', Card(c.putBack ? "settle-f1" : "settle-f2", "PD.KR.2230.24.05.INT_A")}});
    if (c.putBack) {
      // The arrival comes inside the put-back's wait.
      EXPECT_TRUE(frame->m_jobControl.PutBackOwnerData());
    }
    ASSERT_TRUE(apptest::PumpUntil([&] { return requestsAtArrival >= 0 && !copier.IsRunning(); }, 60000));
    // No match ran while the job control settled, because the count at arrival equals the count
    // before.
    EXPECT_EQ(requestsAtArrival, requestsBefore) << "matched while the job control settled";
    EXPECT_TRUE(apptest::PumpUntil(
        [&] { return CatalogueRequests().size() == requestsBefore + 1 && !frame->IsMemberBusy(); }, 60000))
        << "the arrival was never matched";
    EXPECT_EQ(frame->m_mapDrive.count(u'F'), 1u);
    // The job is ended and its hooks removed so the next case starts a fresh job.
    ASSERT_TRUE(copier.WaitUntilEnded(60000));
    copier.Stop();
    copier.SetTestHooks({});
    // The card goes again before the next case.
    Present({{u'E', rootE}});
    // F's removal is settled and the plain observer put back before the next case.
    Settle(WPARAM(u'F') | kDriveRemoved);
    frame->SetMessageObserver([this](const FrameMessageEntry& e, WPARAM w, LPARAM, LRESULT) {
      if (e.message == WM_DRIVE_CHANGED) handled.push_back(w);
    });
    handled.clear();
  }
}

// With a job running, an arrival updates the map only and sends no catalogue request.
TEST_F(FrameDriveChangeTest, ArrivalDuringAJobOnlyUpdatesTheMap) {
  frame->m_bJobRunning = 1;
  Present({{u'E', Card("job", "PD.KR.2230.24.05.STD_A")}});
  Settle(WPARAM(u'E') | kDriveArrived);
  EXPECT_EQ(frame->m_mapDrive.count(u'E'), 1u);
  EXPECT_TRUE(CatalogueRequests().isEmpty());
  frame->m_bJobRunning = 0;
}

}  // namespace

namespace {

// The start-up sequence: a private install folder with the package
// catalogue and a tray program file, a scripted self-update, dialogs
// answered by a hook that records them in order, program starts recorded.
class FrameStartupTest : public FrameMatchTest {
 protected:
  void SetUp() override {
    FrameMatchTest::SetUp();
    Save("KV_IPC_DIR", m_dir.filePath("ipc"));
    Save("HOME", m_dir.filePath("home"));
    Save("XDG_DOCUMENTS_DIR", m_dir.filePath("home/Documents"));
    QDir().mkpath(m_dir.filePath("ipc"));
    QFile::setPermissions(m_dir.filePath("ipc"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    install = m_dir.filePath("install") + "/";
    QDir().mkpath(install + "Info");
    ASSERT_TRUE(QFile::copy(QStringLiteral(KV_TEST_SOURCE_DIR "/res/Info/PackageInfo.txt"), install + "Info/PackageInfo.txt"));
    QFile tray(install + "Saffrel");
    ASSERT_TRUE(tray.open(QIODevice::WriteOnly));
    CDlgUpgrade::SetScript([this](CDlgUpgrade&) { return upgrade; });
    // The consent notice's agreement pages stay blank.
    SetPopupWebPaneFactory([](QWidget* parent) { return new PopupWebPane(parent); });
    Rebuild();
  }
  // The hooks are cleared before the base TearDown destroys the frame.
  void TearDown() override {
    CDlgUpgrade::SetScript({});
    SetPopupWebPaneFactory({});
    CDialog::SetModalHook({});
    FrameMatchTest::TearDown();
  }
  // Builds a fresh frame whose program starts, closes and dialogs are recorded. The launcher
  // records "name|parameters|folder", the full path, and how many tray closes had been taken at
  // that moment. Popups are recorded as "popup:" plus the mode in hex, so mode 27 becomes
  // "popup:1b". The sign-in dialog is answered OK with a member set only when signIn is true, and
  // every other dialog is cancelled.
  void Rebuild() {
    frame.reset();
    frame = std::make_unique<CMainFrame>(volumes.get());
    frame->m_strInstallPath = install;
    frame->m_strProgramFolder = install;
    frame->SetMemberFetcher(ServerMemberFetcher(settings));
    frame->SetCloseAction([this] { ++closes; });
    frame->SetProgramLauncher([this](const QString& file, const QString& parameters, const QString& folder) {
      launched << QFileInfo(file).fileName() + u'|' + parameters + u'|' + folder;
      launchedFiles << file;
      trayClosesAtLaunch << trayCloses.load();
      return TRUE;
    });
    CDialog::SetModalHook([this](CDialog& d) -> std::optional<int> {
      // Returning nullopt leaves the upgrade dialog to its script.
      if (qobject_cast<CDlgUpgrade*>(&d) != nullptr) return std::nullopt;  // its script answers
      if (auto* popup = qobject_cast<CDlgPopup*>(&d)) {
        asked << QStringLiteral("popup:%1").arg(popup->Mode(), 0, 16);
        return popupAnswers.value(popup->Mode(), IDOK);
      }
      asked << QString::fromLatin1(d.metaObject()->className());
      if (qobject_cast<CDlgLogin_new*>(&d) != nullptr) {
        if (!signIn) return IDCANCEL;
        frame->m_strUserId = QStringLiteral("orvane01");
        frame->m_strCustomerName = QStringLiteral("김서연");
        return IDOK;
      }
      return IDCANCEL;
    });
  }
  // Runs the start-up until it has ended.
  void Start(const QStringList& args) {
    frame->SetCommandLine(args);
    frame->OnCreate();
    ASSERT_TRUE(apptest::PumpUntil([&] { return frame->StartupEnded(); }, 60000));
  }
  // True once the close action has run, within 30 s.
  bool Closes() { return apptest::PumpUntil([&] { return closes > 0; }, 30000); }

  QString install;
  // The pair the upgrade script returns. In SelfUpdatePaths, {IDOK, 1} leads to a restart launch
  // and {IDOK, 0} to no update.
  std::pair<int, int> upgrade{IDOK, 0};
  bool signIn = true;
  QStringList asked;
  QMap<int, int> popupAnswers;  // by mode; IDOK for the others
  QStringList launched;
  QStringList launchedFiles;          // full paths
  QList<int> trayClosesAtLaunch;      // close requests the tray had taken by each start
  std::atomic<int> trayCloses{0};
  int closes = 0;
};

// Each case starts with no profile and a fresh frame, so -9 marks a value the parse did not write.
// The first argument becomes the restart argument and the second the restart folder, and value()
// gives empty when one is absent. Lowercase forms, an unknown number and a bare "UPDATE" are
// rejected.
TEST_F(FrameStartupTest, CommandLineTable) {
  struct Case {
    QStringList args;
    bool accepted;
    int fromInstaller, sendTelv, traffic;
    // Profile values after the parse: Settings DESC1, DESC2, ALREADY_POP, SEND_TELV, USER TRAFFIC_DEFAULT (-9 missing).
    int desc1, desc2, pop, send, trafficDefault;
  } cases[] = {
      {{}, true, 0, 0, -1, -9, -9, -9, -9, -9},
      {{"-SYSTRAY", "/somewhere"}, true, 0, 0, -1, -9, -9, -9, -9, -9},
      {{"-TELV_AGREE_0"}, true, 1, 0, -1, 0, 0, -9, -9, -9},
      {{"-TELV_AGREE_1"}, true, 1, 0, -1, 1, 0, -9, -9, -9},
      {{"-TELV_AGREE_2"}, true, 1, 0, -1, 0, 1, -9, -9, -9},
      {{"-TELV_AGREE_3"}, true, 1, 1, -1, 1, 1, 1, -9, -9},
      {{"-REINSTALL"}, true, 1, 0, -1, -9, -9, -9, -9, -9},
      {{"-TRAINFO_AGREE"}, true, 1, 1, 1, -9, -9, 1, 1, 1},
      {{"-TRAINFO_DEGREE"}, true, 1, 0, 0, -9, -9, -9, 0, 0},
      {{"-telv_agree_3"}, false, 0, 0, -1, -9, -9, -9, -9, -9},
      {{"-TELV_AGREE_4"}, false, 0, 0, -1, -9, -9, -9, -9, -9},
      {{"UPDATE"}, false, 0, 0, -1, -9, -9, -9, -9, -9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(u' ').toStdString());
    QFile::remove(CProfile().FilePath());
    Rebuild();
    frame->SetCommandLine(c.args);
    EXPECT_EQ(frame->ParseCommandLine() != FALSE, c.accepted);
    EXPECT_EQ(frame->m_strRestartArgs, c.args.value(0));
    EXPECT_EQ(frame->m_strRestartDir, c.args.value(1));
    EXPECT_EQ(frame->m_bFromInstaller, c.fromInstaller);
    EXPECT_EQ(frame->m_bSendTelv, c.sendTelv);
    EXPECT_EQ(frame->m_nTraffic, c.traffic);
    CProfile store;
    EXPECT_EQ(store.GetInt(profile::kSettings, profile::kSendTelvDesc1, -9), c.desc1);
    EXPECT_EQ(store.GetInt(profile::kSettings, profile::kSendTelvDesc2, -9), c.desc2);
    EXPECT_EQ(store.GetInt(profile::kSettings, profile::kTelvAlreadyPop, -9), c.pop);
    EXPECT_EQ(store.GetInt(profile::kSettings, profile::kSendTelv, -9), c.send);
    EXPECT_EQ(store.GetInt(profile::kUser, profile::kTrafficDefault, -9), c.trafficDefault);
  }
}

// A profile that cannot be read is told of before the self-update step
// (which then offers the reinstall a profile without its mark asks for);
// the file is kept beside the new profile.
TEST_F(FrameStartupTest, UnreadableProfileIsToldBeforeTheReinstallOffer) {
  // Nine bytes, with a NUL first, are written where the profile lives.
  const QString path = CProfile().FilePath();
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("\x00\x07garbage", 9));
  }
  Rebuild();
  // The script records "upgrade" so its order relative to the popups can be checked.
  CDlgUpgrade::SetScript([this](CDlgUpgrade&) {
    asked << QStringLiteral("upgrade");
    return upgrade;
  });
  Start({"-SYSTRAY"});
  ASSERT_GE(asked.size(), 2);
  EXPECT_EQ(asked.at(0), QStringLiteral("popup:d5")) << "the program's own popup";
  EXPECT_EQ(asked.at(1), QStringLiteral("upgrade"));
  // The unreadable file is kept byte for byte beside the new profile under the ".unreadable"
  // suffix.
  EXPECT_EQ(apptest::ReadText(path + QStringLiteral(".unreadable")).toLatin1(), QByteArray("\x00\x07garbage", 9));
}

TEST_F(FrameStartupTest, UnknownArgumentEndsTheProgramAtOnce) {
  // An unknown argument closes the program without launching anything or opening any dialog.
  Start({"-unknown"});
  EXPECT_TRUE(Closes());
  EXPECT_TRUE(launched.isEmpty());
  EXPECT_TRUE(asked.isEmpty());
}

TEST_F(FrameStartupTest, StartWithoutCardSignsInAndShowsTheVehiclePage) {
  // Without a card: sign-in, popup:1b, the tray started with -UPDATE and an empty folder, the
  // vehicle page (5) with both package lists, and no catalogue request.
  Start({"-SYSTRAY"});
  EXPECT_EQ(asked, (QStringList{"CDlgLogin_new", "popup:1b"}));
  EXPECT_EQ(launched, QStringList{"Saffrel|-UPDATE|"});
  EXPECT_EQ(frame->m_bLoginShown, 1);
  EXPECT_NE(frame->m_pDlgSelectCar, nullptr);
  EXPECT_EQ(frame->m_nCurPage, 5);
  EXPECT_FALSE(frame->m_listPackageMain.empty());
  EXPECT_FALSE(frame->m_listPackageSub.empty());
  EXPECT_EQ(CProfile().GetInt(profile::kSettings, profile::kTelvAlreadyPop), 1);
  EXPECT_TRUE(CatalogueRequests().isEmpty());
  EXPECT_EQ(closes, 0);
}

TEST_F(FrameStartupTest, SignInCancelledEndsTheProgram) {
  // Cancelling sign-in closes the program with no vehicle page.
  signIn = false;
  Start({});
  EXPECT_TRUE(Closes());
  EXPECT_EQ(asked, QStringList{"CDlgLogin_new"});
  EXPECT_EQ(frame->m_pDlgSelectCar, nullptr);
}

TEST_F(FrameStartupTest, GuestCardIsMatchedWithoutSignIn) {
  // A card that matches is taken as a guest's. Sign-in is skipped, and the page 22 dialog opens
  // with both search flags set.
  CardSpec spec;
  spec.swVersion = QStringLiteral("PD.KR.2230.24.05.INT_A");
  Present({{u'E', MakeCard("guest", spec)}});
  Start({});
  EXPECT_FALSE(asked.contains("CDlgLogin_new"));
  EXPECT_TRUE(asked.contains("CDlgPopupOverlap"));
  EXPECT_EQ(frame->m_bAutoMatched, 1);
  EXPECT_EQ(frame->m_strCustomerName, QStringLiteral("비회원"));
  EXPECT_EQ(frame->m_strCompanyCur, QStringLiteral("CV"));
  EXPECT_EQ(CurrentCode(), QStringLiteral("CV_M278"));
  ASSERT_NE(frame->m_pDlgEasy22, nullptr);
  EXPECT_EQ(frame->m_nCurPage, 22);
  EXPECT_EQ(frame->m_pDlgEasy22->m_nSearchUsed1, 1);
  EXPECT_EQ(frame->m_pDlgEasy22->m_nSearchUsed2, 1);
  // Without a description the unit takes the catalogue's main lines.
  EXPECT_EQ(frame->m_listPackageAll.size(), frame->m_listPackageMain.size());
}

TEST_F(FrameStartupTest, UnlistedCardIsToldBeforeTheSignIn) {
  // An unlisted card's popup comes before the sign-in dialog.
  CardSpec spec;
  spec.swVersion = QStringLiteral("PD.KOR.1111.24.05.STD_A");
  Present({{u'E', MakeCard("unlisted", spec)}});
  Start({});
  ASSERT_GE(asked.size(), 2);
  EXPECT_EQ(asked.at(0), QStringLiteral("popup:d0"));
  EXPECT_EQ(asked.at(1), QStringLiteral("CDlgLogin_new"));
}

TEST_F(FrameStartupTest, TrayIsStartedOnlyWhenAbsent) {
  CLocalWindowServer tray;
  // A server listening under the tray's name counts as a running tray, so the launcher is never
  // called.
  ASSERT_TRUE(tray.Listen(QStringLiteral("ZELO_TorviTray"), [] {}));
  Start({});
  EXPECT_TRUE(launched.isEmpty());
}

// Cancelling the update closes the program. A restart relaunches with the same first argument, and
// with the folder only if it exists. Nothing to update goes on to sign-in. The closing cases open
// no dialog.
TEST_F(FrameStartupTest, SelfUpdatePaths) {
  struct Case {
    const char* what;
    std::pair<int, int> upgrade;
    QStringList args;
    QStringList launched;
    bool closes;
  };
  const QString dir = m_dir.path();
  const Case cases[] = {
      {"cancelled", {IDCANCEL, 0}, {}, {"Saffrel|-UPDATE|"}, true},
      {"restart with the same argument and folder", {IDOK, 1}, {"-SYSTRAY", dir}, {"Saffrel|-UPDATE|", "Kovenar|-SYSTRAY|" + dir}, true},
      {"restart without a folder that does not exist", {IDOK, 1}, {"-SYSTRAY", dir + "/gone"}, {"Saffrel|-UPDATE|", "Kovenar|-SYSTRAY|"}, true},
      {"nothing to update", {IDOK, 0}, {}, {"Saffrel|-UPDATE|"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    upgrade = c.upgrade;
    launched.clear();
    asked.clear();
    closes = 0;
    Rebuild();
    Start(c.args);
    EXPECT_EQ(launched, c.launched);
    if (c.closes) {
      EXPECT_TRUE(Closes());
      EXPECT_TRUE(asked.isEmpty());
    } else {
      EXPECT_EQ(closes, 0);
      EXPECT_TRUE(asked.contains("CDlgLogin_new"));
    }
  }
}

// Each server the start-up waits on, silent in turn (it takes the request
// and answers only when the test opens its gate): a window is on screen and
// the window's thread keeps answering meanwhile, and the start-up goes on
// as after that server's failure.
TEST_F(FrameStartupTest, SilentServersKeepAWindowAnswering) {
  struct Case {
    const char* name;
    QString path;      // the request held
    bool card;         // a card is in (the start-up match asks the member server)
    QStringList asked;
    bool closes;
  };
  const Case cases[] = {
      {"update host", QStringLiteral("/avn/TorviUpdate/NewSoftwareUpdate/UpdateInfo.txt"), false, {"popup:d"}, true},
      {"version host", kVersionFilePath, false, {"CDlgLogin_new", "popup:1b"}, false},
      {"member server", kMemberCheckPath, true, {"popup:1e", "CDlgLogin_new", "popup:1b"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefServer silent;
    ASSERT_TRUE(silent.Start()) << silent.ErrorText().toStdString();
    ServerGate gate;
    gate.Route(silent, c.path);
    gate.OpenAfterHeld(stalltest::kFallbackOpenMs);
    const QString update = QString::fromLatin1(c.name) == u"update host" ? silent.HostSetting() : QStringLiteral("127.0.0.1;80=1");
    {
      CProfile store;
      store.WriteString(profile::kSettings, QStringLiteral("UpdateHost"), update);
      store.WriteString(profile::kSettings, QStringLiteral("DownloadHost"), update);
      store.WriteString(profile::kSettings, QStringLiteral("VersionHost"), silent.HostSetting());
      store.WriteString(profile::kSettings, QStringLiteral("IS_REINSTALLED"), QStringLiteral("2"));
      store.WriteInt(profile::kSettings, profile::kTelvAlreadyPop, 0);
      store.Sync();
    }
    // Gives the install folder a key and a local program list for the self-update step.
    SelfUpdateFixture fixture;
    ASSERT_TRUE(fixture.InstallKey(install));
    ASSERT_TRUE(SelfUpdateFixture::WriteLocalList(install, {"1|0|Saffrel", "3|0|Kovenar"}));
    // In the update host case no script is set, so no script answers the upgrade dialog.
    CDlgUpgrade::SetScript(QString::fromLatin1(c.name) == u"update host" ? CDlgUpgrade::Script()
                                                                        : CDlgUpgrade::Script([this](CDlgUpgrade&) { return upgrade; }));
    // Removes drives left by the previous case before the card, if any, is added.
    Present({});
    if (c.card) {
      CardSpec spec;
      spec.swVersion = QStringLiteral("PD.KR.2230.24.05.INT_A");
      Present({{u'E', MakeCard(QStringLiteral("silent"), spec)}});
    }
    asked.clear();
    closes = 0;
    Rebuild();
    ServerSettings member = settings;
    if (c.card) {
      member.memberServer = silent.HostSetting();
      member.extraCaFile = silent.CaFile();
    }
    frame->SetMemberFetcher(ServerMemberFetcher(member));

    StallMeter meter;
    bool onScreen = false;
    QTimer watch;
    // While the request is held, any visible top-level widget not marked WA_DontShowOnScreen
    // counts as on screen.
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (gate.Entered() == 0 || gate.IsOpen()) return;
      for (QWidget* w : QApplication::topLevelWidgets())
        onScreen = onScreen || (w->isVisible() && !w->testAttribute(Qt::WA_DontShowOnScreen));
      if (ServerGate::Clock::now() - gate.EnteredAt() >= std::chrono::milliseconds(stalltest::kHoldMs)) gate.Open();
    });
    watch.start(10);
    meter.Start();
    Start({});
    meter.Stop();
    watch.stop();
    gate.Open();
    EXPECT_GE(gate.Entered(), 1) << "the start-up asked the silent server";
    EXPECT_TRUE(onScreen) << "a window is on screen while the server is silent";
    EXPECT_GE(meter.TicksWithin(gate.EnteredAt(), gate.OpenedAt()),
              stalltest::kMinTurns)
        << "the window's thread did not answer while held";
    const qint64 stall = meter.LongestGapMs(gate.EnteredAt(), gate.OpenedAt());
    RecordProperty(std::string("stall_ms_") + c.name, int(stall));
    EXPECT_EQ(asked, c.asked);
    if (c.closes) {
      EXPECT_TRUE(Closes());
    } else {
      EXPECT_EQ(closes, 0);
    }
  }
  // The update case replaced the script, so the usual one is set again.
  CDlgUpgrade::SetScript([this](CDlgUpgrade&) { return upgrade; });
}

// The version host silent (its gate stays shut): the wait is left by a
// close, the wait window's (Escape, the window system's close) or the
// frame's (another program's close request); the close question is asked
// and a yes ends the program at once, at the start-up and at a change of
// member alike. A no lets the wait go on to the host's answer.
TEST_F(FrameStartupTest, AVersionWaitIsLeftByACloseAndTheCloseQuestion) {
  enum class Way { kEscape, kWindowClose, kFrameClose };
  struct Case {
    const char* name;
    Way way;
    bool memberChange;
    int answer;  // to the close question
    QStringList asked;
    bool closes;
  };
  const Case cases[] = {
      {"Escape", Way::kEscape, false, IDOK, {"popup:0"}, true},
      {"the wait window's close", Way::kWindowClose, false, IDOK, {"popup:0"}, true},
      {"the frame's close", Way::kFrameClose, false, IDOK, {"popup:0"}, true},
      {"Escape, then no", Way::kEscape, false, IDCANCEL, {"popup:0", "CDlgLogin_new", "popup:1b"}, false},
      {"member change, Escape", Way::kEscape, true, IDOK, {"popup:0"}, true},
      {"member change, the frame's close", Way::kFrameClose, true, IDOK, {"popup:0"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefServer silent;
    ASSERT_TRUE(silent.Start()) << silent.ErrorText().toStdString();
    ServerGate gate;
    gate.Route(silent, kVersionFilePath);
    {
      CProfile store;
      store.WriteString(profile::kSettings, QStringLiteral("UpdateHost"), QStringLiteral("127.0.0.1;80=1"));
      store.WriteString(profile::kSettings, QStringLiteral("VersionHost"), silent.HostSetting());
      store.WriteString(profile::kSettings, QStringLiteral("IS_REINSTALLED"), QStringLiteral("2"));
      store.WriteInt(profile::kSettings, profile::kTelvAlreadyPop, 0);
      store.Sync();
    }
    asked.clear();
    closes = 0;
    popupAnswers = {{POPUP_CONFIRM_EXIT, c.answer}};
    Rebuild();
    bool closeSent = false;
    bool openBeforeTheEnd = false;
    QDeadlineTimer bound;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (asked.contains(QStringLiteral("popup:0")) && c.answer != IDOK) gate.Open();  // the wait goes on
      // A generous bound, a failure and never a branch: a close that is not
      // taken leaves the wait to the host's answer.
      if (closeSent && bound.hasExpired()) gate.Open();
      if (closeSent || gate.Entered() == 0) return;
      CDlgPopupLoading* wait = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* loading = qobject_cast<CDlgPopupLoading*>(w);
        if (loading != nullptr && loading->isVisible()) wait = loading;
      }
      // The close is sent once, and only after a visible wait window exists.
      if (wait == nullptr) return;
      closeSent = true;
      bound = QDeadlineTimer(30000);
      switch (c.way) {
        case Way::kEscape: {
          QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
          QCoreApplication::sendEvent(wait, &press);
          break;
        }
        case Way::kWindowClose:
          wait->close();
          break;
        case Way::kFrameClose:
          // Posted to the frame the way another program's close request arrives.
          PostMessageA(frame.get(), WM_CLOSE, 0, 0);
          break;
      }
    });
    watch.start(10);
    if (c.memberChange) {
      // The reload returns false when the close ended the program.
      EXPECT_EQ(frame->ReloadAfterLogin() != FALSE, !c.closes);
    } else {
      Start({});
    }
    // Sampled before the gate is opened here. False in the closing cases means the wait ended
    // while the host was still silent.
    openBeforeTheEnd = gate.IsOpen();
    watch.stop();
    gate.Open();
    EXPECT_TRUE(closeSent) << "the wait window was up while the host was silent";
    EXPECT_EQ(asked, c.asked);
    if (c.closes) {
      EXPECT_FALSE(openBeforeTheEnd) << "the wait ended before the host answered";
      EXPECT_TRUE(Closes());
      EXPECT_EQ(closes, 1);
      EXPECT_EQ(frame->m_pDlgSelectCar, nullptr);
    } else {
      EXPECT_EQ(closes, 0);
      EXPECT_NE(frame->m_pDlgSelectCar, nullptr);
    }
    bool waitLeft = false;
    for (QWidget* w : QApplication::topLevelWidgets())
      waitLeft = waitLeft || (qobject_cast<CDlgPopupLoading*>(w) != nullptr && w->isVisible());
    EXPECT_FALSE(waitLeft) << "no wait window stays on screen";
  }
}

TEST_F(FrameStartupTest, ARestartAsksTheRunningTrayToCloseFirst) {
  CLocalWindowServer tray;
  // The tray answers by counting close requests.
  ASSERT_TRUE(tray.Listen(QStringLiteral("ZELO_TorviTray"), [this] { ++trayCloses; }));
  upgrade = {IDOK, 1};
  Start({"-SYSTRAY"});
  EXPECT_TRUE(Closes());
  // The tray answered, so it is not started again; it is asked to close
  // before the new copy starts.
  EXPECT_EQ(launched, QStringList{"Kovenar|-SYSTRAY|"});
  // The one launch is the restart, and the tray had taken its close request before it.
  EXPECT_EQ(trayClosesAtLaunch, QList<int>{1});
  EXPECT_EQ(trayCloses.load(), 1);
}

TEST_F(FrameStartupTest, ProgramsStartOnlyFromTheProgramsOwnFolder) {
  // A profile naming another folder, with programs of the same names there.
  const QString other = m_dir.filePath("other") + "/";
  QDir().mkpath(other + "Info");
  for (const char* name : {"Saffrel", "Kovenar"}) {
    QFile file(other + QLatin1String(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(QFile::copy(install + "Info/PackageInfo.txt", other + "Info/PackageInfo.txt"));
  {
    CProfile store;
    // The profile names another install folder that holds programs of the same names.
    store.WriteString(profile::kPath, profile::kInstall, other);
    store.Sync();
  }
  upgrade = {IDOK, 1};
  Start({"-SYSTRAY"});
  EXPECT_TRUE(Closes());
  // Both launches use paths in the frame's own install folder.
  EXPECT_EQ(launchedFiles, (QStringList{install + "Saffrel", install + "Kovenar"}));
}

TEST_F(FrameStartupTest, TheMachineIsKeptAwakeFromTheStartUntilTheFrameEnds) {
  PrivateBus bus;
  ASSERT_TRUE(bus.Start()) << bus.ErrorText().toStdString();
  // Both buses point at the private bus, so the fake services get every call.
  Save("DBUS_SESSION_BUS_ADDRESS", bus.Address());
  Save("DBUS_SYSTEM_BUS_ADDRESS", bus.Address());
  struct Case {
    const char* what;
    QStringList args;
    bool refuse;
    bool asked;  // both services were asked
    bool held;
  } cases[] = {
      {"held for the program's life", {"-SYSTRAY"}, false, true, true},
      {"refused: the start goes on", {}, true, true, false},
      {"an unknown argument ends the program before", {"-unknown"}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePowerServices::Options options;
    options.screenSaverRefuses = c.refuse;
    options.loginManagerRefuses = c.refuse;
    FakePowerServices services(bus.Address(), options);
    ASSERT_TRUE(services.Start());
    asked.clear();
    closes = 0;
    Rebuild();
    Start(c.args);
    const QStringList calls = services.Calls();
    if (c.asked) {
      // Two calls are expected: a screen saver Inhibit with the program name and a non-empty
      // reason, then a login manager inhibit of "sleep:idle" in "block" mode.
      ASSERT_EQ(calls.size(), 2) << calls.join(u'\n').toStdString();
      // The program's name and a reason the desktop can show.
      const QString inhibit = calls.at(0).section(QStringLiteral(" -> "), 0, 0);
      EXPECT_TRUE(inhibit.startsWith(QStringLiteral("Inhibit Kovenar|"))) << inhibit.toStdString();
      EXPECT_FALSE(inhibit.section(u'|', 1).trimmed().isEmpty());
      const QString sleep = calls.at(1).section(QStringLiteral(" -> "), 0, 0);
      EXPECT_TRUE(sleep.startsWith(QStringLiteral("Sleep sleep:idle|Kovenar|"))) << sleep.toStdString();
      EXPECT_TRUE(sleep.endsWith(QStringLiteral("|block"))) << sleep.toStdString();
      // The start went on to the vehicle page either way.
      EXPECT_EQ(frame->m_nCurPage, 5);
      EXPECT_EQ(closes, 0);
    } else {
      EXPECT_TRUE(calls.isEmpty()) << calls.join(u'\n').toStdString();
      EXPECT_TRUE(Closes());
    }
    EXPECT_EQ(services.SleepLockOpen(), c.held);
    frame.reset();
    // Given back once, when the frame ends; a refused hold never.
    EXPECT_EQ(services.Calls().filter(QStringLiteral("UnInhibit")), c.held ? QStringList{"UnInhibit 41"} : QStringList{});
    // The sleep lock must close once the frame has gone.
    EXPECT_TRUE(apptest::PumpUntil([&] { return !services.SleepLockOpen(); }));
  }
}

// The data folder's move and the first start after installation, from a
// stored folder: A is what the profile holds, in the old places of earlier
// versions or elsewhere.
TEST_F(FrameStartupTest, DataFolderMoveAndConfirmation) {
  const QString documents = m_dir.filePath("home/Documents");
  const QString moved = documents + "/VELLGARD/Torvi Updater Plus/Data/";
  const QString oldAppData = m_dir.filePath("appdata") + "/DRAVIK/ZELO_TorviUpdater+/Data/";
  const QString oldDocuments = documents + "/Dravik/ZELO_TorviUpdater+/Data/";
  const QString elsewhere = m_dir.filePath("mine") + "/";
  const QString chosen = m_dir.filePath("chosen");
  // kSystem: no chooser of the test's own, so the system's folder chooser,
  // which under answered dialogs counts as cancelled instead of waiting.
  enum Chooser { kNotAsked, kPicks, kCancels, kSystem };
  struct Case {
    const char* what;
    QString stored;       // PATH "DATA" before
    int fromInstaller;
    int notice;           // Settings NOTI_CHANGE_PATH_TO_MOTOR, -1: missing
    int answer8;          // the answer to the confirmation (mode 8)
    Chooser chooser;
    QStringList popups;
    QString dataPath;     // afterwards, also PATH "DATA"
    bool created;         // the data folder exists afterwards
  };
  const Case cases[] = {
      {"old application-data place: moved silently", oldAppData, 0, -1, IDOK, kNotAsked, {}, moved, true},
      {"old place written with backslashes and another case", QString(oldAppData).replace(u'/', u'\\').toUpper(), 0, -1, IDOK,
       kNotAsked, {}, moved, true},
      {"old documents place: moved and told", oldDocuments, 0, -1, IDOK, kNotAsked, {"popup:1f"}, moved, true},
      {"old documents place, notice switched off: moved silently", oldDocuments, 0, 0, IDOK, kNotAsked, {}, moved, true},
      {"old documents place from the installer: told once", oldDocuments, 1, 1, IDOK, kNotAsked, {"popup:1f"}, moved, true},
      {"old documents place from the installer, notice off: confirmed", oldDocuments, 1, 0, IDOK, kNotAsked, {"popup:8"},
       moved, true},
      {"from the installer, kept", elsewhere, 1, -1, IDOK, kNotAsked, {"popup:8"}, elsewhere, true},
      {"from the installer, another folder chosen", elsewhere, 1, -1, IDCANCEL, kPicks, {"popup:8"}, chosen + "/", false},
      {"from the installer, the chooser cancelled", elsewhere, 1, -1, IDCANCEL, kCancels, {"popup:8"}, elsewhere, false},
      {"from the installer, the system's chooser", elsewhere, 1, -1, IDCANCEL, kSystem, {"popup:8"}, elsewhere, false},
      {"a folder of the owner's own: nothing asked", elsewhere, 0, -1, IDOK, kNotAsked, {}, elsewhere, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The frame before saves its profile as it ends.
    asked.clear();
    Rebuild();
    QFile::remove(CProfile().FilePath());
    QDir(documents).removeRecursively();
    QDir(m_dir.filePath("mine")).removeRecursively();
    QDir(m_dir.filePath("appdata")).removeRecursively();
    // The owner's files in the old place.
    for (const QString& old : {oldAppData, oldDocuments}) {
      QDir().mkpath(old);
      QFile file(old + "map.bin");
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("owner's data");
    }
    {
      CProfile store;
      store.WriteString(profile::kPath, profile::kData, c.stored);
      if (c.notice >= 0) store.WriteInt(profile::kSettings, profile::kNotiChangePathToMotor, c.notice);
      store.Sync();
    }
    // Mode 8 is answered per case, and other popups with IDOK.
    popupAnswers = {{POPUP_CONFIRM_HDD_PATH, c.answer8}};
    QStringList chooserAsked;
    // In the kSystem case no chooser is set, so the frame uses the system's chooser.
    if (c.chooser != kSystem) {
      frame->SetFolderChooser([&](QWidget*, const QString& title, const QString& start) {
        chooserAsked << title + u'|' + start;
        return c.chooser == kPicks ? chosen : QString();
      });
    }
    // RegLoad reads the stored data folder before the installer flag is set and the move runs.
    frame->RegLoad();
    frame->m_bFromInstaller = c.fromInstaller;
    const QString before = frame->m_strDataPath;
    frame->NotifyDataPathChange();

    EXPECT_EQ(asked, c.popups);
    EXPECT_EQ(frame->m_strDataPath.toStdString(), c.dataPath.toStdString());
    EXPECT_EQ(frame->m_strOldAppDataPath.toStdString(), oldAppData.toStdString());
    const QString stored = CProfile().GetString(profile::kPath, profile::kData);
    // Nothing to do: nothing written.
    const QString written = c.popups.isEmpty() && c.dataPath != moved ? c.stored : c.dataPath;
    EXPECT_EQ(stored.toStdString(), written.toStdString());
    EXPECT_EQ(QFileInfo(c.dataPath).isDir(), c.created);
    if (c.chooser == kNotAsked || c.chooser == kSystem)
      EXPECT_TRUE(chooserAsked.isEmpty());
    else
      EXPECT_EQ(chooserAsked, QStringList{QStringLiteral("디렉토리를 선택하세요|") + before});
    // Files are not moved: the old folders keep the owner's data.
    EXPECT_TRUE(QFileInfo::exists(oldAppData + "map.bin"));
    EXPECT_TRUE(QFileInfo::exists(oldDocuments + "map.bin"));
  }
}

}  // namespace
