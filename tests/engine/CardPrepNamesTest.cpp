// The owner's entries on a card formatted elsewhere (a folder-backed card on
// a Linux file system): every name and kind a card can hold goes through a
// whole job - backup, format, restore, copy - and is back under its exact
// name, byte for byte; or the job ends before the format with that entry
// named. And what stands where the job writes is kept, never in the way of
// a later job.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "CopyManagerTestSupport.h"
#include "engine/CardPrepBackupSet.h"
#include "engine/CopyManager.h"
#include "testing/CardImage.h"

namespace {

using copytest::CopyJob;
using copytest::Message;
using copytest::Pattern;
using copytest::Read;
using copytest::Write;

const QDateTime kNamesClock(QDate(2020, 5, 30), QTime(14, 30, 5));

// Raw paths: the card's names as bytes.
QByteArray Raw(const QString& folder) { return QFile::encodeName(folder); }

bool WriteRaw(const QByteArray& path, const QByteArray& data) {
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, data.constData(), size_t(data.size())) == ssize_t(data.size());
  return ::close(fd) == 0 && ok;
}

std::optional<QByteArray> ReadRaw(const QByteArray& path) {
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  QByteArray out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, qsizetype(n));
  ::close(fd);
  return out;
}

std::optional<QByteArray> LinkRaw(const QByteArray& path) {
  char buffer[4096];
  const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer);
  if (n < 0) return std::nullopt;
  return QByteArray(buffer, qsizetype(n));
}

// Removes a tree by the bytes of its names (the temporary folder's own
// clean-up reads names as text and leaves those that are not UTF-8).
void RemoveRaw(const QByteArray& root) {
  const auto remove = [](const char* path, const struct stat*, int, FTW*) {
    ::remove(path);
    return 0;  // on with the rest
  };
  ::nftw(root.constData(), remove, 16, FTW_DEPTH | FTW_PHYS);
}

class CardPrepNames : public ::testing::Test {
 protected:
  void SetUp() override {
    TearDown();
    job = std::make_unique<CopyJob>(kProductTypeUnit, false);
    job->manager.SetVolumeTable(job->volumes.get());
    job->manager.SetClock([] { return kNamesClock; });
    // A copy error is answered "end", so a job that cannot write ends.
    job->owner.onJobError = [this](const Message& m) {
      if (m.w >= 401 && m.w <= 403) job->manager.AnswerCopyError(false);
    };
    Write(job->CardPath(QStringLiteral("notes.txt")), "the owner's notes");
    Write(job->CardPath(QStringLiteral("MAP/old.map")), "old map");
    Write(job->CardPath(QStringLiteral("ROLO_TEST.ver")), "*|2019010100|0|ROLO_TEST|U1|0|0|1\r\nMAP|old.map|5|0\r\n");
    job->AddFile(QStringLiteral("Data"), QStringLiteral("map.dat"), Pattern(5000, 3));
    job->product.m_nCopyTotal = 5000;
    job->product.m_nCopyCount = 1;
  }

  QByteArray Card(const QByteArray& rel) const { return Raw(job->cardRoot) + '/' + rel; }

  void Run(int copyMode) {
    job->product.m_bFormat = copyMode == kCopyFormat ? 1 : 0;
    job->owner.got.clear();
    ASSERT_TRUE(job->Start(copyMode, kBackupWithoutLine, kBackupWithoutLine));
    ASSERT_TRUE(job->Finish());
  }
  std::vector<Message> Errors() const { return job->owner.Of(WM_JOB_ERROR); }
  void TearDown() override {
    if (job) RemoveRaw(QFile::encodeName(job->dir.path()));
    job.reset();
  }

  std::unique_ptr<CopyJob> job;
};

// One table of the names and kinds a card formatted on Linux can hold.
TEST_F(CardPrepNames, EveryNameAndKindComesBackOrStopsTheJobBeforeTheFormat) {
  enum class Make { kFile, kFileInFolder, kLink, kFifo, kUnreadableFolder };
  struct Case {
    const char* name;
    QByteArray rel;   // card path as bytes
    Make make;
    QByteArray data;  // file content, or the link's text
    const char* shown;  // nullptr: the job goes through; else it stops (103) naming this
    int pcRefuses = 0;  // the PC's data folder refuses the name with this errno
    mode_t folderMode = 0;  // kUnreadableFolder: the mode of the file's folder
  };
  const std::vector<Case> cases = {
      {"a name that is not UTF-8", "\xff\xfe.bin", Make::kFile, "not utf-8", nullptr},
      {"control characters", "ctl\x01\x1f\x7f.txt", Make::kFile, "controls", nullptr},
      {"question mark and star", "what?*.txt", Make::kFile, "wild", nullptr},
      {"angle brackets, colon, quote, bar", "a<b>c:d\"e|f.txt", Make::kFile, "windows-reserved", nullptr},
      {"a backslash", "back\\slash.txt", Make::kFile, "backslash", nullptr},
      {"a folder whose name is not UTF-8", "dir\xc3(/in\xff.txt", Make::kFileInFolder, "inside", nullptr},
      {"a relative link", "link-to-notes", Make::kLink, "notes.txt", nullptr},
      {"a link off the card (never followed)", "to-etc", Make::kLink, "/etc/passwd", nullptr},
      {"a dangling link with a strange text", "dangling\xff", Make::kLink, "../nowhere\xfe\x01", nullptr},
      {"a FIFO", "pipe\xff", Make::kFifo, "", "pipe\\xFF"},
      {"a FIFO in a folder", "Music/fifo", Make::kFifo, "", "Music/fifo"},
      {"a name the PC's data folder cannot hold", "pc\xff\xfe.txt", Make::kFile, "refused", "pc\\xFF\\xFE.txt", EILSEQ},
      {"a folder that cannot be read", "Music/locked/song.mp3", Make::kUnreadableFolder, "song", "Music/locked"},
      {"a folder that can be listed but not entered (0600)", "Music/locked/song.mp3", Make::kUnreadableFolder, "song",
       "Music/locked/song.mp3", 0, 0600},
      {"a folder that can be listed but not entered (0400)", "Music/locked/song.mp3", Make::kUnreadableFolder, "song",
       "Music/locked/song.mp3", 0, 0400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const QByteArray path = Card(c.rel);
    const qsizetype slash = c.rel.lastIndexOf('/');
    // The folders on the way, as bytes.
    for (qsizetype at = c.rel.indexOf('/'); at > 0; at = c.rel.indexOf('/', at + 1)) {
      ASSERT_EQ(::mkdir(Card(c.rel.left(at)).constData(), 0755), 0);
    }
    switch (c.make) {
      case Make::kFile:
      case Make::kFileInFolder: ASSERT_TRUE(WriteRaw(path, c.data)); break;
      case Make::kLink: ASSERT_EQ(::symlink(c.data.constData(), path.constData()), 0); break;
      case Make::kFifo: ASSERT_EQ(::mkfifo(path.constData(), 0644), 0); break;
      case Make::kUnreadableFolder: {
        ASSERT_TRUE(WriteRaw(path, c.data));
        ASSERT_EQ(::chmod(Card(c.rel.left(slash)).constData(), c.folderMode), 0);
        // The preparation's thread reads as a card's reader may fail to.
        CopyTestHooks hooks;
        auto lowered = std::make_shared<std::unique_ptr<copytest::NoReadOverride>>();
        hooks.prepareStep = [lowered](CopyTestHooks::Step) {
          if (!*lowered) *lowered = std::make_unique<copytest::NoReadOverride>();
          return CopyResult::kDone;
        };
        job->manager.SetTestHooks(hooks);
        break;
      }
    }
    if (c.pcRefuses != 0) {
      CopyTestHooks hooks;
      const int error = c.pcRefuses;
      const QString pc = job->dataPath;
      hooks.beforeCopy = [pc, error](const QString&, const QString& target) {
        return target.startsWith(pc) && target.contains(u"/pc") && target.endsWith(u".txt") ? error : 0;
      };
      job->manager.SetTestHooks(hooks);
    }
    Run(kCopyFormat);

    const std::vector<Message> errors = Errors();
    if (c.shown == nullptr) {
      for (const Message& e : errors) ADD_FAILURE() << e.w << " " << e.payload.toString().toStdString();
      EXPECT_EQ(job->owner.Count(WM_COPY_COMPLETE), 1);
      EXPECT_EQ(job->CardComplete(), 1);
      if (c.make == Make::kLink) {
        EXPECT_EQ(LinkRaw(path), std::optional<QByteArray>(c.data));
      } else {
        EXPECT_EQ(ReadRaw(path), std::optional<QByteArray>(c.data));
      }
      // Nothing left in the backup that did not go back.
      const QList<BackupSet::Entry> backups = BackupSet::List(job->ProductFolder());
      if (backups.size() == 1 && backups.first().manifest) {
        EXPECT_EQ(backups.first().manifest->state, BackupState::kRestored);
      } else {
        ADD_FAILURE() << "backups: " << backups.size();
      }
    } else {
      if (errors.size() != 1) {
        ADD_FAILURE() << "errors: " << errors.size();
        continue;
      }
      EXPECT_EQ(errors[0].w, WPARAM(kJobErrorBackup));
      const QString cause = errors[0].payload.toString();
      EXPECT_TRUE(cause.startsWith(QString::fromUtf8(c.shown) + u':')) << cause.toStdString();
      EXPECT_TRUE(copytest::HasHangul(cause)) << cause.toStdString();
      EXPECT_EQ(job->owner.Count(WM_FORMAT_DONE), 0);
      struct stat st {};
      EXPECT_EQ(::lstat(path.constData(), &st), 0);  // untouched
      EXPECT_TRUE(c.make != Make::kFifo || S_ISFIFO(st.st_mode));
      if (c.make == Make::kUnreadableFolder) {
        ::chmod(Card(c.rel.left(slash)).constData(), 0755);
        EXPECT_EQ(ReadRaw(path), std::optional<QByteArray>(c.data));
      }
    }
    EXPECT_EQ(Read(job->CardPath(QStringLiteral("notes.txt"))), "the owner's notes");
  }
}

// A manifest of the first format (names as UTF-8 text) is still read, and
// names that are not UTF-8 survive the manifest's round trip.
TEST(CardPrepNamesManifest, FirstFormatIsReadAndNamesKeepTheirBytes) {
  const QByteArray first =
      "KV-BACKUP 1\nstate at-risk\ncard =folder%3A1%3A2\nkind 2\nline =Vantor_Rolo\nline-on-card 0\n"
      "F R =%EB%82%B4%20%EC%82%AC%EC%A7%84.jpg =%EB%82%B4%20%EC%82%AC%EC%A7%84.jpg 3 abc\nend 1\n";
  const std::optional<BackupManifest> old = BackupManifest::Parse(first);
  ASSERT_TRUE(old.has_value());
  ASSERT_EQ(old->records.size(), 1);
  EXPECT_EQ(old->records[0].cardPath, QStringLiteral("내 사진.jpg"));

  BackupManifest m;
  BackupRecord file;
  file.cardPath = file.backupPath = QString::fromUtf16(u"a\xDCFF\xDCFE\\b?:\x01");
  file.size = 3;
  m.records.append(file);
  BackupRecord link;
  link.link = true;
  link.cardPath = link.backupPath = QStringLiteral("l");
  link.linkTarget = QByteArray("../x \xff\x01", 7);
  m.records.append(link);
  const std::optional<BackupManifest> back = BackupManifest::Parse(m.Serialize());
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->records.size(), 2);
  EXPECT_EQ(back->records[0].cardPath, file.cardPath);
  EXPECT_TRUE(back->records[1].link);
  EXPECT_EQ(back->records[1].linkTarget, link.linkTarget);
}

// What stands where the job writes its version file (a folder, a link) is
// kept on the card beside it, and neither this job nor a later one fails on
// it; with and without a format.
TEST_F(CardPrepNames, WhatStandsAtTheVersionFilePathIsKeptAndTheJobWrites) {
  struct Case {
    const char* name;
    int copyMode;
    bool link;
  };
  const std::vector<Case> cases = {
      {"a folder, with a format", kCopyFormat, false},
      {"a folder, without a format", kCopyOverwrite, false},
      {"a link, with a format", kCopyFormat, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_TRUE(QFile::remove(job->CardPath(QStringLiteral("ROLO_TEST.ver"))));
    if (c.link) {
      ASSERT_EQ(::symlink("notes.txt", Card("ROLO_TEST.ver").constData()), 0);
    } else {
      ASSERT_TRUE(Write(job->CardPath(QStringLiteral("ROLO_TEST.ver/inside.txt")), "the owner's file"));
    }
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      Run(run == 1 ? c.copyMode : kCopyOverwrite);
      const std::vector<Message> errors = Errors();
      for (const Message& e : errors) ADD_FAILURE() << e.w << " " << e.payload.toString().toStdString();
      EXPECT_EQ(job->owner.Count(WM_COPY_COMPLETE), 1);
      EXPECT_EQ(job->CardComplete(), 1);
    }
    if (c.link) {
      EXPECT_EQ(LinkRaw(Card("ROLO_TEST.ver.owner")), std::optional<QByteArray>("notes.txt"));
    } else {
      EXPECT_EQ(Read(job->CardPath(QStringLiteral("ROLO_TEST.ver.owner/inside.txt"))), "the owner's file");
    }
    EXPECT_EQ(Read(job->CardPath(QStringLiteral("notes.txt"))), "the owner's notes");
  }
}

// Every refusal of the restore says why; and what cannot go back keeps no
// later job from starting.
TEST_F(CardPrepNames, RestoreRefusalsCarryTheirCause) {
  struct Case {
    const char* name;
    std::function<void(CopyJob&)> tamper;  // after the format, before the restore
    const char* says;
  };
  const std::vector<Case> cases = {
      {"a folder stands where a file goes back",
       [](CopyJob& j) { QDir().mkpath(j.CardPath(QStringLiteral("notes.txt"))); },
       "notes.txt: 메모리카드에 같은 이름의 폴더가 있습니다."},
      {"the manifest names a path that is no single name",
       [](CopyJob& j) {
         const QString manifest = BackupSet::ManifestPath(j.ProductFolder(), QStringLiteral("200530143005"));
         QByteArray text = Read(manifest);
         text.replace("=notes.txt", "=..%2Fnotes.txt");
         Write(manifest, text);
       },
       "../notes.txt: 메모리카드에 둘 수 없는 이름입니다."},
      {"a file stands where a folder goes back",
       [](CopyJob& j) { Write(j.CardPath(QStringLiteral("Photos")), "in the way"); },
       "Photos: 메모리카드에 폴더를 만들 수 없습니다: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Write(job->CardPath(QStringLiteral("Photos/a.jpg")), "a photo");
    CopyTestHooks hooks;
    CopyJob* j = job.get();
    const auto tamper = c.tamper;
    hooks.prepareStep = [j, tamper](CopyTestHooks::Step step) {
      if (step == CopyTestHooks::Step::kRestore) tamper(*j);
      return CopyResult::kDone;
    };
    job->manager.SetTestHooks(hooks);
    Run(kCopyFormat);
    std::vector<Message> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].w, WPARAM(kJobErrorRestore));
    EXPECT_TRUE(errors[0].payload.toString().contains(QString::fromUtf8(c.says)))
        << errors[0].payload.toString().toStdString();

    // The next job puts the backup back first: what cannot go back is left
    // out, with its cause in the log, and kept in that backup, set aside;
    // the job goes on.
    job->manager.SetTestHooks({});
    Run(kCopyOverwrite);
    for (const Message& e : Errors()) ADD_FAILURE() << e.w << " " << e.payload.toString().toStdString();
    EXPECT_EQ(job->owner.Count(WM_COPY_COMPLETE), 1);
    const QStringList kept = BackupSet::SetAsideFolders(job->ProductFolder());
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(Read(kept.first() + QStringLiteral("/notes.txt")), "the owner's notes");
    EXPECT_EQ(Read(kept.first() + QStringLiteral("/Photos/a.jpg")), "a photo");
  }
}

// Names that differ only in case on a card that tells case apart (a folder
// card keeps its file system through the format): each comes back to its
// own name, byte for byte, and neither is taken for the other.
TEST_F(CardPrepNames, CaseTwinsBothComeBackToTheirOwnNames) {
  struct Case {
    const char* name;
    QStringList paths;  // each file holds its own path
  };
  const std::vector<Case> cases = {
      {"two folders", {QStringLiteral("Music/a.txt"), QStringLiteral("music/a.txt")}},
      {"beside the unit's folder", {QStringLiteral("Vantor_Rolo/x.txt"), QStringLiteral("vantor_rolo/x.txt")}},
      {"two files of one folder", {QStringLiteral("Photos/a.jpg"), QStringLiteral("Photos/A.JPG")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const QString& path : c.paths) ASSERT_TRUE(Write(job->CardPath(path), path.toUtf8()));
    Run(kCopyFormat);
    for (const Message& e : Errors()) ADD_FAILURE() << e.w << " " << e.payload.toString().toStdString();
    EXPECT_EQ(job->owner.Count(WM_COPY_COMPLETE), 1);
    for (const QString& path : c.paths) {
      EXPECT_EQ(Read(job->CardPath(path)), path.toUtf8()) << path.toStdString();
    }
    const QList<BackupSet::Entry> backups = BackupSet::List(job->ProductFolder());
    ASSERT_EQ(backups.size(), 1);
    ASSERT_TRUE(backups.first().manifest.has_value());
    EXPECT_EQ(backups.first().manifest->state, BackupState::kRestored);
  }
}

// A link where the package writes one of its files is the owner's: it is
// kept, moved aside as "<name>.owner", and the package's file is written.
TEST_F(CardPrepNames, ALinkAtAPackageFilesPathIsMovedAside) {
  struct Case {
    const char* name;
    int copyMode;
  };
  const std::vector<Case> cases = {
      {"with a format", kCopyFormat},
      {"with the package's delete", kCopyDeletePackage},
      {"without a delete", kCopyOverwrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // A package file in the unit's folder, which the backup leaves out but
    // for the unit's own backups.
    job->AddFile(QStringLiteral("Vantor_Rolo/Map"), QStringLiteral("Korea.dp2"), Pattern(3000, 4));
    job->product.m_nCopyTotal = 8000;
    job->product.m_nCopyCount = 2;
    ASSERT_TRUE(QDir().mkpath(job->CardPath(QStringLiteral("Vantor_Rolo/Map"))));
    ASSERT_EQ(::symlink("../../notes.txt", Card("Vantor_Rolo/Map/Korea.dp2").constData()), 0);
    Run(c.copyMode);
    for (const Message& e : Errors()) ADD_FAILURE() << e.w << " " << e.payload.toString().toStdString();
    EXPECT_EQ(job->owner.Count(WM_COPY_COMPLETE), 1);
    EXPECT_EQ(ReadRaw(Card("Vantor_Rolo/Map/Korea.dp2")), std::optional<QByteArray>(Pattern(3000, 4)));
    EXPECT_EQ(LinkRaw(Card("Vantor_Rolo/Map/Korea.dp2.owner")), std::optional<QByteArray>("../../notes.txt"));
    EXPECT_EQ(job->manager.KeptAside(), QStringList({QStringLiteral("Vantor_Rolo/Map/Korea.dp2.owner")}));
    EXPECT_EQ(Read(job->CardPath(QStringLiteral("notes.txt"))), "the owner's notes");
  }
}

// A real card is formatted to FAT (vfat or exFAT); a card of another file
// system (an ext4 stick) may hold what FAT cannot. Such an entry stops the
// job before the format, named, with the card untouched; a card whose
// entries FAT holds goes on to the format (held here: a real card is never
// formatted in a test).
TEST_F(CardPrepNames, BeforeARealCardsFormatOnlyWhatFatHolds) {
  struct Case {
    const char* name;
    QList<QPair<QByteArray, QByteArray>> files;  // card path, content
    QByteArray link;                             // a link to notes.txt at this path
    const char* shown;                           // nullptr: on to the format
  };
  const std::vector<Case> cases = {
      {"names FAT holds", {{"Music/내 노래.mp3", "song"}}, {}, nullptr},
      {"a link", {}, "Music/to-notes", "Music/to-notes"},
      {"case twins", {{"Music/a.txt", "upper"}, {"music/a.txt", "lower"}}, {}, "music"},
      {"a colon", {{"a:b.txt", "colon"}}, {}, "a:b.txt"},
      {"a control character", {{"ctl\x01.txt", "control"}}, {}, "ctl\\x01.txt"},
      {"a trailing dot", {{"dot.", "dot"}}, {}, "dot."},
      {"bytes that are not UTF-8", {{"Photos/\xff.jpg", "photo"}}, {}, "Photos/\\xFF.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    copytest::MakeRealCard(*job, "ext4");
    for (const auto& [rel, data] : c.files) {
      ASSERT_TRUE(QDir().mkpath(QFileInfo(QFile::decodeName(Card(rel))).absolutePath()));
      ASSERT_TRUE(WriteRaw(Card(rel), data));
    }
    if (!c.link.isEmpty()) {
      ASSERT_TRUE(QDir().mkpath(job->CardPath(QStringLiteral("Music"))));
      ASSERT_EQ(::symlink("../notes.txt", Card(c.link).constData()), 0);
    }
    CopyTestHooks hooks;
    hooks.prepareStep = [](CopyTestHooks::Step step) {
      return step == CopyTestHooks::Step::kFormat ? CopyResult::kFailed : CopyResult::kDone;
    };
    job->manager.SetTestHooks(hooks);
    Run(kCopyFormat);

    const std::vector<Message> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    if (c.shown == nullptr) {
      EXPECT_EQ(errors[0].w, WPARAM(kJobErrorFormat));
    } else {
      EXPECT_EQ(errors[0].w, WPARAM(kJobErrorBackup));
      const QString cause = errors[0].payload.toString();
      EXPECT_TRUE(cause.startsWith(QString::fromUtf8(c.shown) + u':')) << cause.toStdString();
      EXPECT_TRUE(cause.contains(QStringLiteral("포맷하지 않고 업데이트하면 카드의 파일은 그대로 남습니다."))) << cause.toStdString();
      EXPECT_TRUE(BackupSet::List(job->ProductFolder()).isEmpty());
    }
    for (const auto& [rel, data] : c.files) {
      EXPECT_EQ(ReadRaw(Card(rel)), std::optional<QByteArray>(data));
    }
    if (!c.link.isEmpty()) {
      EXPECT_EQ(LinkRaw(Card(c.link)), std::optional<QByteArray>("../notes.txt"));
    }
    EXPECT_EQ(Read(job->CardPath(QStringLiteral("notes.txt"))), "the owner's notes");
  }
}

// Before a real card's format: a file of 4 GiB or more that the vfat the
// format makes cannot hold, or more than the formatted card has room for
// (each file and folder in whole clusters of the new file system, the
// package beside them), stops the job before anything is copied, named,
// with the card untouched. What the new file system holds goes on to the
// backup (held there: the copy of a file over 1 MiB is refused, so that no
// test copies gigabytes) or, with small files, to the format (held).
TEST_F(CardPrepNames, BeforeARealCardsFormatWhatItsNewFileSystemCannotFitStopsTheJob) {
  enum class Then { kFormat, kBackup, kTooLarge, kNoRoom };
  struct Case {
    const char* name;
    const char* fileSystem;     // the card's now
    int platform;               // the unit's (15 reads only exFAT)
    std::uint64_t deviceBytes;  // the card's size
    std::int64_t bigFile;       // a sparse Video/movie.mp4 of this size; 0: none
    int smallFiles;             // Small/<n>.txt of one byte each
    Then then;
  };
  constexpr std::int64_t kMiB = 1024 * 1024;
  constexpr std::int64_t k4GiB = std::int64_t{1} << 32;
  constexpr std::uint64_t kBigCard = std::uint64_t{64} << 30;
  const std::vector<Case> cases = {
      {"4 GiB on an ext4 stick made vfat", "ext4", 1, kBigCard, k4GiB, 0, Then::kTooLarge},
      {"more than 4 GiB on a vfat card", "vfat", 1, kBigCard, k4GiB + 5, 0, Then::kTooLarge},
      {"a byte less than 4 GiB on vfat", "ext4", 1, kBigCard, k4GiB - 1, 0, Then::kBackup},
      {"4 GiB on an exFAT card", "exfat", 1, kBigCard, k4GiB, 0, Then::kBackup},
      {"4 GiB on an ext4 stick for the exFAT unit", "ext4", 15, kBigCard, k4GiB, 0, Then::kBackup},
      {"more than the formatted card holds", "ext4", 1, 256 * kMiB, 300 * kMiB, 0, Then::kNoRoom},
      {"1100 bytes in 1100 clusters", "ext4", 1, 2 * kMiB, 0, 1100, Then::kNoRoom},
      {"400 bytes in 400 clusters", "ext4", 1, 2 * kMiB, 0, 400, Then::kFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    copytest::MakeRealCard(*job, c.fileSystem);
    ASSERT_TRUE(Write(job->base + QStringLiteral("/sys/devices/pci0000:00/usb1/1-1/block/sdb/sdb1/size"),
                      QByteArray::number(qulonglong(c.deviceBytes / 512)) + '\n'));
    job->product.m_nPlatformType = c.platform;
    const QString movie = job->CardPath(QStringLiteral("Video/movie.mp4"));
    if (c.bigFile > 0) {
      ASSERT_TRUE(QDir().mkpath(job->CardPath(QStringLiteral("Video"))));
      QFile sparse(movie);
      ASSERT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.resize(c.bigFile));
    }
    for (int i = 0; i < c.smallFiles; ++i) {
      ASSERT_TRUE(Write(job->CardPath(QStringLiteral("Small/%1.txt").arg(i)), "x"));
    }
    auto bigCopied = std::make_shared<std::atomic<bool>>(false);
    CopyTestHooks hooks;
    hooks.beforeCopy = [bigCopied](const QString& source, const QString&) {
      if (QFileInfo(source).size() <= kMiB) return 0;
      *bigCopied = true;
      return ECANCELED;
    };
    hooks.prepareStep = [](CopyTestHooks::Step step) {
      return step == CopyTestHooks::Step::kFormat ? CopyResult::kFailed : CopyResult::kDone;
    };
    job->manager.SetTestHooks(hooks);
    Run(kCopyFormat);

    const std::vector<Message> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    const QString cause = errors[0].payload.toString();
    EXPECT_EQ(errors[0].w, WPARAM(c.then == Then::kFormat ? kJobErrorFormat : kJobErrorBackup)) << cause.toStdString();
    EXPECT_EQ(bigCopied->load(), c.then == Then::kBackup) << cause.toStdString();
    if (c.then == Then::kTooLarge || c.then == Then::kNoRoom) {
      EXPECT_TRUE(cause.contains(QStringLiteral("메모리카드는 그대로 두었습니다."))) << cause.toStdString();
      EXPECT_TRUE(BackupSet::List(job->ProductFolder()).isEmpty());
    }
    if (c.then == Then::kTooLarge) {
      EXPECT_TRUE(cause.startsWith(QStringLiteral("Video/movie.mp4: 4GB 이상인 파일은"))) << cause.toStdString();
    }
    if (c.then == Then::kNoRoom) {
      EXPECT_TRUE(cause.startsWith(QStringLiteral("포맷한 메모리카드에는 되돌려 놓을 데이터와 업데이트를 모두 담을 수 없습니다")))
          << cause.toStdString();
    }
    if (c.bigFile > 0) {
      EXPECT_EQ(QFileInfo(movie).size(), c.bigFile);
    }
    EXPECT_EQ(QDir(job->CardPath(QStringLiteral("Small"))).entryList(QDir::Files).size(), c.smallFiles);
    EXPECT_EQ(Read(job->CardPath(QStringLiteral("notes.txt"))), "the owner's notes");
  }
}

// An earlier job's backup that the card refuses in part (a name its file
// system cannot hold, a file too large for it) puts back the rest; what
// could not go back stays in that backup, set aside, and the later job goes
// on.
TEST_F(CardPrepNames, ABackupTheCardRefusesInPartPutsBackTheRest) {
  const struct {
    const char* name;
    int refusal;  // what the card's file system answers to the file's write
  } cases[] = {{"what?.txt", EINVAL}, {"big.bin", EFBIG}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const QString name = QString::fromLatin1(c.name);
    Write(job->CardPath(QStringLiteral("Photos/a.jpg")), "a photo");
    Write(job->CardPath(name), "refused");
    CopyTestHooks hooks;
    const QString refused = job->CardPath(name);
    hooks.beforeCopy = [refused, c](const QString&, const QString& target) { return target == refused ? c.refusal : 0; };
    job->manager.SetTestHooks(hooks);
    Run(kCopyFormat);
    std::vector<Message> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].w, WPARAM(kJobErrorRestore));

    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      Run(kCopyOverwrite);
      for (const Message& e : Errors()) ADD_FAILURE() << e.w << " " << e.payload.toString().toStdString();
      EXPECT_EQ(job->owner.Count(WM_COPY_COMPLETE), 1);
    }
    EXPECT_EQ(Read(job->CardPath(QStringLiteral("notes.txt"))), "the owner's notes");
    EXPECT_EQ(Read(job->CardPath(QStringLiteral("Photos/a.jpg"))), "a photo");
    EXPECT_FALSE(QFileInfo::exists(refused));
    const QStringList kept = BackupSet::SetAsideFolders(job->ProductFolder());
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(Read(kept.first() + u'/' + name), "refused");
  }
}

// A PC data folder that takes two card names for one file (it ignores
// case; here the second name is made a second link to the first name's
// copy while that is written): the second name stops the job before the
// format, before its copy replaces the first name's, and the card is
// untouched.
TEST_F(CardPrepNames, TwoCardNamesForOnePcFileStopTheJobBeforeAnythingIsReplaced) {
  Write(job->CardPath(QStringLiteral("A.txt")), "upper");
  Write(job->CardPath(QStringLiteral("a.txt")), "lower");
  const QString work = BackupSet::PartialPath(job->ProductFolder(), BackupSet::Stamp(kNamesClock));
  CopyTestHooks hooks;
  hooks.afterBlock = [work](std::int64_t, std::int64_t) {
    const QByteArray upper = QFile::encodeName(work + QStringLiteral("/A.txt"));
    const QByteArray lower = QFile::encodeName(work + QStringLiteral("/a.txt"));
    struct stat st {};
    if (::lstat(upper.constData(), &st) == 0 && ::lstat(lower.constData(), &st) != 0) ::link(upper.constData(), lower.constData());
  };
  job->manager.SetTestHooks(hooks);
  Run(kCopyFormat);
  const std::vector<Message> errors = Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].w, WPARAM(kJobErrorBackup));
  EXPECT_TRUE(errors[0].payload.toString().startsWith(QStringLiteral("a.txt: "))) << errors[0].payload.toString().toStdString();
  EXPECT_EQ(job->owner.Count(WM_FORMAT_DONE), 0);
  EXPECT_EQ(Read(job->CardPath(QStringLiteral("A.txt"))), "upper");
  EXPECT_EQ(Read(job->CardPath(QStringLiteral("a.txt"))), "lower");
}

// An exFAT card holds names of 255 characters, which in UTF-8 may be more
// than the 255 bytes the PC's file system holds (a Korean name of more than
// 85 characters). Such an entry is kept in the backup under a short name of
// its own and comes back under its card name, byte for byte: a file, a
// folder and what it holds, two names that begin alike, and the unit's
// voice folder, which also goes back to its place in the line folder.
TEST(CardPrepLongNames, NamesThePcCannotHoldComeBackUnderTheirCardNames) {
  const QString why = testing_support::ExfatCard::WhyNotAvailable();
  if (!why.isEmpty()) GTEST_SKIP() << "no exFAT card on this machine: " << why.toStdString();
  CopyJob job(kProductTypeUnit, false);
  testing_support::ExfatCard card;  // unmounted before the job's folder goes
  ASSERT_TRUE(card.Mount(job.base + QStringLiteral("/card.img"), job.cardRoot, 32)) << card.ErrorText().toStdString();
  job.manager.SetClock([] { return kNamesClock; });

  const QString ga(90, QChar(0xAC00));   // "가" x 90: 270 bytes
  const QString na(100, QChar(0xB098));  // "나" x 100
  const QString da(86, QChar(0xB2E4));   // "다" x 86: 258 bytes
  const QList<QPair<QString, QByteArray>> owner = {
      {QStringLiteral("Music/") + ga + QStringLiteral(".mp3"), Pattern(3000, 61)},
      {QStringLiteral("Music/") + ga + QStringLiteral("2.mp3"), Pattern(3001, 62)},
      {na + QStringLiteral("/a.txt"), "in a long folder"},
      {na + QStringLiteral("/sub/") + ga, "deeper, two long names"},
      {QStringLiteral("Data/Wav/") + da + QStringLiteral("/v.wav"), Pattern(5000, 63)},
      {QStringLiteral("Vantor_Rolo/BackUp/user.db"), Pattern(100, 64)},
  };
  for (const auto& [rel, data] : owner) ASSERT_TRUE(Write(job.CardPath(rel), data)) << rel.toStdString();
  ASSERT_GT(QFile::encodeName(ga).size(), 255);
  ASSERT_TRUE(Write(job.CardPath(QStringLiteral("ROLO_TEST.ver")), "*|2019010100|0|ROLO_TEST|U1|0|0|1\r\nData|map.dat|5|0\r\n"));
  job.AddFile(QStringLiteral("Data"), QStringLiteral("map.dat"), Pattern(5000, 3));
  job.product.m_nCopyTotal = 5000;
  job.product.m_nCopyCount = 1;
  job.product.m_bFormat = 1;

  ASSERT_TRUE(job.Start(kCopyFormat, kBackupWithoutLine, kBackupWithoutLine));
  ASSERT_TRUE(job.Finish());
  for (const Message& e : job.owner.Of(WM_JOB_ERROR)) ADD_FAILURE() << e.w << " " << e.payload.toString().toStdString();
  EXPECT_EQ(job.owner.Count(WM_COPY_COMPLETE), 1);
  EXPECT_EQ(job.CardComplete(), 1);
  for (const auto& [rel, data] : owner) {
    EXPECT_TRUE(Read(job.CardPath(rel)) == data) << rel.toStdString();
  }
  EXPECT_TRUE(Read(job.CardPath(QStringLiteral("Vantor_Rolo/UserData/MyVoice/") + da + QStringLiteral("/v.wav"))) ==
              Pattern(5000, 63));

  // The backup keeps them under names the PC holds, the card names in its list.
  const QList<BackupSet::Entry> backups = BackupSet::List(job.ProductFolder());
  ASSERT_EQ(backups.size(), 1);
  ASSERT_TRUE(backups.first().manifest.has_value());
  EXPECT_EQ(backups.first().manifest->state, BackupState::kRestored);
  QSet<QString> cardPaths;
  for (const BackupRecord& r : backups.first().manifest->records) {
    cardPaths.insert(r.cardPath);
    for (const QString& name : r.backupPath.split(u'/')) EXPECT_LE(QFile::encodeName(name).size(), 255) << r.backupPath.toStdString();
    if (!r.folder) {
      EXPECT_TRUE(QFileInfo(backups.first().folder + u'/' + r.backupPath).isFile()) << r.backupPath.toStdString();
    }
  }
  for (const auto& [rel, data] : owner) EXPECT_TRUE(cardPaths.contains(rel)) << rel.toStdString();
}

}  // namespace
