// A card taken out after its format and another card put in its place: the
// owner's data of the first card goes back onto that card only. The second
// card gets it only when the first card's identity after its format is
// unknown and the owner says yes to the question; otherwise the backup stays
// on the PC and the first card gets it once it is back.
#include <gtest/gtest.h>

#include "JobTestSupport.h"
#include "engine/CardPrepBackupSet.h"

namespace e2e {

namespace {

class SwappedCard : public JobTest {
 protected:
  QMap<QString, QByteArray> FillCard(const QString& root, const QByteArray& tag) {
    QMap<QString, QByteArray> owner;
    owner.insert(QStringLiteral("notes.txt"), "the owner's notes on card " + tag);
    owner.insert(QStringLiteral("Photos/trip.jpg"), ZipFixtures::RandomBytes(20 * 1024 + 3, tag.at(0)));
    QDir().mkpath(root + QStringLiteral("/ZELO_Ver_Info"));
    for (auto it = owner.cbegin(); it != owner.cend(); ++it) EXPECT_TRUE(WriteAll(root + u'/' + it.key(), it.value()));
    return owner;
  }
  bool HoldsAll(const QString& root, const QMap<QString, QByteArray>& files) const {
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
      if (!QFileInfo::exists(root + u'/' + it.key()) || ReadAll(root + u'/' + it.key()) != it.value()) return false;
    }
    return true;
  }
  // The one backup of the product: its stamp and manifest.
  std::pair<QString, std::optional<BackupManifest>> OnlyBackup(const QString& productFolder) const {
    const QList<BackupSet::Entry> all = BackupSet::List(productFolder);
    EXPECT_EQ(all.size(), 1);
    if (all.size() != 1) return {};
    return {all.first().stamp, all.first().manifest};
  }
  static std::string Describe(const JobOutcome& o) {
    return std::string(JobResultName(o.result)) + " code " + std::to_string(o.errorCode) + " " + o.errorText.toStdString();
  }
};

TEST_F(SwappedCard, OwnersDataGoesBackOnlyOntoItsOwnCard) {
  struct Case {
    const char* name;
    CardAfterFormat recorded;  // what the backup says of card A after its format
    bool ownerSaysYes;
    bool asked;
    bool ontoCardB;
  };
  const Case cases[] = {
      {"card A's identity read after its format", CardAfterFormat::kKnown, true, false, false},
      {"card A's identity after its format unknown; the owner says yes", CardAfterFormat::kUnknown, true, true, true},
      {"card A's identity after its format unknown; the owner says no", CardAfterFormat::kUnknown, false, true, false},
  };
  const QString cardA = m_base + QStringLiteral("/card A");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QString& folder : {m_cardRoot, cardA, m_dataPath}) QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(m_cardRoot));
    const QMap<QString, QByteArray> ownerA = FillCard(m_cardRoot, "A");

    // Card A is formatted and its data cannot go back: the job fails with
    // the backup at risk.
    JobDriver& driver = Prepare(kMember, kCode, true);
    const QString productFolder = driver.ProductFolder();
    CopyTestHooks hooks;
    hooks.beforeCopy = [](const QString& source, const QString&) { return source.contains(u"/Backup_") ? EIO : 0; };
    driver.Job().Copier().SetTestHooks(hooks);
    const JobOutcome first = driver.Run(120000);
    ASSERT_EQ(first.result, JobResult::kFailed) << Describe(first);
    ASSERT_FALSE(QFileInfo::exists(CardPath(QStringLiteral("notes.txt"))));
    auto [stamp, manifest] = OnlyBackup(productFolder);
    ASSERT_TRUE(manifest.has_value());
    ASSERT_EQ(manifest->state, BackupState::kAtRisk);
    ASSERT_EQ(manifest->cardAfterFormat, CardAfterFormat::kKnown);
    manifest->cardAfterFormat = c.recorded;
    ASSERT_TRUE(manifest->Save(BackupSet::ManifestPath(productFolder, stamp)));
    driver.Job().Copier().SetTestHooks({});

    // Card A is taken out, card B put in at the same drive.
    ASSERT_TRUE(QDir().rename(m_cardRoot, cardA));
    ASSERT_TRUE(QDir().mkpath(m_cardRoot));
    const QMap<QString, QByteArray> ownerB = FillCard(m_cardRoot, "B");
    driver.Questions().Answers().strayBackupYes = c.ownerSaysYes;
    ASSERT_TRUE(driver.SelectDrive(kCardLetter));
    driver.CurrentProduct()->m_bFormat = 0;  // card B keeps its own files
    const JobOutcome onB = driver.Run(120000);
    EXPECT_EQ(onB.result, JobResult::kCompleted) << Describe(onB);
    const QStringList asked = driver.Questions().Asked().filter(QStringLiteral("stray backup: "));
    EXPECT_EQ(asked, c.asked ? QStringList{QStringLiteral("stray backup: %1 onto E").arg(stamp)} : QStringList{});
    const std::optional<BackupManifest> afterB = BackupManifest::Load(BackupSet::ManifestPath(productFolder, stamp));
    ASSERT_TRUE(afterB.has_value());
    if (c.ontoCardB) {
      EXPECT_EQ(ReadAll(CardPath(QStringLiteral("notes.txt"))), ownerA.value(QStringLiteral("notes.txt")));
      EXPECT_NE(afterB->state, BackupState::kAtRisk);
      // What card B held in their place is kept on the PC.
      const QStringList aside = BackupSet::SetAsideFolders(productFolder);
      ASSERT_EQ(aside.size(), 1);
      EXPECT_TRUE(HoldsAll(aside.first(), ownerB));
      continue;
    }
    EXPECT_TRUE(HoldsAll(m_cardRoot, ownerB)) << "card A's files landed on card B";
    EXPECT_EQ(afterB->state, BackupState::kAtRisk);

    // Card A comes back: its data goes back onto it, without a question.
    ASSERT_TRUE(QDir(m_cardRoot).removeRecursively());
    ASSERT_TRUE(QDir().rename(cardA, m_cardRoot));
    ASSERT_TRUE(driver.SelectDrive(kCardLetter));
    driver.CurrentProduct()->m_bFormat = 0;
    const JobOutcome onA = driver.Run(120000);
    EXPECT_EQ(onA.result, JobResult::kCompleted) << Describe(onA);
    EXPECT_EQ(driver.Questions().Asked().filter(QStringLiteral("stray backup: ")), asked);
    EXPECT_TRUE(HoldsAll(m_cardRoot, ownerA));
    const std::optional<BackupManifest> afterA = BackupManifest::Load(BackupSet::ManifestPath(productFolder, stamp));
    ASSERT_TRUE(afterA.has_value());
    EXPECT_EQ(afterA->state, BackupState::kRestored);
  }
}

}  // namespace

}  // namespace e2e
