/*
 * CTraInfoUploader is tested against a scripted TrafficService. The uploader asks the service for
 * a list of typed log names, gathers the matching files under a card's line folder, or under the
 * PC backup when the card has none, uploads them, and deletes the sent files. Run makes two
 * requests, the list and then the upload, and the tests parse both from the service's recorded
 * requests. The identity number is read from UserData/TraInfoAuth.key on the card or taken from
 * the service, then written back. Some tests call Setup, RequestFileList and UploadFiles one by
 * one, each on its own connection, so files can be changed between listing and upload.
 */
#include "server/TraInfoUploader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/TextCodec.h"
#include "platform/VolumeTable.h"
#include "testing/traffic/TrafficService.h"

namespace {

using TS = TrafficService;

// Byte i is (i * 7 + seed) mod 256, so each seed gives distinct, checkable content.
QByteArray Pattern(qsizetype size, int seed) {
  QByteArray out(size, '\0');
  for (qsizetype i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + seed) & 0xff);
  return out;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  // Parent folders are made first. A failed ASSERT here leaves only this helper, not the calling
  // test.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  // A missing file reads as empty, so comparing with an empty array also covers "not there".
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds a list entry from its type, subtype and name bytes, as the service sends them.
TS::ListEntry Entry(std::uint8_t type, std::uint8_t subtype, const char* name) {
  return {type, subtype, QByteArray(name)};
}

// A card and a PC backup of the same line folder. Both roots carry a dot, as
// a mount point "NO.NAME" or a home "john.smith" would.
class TraInfoUploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    card = tmp.filePath("media/NO.NAME/Vantor_Rolo");
    backup = tmp.filePath("home/john.smith/data/P1/Backup/Vantor_Rolo");
    ASSERT_TRUE(QDir().mkpath(card));
    ASSERT_TRUE(QDir().mkpath(backup));
    ASSERT_TRUE(service.Start());
    // Every connection the uploader opens goes to this test's service, with a short idle poll
    // count so silent replies end quickly.
    uploader.Client().SetHost(service.HostSetting());
    uploader.Client().SetIdlePolls(50);
  }

  QString Card(const QString& rel) const { return card + "/" + rel; }
  QString Backup(const QString& rel) const { return backup + "/" + rel; }

  // Runs one update start and returns Run's result.
  int Run(int productType = 1) {
    // Setup must come before Run; it fixes the card root, the backup root and the product type.
    uploader.Setup(card, backup, productType);
    return uploader.Run();
  }

  // The upload the service received, parsed strictly.
  TS::Upload LastUpload() {
    TS::Upload upload;
    const std::vector<TS::Record> records = service.Requests();
    // On a missing or malformed upload the test fails here, and a default Upload is returned.
    EXPECT_FALSE(records.empty());
    if (!records.empty()) {
      EXPECT_TRUE(TS::ParseUpload(records.back().message, &upload));
    }
    return upload;
  }

  QTemporaryDir tmp;
  QString card;
  QString backup;
  TrafficService service;
  CTraInfoUploader uploader;
};

TEST_F(TraInfoUploaderTest, FullExchangeSendsListedLogsAndRemovesThemAfterSuccess) {
  const QByteArray gps = Pattern(100, 1), fits = Pattern(307199, 2), ls = Pattern(50, 3),
                   lsLong = Pattern(60, 4), summary = Pattern(20, 5), plain = Pattern(30, 6),
                   dotted = Pattern(40, 7);
  WriteFile(Card("Data/TraInfo/GPS/mfgps_0001.log"), gps);
  WriteFile(Card("Data/TraInfo/GPS/other.dat"), fits);
  WriteFile(Card("Data/TraInfo/GPS/too_big.dat"), Pattern(307200, 8));
  WriteFile(Card("Data/TraInfo/GPS/sub/nested.dat"), Pattern(10, 9));
  WriteFile(Card("Data/TraInfo/LS/linkspeed01.bin"), ls);
  WriteFile(Card("Data/TraInfo/LS/linkspeed_archive.bin"), lsLong);
  WriteFile(Card("Data/TraInfo/summary.txt"), summary);
  WriteFile(Card("Data/TraInfo/LOGFILE"), plain);  // a file without a dot
  WriteFile(Card("Data/TraInfo/trip.v2/a.log"), dotted);  // a folder with one
  WriteFile(Backup("Data/TraInfo/GPS/mfgps_0001.log"), gps);
  WriteFile(Backup("Data/TraInfo/summary.txt"), summary);

  // Folder entries send only the files directly inside the folder: sub/nested.dat stays. A file of
  // 307200 bytes is refused while 307199 goes. Names may use either slash.
  service.SetScript(TS::LogService(4242,
                                   {Entry(5, 1, "Data\\TraInfo\\GPS"), Entry(6, 1, "Data\\TraInfo\\LS"),
                                    Entry(7, 0, "Data\\TraInfo\\summary.txt"), Entry(8, 2, "Data/TraInfo/LOGFILE"),
                                    Entry(9, 1, "Data\\TraInfo\\trip.v2")},
                                   0));
  EXPECT_EQ(Run(1), 1);

  const std::vector<TS::Record> records = service.Requests();
  ASSERT_EQ(records.size(), 2u);
  // No key file exists, so the list request carries identity 0.
  EXPECT_EQ(records[0].message, QByteArray("\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 13));
  EXPECT_EQ(ReadFile(Card("UserData/TraInfoAuth.key")), QByteArray());  // no UserData folder on this card

  TS::Upload upload = LastUpload();
  EXPECT_EQ(upload.identity, 4242);
  // 0x0140 goes with product type 1; type 2 gives 0x1140, as the identity test shows.
  EXPECT_EQ(upload.flags, 0x0140);
  ASSERT_EQ(upload.count, 7);
  // The link-speed rule looks at the whole path as the unit names it
  // ("X:\...\Data\TraInfo\LS\linkspeed01.bin"), never at most 15
  // characters here: both link-speed files keep the service's type.
  const std::vector<std::pair<int, QByteArray>> expected = {
      {4, gps}, {5, fits}, {6, ls}, {6, lsLong}, {7, summary}, {8, plain}, {9, dotted}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(upload.files[i].type, expected[i].first);
    EXPECT_EQ(upload.files[i].data, expected[i].second);
  }

  // Sent files with a subtype are gone from the card and from the backup;
  // the rest stays.
  for (const char* gone : {"Data/TraInfo/GPS/mfgps_0001.log", "Data/TraInfo/GPS/other.dat",
                           "Data/TraInfo/LS/linkspeed01.bin", "Data/TraInfo/LS/linkspeed_archive.bin",
                           "Data/TraInfo/LOGFILE", "Data/TraInfo/trip.v2/a.log"}) {
    EXPECT_FALSE(QFileInfo::exists(Card(gone))) << gone;
  }
  // The backup copy of a removed card file goes too. summary.txt has subtype 0, so it stays on the
  // card and in the backup.
  EXPECT_FALSE(QFileInfo::exists(Backup("Data/TraInfo/GPS/mfgps_0001.log")));
  for (const char* kept : {"Data/TraInfo/GPS/too_big.dat", "Data/TraInfo/GPS/sub/nested.dat", "Data/TraInfo/summary.txt"}) {
    EXPECT_TRUE(QFileInfo::exists(Card(kept))) << kept;
  }
  EXPECT_EQ(ReadFile(Backup("Data/TraInfo/summary.txt")), summary);
}

// The type rules read the path as the unit names it, from its drive root:
// a folder above the card's drive whose name holds "mfgps" changes nothing.
TEST_F(TraInfoUploaderTest, TypeRulesReadThePathFromTheDriveRoot) {
  const QString driveFolder = tmp.filePath("mfgps_home/stick");
  const QString lineFolder = driveFolder + "/Vantor_Rolo";
  WriteFile(lineFolder + "/Data/TraInfo/LS/speed.bin", Pattern(10, 1));
  WriteFile(lineFolder + "/Data/TraInfo/GPS/mfgps_01.log", Pattern(11, 2));
  // Maps drive R to the folder above the line folder, so the unit path starts below mfgps_home.
  VolumeTable::Instance().SetFolderDrives(QStringLiteral("R=") + driveFolder + QStringLiteral(":removable"));
  service.SetScript(TS::LogService(1, {Entry(6, 0, "Data\\TraInfo\\LS"), Entry(5, 0, "Data\\TraInfo\\GPS")}, 0));
  uploader.Setup(lineFolder, backup, 1);
  const int result = uploader.Run();
  // Cleared before any ASSERT can return, so later tests never see this drive table.
  VolumeTable::Instance().SetFolderDrives(QString());
  EXPECT_EQ(result, 1);
  const TS::Upload upload = LastUpload();
  ASSERT_EQ(upload.count, 2);
  // Under that drive root, LS keeps type 6 and the mfgps log becomes type 4. The folder name above
  // the drive plays no part.
  EXPECT_EQ(upload.files[0].type, 6);
  EXPECT_EQ(upload.files[1].type, 4);
}

TEST_F(TraInfoUploaderTest, IdentityNumberComesFromTheCardOrTheService) {
  struct Case {
    const char* keyFile;  // nullptr: none on the card
    int productType;
    std::int32_t serviceIdentity;
    std::int32_t sentIdentity;
    QByteArray storedAfter;
    char listFlag;
    std::uint16_t uploadFlags;
  };
  // A readable key wins over the service: leading zeros, trailing junk and leading spaces go, a
  // minus sign stays. With no key or unreadable text, 0 is sent and the service's identity is
  // stored. Product type 2 sets the list flag byte to 1.
  const std::vector<Case> cases = {
      {nullptr, 1, 77, 0, "77", 0, 0x0140},
      {"0000123", 2, 999, 123, "123", 1, 0x1140},
      {"55abc", 1, 999, 55, "55", 0, 0x0140},
      {"garbage", 2, 31, 0, "31", 1, 0x1140},
      {"  -8", 1, 31, -8, "-8", 0, 0x0140},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyFile ? c.keyFile : "no key file");
    const QString key = Card("UserData/TraInfoAuth.key");
    // Removed first so each case starts from its own key state; UserData exists, so the key is
    // written back.
    QFile::remove(key);
    ASSERT_TRUE(QDir().mkpath(Card("UserData")));
    if (c.keyFile) WriteFile(key, c.keyFile);
    WriteFile(Card("Data/TraInfo/one.log"), "log");
    service.SetScript(TS::LogService(c.serviceIdentity, {Entry(5, 0, "Data\\TraInfo\\one.log")}, 0));
    // One service serves every case and its requests pile up, so indexes start from before.
    const std::size_t before = service.Requests().size();

    EXPECT_EQ(Run(c.productType), 1);
    const std::vector<TS::Record> records = service.Requests();
    ASSERT_EQ(records.size(), before + 2);
    const QByteArray request = records[before].message;
    ASSERT_EQ(request.size(), 13);
    // The identity sits at bytes 2 to 5 in the host's byte order, as the raw bytes of the int
    // compare.
    EXPECT_EQ(request.mid(2, 4), QByteArray(reinterpret_cast<const char*>(&c.sentIdentity), 4));
    EXPECT_EQ(request[8], c.listFlag);
    EXPECT_EQ(ReadFile(key), c.storedAfter);
    EXPECT_EQ(uploader.IdentityNumber(), c.storedAfter.toInt());
    const TS::Upload upload = LastUpload();
    EXPECT_EQ(upload.identity, c.storedAfter.toInt());
    EXPECT_EQ(upload.flags, c.uploadFlags);
  }
}

TEST_F(TraInfoUploaderTest, EmptyListSkipsTheUpload) {
  WriteFile(Card("Data/TraInfo/one.log"), "log");
  service.SetScript(TS::LogService(5, {}, 0));
  // An empty list makes Run return 0 with a single connection, so no upload is made and the log
  // stays.
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(service.Connections(), 1);
  EXPECT_TRUE(QFileInfo::exists(Card("Data/TraInfo/one.log")));
}

TEST_F(TraInfoUploaderTest, ResultByteDecidesSuccessAndDeletion) {
  struct Case {
    std::int8_t result;
    int run;
    bool removed;
  };
  // Of the four result bytes tried, only 1 makes Run return 0 and keeps the log. The others count
  // as success and remove it. keep.txt is never listed and always stays.
  for (const Case& c : std::vector<Case>{{0, 1, true}, {1, 0, false}, {-1, 1, true}, {5, 1, true}}) {
    SCOPED_TRACE(int(c.result));
    WriteFile(Card("Data/TraInfo/GPS/a.log"), "a");
    WriteFile(Card("Data/TraInfo/keep.txt"), "k");
    service.SetScript(TS::LogService(5, {Entry(5, 3, "Data\\TraInfo\\GPS")}, c.result));
    EXPECT_EQ(Run(), c.run);
    EXPECT_EQ(QFileInfo::exists(Card("Data/TraInfo/GPS/a.log")), !c.removed);
    EXPECT_TRUE(QFileInfo::exists(Card("Data/TraInfo/keep.txt")));
  }
}

TEST_F(TraInfoUploaderTest, FailedUploadLeavesEveryLogInPlace) {
  // Ten logs of almost 300 KB: more than the socket buffers hold, so a cut
  // connection fails the send itself.
  std::vector<QByteArray> logs;
  for (int i = 0; i < 10; ++i) {
    logs.push_back(Pattern(300000, i));
    WriteFile(Card(QString("Data/TraInfo/GPS/%1.log").arg(i)), logs.back());
    WriteFile(Backup(QString("Data/TraInfo/GPS/%1.log").arg(i)), logs.back());
  }
  const QByteArray list = TS::ListReply(5, {Entry(5, 1, "Data\\TraInfo\\GPS")});
  struct Case {
    const char* name;
    std::function<TS::Reply()> upload;
  };
  const std::vector<Case> cases = {
      {"closed without reply", [] { TS::Reply r; r.kind = TS::Reply::Kind::Raw; return r; }},
      {"silent", [] { TS::Reply r; r.kind = TS::Reply::Kind::Silent; return r; }},
      {"truncated reply",
       [] {
         TS::Reply r;
         r.kind = TS::Reply::Kind::Raw;
         r.bytes = TS::Header(10, 0) + "\x02";
         return r;
       }},
      {"reply too short", [] { TS::Reply r; r.bytes = "\x02"; return r; }},
      {"bad block", [] { TS::Reply r; r.kind = TS::Reply::Kind::Raw; r.bytes = TS::Header(3000, 0); return r; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda holds c by reference; that works because Run finishes inside the same loop turn.
    service.SetScript([&](int, const QByteArray& request) {
      if (request.startsWith('\x01')) {
        TS::Reply r;
        r.bytes = list;
        return r;
      }
      // The list request starts with byte 1; any other request is the upload and gets this case's
      // broken reply.
      return c.upload();
    });
    EXPECT_EQ(Run(), 0);
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(ReadFile(Card(QString("Data/TraInfo/GPS/%1.log").arg(i))), logs[i]) << i;
      EXPECT_EQ(ReadFile(Backup(QString("Data/TraInfo/GPS/%1.log").arg(i))), logs[i]) << i;
    }
  }

  // The service resets the upload connection early in the message.
  service.SetScript([list](int, const QByteArray&) {
    TS::Reply r;
    r.bytes = list;
    return r;
  });
  // The list is fetched on its own connection first, so the reset only hits the upload connection.
  uploader.Setup(card, backup, 1);
  ASSERT_EQ(uploader.Client().Connect(), 1);
  ASSERT_EQ(uploader.RequestFileList(), TRUE);
  uploader.Client().Disconnect();
  service.SetResetAfter(100);
  ASSERT_EQ(uploader.Client().Connect(), 1);
  EXPECT_EQ(uploader.UploadFiles(), 1);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(ReadFile(Card(QString("Data/TraInfo/GPS/%1.log").arg(i))), logs[i]) << i;
  }
}

TEST_F(TraInfoUploaderTest, HostileListRepliesAreReadOnlyWithinTheirLength) {
  WriteFile(Card("Data/TraInfo/a.log"), "first");
  WriteFile(Card("Data/TraInfo/b.log"), "second");
  const auto entry = [](const QByteArray& name) {
    // An entry is type 5, subtype 0, then one length byte and the name.
    return QByteArray("\x05\x00", 2) + char(name.size()) + name;
  };
  const QByteArray entryA = entry("Data\\TraInfo\\a.log");
  const QByteArray entryB = entry("Data\\TraInfo\\b.log");
  const QByteArray head = QByteArray("\x01\x00\x07\x00\x00\x00", 6);
  struct Case {
    const char* name;
    QByteArray reply;
    bool framed;
    int run;
    std::vector<QByteArray> uploaded;
  };
  // Reading stops at the first entry that cannot be whole: a bad length or a name cut at the end
  // keeps only the entries before it. A count above the entries present sends what is there. A
  // count with its top bit set sends nothing.
  const std::vector<Case> cases = {
      {"shorter than its head", head + QByteArray("\x02\x00\x00", 3), true, 0, {}},
      {"negative count", head + QByteArray("\x80\x00\x00\x00\x00", 5) + entryA + entryB, true, 0, {}},
      {"negative name length", head + QByteArray("\x02\x00\x00\x00\x00", 5) + entryA + QByteArray("\x05\x00\xF0", 3) + "x",
       true, 1, {"first"}},
      {"name runs past the end", head + QByteArray("\x02\x00\x00\x00\x00", 5) + entryA + entryB.left(10), true, 1,
       {"first"}},
      {"count beyond the entries", head + QByteArray("\x7F\x00\x00\x00\x00", 5) + entryA + entryB, true, 1,
       {"first", "second"}},
      {"entry header cut", head + QByteArray("\x02\x00\x00\x00\x00", 5) + entryB + QByteArray("\x05", 1), true, 1,
       {"second"}},
      {"oversized block", TS::Header(4000, 0) + QByteArray(4000, 'x'), false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(Card("UserData/TraInfoAuth.key"));
    ASSERT_TRUE(QDir().mkpath(Card("UserData")));
    service.SetScript([&](int, const QByteArray& request) {
      TS::Reply r;
      if (request.startsWith('\x01')) {
        r.kind = c.framed ? TS::Reply::Kind::Framed : TS::Reply::Kind::Raw;
        r.bytes = c.reply;
      } else {
        r.bytes = TS::UploadReply(0);  // subtype 0: nothing is removed
      }
      return r;
    });
    const std::size_t before = service.Requests().size();
    EXPECT_EQ(Run(), c.run);
    const std::vector<TS::Record> records = service.Requests();
    // One request when nothing was uploaded, two when the upload followed the list.
    ASSERT_EQ(records.size(), before + (c.uploaded.empty() ? 1 : 2));
    if (!c.uploaded.empty()) {
      const TS::Upload upload = LastUpload();
      ASSERT_EQ(upload.files.size(), c.uploaded.size());
      for (std::size_t i = 0; i < c.uploaded.size(); ++i) EXPECT_EQ(upload.files[i].data, c.uploaded[i]);
    }
    // A reply too short to carry an identity does not touch the key file.
    EXPECT_EQ(QFileInfo::exists(Card("UserData/TraInfoAuth.key")), c.framed && c.reply.size() >= 11);
  }
}

TEST_F(TraInfoUploaderTest, NamesThatLeaveTheRootAreRefused) {
  const QString outside = tmp.filePath("media/NO.NAME/secret");
  WriteFile(outside + "/passwords.txt", "secret");
  WriteFile(Card("Data/TraInfo/GPS/ok.log"), "ok");
  ASSERT_TRUE(QFile::link(outside, Card("Data/TraInfo/linkdir")));
  ASSERT_TRUE(QFile::link(outside + "/passwords.txt", Card("Data/TraInfo/linkfile")));

  const QByteArray absolute = outside.toUtf8() + "/passwords.txt";
  // Parent steps, absolute and drive paths, a leading backslash, the empty name and both symlinks
  // are refused. Only the GPS folder entry sends a file.
  service.SetScript(TS::LogService(5,
                                   {Entry(5, 1, "..\\secret\\passwords.txt"),
                                    Entry(5, 1, "Data\\..\\..\\secret\\passwords.txt"),
                                    Entry(5, 1, "Data/TraInfo/../../../secret"), {5, 1, absolute},
                                    Entry(5, 1, "C:\\secret\\passwords.txt"), Entry(5, 1, "\\secret"),
                                    Entry(5, 1, "Data\\TraInfo\\linkdir"), Entry(5, 1, "Data\\TraInfo\\linkfile"),
                                    Entry(5, 1, ""), Entry(5, 1, "Data\\TraInfo\\GPS")},
                                   0));
  EXPECT_EQ(Run(), 1);
  const TS::Upload upload = LastUpload();
  ASSERT_EQ(upload.files.size(), 1u);
  EXPECT_EQ(upload.files[0].data, QByteArray("ok"));
  EXPECT_EQ(ReadFile(outside + "/passwords.txt"), QByteArray("secret"));
  // The outside file is unchanged and the link itself stays; it was neither sent nor removed.
  EXPECT_TRUE(QFileInfo(Card("Data/TraInfo/linkfile")).isSymLink());
}

TEST_F(TraInfoUploaderTest, MissingFolderDoesNotDisturbTheEntriesAfterIt) {
  // The service's names are windows-949 text.
  const QString korean = QString::fromUtf8("주행기록");
  WriteFile(Card("Data/TraInfo/" + korean + "/trace.log"), "trace");
  QByteArray name = "Data\\TraInfo\\" + TextCodec::ToCp949(korean);
  // The missing NOPE folder is skipped, and the next entry still matches its folder after its
  // CP949 name is turned back into text.
  service.SetScript(TS::LogService(5, {Entry(5, 1, "Data\\TraInfo\\NOPE"), {6, 1, name}}, 0));
  EXPECT_EQ(Run(), 1);
  const TS::Upload upload = LastUpload();
  ASSERT_EQ(upload.files.size(), 1u);
  EXPECT_EQ(upload.files[0].type, 6);
  EXPECT_EQ(upload.files[0].data, QByteArray("trace"));
}

TEST_F(TraInfoUploaderTest, AtMost255FilesGoPerUploadAndTheRestWaits) {
  // Zero-padded names make name order match number order: t000 to t299.
  for (int i = 0; i < 300; ++i) WriteFile(Card(QString("Data/TraInfo/t%1.log").arg(i, 3, 10, QChar('0'))), QByteArray::number(i));
  service.SetScript(TS::LogService(5, {Entry(4, 1, "Data\\TraInfo")}, 0));

  EXPECT_EQ(Run(), 1);
  TS::Upload upload = LastUpload();
  // Only 255 files go per upload: t000 to t254 are sent and removed, and 45 wait for the next run.
  EXPECT_EQ(upload.count, 255);
  ASSERT_EQ(upload.files.size(), 255u);
  EXPECT_EQ(upload.files[254].data, QByteArray("254"));
  EXPECT_EQ(QDir(Card("Data/TraInfo")).entryList(QDir::Files).size(), 45);
  EXPECT_TRUE(QFileInfo::exists(Card("Data/TraInfo/t299.log")));

  EXPECT_EQ(Run(), 1);
  upload = LastUpload();
  EXPECT_EQ(upload.count, 45);
  // The second run picks up at t255 and, once the folder is empty, removes it.
  EXPECT_EQ(upload.files.front().data, QByteArray("255"));
  // The emptied traffic folder goes as well.
  EXPECT_FALSE(QFileInfo::exists(Card("Data/TraInfo")));
}

TEST_F(TraInfoUploaderTest, UploadDescribesTheBytesActuallyRead) {
  WriteFile(Card("Data/TraInfo/GPS/1.log"), Pattern(1000, 1));
  WriteFile(Card("Data/TraInfo/GPS/2.log"), Pattern(1000, 2));
  WriteFile(Card("Data/TraInfo/GPS/3.log"), Pattern(1000, 3));
  WriteFile(Card("Data/TraInfo/GPS/4.log"), Pattern(1000, 4));
  service.SetScript(TS::LogService(5, {Entry(5, 1, "Data\\TraInfo\\GPS")}, 0));
  uploader.Setup(card, backup, 1);
  ASSERT_EQ(uploader.Client().Connect(), 1);
  ASSERT_EQ(uploader.RequestFileList(), TRUE);
  uploader.Client().Disconnect();
  ASSERT_EQ(uploader.FileList().size(), 4u);

  // Between listing and upload: one log vanishes, one shrinks, one grows past
  // the limit.
  QFile::remove(Card("Data/TraInfo/GPS/1.log"));
  WriteFile(Card("Data/TraInfo/GPS/2.log"), Pattern(10, 2));
  WriteFile(Card("Data/TraInfo/GPS/3.log"), Pattern(400000, 3));
  ASSERT_EQ(uploader.Client().Connect(), 1);
  EXPECT_EQ(uploader.UploadFiles(), 0);

  const TS::Upload upload = LastUpload();  // parsed strictly: count and sizes agree
  ASSERT_EQ(upload.files.size(), 2u);
  EXPECT_EQ(upload.files[0].data, Pattern(10, 2));
  // The upload describes what was read at send time: the shrunk 2.log and the unchanged 4.log. The
  // missing and oversized files are left out.
  EXPECT_EQ(upload.files[1].data, Pattern(1000, 4));
  // The oversized file was not sent, so it is not removed.
  EXPECT_TRUE(QFileInfo::exists(Card("Data/TraInfo/GPS/3.log")));
}

TEST_F(TraInfoUploaderTest, BackupIsTheSourceWhenTheCardHasNoTrafficFolder) {
  WriteFile(Backup("Data/TraInfo/GPS/old.log"), "old");
  ASSERT_TRUE(QDir().mkpath(Card("UserData")));
  service.SetScript(TS::LogService(31, {Entry(5, 1, "Data\\TraInfo\\GPS")}, 0));
  EXPECT_EQ(Run(), 1);
  // The card has UserData but no Data/TraInfo, so the backup becomes the source, and the sent log
  // is removed there.
  EXPECT_EQ(uploader.SourceRoot(), backup);
  const TS::Upload upload = LastUpload();
  ASSERT_EQ(upload.files.size(), 1u);
  EXPECT_EQ(upload.files[0].data, QByteArray("old"));
  EXPECT_FALSE(QFileInfo::exists(Backup("Data/TraInfo/GPS/old.log")));
  // The identity is still stored on the card.
  EXPECT_EQ(ReadFile(Card("UserData/TraInfoAuth.key")), QByteArray("31"));
}

TEST_F(TraInfoUploaderTest, NothingHappensWithoutASourceFolderOrService) {
  // With no source folder, Run returns 0 before any connection is made.
  uploader.Setup(card, QString(), 1);  // no Data/TraInfo on the card, no backup
  EXPECT_EQ(uploader.Run(), 0);
  EXPECT_EQ(service.Connections(), 0);

  WriteFile(Card("Data/TraInfo/a.log"), "a");
  // Once a source exists, an unreachable service makes Run return 0 and leaves the log in place.
  uploader.Client().SetHost(QStringLiteral("127.0.0.1:1"));
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(QFileInfo::exists(Card("Data/TraInfo/a.log")));
}

}  // namespace
