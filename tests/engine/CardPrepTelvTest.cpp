// Vehicle-log backup and upload against the reference vehicle-log service:
// a card file leaves the card only after its upload succeeded; copies whose
// upload failed wait on the PC and go first in the next run, once each.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <atomic>

#include "CopyManagerTestSupport.h"
#include "common/TelvCipher.h"
#include "engine/CopyManager.h"
#include "testing/RefServer.h"
#include "testing/TelvService.h"

namespace copytest {

namespace {

const TelvCipherKey kKey{"0123456789abcdef0123456789abcdef", "fedcba9876543210"};

class CardPrepTelv : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTelvCipherKey(kKey);
    ASSERT_TRUE(server.Start()) << server.ErrorText().toStdString();
    ASSERT_TRUE(telv.Start());
    job.manager.SetVolumeTable(job.volumes.get());
    job.manager.m_web.SetExtraCaFile(server.CaFile());
    job.manager.SetTelvHost(telv.HostSetting());
    job.product.m_bSendTelv = 1;
    job.product.m_nPlatformType = 5;
    job.AddFile(QStringLiteral("Data"), QStringLiteral("map.dat"), "package");
    Write(Card("A.AAA"), a);
    Write(Card("b.aaa"), b);
    Write(Card("log.aaa.bak"), "not a vehicle log");
  }
  void TearDown() override { SetTelvCipherKey(std::nullopt); }

  QString Card(const char* name) const { return job.CardPath(QStringLiteral("Data/Common/Configuration/") + name); }
  QString Pending() const { return job.ProductFolder() + QStringLiteral("TELV"); }
  void Run() {
    job.owner.got.clear();
    ASSERT_TRUE(job.Start());
    ASSERT_TRUE(job.Finish());
  }
  QMap<QByteArray, QByteArray> Uploaded() const {
    QMap<QByteArray, QByteArray> out;
    for (const TelvService::Upload& u : telv.Uploads()) {
      EXPECT_FALSE(out.contains(u.fileName)) << "uploaded twice: " << u.fileName.toStdString();
      out.insert(u.fileName, u.content);
      EXPECT_EQ(u.termCode, "05");
      EXPECT_EQ(u.msgCode, "01");
      EXPECT_EQ(u.apiVersion, "1.0.0");
    }
    return out;
  }

  const QByteArray a = Pattern(5000, 1);
  const QByteArray b = Pattern(70000, 2);
  CopyJob job{kProductTypeUnit, false};
  RefServer server;
  TelvService telv{server, kKey};
};

TEST_F(CardPrepTelv, UploadedLogsLeaveTheCard) {
  Run();
  const QMap<QByteArray, QByteArray> up = Uploaded();
  EXPECT_EQ(up.keys(), (QList<QByteArray>{"a.zip", "b.zip"}));
  EXPECT_EQ(up.value("a.zip"), a);
  EXPECT_EQ(up.value("b.zip"), b);
  EXPECT_FALSE(QFileInfo::exists(Card("A.AAA")));
  EXPECT_FALSE(QFileInfo::exists(Card("b.aaa")));
  EXPECT_TRUE(QFileInfo::exists(Card("log.aaa.bak")));
  EXPECT_FALSE(QFileInfo::exists(Pending()));
  // The step's progress: first (0, ...), then against its own total.
  const std::vector<Message> progress = job.owner.Of(WM_TELV_BACKUP_PROGRESS);
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front().w, WPARAM(0));
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_EQ(progress[i].l, LPARAM((a.size() + b.size()) / 1024));
  EXPECT_EQ(job.owner.Count(WM_COPY_COMPLETE), 1);
}

TEST_F(CardPrepTelv, FailedUploadKeepsEverythingForTheNextRun) {
  telv.SetReplyStatus(500);
  Run();
  EXPECT_TRUE(telv.Uploads().isEmpty());
  EXPECT_EQ(Read(Card("A.AAA")), a);
  EXPECT_EQ(Read(Card("b.aaa")), b);
  EXPECT_EQ(Read(Pending() + QStringLiteral("/a.zip")), a);
  EXPECT_EQ(Read(Pending() + QStringLiteral("/b.zip")), b);
  EXPECT_EQ(job.owner.Count(WM_COPY_COMPLETE), 1);  // the preparation goes on

  // The service is back: each log goes up once, then leaves card and PC.
  telv.SetReplyStatus(200);
  Run();
  const QMap<QByteArray, QByteArray> up = Uploaded();
  EXPECT_EQ(up.keys(), (QList<QByteArray>{"a.zip", "b.zip"}));
  EXPECT_EQ(up.value("b.zip"), b);
  EXPECT_FALSE(QFileInfo::exists(Card("A.AAA")));
  EXPECT_FALSE(QFileInfo::exists(Card("b.aaa")));
  EXPECT_FALSE(QFileInfo::exists(Pending()));
}

// Only a 2xx answer means the service took a log: a redirect or any other
// answer below 400 leaves every log on the card.
TEST_F(CardPrepTelv, OnlyA2xxAnswerLetsTheLogsGo) {
  for (const int status : {301, 302, 303, 307}) {
    SCOPED_TRACE(status);
    telv.SetReplyStatus(status);
    Run();
    EXPECT_EQ(Read(Card("A.AAA")), a);
    EXPECT_EQ(Read(Card("b.aaa")), b);
    EXPECT_EQ(Read(Pending() + QStringLiteral("/a.zip")), a);
    EXPECT_EQ(Read(Pending() + QStringLiteral("/b.zip")), b);
  }
}

// A stop during the step (here while the second log is copied): nothing
// leaves the card; what was copied waits on the PC.
TEST_F(CardPrepTelv, StopLeavesTheLogsOnTheCard) {
  CopyTestHooks hooks;
  CopyManager* manager = &job.manager;
  const qint64 stopAt = b.size();
  hooks.afterBlock = [manager, stopAt](std::int64_t, std::int64_t total) {
    if (total == stopAt) manager->StopByForce();
  };
  job.manager.SetTestHooks(hooks);
  Run();
  EXPECT_TRUE(telv.Uploads().isEmpty());
  EXPECT_EQ(Read(Card("A.AAA")), a);
  EXPECT_EQ(Read(Card("b.aaa")), b);
  EXPECT_EQ(Read(Pending() + QStringLiteral("/a.zip")), a);
  EXPECT_FALSE(QFileInfo::exists(Pending() + QStringLiteral("/b.zip")));
  EXPECT_EQ(job.manager.PrepareExitCode(), kThreadCancelled);

  // The unit rewrote its log meanwhile under the same name: that is a new
  // log. Both go up; the waiting copy is not overwritten.
  const QByteArray newer = Pattern(900, 3);
  Write(Card("A.AAA"), newer);
  job.manager.SetTestHooks({});
  Run();
  QList<QByteArray> contents;
  for (const TelvService::Upload& u : telv.Uploads()) contents.append(u.content);
  EXPECT_EQ(contents, (QList<QByteArray>{a, newer, b}));
  EXPECT_FALSE(QFileInfo::exists(Card("A.AAA")));
  EXPECT_FALSE(QFileInfo::exists(Card("b.aaa")));
  EXPECT_FALSE(QFileInfo::exists(Pending()));
}

// The card is swapped while a log goes up: a folder holding the same logs
// now stands where the card was. Its files are not the uploaded ones and
// stay; so do the card's own, which the job no longer reaches.
TEST_F(CardPrepTelv, LogsStayWhenAnotherFolderStandsInTheCardsPlace) {
  const QString away = job.base + QStringLiteral("/card-away");
  std::atomic<bool> swapped{false};
  telv.SetOnUpload([&] {
    if (swapped.exchange(true)) return;
    EXPECT_TRUE(QDir().rename(job.cardRoot, away));
    EXPECT_TRUE(Write(Card("A.AAA"), a));
    EXPECT_TRUE(Write(Card("b.aaa"), b));
  });
  Run();
  EXPECT_TRUE(swapped.load());
  EXPECT_EQ(Read(Card("A.AAA")), a);
  EXPECT_EQ(Read(Card("b.aaa")), b);
  const QString onCard = away + QStringLiteral("/Data/Common/Configuration/");
  EXPECT_EQ(Read(onCard + QStringLiteral("A.AAA")), a);
  EXPECT_EQ(Read(onCard + QStringLiteral("b.aaa")), b);
  EXPECT_EQ(job.owner.Count(WM_COPY_COMPLETE), 0);
}

TEST_F(CardPrepTelv, WithoutConsentNothingIsTouched) {
  job.product.m_bSendTelv = 0;
  Run();
  EXPECT_TRUE(telv.Uploads().isEmpty());
  EXPECT_EQ(Read(Card("A.AAA")), a);
  EXPECT_EQ(Read(Card("b.aaa")), b);
  EXPECT_EQ(job.owner.Count(WM_TELV_BACKUP_PROGRESS), 0);
  EXPECT_FALSE(QFileInfo::exists(Pending()));
}

}  // namespace

}  // namespace copytest
