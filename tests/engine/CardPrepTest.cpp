// Card preparation against a folder-backed card that holds the owner's data:
// backup, format, delete and restore in whole runs, with failures and stops
// at every step, and the history they leave on the PC.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "CopyManagerTestSupport.h"
#include "engine/CardPrepBackupSet.h"
#include "engine/CopyManager.h"
#include "platform/Format.h"
#include "testing/JobSetup.h"

namespace copytest {

namespace {

using Step = CopyTestHooks::Step;
using testing_support::EntryStamp;
using testing_support::EntryStampOf;
using testing_support::HasEntryStamp;
using testing_support::SetEntryStamp;
using testing_support::StampText;
using testing_support::UtcTime;

const QDateTime kClock(QDate(2020, 5, 30), QTime(14, 30, 5));

// A card of a type-8 unit (card folder = root) with the owner's data: voice
// folders, traffic data, the line folder's "BackUp" entries, other root
// files, an empty folder, a read-only file, dates years back and permission
// bits of the owner's; plus the old package, named by the card's version
// file.
struct OwnerCard {
  QMap<QString, QByteArray> owner;  // card path -> content, all of it the owner's
  QStringList emptyFolders;
  QMap<QString, EntryStamp> stamps;  // card path -> the date and bits it must keep
  QMap<QString, QByteArray> package;  // the new package's files
};

// Entries whose date and permission bits a job must keep, as `cp -a` keeps
// them: files, a folder that holds a folder, a nested folder, empty
// folders, in the card root, in a voice folder and in the line folder.
// Times are whole even seconds (what FAT keeps too). Folders last: a folder
// takes its date once everything in it is there.
struct StampCase {
  const char* path;
  bool lineFolder;  // only on a card with the line folder
  EntryStamp stamp;
};
const StampCase kStamps[] = {
    {"Photos/내 사진.jpg", false, {UtcTime(2020, 1, 2, 9, 10, 12), 0600}},
    {"notes.txt", false, {UtcTime(2021, 11, 30, 23, 59, 58), 0644}},
    {"ro.txt", false, {UtcTime(2017, 7, 7, 7, 7, 8), 0400}},
    {"Data/TraInfo/t1.dat", false, {UtcTime(2015, 8, 9, 10, 11, 12), 0666}},
    {"Data/Wav/Voice2/deep/v2.wav", false, {UtcTime(2018, 3, 4, 5, 6, 8), 0755}},
    {"Vantor_Rolo/BackUp/user.db", true, {UtcTime(2019, 6, 1, 12, 0, 0), 0640}},
    {"Data/Wav/Voice2/deep", false, {UtcTime(2018, 3, 4, 5, 6, 10), 0700}},
    {"Data/Wav/Voice2", false, {UtcTime(2018, 3, 4, 5, 7, 0), 0750}},
    {"Photos/Empty Album", false, {UtcTime(2019, 12, 24, 18, 0, 0), 0755}},
    {"Empty", false, {UtcTime(2016, 2, 29, 12, 0, 0), 0700}},
    {"Vantor_Rolo/BackUp", true, {UtcTime(2019, 6, 1, 12, 0, 2), 0750}},
};

class CardPrep : public ::testing::Test {
 protected:
  void SetUp() override {
    job = std::make_unique<CopyJob>(kProductTypeUnit, false);
    job->manager.SetVolumeTable(job->volumes.get());
    job->manager.SetClock([] { return kClock; });
  }

  OwnerCard Fill(bool lineFolder) {
    OwnerCard c;
    c.owner.insert(QStringLiteral("Data/Wav/Voice1/v1.wav"), Pattern(70000, 11));
    c.owner.insert(QStringLiteral("Data/Wav/Voice2/deep/v2.wav"), Pattern(4096, 12));
    c.owner.insert(QStringLiteral("Data/TraInfo/t1.dat"), Pattern(1000, 13));
    c.owner.insert(QStringLiteral("Data/TraInfo/Sub/t2.dat"), Pattern(10, 14));
    c.owner.insert(QStringLiteral("notes.txt"), "the owner's notes");
    c.owner.insert(QStringLiteral("Photos/내 사진.jpg"), Pattern(3 * 1024 * 1024 + 17, 15));  // several blocks
    c.owner.insert(QStringLiteral("Photos/zero.bin"), QByteArray());
    c.owner.insert(QStringLiteral("ro.txt"), "read only");
    if (lineFolder) {
      c.owner.insert(QStringLiteral("Vantor_Rolo/BackUp/user.db"), Pattern(5000, 16));
      c.owner.insert(QStringLiteral("Vantor_Rolo/BackUp_2/fav.bin"), Pattern(300, 17));
    }
    c.emptyFolders = {QStringLiteral("Empty"), QStringLiteral("Photos/Empty Album")};
    for (auto it = c.owner.cbegin(); it != c.owner.cend(); ++it) EXPECT_TRUE(Write(job->CardPath(it.key()), it.value()));
    for (const QString& f : c.emptyFolders) QDir().mkpath(job->CardPath(f));
    for (const StampCase& k : kStamps) {
      if (k.lineFolder && !lineFolder) continue;
      c.stamps.insert(QString::fromUtf8(k.path), k.stamp);
      EXPECT_TRUE(SetEntryStamp(job->CardPath(QString::fromUtf8(k.path)), k.stamp)) << k.path;
    }

    // The old package: named by the card's version file.
    Write(job->CardPath(QStringLiteral("MAP/old.map")), "old map");
    Write(job->CardPath(QStringLiteral("Data/map.dat")), "old version");
    Write(job->CardPath(QStringLiteral("ROLO_TEST.ver")),
          "*|2019010100|0|ROLO_TEST|U1|0|0|1\r\nMAP|old.map|5|0\r\nData|map.dat|5|0\r\n");

    // The new package.
    c.package.insert(QStringLiteral("Data/map.dat"), Pattern(20000, 18));
    c.package.insert(QStringLiteral("MAP/new.map"), Pattern(9000, 19));
    for (auto it = c.package.cbegin(); it != c.package.cend(); ++it) {
      const QFileInfo rel(it.key());
      job->AddFile(rel.path(), rel.fileName(), it.value());
    }
    std::int64_t total = 0;
    for (const QByteArray& b : c.package) total += b.size();
    job->product.m_nCopyTotal = total;
    job->product.m_nCopyCount = int(c.package.size());
    return c;
  }

  // Starts a run as the frame does and waits until both threads end.
  void Run(int copyMode, int backupKind, int restoreKind) {
    job->product.m_bFormat = copyMode == kCopyFormat ? 1 : 0;
    job->owner.got.clear();
    ASSERT_TRUE(job->Start(copyMode, backupKind, restoreKind));
    ASSERT_TRUE(job->Finish());
  }
  void RunFullJob() { Run(kCopyFormat, kBackupWithoutLine, kBackupWithoutLine); }

  QString ProductFolder() const { return job->dataPath + QStringLiteral("ROLO_TEST"); }
  QList<BackupSet::Entry> Backups() const { return BackupSet::List(ProductFolder()); }
  std::optional<BackupState> StateOf(const QString& stamp) const {
    for (const BackupSet::Entry& e : Backups()) {
      if (e.stamp == stamp && e.manifest) return e.manifest->state;
    }
    return std::nullopt;
  }

  // Every owner file is on the card byte for byte, or (when onCardOnly is
  // false) kept in a complete backup on the PC.
  void ExpectOwnerDataSafe(const OwnerCard& c, bool onCardOnly) {
    for (auto it = c.owner.cbegin(); it != c.owner.cend(); ++it) {
      if (QFileInfo::exists(job->CardPath(it.key())) && Read(job->CardPath(it.key())) == it.value()) continue;
      bool kept = false;
      for (const BackupSet::Entry& e : Backups()) {
        kept = kept || (e.manifest && Read(e.folder + u'/' + it.key()) == it.value() &&
                        QFileInfo::exists(e.folder + u'/' + it.key()));
      }
      EXPECT_TRUE(kept && !onCardOnly) << "lost: " << it.key().toStdString();
    }
  }
  // Every entry of c.stamps below folder (at its card path, or with prefixes
  // replaced: from -> to) has its date and permission bits.
  void ExpectStampsKept(const OwnerCard& c, const QString& folder, const QMap<QString, QString>& prefixes = {}) {
    for (auto it = c.stamps.cbegin(); it != c.stamps.cend(); ++it) {
      QString path = it.key();
      for (auto p = prefixes.cbegin(); p != prefixes.cend(); ++p) {
        if (path.startsWith(p.key())) {
          path = p.value() + path.mid(p.key().size());
          break;
        }
      }
      EXPECT_TRUE(HasEntryStamp(folder + u'/' + path, it.value()))
          << path.toStdString() << ": " << StampText(EntryStampOf(folder + u'/' + path)).toStdString() << ", kept "
          << StampText(it.value()).toStdString();
    }
  }
  void ExpectCardWhole(const OwnerCard& c) {
    ExpectOwnerDataSafe(c, true);
    for (const QString& f : c.emptyFolders) EXPECT_TRUE(QFileInfo(job->CardPath(f)).isDir()) << f.toStdString();
    ExpectStampsKept(c, job->cardRoot);
  }
  std::vector<Message> Errors() const { return job->owner.Of(WM_JOB_ERROR); }

  std::unique_ptr<CopyJob> job;
};

// The owner's copies are no longer flushed one by one but read back once
// their batch is flushed: a copy that does not read back as it was written
// (here changed after its last block) still stops the job, the backup
// before the format with the card untouched, the restore with the backup
// kept at risk.
TEST_F(CardPrep, CopyThatDoesNotReadBackAsWrittenStopsTheJob) {
  struct Case {
    const char* name;
    bool onCard;  // the restore's copy on the card, else the backup's on the PC
    int error;
  };
  for (const Case& c : {Case{"the backup's copy", false, kJobErrorBackup}, Case{"the restore's copy", true, kJobErrorRestore}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    const OwnerCard card = Fill(false);
    const QString where = c.onCard ? job->cardRoot : ProductFolder();
    auto target = std::make_shared<QString>();
    CopyTestHooks hooks;
    hooks.beforeCopy = [target, where](const QString&, const QString& dst) {
      *target = dst.startsWith(where + u'/') && dst.endsWith(QStringLiteral("/notes.txt")) ? dst : QString();
      return 0;
    };
    hooks.afterBlock = [target](std::int64_t done, std::int64_t total) {
      QFile file(*target);
      if (done == total && !target->isEmpty() && file.open(QIODevice::ReadWrite)) file.write("X");
    };
    job->manager.SetTestHooks(hooks);
    RunFullJob();
    const std::vector<Message> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].w, WPARAM(c.error));
    EXPECT_TRUE(errors[0].payload.toString().contains(QStringLiteral("notes.txt"))) << errors[0].payload.toString().toStdString();
    if (c.onCard) {
      ExpectOwnerDataSafe(card, false);
      ASSERT_EQ(Backups().size(), 1);
      EXPECT_EQ(StateOf(Backups().first().stamp), BackupState::kAtRisk);
    } else {
      ExpectCardWhole(card);
      EXPECT_TRUE(Backups().isEmpty());
    }
  }
}

// Backup, format and restore leave every owner file back on the card, byte
// for byte; the old package is gone and the new one is there.
TEST_F(CardPrep, BackupFormatRestoreBringsEveryOwnerFileBack) {
  for (const bool lineFolder : {false, true}) {
    SCOPED_TRACE(lineFolder ? "card with the line folder" : "card without the line folder");
    SetUp();
    const OwnerCard card = Fill(lineFolder);
    RunFullJob();

    EXPECT_EQ(job->manager.PrepareExitCode(), kThreadDone);
    EXPECT_TRUE(Errors().empty());
    ASSERT_EQ(job->owner.Count(WM_COPY_COMPLETE), 1);
    ExpectCardWhole(card);
    EXPECT_FALSE(QFileInfo::exists(job->CardPath(QStringLiteral("MAP/old.map"))));
    for (auto it = card.package.cbegin(); it != card.package.cend(); ++it) {
      EXPECT_EQ(Read(job->CardPath(it.key())), it.value()) << it.key().toStdString();
    }
    EXPECT_EQ(job->CardComplete(), 1);

    // Voice and traffic data also go to the line folder's places, only on a
    // card that has the line folder.
    const QString voice = job->CardPath(QStringLiteral("Vantor_Rolo/UserData/MyVoice/Voice2/deep/v2.wav"));
    const QString traffic = job->CardPath(QStringLiteral("Vantor_Rolo/Data/TraInfo/Sub/t2.dat"));
    EXPECT_EQ(QFileInfo::exists(voice), lineFolder);
    EXPECT_EQ(QFileInfo::exists(traffic), lineFolder);
    if (lineFolder) {
      EXPECT_EQ(Read(voice), card.owner.value(QStringLiteral("Data/Wav/Voice2/deep/v2.wav")));
      EXPECT_EQ(Read(traffic), card.owner.value(QStringLiteral("Data/TraInfo/Sub/t2.dat")));
    }

    // The backup is filed under the run's time and marked restored. Its
    // copies on the PC keep the dates and bits too (the voice and traffic
    // data under the line folder's paths), in a folder that is its owner's
    // alone (a FAT card may give every file every bit).
    ASSERT_EQ(Backups().size(), 1);
    ExpectStampsKept(card, Backups().first().folder,
                     {{QStringLiteral("Data/Wav/"), QStringLiteral("Vantor_Rolo/UserData/MyVoice/")},
                      {QStringLiteral("Data/TraInfo/"), QStringLiteral("Vantor_Rolo/Data/TraInfo/")}});
    EXPECT_EQ(EntryStampOf(Backups().first().folder).permissions, 0700u);
    EXPECT_EQ(Backups().first().stamp, QStringLiteral("200530143005"));
    EXPECT_EQ(StateOf(QStringLiteral("200530143005")), BackupState::kRestored);
    EXPECT_EQ(CUtilManager::GetLatestBackupFolder(ProductFolder()), QStringLiteral("Backup_200530143005"));

    // Messages in order, each step's progress against its own total.
    std::vector<UINT> order;
    for (const Message& m : job->owner.got) {
      if (m.msg == WM_BACKUP_DONE || m.msg == WM_FORMAT_DONE || m.msg == WM_RESTORE_DONE ||
          m.msg == WM_COPY_COMPLETE) {
        order.push_back(m.msg);
      }
    }
    EXPECT_EQ(order, (std::vector<UINT>{WM_BACKUP_DONE, WM_FORMAT_DONE, WM_RESTORE_DONE, WM_COPY_COMPLETE}));
    for (const UINT msg : {UINT(WM_BACKUP_PROGRESS), UINT(WM_RESTORE_PROGRESS)}) {
      const std::vector<Message> progress = job->owner.Of(msg);
      ASSERT_FALSE(progress.empty()) << msg;
      const LPARAM total = progress.front().l;
      EXPECT_GE(total, LPARAM(3 * 1024));
      for (const Message& m : progress) {
        EXPECT_EQ(m.l, total) << msg;
        EXPECT_LE(LPARAM(m.w), total) << msg;
      }
    }
    const std::vector<Message> format = job->owner.Of(WM_FORMAT_PROGRESS);
    ASSERT_FALSE(format.empty());
    EXPECT_EQ(format.back().w, WPARAM(100));
    EXPECT_EQ(format.back().l, LPARAM(100));
  }
}

// A failure or a stop at any step leaves every owner file on the card or in
// a kept backup; a backup left at risk goes back onto the card in the next
// run on that card before anything else happens.
TEST_F(CardPrep, FailureOrStopAtEachStepLosesNothing) {
  struct Case {
    const char* name;
    std::function<void(CopyJob&, CopyTestHooks&)> inject;
    int error;             // WM_JOB_ERROR code, 0 none
    bool cardUntouched;    // the card still holds everything as before
    bool leavesAtRisk;     // a backup waits to be restored
    QString cause = {};    // what the error's Korean cause names (empty: an injected failure, no cause)
  };
  const std::vector<Case> cases = {
      {"a backup copy fails",
       [](CopyJob&, CopyTestHooks& h) {
         h.beforeCopy = [](const QString& src, const QString&) { return src.endsWith(u"zero.bin") ? EIO : 0; };
       },
       kJobErrorBackup, true, false, QStringLiteral("zero.bin")},
      {"stopped during the backup",
       [](CopyJob& j, CopyTestHooks& h) {
         CopyManager* m = &j.manager;
         h.afterBlock = [m](std::int64_t, std::int64_t) { m->StopByForce(); };
       },
       0, true, false},
      {"stopped between backup and format",
       [](CopyJob& j, CopyTestHooks& h) {
         CopyManager* m = &j.manager;
         h.prepareStep = [m](Step s) {
           if (s == Step::kFormat) m->StopByForce();
           return CopyResult::kDone;
         };
       },
       0, true, false},
      {"the format wipes the card and fails",
       [](CopyJob& j, CopyTestHooks& h) {
         CopyManager* m = &j.manager;
         h.prepareStep = [m](Step s) {
           if (s != Step::kFormat) return CopyResult::kDone;
           m->doFormat(m->m_strDriveRoot, 0);
           return CopyResult::kFailed;
         };
       },
       kJobErrorFormat, false, true},
      {"stopped between format and restore",
       [](CopyJob& j, CopyTestHooks& h) {
         CopyManager* m = &j.manager;
         h.prepareStep = [m](Step s) {
           if (s == Step::kRestore) m->StopByForce();
           return CopyResult::kDone;
         };
       },
       0, false, true},
      {"a restore copy fails",
       [](CopyJob& j, CopyTestHooks& h) {
         const QString card = j.cardRoot;
         h.beforeCopy = [card](const QString& src, const QString& dst) {
           return src.contains(u"/Backup_") && dst.startsWith(card) && dst.endsWith(u"t1.dat") ? EIO : 0;
         };
       },
       kJobErrorRestore, false, true, QStringLiteral("t1.dat")},
      {"the card is changed for another before the format",
       [](CopyJob& j, CopyTestHooks& h) {
         CopyManager* m = &j.manager;
         h.prepareStep = [m](Step s) {
           if (s == Step::kFormat) m->m_strCardIdentity = QStringLiteral("folder:1:1");
           return CopyResult::kDone;
         };
       },
       kJobErrorFormat, true, false, kCardRemovedText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const OwnerCard card = Fill(true);
    const QMap<QString, QByteArray> before = ReadTree(job->cardRoot);
    CopyTestHooks hooks;
    c.inject(*job, hooks);
    job->manager.SetTestHooks(hooks);
    RunFullJob();

    const std::vector<Message> errors = Errors();
    if (c.error == 0) {
      EXPECT_TRUE(errors.empty());
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].w, WPARAM(c.error));
      const QString cause = errors[0].payload.toString();
      if (!c.cause.isEmpty()) {
        EXPECT_TRUE(HasHangul(cause) && cause.contains(c.cause)) << cause.toStdString();
      }
    }
    EXPECT_EQ(job->owner.Count(WM_COPY_COMPLETE), 0);
    if (c.cardUntouched) {
      EXPECT_EQ(ReadTree(job->cardRoot), before);
    }
    ExpectOwnerDataSafe(card, false);
    // An unfinished backup never stays behind.
    EXPECT_TRUE(QDir(ProductFolder()).entryList({QStringLiteral("*.partial")}, QDir::Dirs).isEmpty());
    bool atRisk = false;
    for (const BackupSet::Entry& e : Backups()) atRisk = atRisk || (e.manifest && e.manifest->state == BackupState::kAtRisk);
    EXPECT_EQ(atRisk, c.leavesAtRisk);

    // The next run on the card, as a resume after the stop would start it
    // (no format, no backup): the owner's data is back before the copy.
    job->manager.SetTestHooks({});
    Run(kCopyOverwrite, kBackupNone, kBackupNone);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(job->owner.Count(WM_COPY_COMPLETE), 1);
    ExpectCardWhole(card);
    for (const BackupSet::Entry& e : Backups()) {
      ASSERT_TRUE(e.manifest.has_value());
      EXPECT_NE(e.manifest->state, BackupState::kAtRisk) << e.stamp.toStdString();
    }
  }
}

// A second full run after a failed one keeps the first backup until it has
// been restored, and files its own beside it.
TEST_F(CardPrep, SecondRunAfterFailedRestoreKeepsTheFirstBackup) {
  const OwnerCard card = Fill(true);
  CopyTestHooks hooks;
  hooks.beforeCopy = [](const QString& src, const QString&) { return src.contains(u"/Backup_") ? EIO : 0; };
  job->manager.SetTestHooks(hooks);
  RunFullJob();
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].w, WPARAM(kJobErrorRestore));
  EXPECT_FALSE(QFileInfo::exists(job->CardPath(QStringLiteral("notes.txt"))));  // formatted, not yet restored
  EXPECT_EQ(StateOf(QStringLiteral("200530143005")), BackupState::kAtRisk);

  job->manager.SetTestHooks({});
  job->manager.SetClock([] { return kClock.addDays(1); });
  RunFullJob();
  EXPECT_TRUE(Errors().empty());
  ASSERT_EQ(job->owner.Count(WM_COPY_COMPLETE), 1);
  ExpectCardWhole(card);
  EXPECT_EQ(StateOf(QStringLiteral("200530143005")), BackupState::kRestored);
  EXPECT_EQ(StateOf(QStringLiteral("200531143005")), BackupState::kRestored);
  // The second backup was made after the first went back: it is whole too.
  const QString second = BackupSet::FolderPath(ProductFolder(), QStringLiteral("200531143005"));
  EXPECT_EQ(Read(second + QStringLiteral("/notes.txt")), card.owner.value(QStringLiteral("notes.txt")));
}

// A backup left at risk that lost a file on the PC meanwhile still brings
// back everything else, and does not keep later runs from starting.
TEST_F(CardPrep, DamagedBackupAtRiskRestoresTheRest) {
  const OwnerCard card = Fill(false);
  CopyTestHooks hooks;
  hooks.beforeCopy = [](const QString& src, const QString&) { return src.contains(u"/Backup_") ? EIO : 0; };
  job->manager.SetTestHooks(hooks);
  RunFullJob();
  ASSERT_EQ(Errors().size(), 1u);
  const QString lost = QStringLiteral("Photos/zero.bin");
  ASSERT_TRUE(QFile::remove(BackupSet::FolderPath(ProductFolder(), QStringLiteral("200530143005")) + u'/' + lost));

  job->manager.SetTestHooks({});
  Run(kCopyOverwrite, kBackupNone, kBackupNone);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(job->owner.Count(WM_COPY_COMPLETE), 1);
  EXPECT_FALSE(QFileInfo::exists(job->CardPath(lost)));
  OwnerCard rest = card;
  rest.owner.remove(lost);
  ExpectCardWhole(rest);
  EXPECT_EQ(StateOf(QStringLiteral("200530143005")), BackupState::kRestored);
}

// The delete step removes only what the package or the card's old version
// file names, never a "BackUp" folder's content, never a folder.
TEST_F(CardPrep, DeleteRemovesOnlyThePackagesFiles) {
  const OwnerCard card = Fill(true);
  Write(job->CardPath(QStringLiteral("Photos/old.map")), "same name, the owner's");
  // On a card that tells names apart by case, a case variant beside a
  // package file is the owner's.
  Write(job->CardPath(QStringLiteral("MAP/OLD.MAP")), "the owner's variant");
  Write(job->CardPath(QStringLiteral("BackUp/map.dat")), "the unit's backup");
  Write(job->CardPath(QStringLiteral("Old/gone.dat")), "old package");
  Write(job->CardPath(QStringLiteral("ROLO_TEST.ver")),
        "*|2019010100|0|ROLO_TEST|U1|0|0|1\r\nMAP|old.map|5|0\r\nData|map.dat|5|0\r\nBackUp|map.dat|5|0\r\n"
        "Old|gone.dat|5|0\r\n");
  // A package file the card already holds in the server version stays.
  const QByteArray current = Pattern(700, 20);
  PackageFile& keep = job->AddFile(QStringLiteral("Data"), QStringLiteral("keep.dat"), current, kStateReadyToCopy, 7, 7);
  keep.m_bNeedCopy = 1;
  Write(job->CardPath(QStringLiteral("Data/keep.dat")), current);

  Run(kCopyDeletePackage, kBackupNone, kBackupNone);
  EXPECT_TRUE(Errors().empty());
  ASSERT_EQ(job->owner.Count(WM_COPY_COMPLETE), 1);
  EXPECT_FALSE(QFileInfo::exists(job->CardPath(QStringLiteral("MAP/old.map"))));
  EXPECT_FALSE(QFileInfo::exists(job->CardPath(QStringLiteral("Old/gone.dat"))));
  EXPECT_TRUE(QFileInfo(job->CardPath(QStringLiteral("Old"))).isDir());
  EXPECT_EQ(Read(job->CardPath(QStringLiteral("Data/map.dat"))), card.package.value(QStringLiteral("Data/map.dat")));
  EXPECT_EQ(Read(job->CardPath(QStringLiteral("Data/keep.dat"))), current);
  EXPECT_EQ(Read(job->CardPath(QStringLiteral("Photos/old.map"))), "same name, the owner's");
  EXPECT_EQ(Read(job->CardPath(QStringLiteral("MAP/OLD.MAP"))), "the owner's variant");
  EXPECT_EQ(Read(job->CardPath(QStringLiteral("BackUp/map.dat"))), "the unit's backup");
  ExpectCardWhole(card);
}

TEST_F(CardPrep, BackupKindsChooseWhatIsSaved) {
  struct Case {
    int kind;
    bool lineFolder;
    QStringList saved;    // backup paths that must be there
    QStringList notSaved;
  };
  const std::vector<Case> cases = {
      {kBackupWholeCard, true, {"notes.txt", "Vantor_Rolo/BackUp/user.db", "MAP/old.map"}, {}},
      {kBackupWithoutLine, true, {"notes.txt", "Vantor_Rolo/BackUp_2/fav.bin", "Vantor_Rolo/UserData/MyVoice/Voice1/v1.wav"},
       {"Vantor_Rolo/other.bin"}},
      {kBackupWithoutLine, false, {"notes.txt", "Data/Wav/Voice1/v1.wav"}, {}},
      {kBackupLineOnly, true, {"Vantor_Rolo/BackUp/user.db", "Vantor_Rolo/Data/TraInfo/t1.dat"}, {"notes.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << (c.lineFolder ? " with" : " without") << " line folder");
    SetUp();
    Fill(c.lineFolder);
    if (c.lineFolder) Write(job->CardPath(QStringLiteral("Vantor_Rolo/other.bin")), "line data");
    // Copy mode 0: the card is not touched; the backup runs all the same.
    Run(kCopyOverwrite, c.kind, kBackupNone);
    EXPECT_TRUE(Errors().empty());
    ASSERT_EQ(Backups().size(), 1);
    const QString folder = Backups().first().folder;
    for (const QString& p : c.saved) EXPECT_TRUE(QFileInfo::exists(folder + u'/' + p)) << p.toStdString();
    for (const QString& p : c.notSaved) EXPECT_FALSE(QFileInfo::exists(folder + u'/' + p)) << p.toStdString();
    EXPECT_EQ(StateOf(Backups().first().stamp), BackupState::kComplete);
  }

  // Only the line folder's "BackUp" entries, and there are none: the backup fails.
  SetUp();
  Write(job->CardPath(QStringLiteral("Vantor_Rolo/other.bin")), "line data");
  Write(job->CardPath(QStringLiteral("notes.txt")), "x");
  job->AddFile(QStringLiteral("Data"), QStringLiteral("map.dat"), "new");
  Run(kCopyFormat, kBackupLineOnly, kBackupLineOnly);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].w, WPARAM(kJobErrorBackup));
  const QString cause = Errors()[0].payload.toString();
  EXPECT_TRUE(HasHangul(cause) && cause.contains(u"Vantor_Rolo") && cause.contains(u"BackUp")) << cause.toStdString();
  EXPECT_EQ(Read(job->CardPath(QStringLiteral("notes.txt"))), "x");
  EXPECT_TRUE(Backups().isEmpty());
}

// A format with a backup of the owner's data takes nothing the backup or the
// package does not hold: files of the line folder the kind leaves out (voice
// data an earlier restore put there) are saved and come back.
TEST_F(CardPrep, FormatSavesWhatTheKindLeavesOut) {
  OwnerCard card = Fill(true);
  // A case variant beside a file of the old package (the card tells names
  // apart by case) is the owner's too.
  const QStringList lineFiles = {QStringLiteral("Vantor_Rolo/UserData/MyVoice/Mine/m.wav"),
                                 QStringLiteral("Vantor_Rolo/other.bin"), QStringLiteral("MAP/Old.map")};
  for (const QString& f : lineFiles) {
    card.owner.insert(f, Pattern(777, 40 + int(f.size())));
    ASSERT_TRUE(Write(job->CardPath(f), card.owner.value(f)));
  }
  RunFullJob();
  EXPECT_TRUE(Errors().empty());
  ASSERT_EQ(job->owner.Count(WM_COPY_COMPLETE), 1);
  ExpectCardWhole(card);
  // The old package is not the owner's: it does not come back.
  EXPECT_FALSE(QFileInfo::exists(job->CardPath(QStringLiteral("MAP/old.map"))));
  ASSERT_EQ(Backups().size(), 1);
  EXPECT_EQ(Read(Backups().first().folder + QStringLiteral("/Vantor_Rolo/other.bin")),
            card.owner.value(QStringLiteral("Vantor_Rolo/other.bin")));
}

// On a card that tells names apart by case, the owner's case variant of a
// package file is the owner's: it is saved before the format, comes back,
// and the copy after the format writes the package file under its own name
// beside it instead of over it.
TEST_F(CardPrep, CaseVariantOfAPackageFileSurvivesTheFormatAndTheCopy) {
  OwnerCard card = Fill(false);
  const QString mine = QStringLiteral("MAP/korea.DP2");
  card.owner.insert(mine, Pattern(3000, 41));
  ASSERT_TRUE(Write(job->CardPath(mine), card.owner.value(mine)));
  // The old package holds the package's own name too.
  ASSERT_TRUE(Write(job->CardPath(QStringLiteral("MAP/Korea.dp2")), "old korea"));
  ASSERT_TRUE(Write(job->CardPath(QStringLiteral("ROLO_TEST.ver")),
                    "*|2019010100|0|ROLO_TEST|U1|0|0|1\r\nMAP|old.map|5|0\r\nMAP|Korea.dp2|5|0\r\nData|map.dat|5|0\r\n"));
  const QByteArray korea = Pattern(8000, 42);
  card.package.insert(QStringLiteral("MAP/Korea.dp2"), korea);
  job->AddFile(QStringLiteral("MAP"), QStringLiteral("Korea.dp2"), korea);
  job->product.m_nCopyTotal += korea.size();
  job->product.m_nCopyCount += 1;

  RunFullJob();
  EXPECT_TRUE(Errors().empty());
  ASSERT_EQ(job->owner.Count(WM_COPY_COMPLETE), 1);
  ExpectCardWhole(card);
  EXPECT_EQ(Read(job->CardPath(QStringLiteral("MAP/Korea.dp2"))), korea);
  ASSERT_EQ(Backups().size(), 1);
  EXPECT_EQ(Read(Backups().first().folder + u'/' + mine), card.owner.value(mine));
  EXPECT_EQ(job->CardComplete(), 1);
}

// A backup left at risk goes back onto a card the unit has used since: a card
// file that still matches the backup is left alone, one that differs is saved
// into a new backup (read back and checked) before the backup's copy replaces
// it, and a missing one comes back.
TEST_F(CardPrep, PendingRestoreSavesNewerCardFilesFirst) {
  const OwnerCard card = Fill(false);
  CopyTestHooks hooks;
  hooks.beforeCopy = [](const QString& src, const QString&) { return src.contains(u"/Backup_") ? EIO : 0; };
  job->manager.SetTestHooks(hooks);
  RunFullJob();
  ASSERT_EQ(Errors().size(), 1u);
  ASSERT_EQ(StateOf(QStringLiteral("200530143005")), BackupState::kAtRisk);

  // The unit writes to the card meanwhile.
  const QByteArray newer = "newer notes written by the unit";
  ASSERT_TRUE(Write(job->CardPath(QStringLiteral("notes.txt")), newer));
  ASSERT_TRUE(Write(job->CardPath(QStringLiteral("Photos/zero.bin")), QByteArray()));  // as the backup holds it
  QStringList copiedToCard;
  hooks.beforeCopy = [&](const QString& src, const QString& target) {
    if (src.contains(u"/Backup_")) copiedToCard.append(target);
    return 0;
  };
  job->manager.SetTestHooks(hooks);
  job->manager.SetClock([] { return kClock.addDays(1); });
  Run(kCopyOverwrite, kBackupNone, kBackupNone);
  EXPECT_TRUE(Errors().empty());
  ASSERT_EQ(job->owner.Count(WM_COPY_COMPLETE), 1);
  ExpectCardWhole(card);
  EXPECT_EQ(StateOf(QStringLiteral("200530143005")), BackupState::kRestored);
  EXPECT_FALSE(copiedToCard.contains(job->CardPath(QStringLiteral("Photos/zero.bin"))));
  // The unit's version is kept on the PC, set aside.
  const QStringList setAside = BackupSet::SetAsideFolders(ProductFolder());
  ASSERT_EQ(setAside.size(), 1);
  EXPECT_EQ(Read(setAside.first() + QStringLiteral("/notes.txt")), newer);

  // Neither the jobs that follow (each prunes the history) nor the delete of
  // the downloaded files after the copy take it.
  for (int day = 2; day <= 8; ++day) {
    job->manager.SetClock([day] { return kClock.addDays(day); });
    RunFullJob();
    EXPECT_TRUE(Errors().empty());
  }
  EXPECT_GT(Backups().size(), 1);
  EXPECT_EQ(BackupSet::SetAsideFolders(ProductFolder()), setAside);
  Write(ProductFolder() + QStringLiteral("/Data/map.dat"), "downloaded");
  EXPECT_TRUE(BackupSet::DeleteKeepingSetAside(ProductFolder()));
  EXPECT_FALSE(QFileInfo::exists(ProductFolder() + QStringLiteral("/Data/map.dat")));
  ASSERT_EQ(BackupSet::SetAsideFolders(ProductFolder()), setAside);
  EXPECT_EQ(Read(setAside.first() + QStringLiteral("/notes.txt")), newer);
  ExpectCardWhole(card);
}

// A backup at risk goes back only onto its own card. Only one whose card's
// identity after its format was never read (or one of an earlier version,
// which did not note it) may go onto another card of its product, and only
// when the owner says yes; otherwise it stays at risk for its own card and
// the job on the card at hand goes on. One of another product never does.
TEST_F(CardPrep, BackupAtRiskGoesBackOnlyOntoItsOwnCard) {
  enum class Card { kGone, kInDriveF, kThisFolderAsEarlierVersionsNamedIt };
  struct Case {
    const char* name;
    Card card;                  // the card the manifest names
    CardAfterFormat recorded;   // what the manifest says of it
    bool ownerSaysYes;          // were the owner asked
    bool asked;                 // listed as a backup that may be this card's
    bool restored;
  };
  const Case cases[] = {
      {"card A formatted, its new identity read, then pulled", Card::kGone, CardAfterFormat::kKnown, true, false, false},
      {"a format began on card A, its new identity never read; owner says yes", Card::kGone,
       CardAfterFormat::kUnknown, true, true, true},
      {"a format began on card A, its new identity never read; owner says no", Card::kGone,
       CardAfterFormat::kUnknown, false, true, false},
      {"an earlier version's backup of a card on no drive; owner says yes", Card::kGone, CardAfterFormat::kLegacy,
       true, true, true},
      {"an earlier version's backup of a card on no drive; owner says no", Card::kGone, CardAfterFormat::kLegacy,
       false, true, false},
      {"its new identity never read, but its card is in drive F", Card::kInDriveF, CardAfterFormat::kUnknown, true,
       false, false},
      {"an earlier version's backup of this folder card, named without its file system", 
       Card::kThisFolderAsEarlierVersionsNamedIt, CardAfterFormat::kLegacy, false, false, true},
  };
  const QString stamp = QStringLiteral("200530143005");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const OwnerCard card = Fill(false);
    CopyTestHooks hooks;
    hooks.beforeCopy = [](const QString& src, const QString&) { return src.contains(u"/Backup_") ? EIO : 0; };
    job->manager.SetTestHooks(hooks);
    RunFullJob();
    ASSERT_EQ(Errors().size(), 1u);
    ASSERT_FALSE(QFileInfo::exists(job->CardPath(QStringLiteral("notes.txt"))));

    // The card the backup names, as the case has it.
    const QString other = job->base + QStringLiteral("/other card");
    ASSERT_TRUE(QDir().mkpath(other));
    job->volumes->SetFolderDrives(testing_support::LocalDiskEntry(
        job->base, QStringLiteral("E=%1:removable:total=2G:free=1G;F=%2:removable:total=2G:free=1G")
                       .arg(job->cardRoot, other)));
    QString named = QStringLiteral("uuid:GONE-0001");
    if (c.card == Card::kInDriveF) {
      const std::optional<VolumeInfo> f = job->volumes->Find(u'F');
      ASSERT_TRUE(f.has_value());
      named = CardFormat::Identity(*f);
    } else if (c.card == Card::kThisFolderAsEarlierVersionsNamedIt) {
      struct stat st {};
      ASSERT_EQ(::stat(QFile::encodeName(job->cardRoot).constData(), &st), 0);
      named = QStringLiteral("folder:%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
    }
    const QString manifestPath = BackupSet::ManifestPath(ProductFolder(), stamp);
    std::optional<BackupManifest> m = BackupManifest::Load(manifestPath);
    ASSERT_TRUE(m.has_value());
    ASSERT_EQ(m->state, BackupState::kAtRisk);
    m->cardIdentity = named;
    m->cardAfterFormat = c.recorded;
    ASSERT_TRUE(m->Save(manifestPath));
    // The same backup in another product's folder.
    const QString otherProduct = job->dataPath + QStringLiteral("OTHER");
    ASSERT_TRUE(QDir().mkpath(BackupSet::FolderPath(otherProduct, stamp)));
    ASSERT_TRUE(QFile::copy(manifestPath, BackupSet::ManifestPath(otherProduct, stamp)));

    // The next job on the card at hand; the owner answers between the
    // manager's Init and its Start, as the job control asks.
    job->manager.SetTestHooks({});
    job->manager.SetClock([] { return kClock.addDays(1); });
    QStringList asked;
    job->beforeStart = [&](CopyManager& manager) {
      for (const CopyManager::StrayBackup& stray : manager.StrayBackups()) {
        asked << stray.stamp;
        EXPECT_EQ(stray.time, BackupSet::StampTime(stamp));
        if (c.ownerSaysYes) manager.AllowStrayBackup(stray.stamp);
      }
    };
    Run(kCopyOverwrite, kBackupNone, kBackupNone);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(job->owner.Count(WM_COPY_COMPLETE), 1) << "the job on the card at hand goes on";
    EXPECT_EQ(asked, c.asked ? QStringList{stamp} : QStringList{});
    const std::optional<BackupManifest> after = BackupManifest::Load(manifestPath);
    ASSERT_TRUE(after.has_value());
    if (c.restored) {
      ExpectCardWhole(card);
      EXPECT_EQ(after->state, BackupState::kRestored);
      EXPECT_EQ(after->cardIdentity, CardFormat::Identity(*job->volumes->Find(u'E')));
      EXPECT_EQ(after->cardAfterFormat, CardAfterFormat::kKnown);
    } else {
      EXPECT_FALSE(QFileInfo::exists(job->CardPath(QStringLiteral("notes.txt")))) << "another card's files landed here";
      EXPECT_EQ(after->state, BackupState::kAtRisk);
      EXPECT_EQ(after->cardIdentity, named);
      // Still whole on the PC for its own card.
      EXPECT_EQ(Read(BackupSet::FolderPath(ProductFolder(), stamp) + QStringLiteral("/notes.txt")),
                card.owner.value(QStringLiteral("notes.txt")));
    }
    // Another product's backup of a card that is not this one stays.
    if (c.card != Card::kThisFolderAsEarlierVersionsNamedIt) {
      const std::optional<BackupManifest> ofOther = BackupManifest::Load(BackupSet::ManifestPath(otherProduct, stamp));
      ASSERT_TRUE(ofOther.has_value());
      EXPECT_EQ(ofOther->state, BackupState::kAtRisk);
    }
  }
}

// The preparation's errors say why: the file and the system's reason.
TEST_F(CardPrep, PreparationErrorsCarryTheirCause) {
  struct Case {
    const char* name;
    std::function<int(const QString& src, const QString& dst)> fail;
    int code;
    QStringList says;
  };
  const std::vector<Case> cases = {
      {"the PC disk is full during the backup",
       [](const QString& src, const QString&) { return src.endsWith(u"notes.txt") ? ENOSPC : 0; }, kJobErrorBackup,
       {QStringLiteral("notes.txt"), QString::fromLocal8Bit(std::strerror(ENOSPC))}},
      {"the card cannot be written during the restore",
       [](const QString& src, const QString&) { return src.contains(u"/Backup_") && src.endsWith(u"t1.dat") ? EROFS : 0; },
       kJobErrorRestore, {QStringLiteral("t1.dat"), QString::fromLocal8Bit(std::strerror(EROFS))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Fill(false);
    CopyTestHooks hooks;
    hooks.beforeCopy = c.fail;
    job->manager.SetTestHooks(hooks);
    RunFullJob();
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].w, WPARAM(c.code));
    const QString cause = Errors()[0].payload.toString();
    for (const QString& part : c.says) EXPECT_TRUE(cause.contains(part)) << cause.toStdString();
    EXPECT_TRUE(HasHangul(cause)) << cause.toStdString();
  }
}

// An empty card needs no backup: the run goes on and restores nothing.
TEST_F(CardPrep, EmptyCardFormatsWithoutBackup) {
  job->AddFile(QStringLiteral("Data"), QStringLiteral("map.dat"), "new");
  job->product.m_nCopyCount = 1;
  RunFullJob();
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(job->owner.Count(WM_COPY_COMPLETE), 1);
  EXPECT_TRUE(Backups().isEmpty());
  EXPECT_EQ(Read(job->CardPath(QStringLiteral("Data/map.dat"))), "new");
}

// The format checks its stop flag first and never keeps an earlier run's
// success.
TEST_F(CardPrep, FormatStoppedBeforeItBeginsIsNoSuccess) {
  Fill(false);
  job->Analyse();
  job->manager.Init(&job->owner, job->dataPath, &job->product, &job->drive);
  job->manager.m_bFormatOk = 1;
  job->manager.m_bCancel = true;
  EXPECT_EQ(job->manager.doFormat(QStringLiteral("E:\\"), 0), CopyResult::kCancelled);
  EXPECT_EQ(job->manager.m_bFormatOk.load(), 0);
  EXPECT_TRUE(QFileInfo::exists(job->CardPath(QStringLiteral("notes.txt"))));
}

}  // namespace

}  // namespace copytest
