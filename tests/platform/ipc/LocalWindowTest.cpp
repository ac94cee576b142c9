/*
 * Tests a named local-socket rendezvous. CLocalWindowServer::Listen claims a name and runs a
 * callback on each close request, while FindLocalWindow, CloseLocalWindow and WaitLocalWindowGone
 * probe that name from the client side with millisecond timeouts. SetUp points KV_IPC_DIR at a
 * fresh temporary folder for every test, so socket files never carry over between tests. The cases
 * cover one owner per name, a successor waiting for the name, a leftover file, idle or malformed
 * peers, and how names are mapped into the folder.
 */
#include "platform/ipc/LocalWindow.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <atomic>
#include <future>

namespace {

class LocalWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // QCoreApplication keeps references to argc and argv, so they must outlive it; the static
    // storage and the instance check make one application that every test reuses and never
    // deletes.
    static int argc = 1;
    static char name[] = "platform_ipc_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
    ASSERT_TRUE(m_dir.isValid());
    // Set before any server or client runs, so LocalWindowSocketPath resolves inside this test's
    // folder, which the path test checks against Folder().
    qputenv("KV_IPC_DIR", QFile::encodeName(m_dir.path()));
  }
  QString Folder() const { return m_dir.path(); }

 private:
  QTemporaryDir m_dir;
};

TEST_F(LocalWindowTest, FindAndCloseReachTheOwner) {
  std::atomic<int> closes{0};
  CLocalWindowServer owner;
  // With no owner yet, both probes fail within their 500 ms timeout.
  EXPECT_FALSE(FindLocalWindow(QStringLiteral("ZELO_TorviTray"), 500));
  EXPECT_FALSE(CloseLocalWindow(QStringLiteral("ZELO_TorviTray"), 500)) << "no owner";
  ASSERT_TRUE(owner.Listen(QStringLiteral("ZELO_TorviTray"), [&closes] { ++closes; }));
  EXPECT_TRUE(FindLocalWindow(QStringLiteral("ZELO_TorviTray"), 5000));
  EXPECT_FALSE(FindLocalWindow(QStringLiteral("Torvi Updater Plus"), 500)) << "another name";
  EXPECT_EQ(closes.load(), 0) << "find does not close";
  // A close request runs the callback once but does not stop the owner, so a 100 ms wait for the
  // name to vanish still fails.
  EXPECT_TRUE(CloseLocalWindow(QStringLiteral("ZELO_TorviTray"), 5000));
  EXPECT_EQ(closes.load(), 1);
  EXPECT_FALSE(WaitLocalWindowGone(QStringLiteral("ZELO_TorviTray"), 100)) << "still listening";

  // Only Close() on the owner frees the name.
  owner.Close();
  EXPECT_TRUE(WaitLocalWindowGone(QStringLiteral("ZELO_TorviTray"), 5000));
  EXPECT_FALSE(FindLocalWindow(QStringLiteral("ZELO_TorviTray"), 500));
}

TEST_F(LocalWindowTest, OneOwnerPerNameAndASuccessorTakesOver) {
  CLocalWindowServer first;
  CLocalWindowServer second;
  ASSERT_TRUE(first.Listen(QStringLiteral("Saffrel"), {}));
  // Without a wait time, Listen fails at once while the name is held.
  EXPECT_FALSE(second.Listen(QStringLiteral("Saffrel"), {})) << "a second instance";
  EXPECT_TRUE(FindLocalWindow(QStringLiteral("Saffrel"), 5000)) << "the first still answers";

  // A successor waits for its predecessor to close.
  std::atomic<int> closes{0};
  // Given 20000 ms, the second Listen keeps trying on another thread until first.Close() frees the
  // name, and then it receives close requests itself.
  auto successor = std::async(std::launch::async, [&] {
    return second.Listen(QStringLiteral("Saffrel"), [&closes] { ++closes; }, 20000);
  });
  first.Close();
  ASSERT_TRUE(successor.get());
  EXPECT_TRUE(CloseLocalWindow(QStringLiteral("Saffrel"), 5000));
  EXPECT_EQ(closes.load(), 1);
}

TEST_F(LocalWindowTest, LeftoverSocketFileOfADeadOwnerDoesNotBlock) {
  const QString path = LocalWindowSocketPath(QStringLiteral("ZELO_TorviTray"));
  // An empty regular file where the socket would be does not answer a find, and Listen still
  // succeeds over it.
  QFile stale(path);
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();
  EXPECT_FALSE(FindLocalWindow(QStringLiteral("ZELO_TorviTray"), 500));
  CLocalWindowServer owner;
  ASSERT_TRUE(owner.Listen(QStringLiteral("ZELO_TorviTray"), {}));
  EXPECT_TRUE(FindLocalWindow(QStringLiteral("ZELO_TorviTray"), 5000));
}

TEST_F(LocalWindowTest, IdleOrRudePeersDoNotStopTheOwner) {
  CLocalWindowServer owner;
  std::atomic<int> closes{0};
  ASSERT_TRUE(owner.Listen(QStringLiteral("w"), [&closes] { ++closes; }));
  // One peer sends nothing, one sends 4096 bytes without a line end, and one sends an unknown
  // command, which gets "?" back; the owner still answers find and close, and only the close
  // counts.
  QLocalSocket idle;
  idle.connectToServer(LocalWindowSocketPath(QStringLiteral("w")));
  ASSERT_TRUE(idle.waitForConnected(5000));
  QLocalSocket rude;
  rude.connectToServer(LocalWindowSocketPath(QStringLiteral("w")));
  ASSERT_TRUE(rude.waitForConnected(5000));
  rude.write(QByteArray(4096, 'x'));
  rude.waitForBytesWritten(5000);
  QLocalSocket unknown;
  unknown.connectToServer(LocalWindowSocketPath(QStringLiteral("w")));
  ASSERT_TRUE(unknown.waitForConnected(5000));
  unknown.write("quit\n");
  ASSERT_TRUE(unknown.waitForReadyRead(5000));
  EXPECT_EQ(unknown.readLine().trimmed(), "?");

  EXPECT_TRUE(FindLocalWindow(QStringLiteral("w"), 5000));
  EXPECT_TRUE(CloseLocalWindow(QStringLiteral("w"), 5000));
  EXPECT_EQ(closes.load(), 1);
}

TEST_F(LocalWindowTest, NamesStayInsideTheSocketFolder) {
  // Traversal, separators, non-ASCII text and a line break all map to a file directly inside the
  // folder.
  for (const QString& name : {QStringLiteral("../../etc/x"), QStringLiteral("a/b"), QStringLiteral(".."),
                              QStringLiteral("창 제목"), QStringLiteral("x\ny")}) {
    const QFileInfo info(LocalWindowSocketPath(name));
    EXPECT_EQ(info.absolutePath(), QDir(Folder()).absolutePath()) << name.toStdString();
  }
  // "a/b" and "a_b" must give different paths, so two names never share one socket.
  EXPECT_NE(LocalWindowSocketPath(QStringLiteral("a/b")), LocalWindowSocketPath(QStringLiteral("a_b")));
  CLocalWindowServer owner;
  ASSERT_TRUE(owner.Listen(QStringLiteral("../창"), {}));
  EXPECT_TRUE(FindLocalWindow(QStringLiteral("../창"), 5000));
}

}  // namespace
