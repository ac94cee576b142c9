/*
 * Tests CFileLock, an exclusive lock on a named file that separate lock objects compete for. Only
 * one holder has it at a time, and a repeated Lock by the holder succeeds. The lock is released by
 * Unlock or by destroying the holder. A stop flag ends a timed wait, and Lock fails when the
 * folder is missing. Lock takes a timeout in milliseconds, and 0 does not wait.
 */
#include "platform/FileLock.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace {

TEST(FileLockTest, OneHolderAtATime) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("update.lock"));
  CFileLock first(path);
  CFileLock second(path);
  ASSERT_TRUE(first.Lock(0));
  EXPECT_TRUE(first.Lock(0)) << "taking a held lock again";
  EXPECT_FALSE(second.Lock(0));
  EXPECT_FALSE(second.Lock(150));
  first.Unlock();
  EXPECT_TRUE(second.Lock(0));
  // Once second holds the lock, the former holder is refused like any other.
  EXPECT_FALSE(first.Lock(0));
}

TEST(FileLockTest, ReleasedWhenTheHolderGoes) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("update.lock"));
  CFileLock waiter(path);
  std::atomic<bool> taken{false};
  {
    auto holder = std::make_unique<CFileLock>(path);
    ASSERT_TRUE(holder->Lock(0));
    std::thread t([&] { taken = waiter.Lock(20000); });
    // Destroying the holder while the waiter blocks must free the lock for it within the 20000 ms
    // wait.
    holder.reset();
    t.join();
  }
  EXPECT_TRUE(taken.load());
  EXPECT_TRUE(waiter.IsLocked());
}

TEST(FileLockTest, StopFlagEndsTheWait) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("update.lock"));
  CFileLock holder(path);
  ASSERT_TRUE(holder.Lock(0));
  std::atomic<bool> stop{false};
  CFileLock waiter(path);
  std::atomic<bool> result{true};
  std::thread t([&] { result = waiter.Lock(600000, &stop); });
  stop = true;
  t.join();  // would take ten minutes without the stop flag
  EXPECT_FALSE(result.load());
  EXPECT_FALSE(waiter.IsLocked());
}

TEST(FileLockTest, MissingFolderIsNoLock) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  CFileLock lock(dir.filePath(QStringLiteral("no/such/folder/update.lock")));
  EXPECT_FALSE(lock.Lock(0));
}

}  // namespace
