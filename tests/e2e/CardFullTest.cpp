// A job whose card fills up while the package is copied: the card is a
// small mounted exFAT image that the owner's files nearly fill, and the
// job's own room check is told there is room, so the card itself runs out.
// The job must end in an error, the owner's files must all be back on the
// card, and the card must not claim the new package.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include "JobTestSupport.h"

namespace e2e {

namespace {


class CardFull : public JobTest {};

TEST_F(CardFull, JobThatFillsTheCardFailsAndKeepsTheOwnersFiles) {
  const std::string skip = MountExfatCard(16);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_TRUE(OnExfatCard());

  QMap<QString, QByteArray> owner;
  owner.insert(QStringLiteral("notes.txt"), "the owner's notes");
  owner.insert(QStringLiteral("Vantor_Rolo/BackUp/user.db"), ZipFixtures::RandomBytes(4000, 81));
  ASSERT_TRUE(QDir().mkpath(CardPath(QStringLiteral("ZELO_Ver_Info"))));
  for (auto it = owner.cbegin(); it != owner.cend(); ++it) ASSERT_TRUE(WriteAll(CardPath(it.key()), it.value()));
  ASSERT_TRUE(WriteAll(CardPath(QStringLiteral("Vantor_Rolo/Map/NQ_2GB.DV")), "the old map"));
  // The owner's video takes all but 64 KiB of the card: the package (some
  // hundred KiB) cannot fit, the restored owner's files can.
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(QFile::encodeName(m_cardRoot).constData(), &fs), 0);
  const qint64 free = qint64(fs.f_bavail) * qint64(fs.f_frsize);
  ASSERT_GT(free, 1 << 20);
  const QString video = QStringLiteral("Videos/drive.mp4");
  owner.insert(video, ZipFixtures::RandomBytes(int(free - 64 * 1024), 82));
  ASSERT_TRUE(WriteAll(CardPath(video), owner.value(video)));

  JobDriver& driver = Prepare(kMember, kCode, true);
  ASSERT_NE(driver.CurrentProduct(), nullptr);
  const JobOutcome outcome = driver.Run(120000);
  EXPECT_NE(outcome.result, JobResult::kCompleted) << "the package cannot fit on the card";
  EXPECT_NE(outcome.errorCode, 0) << JobResultName(outcome.result);
  std::printf("[ card     ] full card: %s, error %d/%d %s\n", JobResultName(outcome.result), outcome.errorCode,
              outcome.errorDetail, qPrintable(outcome.errorText));

  for (auto it = owner.cbegin(); it != owner.cend(); ++it) {
    EXPECT_TRUE(ReadAll(CardPath(it.key())) == it.value()) << "lost or changed: " << it.key().toStdString();
  }
  // The card does not claim the new package.
  const std::optional<VerFile> ver =
      ReadVer(CUtilManager::FindCardVerFile(driver.CurrentDrive(), driver.CurrentProduct()));
  if (ver.has_value()) {
    EXPECT_NE(ver->m_header.value(7), QStringLiteral("1"));
  }
}

}  // namespace

}  // namespace e2e
