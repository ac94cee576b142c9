// A job's process killed (SIGKILL) at each stage: while the package
// downloads, while the card is backed up, formatted or restored, and while
// the package is copied. The job runs in a child process; the next run, as
// the owner starts the program again, completes with every owner file on
// the card and every card file verified.
#include <gtest/gtest.h>

#include <signal.h>

#include <QProcess>

#include <memory>

#include "JobTestSupport.h"

namespace e2e {

namespace {


struct KillStage {
  const char* name;
  // True: the test kills the child while a part of the map is held back;
  // false: the child kills itself at the second file of the stage.
  bool killedByTest;
  bool exfat = false;  // the card is a mounted exFAT image, not a folder on the disk
};

void PrintTo(const KillStage& s, std::ostream* os) { *os << s.name << (s.exfat ? " on exFAT" : ""); }

using testing_support::EntryStamp;
using testing_support::EntryStampOf;
using testing_support::HasEntryStamp;
using testing_support::SetEntryStamp;
using testing_support::StampText;
using testing_support::UtcTime;

// The owner's dates (whole even seconds, as FAT keeps them) and permission
// bits, files before the folders that hold them.
const struct {
  const char* path;
  EntryStamp stamp;
} kOwnerStamps[] = {
    {"Photos/trip.jpg", {UtcTime(2020, 1, 2, 8, 30, 0), 0600}},
    {"notes.txt", {UtcTime(2019, 5, 6, 7, 8, 10), 0644}},
    {"Vantor_Rolo/BackUp/user.db", {UtcTime(2021, 3, 3, 3, 3, 4), 0640}},
    {"Photos", {UtcTime(2020, 1, 2, 8, 31, 0), 0750}},
    {"Vantor_Rolo/BackUp", {UtcTime(2021, 3, 3, 3, 3, 6), 0700}},
};

class JobKill : public JobTest, public ::testing::WithParamInterface<KillStage> {
 protected:
  // The owner's files on a card of the line-B unit, with the old map.
  QMap<QString, QByteArray> FillCard() {
    QMap<QString, QByteArray> owner;
    owner.insert(QStringLiteral("notes.txt"), "the owner's notes");
    owner.insert(QStringLiteral("Photos/trip.jpg"), ZipFixtures::RandomBytes(200 * 1024 + 3, 71));
    owner.insert(QStringLiteral("Photos/empty.bin"), QByteArray());
    owner.insert(QStringLiteral("Vantor_Rolo/BackUp/user.db"), ZipFixtures::RandomBytes(4000, 72));
    QDir().mkpath(CardPath(QStringLiteral("ZELO_Ver_Info")));
    for (auto it = owner.cbegin(); it != owner.cend(); ++it) EXPECT_TRUE(WriteAll(CardPath(it.key()), it.value()));
    EXPECT_TRUE(WriteAll(CardPath(QStringLiteral("Vantor_Rolo/Map/NQ_2GB.DV")), "the old map"));
    // An exFAT card holds no permission bits of its own.
    for (const auto& k : kOwnerStamps) {
      EXPECT_TRUE(SetEntryStamp(CardPath(QString::fromUtf8(k.path)), k.stamp, !OnExfatCard())) << k.path;
    }
    return owner;
  }

  // Each entry kept its date (to 2 s on the exFAT image: a FAT driver may
  // keep no finer) and, where the card holds them, its permission bits.
  void ExpectOwnerStampsKept() {
    for (const auto& k : kOwnerStamps) {
      const QString path = CardPath(QString::fromUtf8(k.path));
      EXPECT_TRUE(HasEntryStamp(path, k.stamp, OnExfatCard() ? 2000 : 0, !OnExfatCard()))
          << k.path << ": " << StampText(EntryStampOf(path)).toStdString() << ", kept "
          << StampText(k.stamp).toStdString();
    }
  }

  QStringList ChildArguments(const QString& stage) const {
    const SampleMember* member = m_catalog.Member(kMember);
    return {QStringLiteral("host=") + m_server.HostSetting(),
            QStringLiteral("ca=") + m_server.CaFile(),
            QStringLiteral("base=") + m_base,
            QStringLiteral("member=") + member->id,
            QStringLiteral("brand=") + member->brand,
            QStringLiteral("password=") + member->password,
            QStringLiteral("product=") + kCode,
            QStringLiteral("kill=") + stage};
  }
};

TEST_P(JobKill, NextRunCompletesWithEverythingIntact) {
  const KillStage& stage = GetParam();
  if (stage.exfat) {
    const std::string skip = MountExfatCard(256);
    if (!skip.empty()) GTEST_SKIP() << skip;
    ASSERT_TRUE(OnExfatCard());
  }
  const QMap<QString, QByteArray> owner = FillCard();
  ASSERT_NE(m_catalog.Member(kMember), nullptr);

  // While the download runs: the map's second part is held back until the
  // process has been killed.
  QString heldPart;
  auto gate = std::make_shared<ReplyGate>();
  if (stage.killedByTest) {
    const SampleProduct* product = m_catalog.Product(kCode);
    ASSERT_NE(product, nullptr);
    for (const PackageBuilder::BuiltPackage& b : product->files) {
      if (b.fileName == u"Korea.dp1") heldPart = PartUrlPath(kCode, b.partNames.value(1));
    }
    ASSERT_FALSE(heldPart.isEmpty());
    Fault hold;
    hold.gate = gate;
    hold.failTimes = 1;
    m_server.SetFault(heldPart, hold);
  }

  QProcess child;
  child.setProgram(QStringLiteral(KV_E2E_KILLED_JOB));
  child.setArguments(ChildArguments(QString::fromLatin1(stage.killedByTest ? "none" : stage.name)));
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start();
  ASSERT_TRUE(child.waitForStarted(30000)) << child.errorString().toStdString();
  if (stage.killedByTest) {
    const bool held = gate->WaitReached();
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(held) << "the download never reached the map's second part";
  }
  ASSERT_TRUE(child.waitForFinished(180000));
  gate->Open();
  const std::string childSaid = child.readAll().toStdString();
  ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the job's process was not killed: " << childSaid;
  if (!stage.killedByTest) {
    EXPECT_NE(childSaid.find("killed at the " + std::string(stage.name)), std::string::npos) << childSaid;
  }
  m_server.ClearFaults();

  // The owner starts the program again and runs the same job.
  JobDriver& driver = Prepare(kMember, kCode, true);
  const JobOutcome outcome = driver.Run(120000);
  ASSERT_EQ(outcome.result, JobResult::kCompleted)
      << JobResultName(outcome.result) << " code " << outcome.errorCode << "/" << outcome.errorDetail << " "
      << outcome.errorText.toStdString() << "\nkilled run: " << childSaid;

  for (auto it = owner.cbegin(); it != owner.cend(); ++it) {
    EXPECT_EQ(ReadAll(CardPath(it.key())), it.value()) << it.key().toStdString();
  }
  ExpectOwnerStampsKept();
  const ProductRecord& product = *driver.CurrentProduct();
  int verified = 0;
  for (const PackageFile& f : product.m_listFile) {
    if (f.State() == kStateNotPlanned) continue;
    EXPECT_EQ(f.State(), kStateDone) << f.m_strFileName.toStdString();
    const QString card = CUtilManager::GetCardFilePath(&product, driver.CurrentDrive(), f);
    EXPECT_EQ(Crc(ReadAll(card)), quint32(f.m_nCrc.load())) << f.m_strFileName.toStdString();
    ++verified;
  }
  EXPECT_GT(verified, 0);
  const std::optional<VerFile> ver = ReadVer(CUtilManager::FindCardVerFile(driver.CurrentDrive(), &product));
  ASSERT_TRUE(ver.has_value());
  EXPECT_EQ(ver->m_header.value(7), QStringLiteral("1"));
}

INSTANTIATE_TEST_SUITE_P(Stage, JobKill,
                         ::testing::Values(KillStage{"download", true}, KillStage{"backup", false},
                                           KillStage{"format", false}, KillStage{"restore", false},
                                           KillStage{"copy", false}),
                         [](const ::testing::TestParamInfo<KillStage>& info) {
                           return std::string(info.param.name);
                         });
// The same on a real card file system, in the stages that write the card.
INSTANTIATE_TEST_SUITE_P(StageOnExfatImage, JobKill,
                         ::testing::Values(KillStage{"format", false, true}, KillStage{"copy", false, true}),
                         [](const ::testing::TestParamInfo<KillStage>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

}  // namespace e2e
