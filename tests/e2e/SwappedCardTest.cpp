// A card taken out after its format and another card put in its place: the
// owner's data of the first card goes back onto that card only. The second
// card gets it only when the first card's identity after its format is
// unknown and the owner says yes to the question; otherwise the backup stays
// on the PC and the first card gets it once it is back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>

#include <condition_variable>
#include <mutex>

#include "JobTestSupport.h"
#include "engine/CardPrepBackupSet.h"
#include "platform/Format.h"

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
  // A job whose format goes through but whose put-back cannot read the
  // backup: it fails, the card stays empty and the backup is at risk.
  std::pair<QString, std::optional<BackupManifest>> FormatWhoseDataCannotGoBack(JobDriver& driver) {
    CopyTestHooks hooks;
    hooks.beforeCopy = [](const QString& source, const QString&) { return source.contains(u"/Backup_") ? EIO : 0; };
    driver.Job().Copier().SetTestHooks(hooks);
    const JobOutcome first = driver.Run(120000);
    EXPECT_EQ(first.result, JobResult::kFailed) << Describe(first);
    EXPECT_FALSE(QFileInfo::exists(CardPath(QStringLiteral("notes.txt"))));
    auto backup = OnlyBackup(driver.ProductFolder());
    EXPECT_TRUE(backup.second.has_value());
    if (backup.second.has_value()) {
      EXPECT_EQ(backup.second->state, BackupState::kAtRisk);
    }
    if (!backup.second.has_value() || first.result != JobResult::kFailed) return {};
    return backup;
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
    auto [stamp, manifest] = FormatWhoseDataCannotGoBack(driver);
    ASSERT_TRUE(manifest.has_value());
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

// Two exFAT cards in one reader, mounted in turn on one folder through one
// loop device: device, root inode and file-system id are the same for both
// (FUSE gives no id), only the file system's serial differs. Card A's data
// goes back onto card A only. A backup that names its card without the
// serial (as the version before did) cannot tell A from B: the owner is
// asked on either card.
TEST_F(SwappedCard, TwoCardsOfOneReaderAreTwoCards) {
  struct Case {
    const char* name;
    bool serialInBackup;  // false: the backup names card A as the version before did
    bool askedOnB;        // the owner says no on card B
    bool askedOnA;        // and yes on card A
  };
  const Case cases[] = {
      {"the backup names card A with its serial", true, false, false},
      {"the backup names card A without a serial", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_driver.reset();
    QDir(m_dataPath).removeRecursively();
    const std::string skip = MountExfatCard(128);
    if (!skip.empty()) GTEST_SKIP() << skip;
    ASSERT_TRUE(OnExfatCard());
    const QMap<QString, QByteArray> ownerA = FillCard(m_cardRoot, "A");
    const QString identityA = CardFormat::Identity(*m_volumes->Find(kCardLetter));

    // Card A is formatted and its data cannot go back: the job fails with
    // the backup at risk.
    JobDriver& driver = Prepare(kMember, kCode, true);
    const QString productFolder = driver.ProductFolder();
    auto [stamp, manifest] = FormatWhoseDataCannotGoBack(driver);
    ASSERT_TRUE(manifest.has_value());
    ASSERT_EQ(manifest->cardIdentity, identityA);
    if (!c.serialInBackup) {
      manifest->cardIdentity = identityA.left(identityA.lastIndexOf(u':'));
      ASSERT_TRUE(manifest->Save(BackupSet::ManifestPath(productFolder, stamp)));
    }
    driver.Job().Copier().SetTestHooks({});

    // Card A is taken out of the reader, card B put in.
    const QString imageA = m_base + QStringLiteral("/card A.img");
    const QString imageB = m_base + QStringLiteral("/card B.img");
    ASSERT_TRUE(m_exfat->Pull(imageA)) << m_exfat->ErrorText().toStdString();
    ASSERT_TRUE(m_exfat->MakeImage(imageB, 128)) << m_exfat->ErrorText().toStdString();
    ASSERT_TRUE(m_exfat->Insert(imageB)) << m_exfat->ErrorText().toStdString();
    const QString identityB = CardFormat::Identity(*m_volumes->Find(kCardLetter));
    // All that tells them apart is the serial.
    EXPECT_EQ(identityB.left(identityB.lastIndexOf(u':')), identityA.left(identityA.lastIndexOf(u':')));
    EXPECT_NE(identityB, identityA);
    const QMap<QString, QByteArray> ownerB = FillCard(m_cardRoot, "B");
    driver.Questions().Answers().strayBackupYes = false;
    ASSERT_TRUE(driver.SelectDrive(kCardLetter));
    driver.CurrentProduct()->m_bFormat = 0;  // card B keeps its own files
    const JobOutcome onB = driver.Run(120000);
    EXPECT_EQ(onB.result, JobResult::kCompleted) << Describe(onB);
    const QString question = QStringLiteral("stray backup: %1 onto E").arg(stamp);
    const QStringList askedOnB = driver.Questions().Asked().filter(QStringLiteral("stray backup: "));
    EXPECT_EQ(askedOnB, c.askedOnB ? QStringList{question} : QStringList{});
    EXPECT_TRUE(HoldsAll(m_cardRoot, ownerB)) << "card A's files landed on card B";
    const std::optional<BackupManifest> afterB = BackupManifest::Load(BackupSet::ManifestPath(productFolder, stamp));
    ASSERT_TRUE(afterB.has_value());
    EXPECT_EQ(afterB->state, BackupState::kAtRisk);

    // Card A comes back into the reader: its data goes back onto it.
    ASSERT_TRUE(m_exfat->Pull(imageB)) << m_exfat->ErrorText().toStdString();
    ASSERT_TRUE(m_exfat->Insert(imageA)) << m_exfat->ErrorText().toStdString();
    ASSERT_EQ(CardFormat::Identity(*m_volumes->Find(kCardLetter)), identityA);
    driver.Questions().Answers().strayBackupYes = true;
    ASSERT_TRUE(driver.SelectDrive(kCardLetter));
    driver.CurrentProduct()->m_bFormat = 0;
    const JobOutcome onA = driver.Run(120000);
    EXPECT_EQ(onA.result, JobResult::kCompleted) << Describe(onA);
    EXPECT_EQ(driver.Questions().Asked().filter(QStringLiteral("stray backup: ")),
              askedOnB + (c.askedOnA ? QStringList{question} : QStringList{}));
    EXPECT_TRUE(HoldsAll(m_cardRoot, ownerA));
    const std::optional<BackupManifest> afterA = BackupManifest::Load(BackupSet::ManifestPath(productFolder, stamp));
    ASSERT_TRUE(afterA.has_value());
    EXPECT_EQ(afterA->state, BackupState::kRestored);
    EXPECT_EQ(afterA->cardIdentity, identityA);
  }
}

// A card whose file system's serial cannot be read (here a tmpfs mounted on
// the card folder: it has none) cannot be told apart from another card of
// its reader. A job on it still runs without a question, and a job stopped
// after its format puts the owner's data back without one; only the backup
// an earlier job left at risk goes back when the owner says yes.
TEST_F(SwappedCard, CardWithoutSerialAsksOnlyAboutAnEarlierJobsBackup) {
  struct TmpfsCard {
    QString folder;
    ~TmpfsCard() {
      if (!folder.isEmpty() && QProcess::execute(QStringLiteral("umount"), {folder}) != 0)
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), folder});
    }
  } tmpfs;
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a card needs root";
  if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                  QStringLiteral("size=256m"), QStringLiteral("kv-card"), m_cardRoot}) != 0)
    GTEST_SKIP() << "no tmpfs can be mounted on this machine";
  tmpfs.folder = m_cardRoot;
  const QString identity = CardFormat::Identity(*m_volumes->Find(kCardLetter));
  ASSERT_TRUE(identity.startsWith(QStringLiteral("folder:")) && identity.endsWith(u':')) << identity.toStdString();
  const QMap<QString, QByteArray> owner = FillCard(m_cardRoot, "A");
  const auto askedAboutStrays = [this] { return m_driver->Questions().Asked().filter(QStringLiteral("stray backup: ")); };

  // A whole job: format, put-back, copy.
  JobDriverConfig config = Config();
  config.copyTimings.stopWaitMs = 100;
  JobDriver& driver = Prepare(kMember, kCode, true, &config);
  const JobOutcome whole = driver.Run(120000);
  ASSERT_EQ(whole.result, JobResult::kCompleted) << Describe(whole);
  EXPECT_TRUE(HoldsAll(m_cardRoot, owner));
  EXPECT_EQ(askedAboutStrays(), QStringList{});

  // A job held after its format and stopped, then ended for good.
  std::mutex lock;
  std::condition_variable cond;
  bool held = false;
  bool release = false;
  CopyTestHooks hold;
  hold.prepareStep = [&](CopyTestHooks::Step step) {
    if (step != CopyTestHooks::Step::kRestore) return CopyResult::kDone;
    std::unique_lock l(lock);
    held = true;
    cond.notify_all();
    cond.wait(l, [&] { return release; });
    return CopyResult::kDone;
  };
  CopyManager& copier = driver.Job().Copier();
  copier.SetTestHooks(hold);
  ASSERT_TRUE(driver.SelectDrive(kCardLetter));
  ASSERT_EQ(driver.Start(0), 1);
  ASSERT_TRUE(testing_support::MessageRecorder::PumpUntil(
      [&] {
        std::lock_guard l(lock);
        return held;
      },
      60000));
  driver.Job().Stop();
  {
    std::lock_guard l(lock);
    release = true;
  }
  cond.notify_all();
  ASSERT_TRUE(copier.WaitUntilEnded(60000));
  ASSERT_FALSE(QFileInfo::exists(CardPath(QStringLiteral("notes.txt"))));
  copier.SetTestHooks({});
  EXPECT_TRUE(driver.Job().PutBackOwnerData());
  EXPECT_TRUE(HoldsAll(m_cardRoot, owner)) << "the stopped job's own backup did not go back";
  EXPECT_EQ(askedAboutStrays(), QStringList{});

  // A job that cannot put the data back leaves its backup at risk; the
  // jobs after it ask the owner.
  CopyTestHooks failRestore;
  failRestore.beforeCopy = [](const QString& source, const QString&) { return source.contains(u"/Backup_") ? EIO : 0; };
  copier.SetTestHooks(failRestore);
  ASSERT_TRUE(driver.SelectDrive(kCardLetter));
  const JobOutcome failed = driver.Run(120000);
  ASSERT_EQ(failed.result, JobResult::kFailed) << Describe(failed);
  copier.SetTestHooks({});
  QString stamp;
  for (const BackupSet::Entry& e : BackupSet::List(driver.ProductFolder())) {
    if (e.manifest && e.manifest->state == BackupState::kAtRisk) stamp = e.stamp;
  }
  ASSERT_FALSE(stamp.isEmpty());
  const QString question = QStringLiteral("stray backup: %1 onto E").arg(stamp);
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "the owner says yes" : "the owner says no");
    driver.Questions().Answers().strayBackupYes = yes;
    ASSERT_TRUE(driver.SelectDrive(kCardLetter));
    driver.CurrentProduct()->m_bFormat = 0;
    const JobOutcome next = driver.Run(120000);
    EXPECT_EQ(next.result, JobResult::kCompleted) << Describe(next);
    EXPECT_EQ(askedAboutStrays().count(question), yes ? 2 : 1);
    EXPECT_EQ(HoldsAll(m_cardRoot, owner), yes);
    const std::optional<BackupManifest> m = BackupManifest::Load(BackupSet::ManifestPath(driver.ProductFolder(), stamp));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->state, yes ? BackupState::kRestored : BackupState::kAtRisk);
  }
  m_driver.reset();
}

}  // namespace

}  // namespace e2e
