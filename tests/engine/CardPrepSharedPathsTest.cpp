// The backup's records and the card paths they go back to: the unit's voice
// and traffic data, which go back to their own place and to the line
// folder's, so that a card updated once holds two copies of them; and the
// backup's own paths, one record each. Whole format jobs in a row on one
// folder card.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <memory>

#include "CopyManagerTestSupport.h"
#include "engine/CardPrepBackupSet.h"
#include "engine/CopyManager.h"

namespace copytest {

namespace {

const QDateTime kSharedClock(QDate(2020, 5, 30), QTime(14, 30, 5));
const QString kOldVoice = QStringLiteral("Data/Wav/Voice1/v1.wav");
const QString kNewVoice = QStringLiteral("Vantor_Rolo/UserData/MyVoice/Voice1/v1.wav");
const QString kOldTraffic = QStringLiteral("Data/TraInfo/Sub/t2.dat");
const QString kNewTraffic = QStringLiteral("Vantor_Rolo/Data/TraInfo/Sub/t2.dat");

// A card with the line folder, the unit's voice and traffic data in its
// card folder, the owner's notes and the old package: a type-8 unit's
// (card folder = root) or, with the marker folder, a line product's (card
// folder = "ZELO_Ver_Info").
class CardPrepSharedPaths : public ::testing::Test {
 protected:
  void SetUp() override { SetUpCard(false); }
  void SetUpCard(bool marker) {
    job = std::make_unique<CopyJob>(marker ? kProductTypeRolo : kProductTypeUnit, marker);
    m_day = 0;
    job->manager.SetClock([this] { return kSharedClock.addDays(m_day); });
    const QString cardFolder = marker ? QStringLiteral("ZELO_Ver_Info/") : QString();
    EXPECT_TRUE(Write(job->CardPath(cardFolder + kOldVoice), Pattern(7000, 1)));
    EXPECT_TRUE(Write(job->CardPath(cardFolder + kOldTraffic), Pattern(900, 2)));
    EXPECT_TRUE(Write(job->CardPath(QStringLiteral("notes.txt")), "the owner's notes"));
    EXPECT_TRUE(Write(job->CardPath(QStringLiteral("Vantor_Rolo/BackUp/user.db")), Pattern(500, 3)));
    EXPECT_TRUE(Write(job->CardPath(QStringLiteral("MAP/old.map")), "old map"));
    EXPECT_TRUE(Write(job->CardPath(cardFolder + QStringLiteral("ROLO_TEST.ver")),
                      "*|2019010100|0|ROLO_TEST|U1|0|0|1\r\nMAP|old.map|5|0\r\nData|map.dat|5|0\r\n"));
    job->AddFile(QStringLiteral("Data"), QStringLiteral("map.dat"), Pattern(20000, 4));
  }

  // One format job on the card, as the frame starts it, its package ready
  // to copy as a new job's is.
  void RunFormatJob(int backupKind = kBackupWithoutLine) {
    for (PackageFile& entry : job->product.m_listFile) {
      entry.m_nState = kStateReadyToCopy;
      entry.m_nCardVer = -1;
      entry.m_bNeedCopy = 1;
      entry.m_nPercent = 0;
    }
    job->product.m_nCopyCount = int(job->product.m_listFile.size());
    job->product.m_nCopyTotal = 0;
    for (const PackageFile& entry : job->product.m_listFile) job->product.m_nCopyTotal += entry.m_nFileSize;
    job->product.m_bFormat = 1;
    job->owner.got.clear();
    ++m_day;
    ASSERT_TRUE(job->Start(kCopyFormat, backupKind, backupKind));
    ASSERT_TRUE(job->Finish());
  }

  // The job completed, its backup is back on the card and no longer needed.
  void ExpectCompleted() {
    for (const Message& e : job->owner.Of(WM_JOB_ERROR)) ADD_FAILURE() << e.w << " " << e.payload.toString().toStdString();
    EXPECT_EQ(job->owner.Count(WM_COPY_COMPLETE), 1);
    EXPECT_EQ(job->CardComplete(), 1);
    const QList<BackupSet::Entry> backups = BackupSet::List(job->ProductFolder());
    ASSERT_FALSE(backups.isEmpty());
    ASSERT_TRUE(backups.last().manifest.has_value());
    EXPECT_EQ(backups.last().manifest->state, BackupState::kRestored);
  }

  // The unit writes a card file: its time is later than any copy's made
  // so far (and than the unit's earlier writes: minute counts them).
  void UnitWrites(const QString& rel, const QByteArray& data, int minute = 0) {
    ASSERT_TRUE(Write(job->CardPath(rel), data));
    QFile file(job->CardPath(rel));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QDateTime when = QDateTime::currentDateTime().addSecs(3600 * (m_day + 1) + 60 * minute);
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
  }

  // Every file of the card that is the owner's (the old package's are not).
  QMap<QString, QByteArray> OwnerFiles() const {
    QMap<QString, QByteArray> files = ReadTree(job->cardRoot);
    for (const char* package : {"MAP/old.map", "Data/map.dat", "ROLO_TEST.ver", "ZELO_Ver_Info/ROLO_TEST.ver"}) {
      files.remove(QString::fromLatin1(package));
    }
    return files;
  }

  std::unique_ptr<CopyJob> job;
  int m_day = 0;
};

// Three format jobs in a row; before the second and the third the unit
// writes into one copy of its voice or traffic data (or into none). Each
// job completes; the newest data stands at the unit's place in the line
// folder, the old place keeps what it held, and no content the card held
// before a job is missing after it: an older copy that would otherwise be
// gone goes back beside the newer one as "<name>.owner" (.owner2, ...).
TEST_F(CardPrepSharedPaths, TheUnitsDataInTwoPlacesGoesBackOnceWithTheNewestAtTheUnitsPlace) {
  enum class Change { kNone, kOldPlace, kNewPlace };
  struct Case {
    const char* name;
    QString oldPlace;
    QString newPlace;
    Change change;
    QStringList keptBeside[3];  // KeptBeside() after each job
    bool marker = false;        // the card of a line product
  };
  const QString marked = QStringLiteral("ZELO_Ver_Info/");
  const std::vector<Case> cases = {
      {"voice, unchanged", kOldVoice, kNewVoice, Change::kNone, {{}, {}, {}}},
      {"voice, changed in the old place", kOldVoice, kNewVoice, Change::kOldPlace,
       {{}, {kNewVoice + QStringLiteral(".owner")}, {kNewVoice + QStringLiteral(".owner2")}}},
      {"voice, changed in the new place", kOldVoice, kNewVoice, Change::kNewPlace, {{}, {}, {}}},
      {"traffic, unchanged", kOldTraffic, kNewTraffic, Change::kNone, {{}, {}, {}}},
      {"traffic, changed in the old place", kOldTraffic, kNewTraffic, Change::kOldPlace,
       {{}, {kNewTraffic + QStringLiteral(".owner")}, {kNewTraffic + QStringLiteral(".owner2")}}},
      {"traffic, changed in the new place", kOldTraffic, kNewTraffic, Change::kNewPlace, {{}, {}, {}}},
      {"a line product's voice, changed in the old place", marked + kOldVoice, kNewVoice, Change::kOldPlace,
       {{}, {kNewVoice + QStringLiteral(".owner")}, {kNewVoice + QStringLiteral(".owner2")}}, true},
      {"a line product's traffic, changed in the new place", marked + kOldTraffic, kNewTraffic, Change::kNewPlace,
       {{}, {}, {}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUpCard(c.marker);
    QByteArray newest = Read(job->CardPath(c.oldPlace));
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(run + 1);
      if (run > 0 && c.change != Change::kNone) {
        newest = Pattern(3000 + run, 50 + run);
        UnitWrites(c.change == Change::kOldPlace ? c.oldPlace : c.newPlace, newest);
      }
      const QByteArray oldPlace = Read(job->CardPath(c.oldPlace));
      const QMap<QString, QByteArray> before = OwnerFiles();
      RunFormatJob();
      ExpectCompleted();
      EXPECT_TRUE(Read(job->CardPath(c.newPlace)) == newest) << "not the newest at the unit's place";
      EXPECT_TRUE(Read(job->CardPath(c.oldPlace)) == oldPlace) << "the old place changed";
      EXPECT_EQ(job->manager.KeptBeside(), c.keptBeside[run]);
      const QMap<QString, QByteArray> after = OwnerFiles();
      const QList<QByteArray> contents = after.values();
      for (auto it = before.cbegin(); it != before.cend(); ++it) {
        EXPECT_TRUE(contents.contains(it.value())) << "lost: " << it.key().toStdString();
      }
      for (const QString& rel : c.keptBeside[run]) EXPECT_TRUE(after.contains(rel)) << rel.toStdString();
    }
  }
}

// No two records of a backup share a path in it: a later one never
// replaces an earlier one's record and copy. The owner's own root folder
// named "Unlisted" holds the path under which the backup keeps a case
// variant of a package file; a whole-card backup holds the line folder's
// copy of the unit's voice data where the backup keeps the voice data
// itself. Everything comes back, the newer voice copy at the unit's place.
TEST_F(CardPrepSharedPaths, NoTwoRecordsShareABackupPath) {
  struct Case {
    const char* name;
    int backupKind;
    QList<QPair<QString, QByteArray>> owner;  // card path, content: written in this order
    QMap<QString, QByteArray> after;          // what the card holds afterwards
  };
  const QByteArray mine = "the owner's own file";
  const QByteArray variant = "the owner's case variant";
  const QByteArray stale = "the line folder's older copy";
  const QByteArray fresh = Pattern(4000, 9);
  const std::vector<Case> cases = {
      {"a folder named Unlisted beside a case variant", kBackupWithoutLine,
       {{QStringLiteral("Unlisted/MAP/korea.DP2"), mine}, {QStringLiteral("MAP/korea.DP2"), variant}},
       {{QStringLiteral("Unlisted/MAP/korea.DP2"), mine}, {QStringLiteral("MAP/korea.DP2"), variant}}},
      {"a whole-card backup and the voice data in two places", kBackupWholeCard,
       {{kNewVoice, stale}, {kOldVoice, fresh}},
       {{kNewVoice, fresh}, {kOldVoice, fresh}, {kNewVoice + QStringLiteral(".owner"), stale}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // A package file the card holds, beside which a case variant is the owner's.
    ASSERT_TRUE(Write(job->CardPath(QStringLiteral("MAP/Korea.dp2")), "old korea"));
    ASSERT_TRUE(Write(job->CardPath(QStringLiteral("ROLO_TEST.ver")),
                      "*|2019010100|0|ROLO_TEST|U1|0|0|1\r\nMAP|old.map|5|0\r\nMAP|Korea.dp2|5|0\r\nData|map.dat|5|0\r\n"));
    job->AddFile(QStringLiteral("MAP"), QStringLiteral("Korea.dp2"), Pattern(800, 10));
    for (int i = 0; i < c.owner.size(); ++i) UnitWrites(c.owner[i].first, c.owner[i].second, i);
    RunFormatJob(c.backupKind);
    ExpectCompleted();
    for (auto it = c.after.cbegin(); it != c.after.cend(); ++it) {
      EXPECT_TRUE(Read(job->CardPath(it.key())) == it.value()) << it.key().toStdString();
    }
    EXPECT_TRUE(Read(job->CardPath(QStringLiteral("MAP/Korea.dp2"))) == Pattern(800, 10));
    const QList<BackupSet::Entry> backups = BackupSet::List(job->ProductFolder());
    ASSERT_EQ(backups.size(), 1);
    QSet<QString> paths;
    for (const BackupRecord& r : backups.first().manifest->records) {
      EXPECT_FALSE(paths.contains(r.backupPath)) << r.backupPath.toStdString();
      paths.insert(r.backupPath);
    }
  }
}

// A backup at risk of the earlier version may hold two records that go back
// to one card path. The next job puts it back without a fault: the later
// record goes back, the earlier one stays in that backup, set aside.
TEST_F(CardPrepSharedPaths, AnEarlierBackupWithTwoRecordsForOnePathGoesBack) {
  RunFormatJob();
  ExpectCompleted();  // both copies of the voice data on the card
  CopyTestHooks hooks;
  hooks.beforeCopy = [](const QString& src, const QString&) { return src.contains(u"/Backup_") ? EIO : 0; };
  job->manager.SetTestHooks(hooks);
  RunFormatJob();
  ASSERT_EQ(job->owner.Of(WM_JOB_ERROR).size(), 1u);
  const QList<BackupSet::Entry> backups = BackupSet::List(job->ProductFolder());
  ASSERT_EQ(backups.size(), 2);
  ASSERT_EQ(backups.last().manifest->state, BackupState::kAtRisk);

  // As the earlier version left it: the voice record and the line folder's
  // copy both go back to the unit's place, the later with other content.
  const QByteArray other = "the line folder's copy, changed";
  const QString otherPath = QStringLiteral("Unlisted/") + kNewVoice;
  ASSERT_TRUE(Write(backups.last().folder + u'/' + otherPath, other));
  const QString manifestPath = BackupSet::ManifestPath(job->ProductFolder(), backups.last().stamp);
  std::optional<BackupManifest> m = BackupManifest::Load(manifestPath);
  ASSERT_TRUE(m.has_value());
  const QByteArray voice = Pattern(7000, 1);
  ASSERT_TRUE(Write(backups.last().folder + u'/' + kNewVoice, voice));
  m->records.removeIf([](const BackupRecord& r) { return !r.folder && (r.cardPath == kNewVoice || r.backupPath == kNewVoice); });
  m->records.append({BackupRecord::kVoice, false, kOldVoice, kNewVoice, voice.size(), quint32(Crc(voice))});
  m->records.append({BackupRecord::kRoot, false, kNewVoice, otherPath, other.size(), quint32(Crc(other))});
  ASSERT_TRUE(m->Save(manifestPath));

  job->manager.SetTestHooks({});
  job->owner.got.clear();
  ++m_day;
  ASSERT_TRUE(job->Start(kCopyOverwrite, kBackupNone, kBackupNone));
  ASSERT_TRUE(job->Finish());
  for (const Message& e : job->owner.Of(WM_JOB_ERROR)) ADD_FAILURE() << e.w << " " << e.payload.toString().toStdString();
  EXPECT_EQ(job->owner.Count(WM_COPY_COMPLETE), 1);
  EXPECT_EQ(Read(job->CardPath(kNewVoice)), other);
  EXPECT_TRUE(Read(job->CardPath(kOldVoice)) == voice);
  EXPECT_EQ(BackupSet::SetAsideFolders(job->ProductFolder()), QStringList{backups.last().folder});
  EXPECT_TRUE(Read(backups.last().folder + u'/' + kNewVoice) == voice);
}

}  // namespace

}  // namespace copytest
