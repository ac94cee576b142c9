/*
 * Tests StartDetachedProcess, which starts a program with its arguments passed as given and a
 * working folder, without waiting for it. Because the child runs on its own, each test polls the
 * file system for the files the child writes. A program that cannot start is reported as false.
 */
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

namespace {

// Polls every 10 ms for up to 20 seconds, since nothing tells the test when the detached child is
// done.
bool WaitForFile(const QString& path, int timeoutMs = 20000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!QFile::exists(path)) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(10);
  }
  return true;
}

TEST(Process, StartsWithArgumentsPassedVerbatimInTheWorkingFolder) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  // Shell syntax in an argument stays a plain file name.
  const QString tricky = "marker; touch injected $(id) `id` '\" & *";
  qint64 pid = 0;
  // touch gets a relative name, so the file lands in the working folder, and the missing injected
  // file shows no shell read the argument.
  ASSERT_TRUE(StartDetachedProcess("touch", {tricky}, tmp.path(), &pid));
  EXPECT_GT(pid, 0);
  ASSERT_TRUE(WaitForFile(tmp.path() + "/" + tricky));
  EXPECT_FALSE(QFile::exists(tmp.path() + "/injected"));
}

TEST(Process, RunsAScriptThatWritesAMarker) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString script = tmp.path() + "/run me.sh";
  QFile f(script);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("#!/bin/sh\necho \"$1\" > \"$2\"\n");
  f.close();
  ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  ASSERT_TRUE(StartDetachedProcess(script, {"hello world", "out.txt"}, tmp.path()));
  ASSERT_TRUE(WaitForFile(tmp.path() + "/out.txt"));
  QFile out(tmp.path() + "/out.txt");
  QDeadlineTimer deadline(20000);
  QByteArray text;
  // The file can exist before echo has written to it, so it is read again until the line is
  // complete.
  while (!text.endsWith('\n') && !deadline.hasExpired()) {
    if (out.open(QIODevice::ReadOnly)) {
      text = out.readAll();
      out.close();
    }
    QThread::msleep(10);
  }
  EXPECT_EQ(text, "hello world\n");
}

TEST(Process, ReportsAProgramThatCannotStart) {
  QTemporaryDir tmp;
  EXPECT_FALSE(StartDetachedProcess(tmp.path() + "/no-such-program", {}, tmp.path()));
  EXPECT_FALSE(StartDetachedProcess("", {}, {}));
}

}  // namespace
