// The unzip pass: every kind of package through extraction to "ready to
// copy", the self-extracting map pieces, files sent back for a new download
// and the error after the second failure, stops, and the end of the pass.
#include <QFile>
#include <QRegularExpression>

#include <functional>
#include <thread>

#include "engine/UtilManager.h"
#include "engine/VerFile.h"
#include "engine/zip/ZipReader.h"
#include "testing/PackageVariants.h"
#include "testing/fixtures/ZipFixtures.h"
#include "tests/engine/ExtractGate.h"
#include "tests/engine/UnzipTestSupport.h"

using PackageBuilder::PackageSpec;
using PackageBuilder::Split;
using PackageVariants::Damage;
using PackageVariants::SelfExtractForm;
namespace ZipFixtures {
using UnzipTest::UnzipFixture;

namespace {

// A fixture for running the unzip pass directly. Its helpers check one file handed over for
// copying, the end of a successful pass, and a pass that posted nothing to the window.
class UnzipPass : public UnzipFixture {
 protected:
  void ExpectReady(const PackageFile& entry, const QByteArray& content) {
    EXPECT_EQ(entry.State(), kStateReadyToCopy);
    EXPECT_EQ(entry.m_nPcVer, entry.m_nServerVer);
    EXPECT_EQ(entry.m_bZipOnPc, 0);
    EXPECT_EQ(ReadFile(CUtilManager::GetPcFilePath(&m_product, m_folder, entry)), content);
  }
  // A finished pass posts one completion and no error, moves the job to the copy stage, and writes
  // a .ver file marked complete. A later WritePcVerFile(0) returns 0 and leaves that mark as it
  // was.
  void ExpectFinished() {
    EXPECT_EQ(m_window.Of(WM_DOWNLOAD_COMPLETE).size(), 1u);
    EXPECT_TRUE(m_window.Of(WM_JOB_ERROR).empty());
    EXPECT_EQ(m_product.m_nJobStage, kStageCopy);
    EXPECT_EQ(m_manager.m_bUnzipDone, 1);
    EXPECT_EQ(m_manager.m_bUnzipRunning, 0);
    VerFile ver;
    ASSERT_EQ(VerFile::Read(Path("TESTPROD.ver"), ver), VerFile::Status::kOk);
    EXPECT_EQ(ver.Complete(), 1);
    // A late write of the download side cannot mark it incomplete again.
    EXPECT_EQ(m_manager.WritePcVerFile(0), 0);
    ASSERT_EQ(VerFile::Read(Path("TESTPROD.ver"), ver), VerFile::Status::kOk);
    EXPECT_EQ(ver.Complete(), 1);
  }
  void ExpectNothingPosted() {
    EXPECT_TRUE(m_window.Of(WM_DOWNLOAD_COMPLETE).empty());
    EXPECT_TRUE(m_window.Of(WM_JOB_ERROR).empty());
  }
};

// spec is a factory, so each call builds the package description anew. listing holds paths
// relative to the product folder, in the order Listing returns them.
struct Kind {
  const char* what;
  std::function<PackageSpec()> spec;
  QStringList listing;  // the product folder after the pass
};

// Every package built here has version 7. ExpectReady compares that against the PC version the
// pass records.
PackageSpec Spec(const QString& file, const QByteArray& content, const QString& zip, Split split, int parts = 1) {
  PackageSpec s;
  s.fileName = file;
  s.content = content;
  s.zipName = zip;
  s.split = split;
  s.parts = parts;
  s.version = 7;
  return s;
}

// 450000 bytes in all: 300000 of text followed by 150000 of random bytes.
const QByteArray kContent = TextBytes(300000, 3) + RandomBytes(150000, 4);

const Kind kKinds[] = {
    {"plain file", [] { return Spec("Map.dat", BytesWithHighCrc(5000), {}, Split::kNone); },
     {"Map.dat", "TESTPROD.ver"}},
    {"archive of one part", [] { return Spec("Map.dat", kContent, "Map.zip", Split::kNone); },
     {"Map.dat", "TESTPROD.ver"}},
    {"byte split", [] { return Spec("Map.dat", kContent, "Map.zip", Split::kBytes, 4); },
     {"Map.dat", "TESTPROD.ver"}},
    {"split volumes",
     [] {
       // 300000 random bytes in 64 KiB volumes; the test asserts that this yields more than two
       // spans.
       PackageSpec s = Spec("Map.dat", RandomBytes(300000, 5), "Map.zip", Split::kVolumes);
       s.volumeSize = 64 * 1024;
       return s;
     },
     {"Map.dat", "TESTPROD.ver"}},
    {"zip64",
     [] {
       PackageSpec s = Spec("Map.dat", kContent, "Map.zip", Split::kBytes, 2);
       // The byte-split archive is replaced with one carrying zip64 end records, which the test
       // checks before the pass.
       s.archive = PackageVariants::Zip64Archive(QStringLiteral("Map.dat"), kContent);
       return s;
     },
     {"Map.dat", "TESTPROD.ver"}},
    {"Korean names in a folder",
     [] {
       // Korean file and archive names under a nested destination. The expected listing therefore
       // includes both folder levels.
       PackageSpec s = Spec(QStringLiteral("지도.dat"), kContent, QStringLiteral("지도.zip"), Split::kBytes, 3);
       s.destPath = QStringLiteral("데이터/sub");
       return s;
     },
     {"TESTPROD.ver", "데이터", "데이터/sub", "데이터/sub/지도.dat"}},
};

// Lets gtest print a case by its description in failure messages.
void PrintTo(const Kind& k, std::ostream* os) { *os << k.what; }

class UnzipKind : public UnzipPass, public ::testing::WithParamInterface<Kind> {};

TEST_P(UnzipKind, ExtractsChecksAndHandsOver) {
  std::optional<PackageBuilder::BuiltPackage> built;
  PackageFile& entry = AddPackage(GetParam().spec(), &built);
  ASSERT_TRUE(built);
  // spec() is called again here; only the split, archive and content of that fresh description are
  // read.
  if (GetParam().spec().split == Split::kVolumes) {
    ASSERT_GT(built->numSpan, 2);
  }
  if (built->zipName.isEmpty()) {
    ASSERT_LT(entry.m_nCrc, 0) << "the plain file's CRC has its top bit set";
  } else if (GetParam().spec().archive) {
    ASSERT_TRUE(HasZip64EndRecords(built->archive));
  }

  EXPECT_EQ(Pass(), 1);
  ExpectReady(entry, GetParam().spec().content);
  EXPECT_EQ(m_product.m_nCopyCount, 1);
  // Only the extracted file and the .ver remain, so every part and the archive were removed after
  // extraction.
  EXPECT_EQ(Listing(), GetParam().listing) << "the archive's parts are gone";
  ExpectFinished();
}

// gtest accepts only letters, digits and underscores in test names. For example, "Korean names in
// a folder" becomes Korean_names_in_a_folder.
INSTANTIATE_TEST_SUITE_P(Kinds, UnzipKind, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           QString name = QString::fromUtf8(info.param.what);
                           name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
                           return name.toStdString();
                         });

struct MapPieceCase {
  const char* what;
  SelfExtractForm form;
  const char* zipName;
  bool copyStarted;
};

void PrintTo(const MapPieceCase& c, std::ostream* os) { *os << c.what; }

class MapPiece : public UnzipPass, public ::testing::WithParamInterface<MapPieceCase> {};

// "MAP.exe" in four parts: the parts go after the first extraction, the
// piece's contents fill "MAP/", and the piece itself goes at the end of the
// pass unless the copy has started.
TEST_P(MapPiece, InFourPartsFillsItsFolder) {
  const MapPieceCase& c = GetParam();
  // Whether the copy has started decides if MAP.exe is deleted at the end of the pass.
  m_product.m_bCopyStarted = c.copyStarted ? 1 : 0;
  const QByteArray road = TextBytes(250000, 8);
  const QByteArray index = RandomBytes(90000, 9);
  // A self-extracting piece with two entries, one in a subfolder. The pass must unpack both into
  // "MAP/".
  const QByteArray exe =
      PackageVariants::SelfExtracting({{QStringLiteral("road/a.dat"), road}, {QStringLiteral("b.idx"), index}}, c.form);
  ASSERT_FALSE(exe.isEmpty());
  PackageFile& entry = AddPackage(Spec("MAP.exe", exe, QString::fromLatin1(c.zipName), Split::kBytes, 4));
  ASSERT_EQ(entry.m_nNumSpan, 4);

  EXPECT_EQ(Pass(), 1);
  EXPECT_EQ(entry.State(), kStateReadyToCopy);
  EXPECT_EQ(ReadFile(Path("MAP/road/a.dat")), road);
  EXPECT_EQ(ReadFile(Path("MAP/b.idx")), index);
  QStringList expected{"MAP", "MAP/b.idx", "MAP/road", "MAP/road/a.dat", "TESTPROD.ver"};
  if (c.copyStarted) expected << "MAP.exe";  // the copy may still read it
  // The expected list is sorted to match the order of Listing().
  expected.sort();
  EXPECT_EQ(Listing(), expected);
  ExpectFinished();
}

// Two self-extracting forms, plus an archive whose name equals the piece's own name, "MAP.exe".
const MapPieceCase kMapPieces[] = {
    {"StubInFront", SelfExtractForm::kStubInFront, "MAP.zip", false},
    {"AdjustedCopyStarted", SelfExtractForm::kAdjusted, "MAP.zip", true},
    {"ArchiveNamedLikeThePiece", SelfExtractForm::kStubInFront, "MAP.exe", false},
};
INSTANTIATE_TEST_SUITE_P(Forms, MapPiece, ::testing::ValuesIn(kMapPieces),
                         [](const ::testing::TestParamInfo<MapPieceCase>& info) { return std::string(info.param.what); });

// Unlike the map piece, ovc.exe stays in the folder after its contents come out. Only its archive,
// ovc.zip, is removed.
TEST_F(UnzipPass, OvcExtractsIntoItsFolderAndCountsOnlyWhenItDid) {
  const QByteArray tool = RandomBytes(40000, 12);
  const QByteArray exe = PackageVariants::SelfExtracting({{QStringLiteral("ovc/tool.bin"), tool}},
                                                         SelfExtractForm::kStubInFront);
  PackageFile& good = AddPackage(Spec("ovc.exe", exe, "ovc.zip", Split::kNone));
  EXPECT_EQ(Pass(), 1);
  EXPECT_EQ(good.State(), kStateReadyToCopy);
  EXPECT_EQ(ReadFile(Path("ovc/tool.bin")), tool);
  EXPECT_TRUE(QFile::exists(Path("ovc.exe")));
  EXPECT_FALSE(QFile::exists(Path("ovc.zip")));
}

// Random bytes in place of a self-extracting archive: the pass returns -1, sends the file back for
// download and asks for a new plan, without posting anything.
TEST_F(UnzipPass, OvcThatIsNoArchiveIsFetchedAgain) {
  PackageFile& entry = AddPackage(Spec("ovc.exe", RandomBytes(40000, 13), "ovc.zip", Split::kNone));
  EXPECT_EQ(Pass(), -1);
  EXPECT_EQ(entry.State(), kStateToDownload);
  EXPECT_EQ(m_manager.m_bReplan, 1);
  ExpectNothingPosted();
}

// wrongDescriptionCrc makes the test alter the CRC in the file's entry instead of damaging the
// package.
struct FailCase {
  const char* what;
  std::function<PackageSpec(const QByteArray&)> spec;
  bool wrongDescriptionCrc;
  const char* why;  // what the error's cause says after the file's name
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.what; }

class FailingFile : public UnzipPass, public ::testing::WithParamInterface<FailCase> {};

// A two-part package whose archive is replaced by one with the given damage.
PackageSpec Damaged(const QByteArray& content, Damage damage, Split split) {
  PackageSpec s = Spec("Map.dat", content, "Map.zip", split, 2);
  s.archive = PackageVariants::DamagedArchive(QStringLiteral("Map.dat"), content, damage);
  return s;
}

// A file that does not come out right is removed with its parts and
// fetched once more; when that one fails too, the job ends with 301/1,
// naming the file and why it failed (a plain file as much as an archive).
TEST_P(FailingFile, IsFetchedOnceMoreThenEndsTheJob) {
  const FailCase& c = GetParam();
  const QByteArray content = TextBytes(80000, 14);
  // Round 1 sends the file back. Round 2 builds the same file again as if newly downloaded and
  // expects the job to end.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    PackageFile& entry = AddPackage(c.spec(content));
    // The new entry takes over the retry flag of the first one, which is then dropped so the list
    // holds a single entry for the file.
    if (round == 2) {
      // The same file after its new download: the list keeps one entry.
      entry.m_bExtractRetried = m_product.m_listFile.front().m_bExtractRetried.load();
      m_product.m_listFile.pop_front();
    }
    // Flipping bit 8 makes the entry's CRC differ from the built file's.
    if (c.wrongDescriptionCrc) entry.m_nCrc = entry.m_nCrc ^ 0x100;
    const int r = Pass();
    EXPECT_EQ(Listing(), QStringList()) << "neither the file nor its parts stay";
    // A first failure returns -1, resets the file to download at 0 percent, asks for a new plan
    // and clears the product's download-done flag.
    if (round == 1) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(entry.State(), kStateToDownload);
      EXPECT_EQ(entry.m_nPercent, 0);
      EXPECT_EQ(m_manager.m_bReplan, 1);
      EXPECT_EQ(m_product.m_bDownloadDone, 0);
      ExpectNothingPosted();
    } else {
      // A second failure returns 0 and posts one package error, kPackageErrorMissing, whose text
      // is the file name, ": ", then the cause. It sets the unzip-ended event and posts no
      // completion.
      EXPECT_EQ(r, 0);
      const auto errors = m_window.Of(WM_JOB_ERROR);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].w, kJobErrorPackage);
      EXPECT_EQ(errors[0].l, kPackageErrorMissing);
      EXPECT_EQ(errors[0].payload.toString(), QStringLiteral("Map.dat: ") + QString::fromUtf8(c.why));
      EXPECT_TRUE(m_window.Of(WM_DOWNLOAD_COMPLETE).empty());
      EXPECT_TRUE(m_manager.m_hUnzipEnded.IsSet());
    }
  }
}

constexpr const char* kCrcFailed = "CRC 검사에 실패했습니다. (파일이 손상되었습니다)";
constexpr const char* kUnzipFailed = "압축 해제에 실패했습니다.";
// A wrong CRC, whether from the entry or recorded in the archive, gives the CRC message. A damaged
// end record, central directory or entry data gives the unzip message.
const FailCase kFailures[] = {
    {"DescriptionCrcDiffers", [](const QByteArray& c) { return Spec("Map.dat", c, "Map.zip", Split::kBytes, 2); }, true,
     kCrcFailed},
    {"PlainFileCrcDiffers", [](const QByteArray& c) { return Spec("Map.dat", c, {}, Split::kNone); }, true, kCrcFailed},
    {"RecordedCrcWrong", [](const QByteArray& c) { return Damaged(c, Damage::kRecordedCrc, Split::kBytes); }, false,
     kCrcFailed},
    {"EndRecordCut", [](const QByteArray& c) { return Damaged(c, Damage::kEndRecordCut, Split::kBytes); }, false,
     kUnzipFailed},
    {"CentralDirectoryDamaged",
     [](const QByteArray& c) { return Damaged(c, Damage::kCentralDirectory, Split::kNone); }, false, kUnzipFailed},
    {"EntryDataDamaged", [](const QByteArray& c) { return Damaged(c, Damage::kEntryData, Split::kNone); }, false,
     kUnzipFailed},
};
INSTANTIATE_TEST_SUITE_P(Faults, FailingFile, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.what); });

// A file still downloading is left alone and keeps the pass going (-1). A file outside the plan is
// never looked at, even with a wrong CRC. Once the first file is marked downloaded, the pass
// completes.
TEST_F(UnzipPass, PlainFilesAreTakenOnlyOnceTheyHaveArrived) {
  const QByteArray content = TextBytes(5000, 15);
  PackageFile& arriving = AddPackage(Spec("a.dat", content, {}, Split::kNone));
  arriving.SetState(kStateDownloading);
  PackageFile& outside = AddPackage(Spec("b.dat", content, {}, Split::kNone));
  outside.SetState(kStateNotPlanned);
  outside.m_nCrc = outside.m_nCrc ^ 1;  // would be deleted if it were looked at
  EXPECT_EQ(Pass(), -1);
  EXPECT_EQ(arriving.State(), kStateDownloading);
  EXPECT_EQ(outside.State(), kStateNotPlanned);
  EXPECT_TRUE(QFile::exists(Path("a.dat")));
  EXPECT_TRUE(QFile::exists(Path("b.dat")));
  ExpectNothingPosted();

  arriving.SetState(kStateDownloaded);
  EXPECT_EQ(Pass(), 1);
  EXPECT_EQ(arriving.State(), kStateReadyToCopy);
  EXPECT_EQ(outside.State(), kStateNotPlanned);
}

// An entry with no size, CRC or archive whose file is missing is created as an empty file under
// its folder and marked as needing a copy.
TEST_F(UnzipPass, MissingEmptyFileIsCreated) {
  m_product.m_listFile.emplace_back();
  PackageFile& entry = m_product.m_listFile.back();
  entry.m_strFolder = QStringLiteral("etc");
  entry.m_strFileName = QStringLiteral("empty.flag");
  entry.SetState(kStateDownloaded);
  EXPECT_EQ(Pass(), 1);
  EXPECT_EQ(entry.State(), kStateReadyToCopy);
  EXPECT_EQ(entry.m_bNeedCopy, 1);
  EXPECT_TRUE(QFileInfo(Path("etc/empty.flag")).isFile());
  EXPECT_EQ(QFileInfo(Path("etc/empty.flag")).size(), 0);
}

// For the Rolo type, an entry with no folder is looked for in Vantor_Rolo, where this test builds
// it.
TEST_F(UnzipPass, FolderlessFilesOfTheRoloLineLiveInTheirFolder) {
  m_product.m_nType = kProductTypeRolo;
  PackageSpec s = Spec("Map.dat", kContent, "Map.zip", Split::kBytes, 2);
  s.destPath = QStringLiteral("Vantor_Rolo");  // where the download puts them
  PackageFile& entry = AddPackage(s);
  entry.m_strFolder.clear();  // the description names no folder
  EXPECT_EQ(Pass(), 1);
  EXPECT_EQ(entry.State(), kStateReadyToCopy);
  EXPECT_EQ(ReadFile(Path("Vantor_Rolo/Map.dat")), kContent);
}

// A negative part count ends the job with return 0 and a part-count error whose text starts with
// the file name. The entry drops to not planned.
TEST_F(UnzipPass, NegativePartCountEndsTheJob) {
  PackageFile& entry = AddPackage(Spec("Map.dat", kContent, "Map.zip", Split::kNone));
  entry.m_nNumSpan = -1;
  EXPECT_EQ(Pass(), 0);
  EXPECT_EQ(entry.State(), kStateNotPlanned);
  const auto errors = m_window.Of(WM_JOB_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].w, kJobErrorPackage);
  EXPECT_EQ(errors[0].l, kPackageErrorPartCount);
  EXPECT_TRUE(errors[0].payload.toString().startsWith(QStringLiteral("Map.dat: "))) << errors[0].payload.toString().toStdString();
}

// 16 MiB in three parts. The gate holds the writer after the first block; the cancel flag is
// raised while it is held, then the writer is released.
TEST_F(UnzipPass, StopDuringExtractionLeavesTheFileExtracting) {
  // Held after the file's first block written, and stopped there.
  const QByteArray content(qsizetype(16) << 20, 'k');
  PackageFile& entry = AddPackage(Spec("Big.dat", content, "Big.zip", Split::kBytes, 3));
  ExtractGate gate;
  gate.Arm(m_manager);
  int result = -9;
  std::thread pass([&] { result = Pass(); });
  const bool held = gate.WaitHeld();
  EXPECT_TRUE(held) << "the extraction never wrote its first block";
  EXPECT_TRUE(m_manager.m_bExtracting.load());
  m_manager.m_bCancelFlag = true;
  gate.Release();
  pass.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(entry.State(), kStateExtracting);
  EXPECT_FALSE(QFile::exists(Path("Big.dat")));
  // The half-written output is removed, but the parts stay with the file still extracting, so a
  // later pass can start over.
  EXPECT_EQ(Listing(), QStringList({"Big.000", "Big.001", "Big.zip"})) << "the parts stay for the next job";
  EXPECT_TRUE(m_manager.m_hUnzipEnded.IsSet());
  EXPECT_EQ(m_manager.m_bUnzipRunning, 0);
  ExpectNothingPosted();
}

// Each case starts from an empty list, an empty product folder, a cleared cancel flag and no
// recorded messages.
TEST_F(UnzipPass, AStopBeforeAPiecesContentsAreOutLeavesNoPieceThatLooksInstalled) {
  // A piece on the PC at its full size is taken for installed by the next
  // job's plan, which then copies whatever its folder holds. Stopped while
  // the piece comes out of its archive (it is one block: whole when the
  // stop is seen) and while its contents come out.
  struct Case {
    const char* what;
    const char* heldAt;  // the first file written under this path is held
    QStringList left;    // the product folder after the stop
  };
  const Case cases[] = {
      {"the piece out of its archive", "/MAP.exe", {"MAP.000", "MAP.zip"}},
      {"the piece's contents", "/MAP/road/", {"MAP", "MAP/road"}},
  };
  const QByteArray road(qsizetype(16) << 20, 'r');
  const QByteArray exe = PackageVariants::SelfExtracting({{QStringLiteral("road/a.dat"), road}}, SelfExtractForm::kStubInFront);
  ASSERT_FALSE(exe.isEmpty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_product.m_listFile.clear();
    QDir(m_folder).removeRecursively();
    QDir().mkpath(m_folder);
    m_manager.m_bCancelFlag = false;
    m_window.Clear();
    PackageFile& entry = AddPackage(Spec("MAP.exe", exe, "MAP.zip", Split::kBytes, 2));
    ExtractGate gate;
    gate.Arm(m_manager, QString::fromLatin1(c.heldAt));
    int result = -9;
    std::thread pass([&] { result = Pass(); });
    const bool held = gate.WaitHeld();
    EXPECT_TRUE(held) << "nothing was written under " << c.heldAt;
    m_manager.m_bCancelFlag = true;
    gate.Release();
    pass.join();
    ASSERT_EQ(result, 0) << "stopped during the extraction";
    EXPECT_EQ(entry.State(), kStateExtracting);
    // Stopped as the piece comes out, the parts and the archive remain. Stopped inside its
    // contents, only the folders made so far remain and the archive is already gone.
    EXPECT_EQ(Listing(), c.left) << "no piece; its archive stays where it was not yet removed";
    ExpectNothingPosted();
    // The next job's pass takes it from what is left.
    if (QFile::exists(Path("MAP.zip"))) {
      m_manager.m_bCancelFlag = false;
      m_manager.SetExtractHook({});
      EXPECT_EQ(Pass(), 1);
      EXPECT_EQ(entry.State(), kStateReadyToCopy);
      EXPECT_EQ(QFileInfo(Path("MAP/road/a.dat")).size(), road.size());
    }
  }
}

// Each of the four pairings of resumed unzip and download percent starts from a file left
// extracting. Each must end ready for copy with its full content.
TEST_F(UnzipPass, TheNextJobTakesTheHalfExtractedFileAgain) {
  // A stop ended the earlier job during this file's extraction: while a big
  // archive was extracted (a resumed extraction), or while the downloads
  // were still under way. Either way the next pass extracts it again
  // instead of waiting for it for ever.
  struct Case {
    int resumeUnzip;
    int downloadPercent;
  };
  for (const Case c : {Case{1, 100}, Case{0, 100}, Case{0, 60}, Case{1, 60}}) {
    SCOPED_TRACE(testing::Message() << "resume " << c.resumeUnzip << ", download " << c.downloadPercent << "%");
    m_product.m_listFile.clear();
    PackageFile& entry = AddPackage(Spec("Map.dat", kContent, "Map.zip", Split::kBytes, 2));
    entry.SetState(kStateExtracting);
    m_manager.m_bResumeUnzip = c.resumeUnzip;
    m_manager.m_bUnzipDone = 0;
    m_product.m_wDownloadPercent = static_cast<std::uint16_t>(c.downloadPercent);
    EXPECT_EQ(Pass(), 1);
    ExpectReady(entry, kContent);
  }
}

// A file waiting for, or in the middle of, a download keeps the pass at -1. No .ver file is
// written while any such file remains.
TEST_F(UnzipPass, PendingFilesKeepThePassGoing) {
  for (const std::int32_t state : {kStateToDownload, kStateDownloading, kStateReconnecting}) {
    m_product.m_listFile.clear();
    PackageFile& entry = AddPackage(Spec("Map.dat", kContent, "Map.zip", Split::kNone));
    entry.SetState(state);
    EXPECT_EQ(Pass(), -1) << state;
  }
  ExpectNothingPosted();
  EXPECT_FALSE(QFile::exists(Path("TESTPROD.ver")));
}

}  // namespace

}  // namespace ZipFixtures
