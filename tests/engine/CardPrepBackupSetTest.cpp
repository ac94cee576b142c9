// The backups of the owner's card data on the PC: manifest text, names and
// the history pruning.
#include "engine/CardPrepBackupSet.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "engine/UtilManager.h"

namespace {

BackupManifest SampleManifest() {
  BackupManifest m;
  m.state = BackupState::kAtRisk;
  m.cardIdentity = QStringLiteral("folder:2049:131");
  m.kind = 2;
  m.lineFolder = QStringLiteral("Vantor_Rolo");
  m.lineFolderOnCard = true;
  m.packagePaths = {QStringLiteral("ZELO_Ver_Info/ROLO.ver"), QStringLiteral("MAP/old map.dat")};
  m.records.append({BackupRecord::kRoot, true, QStringLiteral("Photos"), QStringLiteral("Photos"), 0, 0});
  m.records.append({BackupRecord::kRoot, false, QStringLiteral("Photos/내 사진 1.jpg"),
                    QStringLiteral("Photos/내 사진 1.jpg"), 123456789012LL, 0xDEADBEEFu});
  m.records.append({BackupRecord::kVoice, false, QStringLiteral("ZELO_Ver_Info/Data/Wav/V1/a%b c.wav"),
                    QStringLiteral("Vantor_Rolo/UserData/MyVoice/V1/a%b c.wav"), 0, 0});
  return m;
}

TEST(CardPrepManifest, RoundTripKeepsEveryField) {
  BackupManifest m = SampleManifest();
  // Where two records go back when not to their usual places.
  m.records[1].restorePath = QStringLiteral("Photos/내 사진 1.jpg.owner");
  m.records[1].keptBeside = true;
  m.records[2].restorePath = QStringLiteral("Vantor_Rolo/UserData/MyVoice/V1/a%b c.wav");
  const std::optional<BackupManifest> back = BackupManifest::Parse(m.Serialize());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->state, m.state);
  EXPECT_EQ(back->cardIdentity, m.cardIdentity);
  EXPECT_EQ(back->kind, m.kind);
  EXPECT_EQ(back->lineFolder, m.lineFolder);
  EXPECT_EQ(back->lineFolderOnCard, m.lineFolderOnCard);
  EXPECT_EQ(back->packagePaths, m.packagePaths);
  ASSERT_EQ(back->records.size(), m.records.size());
  for (qsizetype i = 0; i < m.records.size(); ++i) {
    EXPECT_EQ(back->records[i].source, m.records[i].source);
    EXPECT_EQ(back->records[i].folder, m.records[i].folder);
    EXPECT_EQ(back->records[i].cardPath, m.records[i].cardPath);
    EXPECT_EQ(back->records[i].backupPath, m.records[i].backupPath);
    EXPECT_EQ(back->records[i].size, m.records[i].size);
    EXPECT_EQ(back->records[i].crc, m.records[i].crc);
    EXPECT_EQ(back->records[i].restorePath, m.records[i].restorePath);
    EXPECT_EQ(back->records[i].keptBeside, m.records[i].keptBeside);
  }
  EXPECT_EQ(back->TotalBytes(), 123456789012LL);
}

// Whether the card a manifest names is the card as it is now survives the
// text; a manifest of an earlier version, which did not note it, stays one
// whose card may be another (and names a folder card without its file
// system's id, matching any file system on that folder).
TEST(CardPrepManifest, CardAfterFormatIsKeptAndEarlierManifestsMatchTheirFolder) {
  const QString folderCard = QStringLiteral("folder:2049:131:00c0ffee00000001");
  const QString sameFolderOtherFs = QStringLiteral("folder:2049:131:00c0ffee00000002");
  const struct {
    const char* name;
    CardAfterFormat recorded;
    QString identity;
    bool mayBeAnother;
    bool ofFolderCard;       // IsOfCard(folderCard)
    bool ofOtherFileSystem;  // IsOfCard(sameFolderOtherFs)
  } cases[] = {
      {"known", CardAfterFormat::kKnown, folderCard, false, true, false},
      {"unknown after a format", CardAfterFormat::kUnknown, folderCard, true, true, false},
      {"earlier version, folder card", CardAfterFormat::kLegacy, QStringLiteral("folder:2049:131"), true, true, true},
      {"earlier version, real card", CardAfterFormat::kLegacy, QStringLiteral("uuid:1234-ABCD"), true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BackupManifest m = SampleManifest();
    m.cardIdentity = c.identity;
    m.cardAfterFormat = c.recorded;
    const QByteArray text = m.Serialize();
    EXPECT_EQ(text.contains("card-after-format"), c.recorded != CardAfterFormat::kLegacy);
    const std::optional<BackupManifest> back = BackupManifest::Parse(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->cardAfterFormat, c.recorded);
    EXPECT_EQ(back->CardMayBeAnother(), c.mayBeAnother);
    EXPECT_EQ(back->IsOfCard(folderCard), c.ofFolderCard);
    EXPECT_EQ(back->IsOfCard(sameFolderOtherFs), c.ofOtherFileSystem);
    EXPECT_FALSE(back->IsOfCard(QString()));
  }
  // A first-format manifest is one of an earlier version too.
  BackupManifest earlier = SampleManifest();
  earlier.cardAfterFormat = CardAfterFormat::kLegacy;
  QByteArray first = earlier.Serialize();
  first.replace("KV-BACKUP 2", "KV-BACKUP 1");
  const std::optional<BackupManifest> old = BackupManifest::Parse(first);
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->cardAfterFormat, CardAfterFormat::kLegacy);

  // A format begun on the card makes its identity unknown until the state
  // is set with the new one.
  QTemporaryDir dir;
  const QString stamp = QStringLiteral("200530143005");
  BackupManifest known = SampleManifest();
  known.cardAfterFormat = CardAfterFormat::kKnown;
  ASSERT_TRUE(known.Save(BackupSet::ManifestPath(dir.path(), stamp)));
  ASSERT_TRUE(BackupSet::SetFormatBegun(dir.path(), stamp));
  std::optional<BackupManifest> m = BackupManifest::Load(BackupSet::ManifestPath(dir.path(), stamp));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->state, BackupState::kAtRisk);
  EXPECT_EQ(m->cardAfterFormat, CardAfterFormat::kUnknown);
  ASSERT_TRUE(BackupSet::SetState(dir.path(), stamp, BackupState::kAtRisk, folderCard));
  m = BackupManifest::Load(BackupSet::ManifestPath(dir.path(), stamp));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->cardIdentity, folderCard);
  EXPECT_EQ(m->cardAfterFormat, CardAfterFormat::kKnown);
}

// A manifest that is cut short or damaged is never taken for a whole one:
// a restore from it would silently leave files out.
TEST(CardPrepManifest, DamagedTextIsRefused) {
  const QByteArray good = SampleManifest().Serialize();
  const QByteArray lastLine = "end 3\n";
  ASSERT_TRUE(good.endsWith(lastLine));
  const struct {
    const char* name;
    QByteArray text;
  } cases[] = {
      {"empty", QByteArray()},
      {"cut before its end line", good.left(good.size() - lastLine.size())},
      {"cut inside a line", good.left(good.size() - 3)},
      {"wrong record count", QByteArray(good).replace("end 3", "end 2")},
      {"unknown state", QByteArray(good).replace("state at-risk", "state fine")},
      {"unknown source", QByteArray(good).replace("F V ", "F X ")},
      {"unencoded path", QByteArray(good).replace("D R =Photos", "D R Photos")},
      {"bad size", QByteArray(good).replace("123456789012", "12x")},
      {"unknown line", QByteArray(good).replace("kind 2\n", "kind 2\nextra 1\n")},
      {"other magic", QByteArray(good).replace("KV-BACKUP 2", "KV-BACKUP 3")},
      {"text after the end", good + "state complete\n"},
      // A malformed escape is never read as a guessed byte.
      {"an escape of no hex digits", QByteArray(good).replace("=Photos\n", "=Ph%zzotos\n")},
      {"an escape cut at the field's end", QByteArray(good).replace("=Photos\n", "=Photos%4\n")},
      {"a lone percent sign", QByteArray(good).replace("=Photos\n", "=Photos%\n")},
      {"an escape in the card identity", QByteArray(good).replace("card =folder", "card =%g1folder")},
      {"a CR inside a line", QByteArray(good).replace("kind 2\n", "kind\r2\n")},
      {"an unknown field after a record", QByteArray(good).replace("=Photos\n", "=Photos aside\n")},
      {"a place to go back to without its path", QByteArray(good).replace("=Photos\n", "=Photos to=\n")},
      {"two places to go back to", QByteArray(good).replace("=Photos\n", "=Photos to=a to=b\n")},
  };
  for (const auto& c : cases) {
    QString why;
    EXPECT_FALSE(BackupManifest::Parse(c.text, &why).has_value()) << c.name;
    // The cause the restore shows.
    EXPECT_FALSE(why.isEmpty()) << c.name;
  }
}

// A list whose lines end in CR LF reads as the same list.
TEST(CardPrepManifest, CrLfLineEndsReadTheSame) {
  const BackupManifest m = SampleManifest();
  QByteArray crlf = m.Serialize();
  crlf.replace("\n", "\r\n");
  const std::optional<BackupManifest> back = BackupManifest::Parse(crlf);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Serialize(), m.Serialize());
}

TEST(CardPrepBackupSet, StampsAreLocalTimeAndParseBack) {
  const QDateTime when(QDate(2020, 5, 30), QTime(14, 30, 5));
  EXPECT_EQ(BackupSet::Stamp(when), QStringLiteral("200530143005"));
  EXPECT_EQ(BackupSet::StampTime(QStringLiteral("200530143005")), when);
  for (const char* bad : {"2005301430", "20053014300x", "201330143005", "200530256005", ""}) {
    EXPECT_FALSE(BackupSet::StampTime(QString::fromLatin1(bad)).isValid()) << bad;
  }
}

class BackupHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    product = dir.path() + QStringLiteral("/PRODUCT");
    ASSERT_TRUE(QDir().mkpath(product));
  }
  // A complete backup with one file; state nothing = no manifest (a backup
  // of an earlier version).
  void Make(const QString& stamp, std::optional<BackupState> state) {
    const QString folder = BackupSet::FolderPath(product, stamp);
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile f(folder + QStringLiteral("/owner.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("data");
    f.close();
    if (state) {
      BackupManifest m;
      m.state = *state;
      m.records.append({BackupRecord::kRoot, false, QStringLiteral("owner.txt"), QStringLiteral("owner.txt"), 4, 0});
      ASSERT_TRUE(m.Save(BackupSet::ManifestPath(product, stamp)));
    }
  }
  bool Exists(const QString& stamp) const { return QFileInfo(BackupSet::FolderPath(product, stamp)).isDir(); }

  QTemporaryDir dir;
  QString product;
};

// The newest four stay, by the time in the name (made here in scrambled
// order so that listing order tells nothing); of the older ones only
// restored, never-at-risk and earlier-version backups go.
TEST_F(BackupHistory, PruneKeepsNewestFourAndEveryBackupAtRisk) {
  Make(QStringLiteral("210101000000"), BackupState::kRestored);
  Make(QStringLiteral("191231235959"), BackupState::kRestored);   // oldest
  Make(QStringLiteral("200601120000"), BackupState::kAtRisk);     // old, never restored
  Make(QStringLiteral("221015080000"), BackupState::kRestored);
  Make(QStringLiteral("200101000000"), std::nullopt);             // an earlier version's history
  Make(QStringLiteral("230301000000"), BackupState::kRestored);
  Make(QStringLiteral("220101000000"), BackupState::kComplete);
  Make(QStringLiteral("200301000000"), BackupState::kComplete);   // never put at risk
  Make(QStringLiteral("200201000000"), BackupState::kSetAside);   // newer card files a restore saved aside
  QDir().mkpath(product + QStringLiteral("/Backup"));               // the old current-backup folder
  QDir().mkpath(product + QStringLiteral("/Backup_99999.partial"));  // not a stamp: not ours

  EXPECT_EQ(BackupSet::Prune(product), 3);
  for (const char* kept :
       {"230301000000", "221015080000", "220101000000", "210101000000", "200601120000", "200201000000"}) {
    EXPECT_TRUE(Exists(QString::fromLatin1(kept))) << kept;
  }
  for (const char* gone : {"191231235959", "200101000000", "200301000000"}) {
    EXPECT_FALSE(Exists(QString::fromLatin1(gone))) << gone;
    EXPECT_FALSE(QFileInfo::exists(BackupSet::ManifestPath(product, QString::fromLatin1(gone)))) << gone;
  }
  EXPECT_TRUE(QFileInfo(product + QStringLiteral("/Backup")).isDir());
  EXPECT_TRUE(QFileInfo(product + QStringLiteral("/Backup_99999.partial")).isDir());

  // Listing is oldest first by stamp.
  QStringList stamps;
  for (const BackupSet::Entry& e : BackupSet::List(product)) stamps.append(e.stamp);
  EXPECT_EQ(stamps, (QStringList{"200201000000", "200601120000", "210101000000", "220101000000", "221015080000",
                                 "230301000000"}));
  EXPECT_EQ(BackupSet::Prune(product), 0);
}

// A manifest that cannot be read says nothing about the backup: it stays.
TEST_F(BackupHistory, UnreadableManifestKeepsItsBackup) {
  for (const char* stamp : {"200101000000", "210101000000", "220101000000", "230101000000", "240101000000"}) {
    Make(QString::fromLatin1(stamp), BackupState::kRestored);
  }
  QFile damaged(BackupSet::ManifestPath(product, QStringLiteral("200101000000")));
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
  damaged.write("KV-BACKUP 1\nstate restored\n");  // no end line
  damaged.close();
  EXPECT_EQ(BackupSet::Prune(product), 0);
  EXPECT_TRUE(Exists(QStringLiteral("200101000000")));
}

TEST_F(BackupHistory, UnfinishedBackupsAreNeverUsedAndGoAway) {
  Make(QStringLiteral("210101000000"), BackupState::kAtRisk);
  const QString partial = BackupSet::PartialPath(product, QStringLiteral("220101000000"));
  ASSERT_TRUE(QDir().mkpath(partial + QStringLiteral("/Photos")));
  // A manifest written just before the folder got its final name.
  BackupManifest m;
  ASSERT_TRUE(m.Save(BackupSet::ManifestPath(product, QStringLiteral("220101000000"))));

  EXPECT_EQ(CUtilManager::GetLatestBackupFolder(product), QStringLiteral("Backup_210101000000"));
  ASSERT_EQ(BackupSet::List(product).size(), 1);

  BackupSet::RemoveUnfinished(product);
  EXPECT_FALSE(QFileInfo::exists(partial));
  EXPECT_FALSE(QFileInfo::exists(BackupSet::ManifestPath(product, QStringLiteral("220101000000"))));
  EXPECT_TRUE(Exists(QStringLiteral("210101000000")));
  EXPECT_TRUE(QFileInfo::exists(BackupSet::ManifestPath(product, QStringLiteral("210101000000"))));
}

TEST_F(BackupHistory, NewStampSkipsTakenSecondsAndStateChangesStick) {
  const QDateTime when(QDate(2020, 5, 30), QTime(14, 30, 5));
  Make(QStringLiteral("200530143005"), BackupState::kComplete);
  QDir().mkpath(BackupSet::PartialPath(product, QStringLiteral("200530143006")));
  EXPECT_EQ(BackupSet::NewStamp(product, when), QStringLiteral("200530143007"));

  ASSERT_TRUE(BackupSet::SetState(product, QStringLiteral("200530143005"), BackupState::kAtRisk,
                                  QStringLiteral("uuid:1234-ABCD")));
  const std::optional<BackupManifest> m =
      BackupManifest::Load(BackupSet::ManifestPath(product, QStringLiteral("200530143005")));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->state, BackupState::kAtRisk);
  EXPECT_EQ(m->cardIdentity, QStringLiteral("uuid:1234-ABCD"));
  ASSERT_EQ(m->records.size(), 1);
  EXPECT_FALSE(BackupSet::SetState(product, QStringLiteral("200530143009"), BackupState::kRestored));
}

}  // namespace
