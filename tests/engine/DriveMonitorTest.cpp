#include "engine/DriveMonitor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <vector>

#include "model/StorageDrive.h"
#include "platform/TextCodec.h"
#include "platform/VolumeTable.h"
#include "testing/TestFiles.h"

namespace {

void EnsureApp() {
  static int argc = 1;
  static char name[] = "engine_tests";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QCoreApplication> app;
  if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
}

struct Msg {
  WPARAM w;
  LPARAM l;
  bool operator==(const Msg& o) const { return w == o.w && l == o.l; }
};

std::ostream& operator<<(std::ostream& os, const Msg& m) {
  return os << "{" << char(m.w & 0xFFFF) << (m.w & kDriveArrived ? "+" : m.w & kDriveRemoved ? "-" : "?") << ","
            << m.l << "}";
}

Msg Arrived(char c, LPARAM more) { return {WPARAM(c) | kDriveArrived, more}; }
Msg Removed(char c, LPARAM more) { return {WPARAM(c) | kDriveRemoved, more}; }

class Recorder : public CMessageWindow {
 public:
  LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
    if (message == WM_DRIVE_CHANGED) got.push_back({w, l});
    return 1;
  }
  // Delivers what has been posted so far and hands it over.
  std::vector<Msg> Take() {
    QCoreApplication::sendPostedEvents();
    std::vector<Msg> out;
    out.swap(got);
    return out;
  }
  // Pumps until n messages have come (generous bound).
  bool WaitFor(std::size_t n) {
    QDeadlineTimer deadline(20000);
    while (got.size() < n && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(5);
    }
    return got.size() >= n;
  }
  std::vector<Msg> got;
};

// Folder-backed drives below a temporary folder; a drive is inserted by
// making its folder and pulled by removing it.
class Drives {
 public:
  explicit Drives(const QString& spec) {
    EnsureApp();
    root = QFileInfo(dir.path()).canonicalFilePath();
    VolumeTable::Sources src;
    src.mountInfo = root + "/no-mountinfo";  // no real devices
    src.sysfs = root + "/no-sys";
    src.home = root;
    QString full = spec;
    full.replace("@", root + "/");
    src.folderDrives = full;
    table = std::make_unique<VolumeTable>(src);
  }
  QString Folder(char c) const { return root + "/" + c; }
  void Insert(char c) { QDir().mkpath(Folder(c)); }
  void Pull(char c) { QDir(Folder(c)).removeRecursively(); }

  QTemporaryDir dir;
  QString root;
  std::unique_ptr<VolumeTable> table;
};

const char* kSpec =
    "E=@E:removable:total=2G:free=1G;F=@F:removable:total=1G:free=1G;G=@G:fixed:total=8G:free=4G;"
    "H=@H:removable:total=512M:free=500M;J=@J:removable:total=600M:free=1M;"
    "K=@K:removable:total=614399K:free=1M;R=@R:remote:total=2G:free=1G;D=@D:cdrom:total=2G:free=1G";

}  // namespace

// One scan after another: what each scan posts and which letters it knows.
TEST(DriveMonitorScan, ReportsArrivalsBeforeRemovals) {
  Drives drives(kSpec);
  Recorder owner;
  CDriveMonitor monitor(drives.table.get());
  drives.Insert('E');
  // Start scans once before it returns: the drive present now arrives.
  ASSERT_EQ(monitor.Start(&owner, kMarkerFolderList), 1);
  EXPECT_EQ(monitor.KnownLetters(), "E");
  EXPECT_EQ(monitor.Start(&owner, kMarkerFolderList), 0);  // already running
  EXPECT_TRUE(owner.WaitFor(1));
  monitor.EnableScan(0);  // the steps below scan by hand
  EXPECT_EQ(owner.Take(), std::vector<Msg>({Arrived('E', 0)}));

  struct Step {
    const char* insert;
    const char* pull;
    std::vector<Msg> expected;
    const char* known;
  } steps[] = {
      {"", "", {}, "E"},                                            // nothing changed
      {"FG", "", {Arrived('F', 1), Arrived('G', 0)}, "EFG"},        // two at once
      {"H", "", {}, "EFG"},                                         // 512 MB: never reported
      {"K", "", {}, "EFG"},                                         // 1 KB below 600 MB
      {"J", "", {Arrived('J', 0)}, "EFGJ"},                         // exactly 600 MB
      {"RD", "", {}, "EFGJ"},                                       // remote, CD: never
      {"", "H", {}, "EFGJ"},                                        // never reported, so no removal
      {"", "F", {Removed('F', 0)}, "EGJ"},
      {"F", "EJ", {Arrived('F', 1), Removed('E', 1), Removed('J', 0)}, "FG"},
      {"", "FG", {Removed('F', 1), Removed('G', 0)}, ""},
  };
  for (const Step& s : steps) {
    for (const char* c = s.insert; *c; ++c) drives.Insert(*c);
    for (const char* c = s.pull; *c; ++c) drives.Pull(*c);
    monitor.ScanDrives();
    EXPECT_EQ(owner.Take(), s.expected) << "insert " << s.insert << " pull " << s.pull;
    EXPECT_EQ(monitor.KnownLetters(), s.known) << "insert " << s.insert << " pull " << s.pull;
    EXPECT_EQ(monitor.KnownCount(), int(qstrlen(s.known)));
  }
}

TEST(DriveMonitorScan, HomeDiskIsNeverReported) {
  Drives drives("");
  Recorder owner;
  CDriveMonitor monitor(drives.table.get());
  ASSERT_TRUE(drives.table->Find(u'C'));  // listed for space queries
  monitor.ScanDrives();
  EXPECT_TRUE(owner.Take().empty());
  EXPECT_EQ(monitor.KnownCount(), 0);
}

// The watcher thread: insert and pull, pause and resume, stop.
TEST(DriveMonitorThread, PausesResumesAndStops) {
  Drives drives(kSpec);
  Recorder owner;
  auto monitor = std::make_unique<CDriveMonitor>(drives.table.get());
  ASSERT_EQ(monitor->Start(&owner, kMarkerFolderList), 1);
  EXPECT_TRUE(monitor->IsRunning());
  EXPECT_TRUE(owner.Take().empty());

  drives.Insert('E');
  ASSERT_TRUE(owner.WaitFor(1));
  EXPECT_EQ(owner.Take(), std::vector<Msg>({Arrived('E', 0)}));

  // Paused: once EnableScan(0) has returned no scan runs, so nothing that
  // happens now is reported...
  monitor->EnableScan(0);
  drives.Insert('F');
  drives.Pull('E');
  for (int i = 0; i < 3; ++i) {
    QThread::msleep(CDriveMonitor::kPollMs);
    QCoreApplication::processEvents();
  }
  EXPECT_TRUE(owner.Take().empty());
  EXPECT_EQ(monitor->KnownLetters(), "E");

  // ...until scanning resumes: then it comes in one scan.
  monitor->EnableScan(1);
  ASSERT_TRUE(owner.WaitFor(2));
  EXPECT_EQ(owner.Take(), std::vector<Msg>({Arrived('F', 1), Removed('E', 0)}));

  drives.Pull('F');
  ASSERT_TRUE(owner.WaitFor(1));
  EXPECT_EQ(owner.Take(), std::vector<Msg>({Removed('F', 0)}));

  monitor->Stop();
  EXPECT_FALSE(monitor->IsRunning());
  monitor->Stop();  // twice is harmless
  // A stopped monitor can be started again.
  drives.Insert('G');
  EXPECT_EQ(monitor->Start(&owner, kMarkerFolderList), 1);
  EXPECT_EQ(owner.Take(), std::vector<Msg>({Arrived('G', 0)}));
  monitor.reset();  // the destructor stops the thread
}

TEST(DriveMonitorThread, OwnerGoneDropsMessages) {
  Drives drives(kSpec);
  Recorder owner;
  CDriveMonitor monitor(drives.table.get());
  drives.Insert('E');
  owner.DestroyWindow();
  EXPECT_EQ(monitor.Start(&owner, kMarkerFolderList), 1);  // posts to a gone window: dropped
  EXPECT_EQ(monitor.KnownLetters(), "E");
  EXPECT_TRUE(owner.Take().empty());
}

// ---- card analysis ----

namespace {

QByteArray VerHeader(const QString& product, int map, int camera, const QString& unit, int complete) {
  return TextCodec::ToCp949(QString("*|%1|%2|%3|%4|1|0|%5\n").arg(map).arg(camera).arg(product, unit).arg(complete)) +
         "data|a.bin|20240101|1\n";
}

// A card on drive E with the given files (path relative to the card root).
class Card : public Drives {
 public:
  explicit Card(const QString& type = "removable")
      : Drives("E=@E:" + type + ":total=4G:free=3G;F=@F:removable:total=1G") {
    Insert('E');
  }
  QString Path(const QString& rel) const { return Folder('E') + "/" + rel; }
  void Put(const QString& rel, const QByteArray& data) { ASSERT_TRUE(testing_support::WriteAll(Path(rel), data)); }
  void Put(const QString& rel, qint64 size) {
    Put(rel, QByteArray());
    QFile f(Path(rel));
    ASSERT_TRUE(f.resize(size));
  }
};

}  // namespace

TEST(DriveAnalysis, CardWithMarkerFolder) {
  Card card;
  const QString product = QString::fromUtf8("Vantor_Rolo_지도");
  card.Put("ZELO_Ver_Info/" + product + ".ver", VerHeader(product, 240105, 5077, "RL-200", 1));
  card.Put("ZELO_Ver_Info/swversion/swversion.info1", "PD.KR.1234.20.05.STD_A\r\nsecond line\n");
  card.Put("ZELO_Ver_Info/BackUp/user.dat", 3 * 1024);
  card.Put("ZELO_Ver_Info/BackUp/deep/more.dat", 2 * 1024);
  card.Put("ZELO_Ver_Info/Data/Wav/loose.wav", 50 * 1024);  // directly in Wav: not counted
  card.Put("ZELO_Ver_Info/Data/Wav/MyVoice/a.wav", 7 * 1024);
  card.Put("map/kor.map", 100 * 1024);  // outside the card folder
  CDriveMonitor monitor(card.table.get());
  monitor.SetMarkerList(kMarkerFolderList);

  StorageDrive d;
  ASSERT_EQ(monitor.AnalyzeDrive(d, u'e', 3), 1);
  EXPECT_EQ(d.m_strRoot, "E:\\");
  EXPECT_EQ(d.m_strRootPath, card.Folder('E') + "/");
  EXPECT_EQ(d.m_nNaviKind, 1);
  EXPECT_EQ(d.m_strCardFolder, card.Path("ZELO_Ver_Info"));
  EXPECT_EQ(d.m_strProductName, product);
  EXPECT_EQ(d.m_strUnitCode, "RL-200");
  EXPECT_EQ(d.m_nMapVersion, 24010500);  // six digits: times 100
  EXPECT_EQ(d.m_nCameraVersion, 5077);
  EXPECT_EQ(d.m_nComplete, 1);
  EXPECT_EQ(d.m_nTotalKB, 4u << 20);
  EXPECT_EQ(d.m_nFreeKB, 3u << 20);
  const qint64 verBytes = QFileInfo(card.Path("ZELO_Ver_Info/" + product + ".ver")).size();
  const qint64 swBytes = QFileInfo(card.Path("ZELO_Ver_Info/swversion/swversion.info1")).size();
  EXPECT_EQ(d.m_nCardFolderKB, std::uint32_t((verBytes + swBytes + (3 + 2 + 50 + 7) * 1024) >> 10));
  EXPECT_EQ(d.m_nBackupVoiceKB, 3u + 2u + 7u);
  EXPECT_EQ(d.m_nDriveKind, 1);
  EXPECT_EQ(d.m_bHasSwVersion, 1);
  EXPECT_EQ(d.m_strSwVersion, "PD.KR.1234.20.05.STD_A");
  EXPECT_EQ(monitor.MapDataFlag(), 1);

  // For a product whose type does not count the marker (type 2) the card
  // folder is the bare root: nothing of the marker folder is read, and the
  // root is never summed.
  card.Put("stray.bin", 64 * 1024);
  StorageDrive bare;
  ASSERT_EQ(monitor.AnalyzeDrive(bare, u'E', 2), 1);
  EXPECT_EQ(bare.m_nNaviKind, 0);
  EXPECT_EQ(bare.m_strCardFolder, card.Folder('E') + "/");
  EXPECT_EQ(bare.m_strProductName, "");
  EXPECT_EQ(bare.m_nMapVersion, 0);
  EXPECT_EQ(bare.m_nCardFolderKB, 0u);
  EXPECT_EQ(bare.m_nBackupVoiceKB, 0u);
  EXPECT_EQ(bare.m_bHasSwVersion, 0);
  EXPECT_EQ(bare.m_strSwVersion, "");
}

TEST(DriveAnalysis, NamesMatchInAnyCase) {
  Card card;
  card.Put("zelo_ver_info/p1.VER", VerHeader("P1", 20240105, 12, "U1", 0));
  card.Put("zelo_ver_info/SWVERSION/SwVersion.Info", "SW.1.2.3\n");
  card.Put("zelo_ver_info/backup/x.dat", 4 * 1024);
  card.Put("zelo_ver_info/DATA/WAV/Mine/a.wav", 1024);
  card.Put("Data/Nation/kor.dat", "x");
  CDriveMonitor monitor(card.table.get());
  monitor.SetMarkerList(kMarkerFolderList);
  StorageDrive d;
  ASSERT_EQ(monitor.AnalyzeDrive(d, u'E', 3), 1);
  EXPECT_EQ(d.m_nNaviKind, 1);
  EXPECT_EQ(d.m_strCardFolder, card.Path("zelo_ver_info"));
  EXPECT_EQ(d.m_strProductName, "P1");
  EXPECT_EQ(d.m_nMapVersion, 20240105);
  EXPECT_EQ(d.m_nComplete, 0);
  EXPECT_EQ(d.m_strSwVersion, "SW.1.2.3");
  EXPECT_EQ(d.m_nBackupVoiceKB, 5u);
  EXPECT_EQ(monitor.MapDataFlag(), 1);
}

// The copy writes the version file where the product's type puts it, which
// may be outside the marker folder; the analysis finds it there.
TEST(DriveAnalysis, VersionFileWhereTheCopyWroteIt) {
  const struct {
    const char* name;
    QString path;  // on the card
    int mask;
  } cases[] = {
      {"type 2 without marker: Fenni", "Fenni/P2.ver", 3},
      {"type 1 without marker: the line folder", "Vantor_Rolo/P1.ver", 3},
      {"in another case", "FENNI/P2.ver", 3},
      {"program files unit", "Program Files/Fenni/P3.ver", 3},
      {"the root", "P4.ver", 2},
  };
  for (const auto& c : cases) {
    Card card;
    const QString product = QFileInfo(c.path).completeBaseName();
    card.Put(c.path, VerHeader(product, 20240105, 9, "U9", 1));
    CDriveMonitor monitor(card.table.get());
    monitor.SetMarkerList(kMarkerFolderList);
    StorageDrive d;
    ASSERT_EQ(monitor.AnalyzeDrive(d, u'E', c.mask), 1) << c.name;
    EXPECT_EQ(d.m_strProductName, product) << c.name;
    EXPECT_EQ(d.m_nMapVersion, 20240105) << c.name;
    EXPECT_EQ(d.m_nCameraVersion, 9) << c.name;
    EXPECT_EQ(d.m_strUnitCode, "U9") << c.name;
    EXPECT_EQ(d.m_nComplete, 1) << c.name;
  }
}

TEST(DriveAnalysis, FindNaviCardLooksAtKnownDrives) {
  Card card;
  CDriveMonitor monitor(card.table.get());
  monitor.SetMarkerList(kMarkerFolderList);
  monitor.ScanDrives();
  ASSERT_EQ(monitor.KnownLetters(), "E");
  EXPECT_FALSE(monitor.FindNaviCard());
  EXPECT_EQ(monitor.MapDataFlag(), 0);
  // No marker folder, but a software version file in the root.
  card.Put("swversion/swversion.info1", "PD.KR.1234.20.05.STD_A\n");
  EXPECT_TRUE(monitor.FindNaviCard());
}

TEST(DriveAnalysis, DamagedVersionFiles) {
  struct Case {
    const char* name;
    QByteArray content;
    QString product;
    int map, camera, complete;
    QString unit;
  } cases[] = {
      {"empty", "", "", 0, 0, 0, ""},
      {"binary", QByteArray("\x00\xff\xfe|\x01\x02", 6), "", 0, 0, 0, ""},
      {"few fields", "*|2024", "", 0, 0, 0, ""},
      {"no numbers", "*|abc|x9|P|U|1|0|yes\n", "P", 0, 0, 0, "U"},
      {"digits then junk", "*|12345678x|77z|P|U|1|0|1junk\n", "P", 12345678, 77, 1, "U"},
      {"negative map", "*|-5|-7|P|U|1|0|1\n", "P", 0, -7, 1, "U"},
      {"overflow", "*|99999999999999|1|P|U|1|0|1\n", "P", 2147483647, 1, 1, "U"},
      {"no header mark", "P|20240101|1|P|U|1|0|1\n", "", 0, 0, 0, ""},
      {"header only, rest cut short", "*|20240101|3|P|U|1|0|1\ndata|a.b", "P", 20240101, 3, 1, "U"},
      {"blank first line", "\n*|20240101|1|P|U|1|0|1\n", "", 0, 0, 0, ""},
      {"long line", "*|20240101|1|P|" + QByteArray(300, 'u') + "|1|0|1\n", "P", 20240101, 1, 0,
       QString(239, 'u')},
  };
  for (const Case& c : cases) {
    Card card;
    card.Put("ZELO_Ver_Info/P.ver", c.content);
    CDriveMonitor monitor(card.table.get());
    monitor.SetMarkerList(kMarkerFolderList);
    StorageDrive d;
    ASSERT_EQ(monitor.AnalyzeDrive(d, u'E', 3), 1) << c.name;
    EXPECT_EQ(d.m_strProductName, c.product) << c.name;
    EXPECT_EQ(d.m_nMapVersion, c.map) << c.name;
    EXPECT_EQ(d.m_nCameraVersion, c.camera) << c.name;
    EXPECT_EQ(d.m_nComplete, c.complete) << c.name;
    EXPECT_EQ(d.m_strUnitCode, c.unit) << c.name;
  }
}

TEST(DriveAnalysis, ProductNameNeverLeavesTheCardFolder) {
  Card card;
  // The header names a product "../evil": its version file would lie
  // outside the card folder and must not be read.
  card.Put("ZELO_Ver_Info/a.ver", "*|20240101|1|../evil|U|1|0|1\n");
  card.Put("evil.ver", "*|20990101|9|evil|EVIL|1|0|1\n");
  CDriveMonitor monitor(card.table.get());
  monitor.SetMarkerList(kMarkerFolderList);
  StorageDrive d;
  ASSERT_EQ(monitor.AnalyzeDrive(d, u'E', 3), 1);
  EXPECT_EQ(d.m_strProductName, "../evil");
  EXPECT_EQ(d.m_nMapVersion, 0);
  EXPECT_EQ(d.m_strUnitCode, "");
}

TEST(DriveAnalysis, DriveWithoutSpaceLeavesRecordAlone) {
  Card card;
  CDriveMonitor monitor(card.table.get());
  StorageDrive d;
  d.m_strProductName = "kept";
  d.m_nTotalKB = 42;
  EXPECT_EQ(monitor.AnalyzeDrive(d, u'F', 3), 0);  // F's folder is absent
  EXPECT_EQ(d.m_strRoot, "F:\\");
  EXPECT_EQ(d.m_strProductName, "kept");
  EXPECT_EQ(d.m_nTotalKB, 42u);
}

TEST(DriveAnalysis, FolderSizes) {
  Card card("fixed");
  card.Put("ZELO_Ver_Info/BackUp/huge.img", qint64(5) << 30);  // sparse, above 4 GB
  card.Put("top.bin", 1024);
  CDriveMonitor monitor(card.table.get());
  monitor.SetMarkerList(kMarkerFolderList);
  EXPECT_EQ(monitor.GetFolderSize(card.Path("ZELO_Ver_Info/BackUp/*")), qint64(5) << 30);
  // Whole drives are never summed, in any spelling.
  for (const QString& root : {QString("E:\\/*"), QString("E:/*"), card.Folder('E') + "/*", card.Folder('E') + "//*",
                              QString("C:\\/*")})
    EXPECT_EQ(monitor.GetFolderSize(root), 0) << root.toStdString();
  EXPECT_EQ(monitor.GetFolderSize(card.Path("missing/*")), 0);
  StorageDrive d;
  ASSERT_EQ(monitor.AnalyzeDrive(d, u'E', 3), 1);
  EXPECT_EQ(d.m_nBackupVoiceKB, 5u << 20);
  EXPECT_EQ(d.m_nDriveKind, 2);  // fixed disk with a plain root
  EXPECT_EQ(monitor.GetDriveKind("C"), 0);  // home disk: root not plain
  EXPECT_EQ(monitor.GetDriveKind("F"), 0);  // absent
}
