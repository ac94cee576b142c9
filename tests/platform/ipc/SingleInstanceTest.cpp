/*
 * Tests CSingleInstance::Acquire, which returns kFirst, kShowNotice or kEndSilently. The first
 * copy holds kName; a copy started while kName is held claims kNotice and shows the notice; a copy
 * started while both are held ends silently. SetUp gives every test its own KV_IPC_DIR folder and
 * creates the QCoreApplication once. FindLocalWindow and CloseLocalWindow reach the names from
 * outside, as another process would.
 */
#include "platform/ipc/SingleInstance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

const QString kName = QStringLiteral("Torvi Updater Plus");
const QString kNotice = QStringLiteral("QRD_ALREADY_RUNNING");

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "platform_ipc_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
    ASSERT_TRUE(m_dir.isValid());
    qputenv("KV_IPC_DIR", QFile::encodeName(m_dir.path()));
  }

 private:
  QTemporaryDir m_dir;
};

// First copy runs, second shows the notice, third ends silently; once the
// notice closes, the next copy shows it again.
TEST_F(SingleInstanceTest, SecondCopyShowsTheNoticeAndAThirdEndsSilently) {
  CSingleInstance first;
  ASSERT_EQ(first.Acquire(kName, kNotice), InstanceStart::kFirst);
  EXPECT_TRUE(FindLocalWindow(kName, 5000));

  CSingleInstance second;
  EXPECT_EQ(second.Acquire(kName, kNotice, 3, 10), InstanceStart::kShowNotice);
  EXPECT_TRUE(FindLocalWindow(kNotice, 5000)) << "the notice is findable while open";
  // Showing the notice does not give this copy the main name.
  EXPECT_FALSE(second.HoldsName());

  CSingleInstance third;
  EXPECT_EQ(third.Acquire(kName, kNotice, 3, 10), InstanceStart::kEndSilently);

  // Freeing only kNotice lets the fourth copy claim it again while the first still holds kName.
  second.ReleaseNotice();
  CSingleInstance fourth;
  EXPECT_EQ(fourth.Acquire(kName, kNotice, 3, 10), InstanceStart::kShowNotice);
  EXPECT_TRUE(first.HoldsName()) << "the first copy keeps running throughout";
}

// A copy started while the first is closing waits for it and then runs.
TEST_F(SingleInstanceTest, CopyStartedWhileTheFirstClosesRuns) {
  auto first = std::make_unique<CSingleInstance>();
  ASSERT_EQ(first->Acquire(kName, kNotice), InstanceStart::kFirst);

  // The flag and the 100 ms sleep make sure Acquire has begun retrying before the first copy is
  // destroyed; destroying it frees the name, so the retrying copy gets kFirst.
  std::atomic<bool> trying{false};
  auto successor = std::async(std::launch::async, [&] {
    CSingleInstance next;
    trying = true;
    return next.Acquire(kName, kNotice);  // up to 100 x 30 ms
  });
  while (!trying) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  first.reset();
  EXPECT_EQ(successor.get(), InstanceStart::kFirst);
}

// Close requests reach the handler, also one that came before it was set.
TEST_F(SingleInstanceTest, CloseRequestsReachTheHandler) {
  CSingleInstance guard;
  ASSERT_EQ(guard.Acquire(kName, kNotice), InstanceStart::kFirst);
  // The request arrives before any handler is set; it is kept and handed over when SetCloseHandler
  // runs, which is why the count is already 1 at the next check.
  ASSERT_TRUE(CloseLocalWindow(kName, 5000)) << "taken before any handler";

  std::atomic<int> closes{0};
  guard.SetCloseHandler([&] { ++closes; });
  EXPECT_EQ(closes.load(), 1) << "the early request is handed over";
  ASSERT_TRUE(CloseLocalWindow(kName, 5000));
  EXPECT_EQ(closes.load(), 2);

  // Release drops the name, so a client sees the window go away.
  guard.Release();
  EXPECT_FALSE(guard.HoldsName());
  EXPECT_TRUE(WaitLocalWindowGone(kName, 5000));
}

}  // namespace
