// Copy to the card: what is copied, verified, retried and reported.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include <csignal>

#include "CopyManagerTestSupport.h"

namespace copytest {

namespace {

bool Corrupt(const QString& path, bool truncate) {
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite)) return false;
  if (truncate) return file.resize(file.size() - 1);
  file.seek(file.size() / 2);
  char c = 0;
  file.getChar(&c);
  file.seek(file.size() / 2);
  return file.putChar(char(c ^ 0x5A));
}

// Format off: a file the card already holds in the server version is not
// copied. Format on: everything is copied.
TEST(CopyManagerCopy, CardAlreadyCurrentIsNotCopiedUnlessFormatted) {
  for (const bool format : {false, true}) {
    SCOPED_TRACE(format ? "format" : "no format");
    CopyJob job;
    job.product.m_bFormat = format ? 1 : 0;
    PackageFile& entry = job.AddFile(QStringLiteral("DATA"), QStringLiteral("same.bin"), "current", kStateReadyToCopy,
                                     /*serverVer=*/5, /*cardVer=*/5);
    job.product.m_nCopyCount = 1;
    CopyTestHooks hooks;
    hooks.skipStep = [](CopyTestHooks::Step s) { return s == CopyTestHooks::Step::kFormat; };
    job.manager.SetTestHooks(hooks);
    ASSERT_TRUE(job.Start(format ? kCopyFormat : kCopyOverwrite));
    ASSERT_TRUE(job.Finish());
    EXPECT_EQ(job.owner.Count(WM_COPY_COMPLETE), 1);
    EXPECT_EQ(entry.State(), kStateDone);
    EXPECT_EQ(job.product.m_nCopyCount, 0);
    EXPECT_EQ(job.owner.Count(WM_MAP_COPIED), format ? 1 : 0);
    EXPECT_EQ(QFileInfo::exists(job.CardPath("DATA/same.bin")), format);
    EXPECT_EQ(job.CardComplete(), 1);
  }
}

// Two silent retries, then 401 naming the file after each further failure
// until the user ends the job.
TEST(CopyManagerCopy, CopyFailuresAreRetriedThenReported) {
  struct Case {
    const char* name;
    int failures;     // copies that fail before one succeeds (-1: all)
    int errors;       // 401 messages expected
    bool completes;
  } cases[] = {
      {"fails twice then succeeds", 2, 0, true},
      {"fails three times: one report, retry succeeds", 3, 1, true},
      {"always fails: reported after every answer", -1, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyJob job;
    const QByteArray data = Pattern(4096, 7);
    job.AddFile(QStringLiteral("DATA"), QStringLiteral("a.bin"), data);
    int copies = 0;
    CopyTestHooks hooks;
    hooks.beforeCopy = [&](const QString&, const QString&) {
      ++copies;
      return c.failures < 0 || copies <= c.failures ? EIO : 0;
    };
    job.manager.SetTestHooks(hooks);
    int answered = 0;
    std::vector<int> copiesAtReport;
    job.owner.onJobError = [&](const Message& m) {
      EXPECT_EQ(m.w, WPARAM(kJobErrorCopy));
      // The file and the system's reason.
      const QString io = QStringLiteral("a.bin : ") + QString::fromLocal8Bit(std::strerror(EIO));
      EXPECT_EQ(m.payload.toString(), io);
      EXPECT_EQ(job.manager.ErrorFile(), io);
      copiesAtReport.push_back(copies);
      ++answered;
      // OK for the first report; the second button for the second.
      job.manager.AnswerCopyError(answered < 2);
    };
    ASSERT_TRUE(job.Start());
    ASSERT_TRUE(job.Finish());
    EXPECT_EQ(job.owner.Count(WM_JOB_ERROR), c.errors);
    if (c.errors > 0) {
      EXPECT_EQ(copiesAtReport[0], 3);
    }
    if (c.errors > 1) {
      EXPECT_EQ(copiesAtReport[1], 4);  // after an answer: reported at once
    }
    EXPECT_EQ(job.owner.Count(WM_COPY_COMPLETE), c.completes ? 1 : 0);
    EXPECT_EQ(job.CardComplete(), c.completes ? 1 : 0);
    EXPECT_EQ(job.product.m_listFile.front().State(), c.completes ? kStateDone : kStateReadyToCopy);
    if (c.completes) {
      EXPECT_EQ(Read(job.CardPath("DATA/a.bin")), data);
    }
  }
}

// What lands on the card is checked after every copy, read back from the
// card: a short file is 402 after two silent retries and a changed byte is
// 403 at once; the bad card file is removed. OK retries the file, the
// second button ends the job with the card's version file unfinished.
TEST(CopyManagerCopy, CardFileCheckedBySizeAndCrc) {
  struct Case {
    const char* name;
    bool truncate;
    int code;
    int copiesBeforeReport;
    bool retry;
  } cases[] = {
      {"short file, OK", true, kJobErrorCopySize, 3, true},
      {"short file, end", true, kJobErrorCopySize, 3, false},
      {"changed byte, OK", false, kJobErrorCopyCrc, 1, true},
      {"changed byte, end", false, kJobErrorCopyCrc, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyJob job;
    const QByteArray data = Pattern(1536 * 1024, 8);
    PackageFile& entry = job.AddFile(QStringLiteral("DATA"), QStringLiteral("a.bin"), data);
    const QString target = job.CardPath("DATA/a.bin");
    int copies = 0;
    bool damage = true;
    CopyTestHooks hooks;
    hooks.beforeCopy = [&](const QString&, const QString&) {
      ++copies;
      return 0;
    };
    hooks.afterBlock = [&](std::int64_t done, std::int64_t total) {
      // The last block has been written: the card file goes bad under us.
      if (done == total && damage) Corrupt(target, c.truncate);
    };
    job.manager.SetTestHooks(hooks);
    int reportedAt = 0;
    job.owner.onJobError = [&](const Message& m) {
      EXPECT_EQ(m.w, WPARAM(c.code));
      // The file, and what the check found: the sizes or the CRCs.
      const QString text = m.payload.toString();
      EXPECT_TRUE(text.startsWith(QStringLiteral("a.bin : "))) << text.toStdString();
      EXPECT_TRUE(text.contains(c.code == kJobErrorCopyCrc ? QStringLiteral("CRC") : QStringLiteral("바이트")))
          << text.toStdString();
      EXPECT_FALSE(QFileInfo::exists(target));  // the bad copy is gone
      EXPECT_EQ(entry.State(), kStateReadyToCopy);
      reportedAt = copies;
      damage = false;
      job.manager.AnswerCopyError(c.retry);
    };
    ASSERT_TRUE(job.Start());
    ASSERT_TRUE(job.Finish());
    EXPECT_EQ(job.owner.Count(WM_JOB_ERROR), 1);
    EXPECT_EQ(reportedAt, c.copiesBeforeReport);
    if (c.retry) {
      EXPECT_EQ(job.owner.Count(WM_COPY_COMPLETE), 1);
      EXPECT_EQ(Read(target), data);
      EXPECT_EQ(entry.State(), kStateDone);
      EXPECT_EQ(job.CardComplete(), 1);
    } else {
      EXPECT_EQ(job.owner.Count(WM_COPY_COMPLETE), 0);
      EXPECT_FALSE(QFileInfo::exists(target));
      EXPECT_EQ(entry.State(), kStateReadyToCopy);
      EXPECT_EQ(job.CardComplete(), 0);
    }
  }
}

// A PC file that does not match its description is caught on the card:
// wrong content gives 403 on the first copy.
TEST(CopyManagerCopy, WrongPcFileIsNeverMarkedComplete) {
  CopyJob job;
  const QByteArray good = Pattern(2000, 9);
  PackageFile& entry = job.AddFile(QString(), QStringLiteral("a.bin"), good);
  QByteArray bad = good;
  bad[100] = char(bad[100] ^ 1);
  ASSERT_TRUE(Write(job.PcPath(entry), bad));
  job.owner.onJobError = [&](const Message& m) {
    EXPECT_EQ(m.w, WPARAM(kJobErrorCopyCrc));
    Write(job.PcPath(entry), good);  // a fresh extraction mends it
    job.manager.AnswerCopyError(true);
  };
  ASSERT_TRUE(job.Start());
  ASSERT_TRUE(job.Finish());
  EXPECT_EQ(job.owner.Count(WM_JOB_ERROR), 1);
  EXPECT_EQ(Read(job.CardPath("a.bin")), good);
  EXPECT_EQ(job.CardComplete(), 1);
}

// Folder packages are copied file by file from their extracted folders; a
// package with nothing extracted is an error, not a silent skip.
TEST(CopyManagerCopy, FolderPackageWithoutSourceFilesIsAnErrorUntilExtracted) {
  CopyJob job(kProductTypeFenni, false);
  PackageFile& map = job.AddFile(QString(), QStringLiteral("MAP.exe"), Pattern(700, 10));
  const QByteArray html = Pattern(3000, 11);
  PackageFile& page = job.AddFile(QString(), QStringLiteral("HTML.exe"), Pattern(500, 12));
  ASSERT_TRUE(Write(job.ProductFolder() + "HTML/index.htm", html));
  const QMap<QString, QByteArray> mapFiles = {
      {"MAP/TPEG_IMAGE/a.png", Pattern(1200, 13)},
      {"MAP/TPEG_IMAGE/sub/b.png", Pattern(10, 14)},
      {"MAP/TPEG_IMAGE_NEW/c.png", Pattern(1024 * 1024 + 5, 15)},
  };
  std::vector<QString> reports;
  job.owner.onJobError = [&](const Message& m) {
    EXPECT_EQ(m.w, WPARAM(kJobErrorCopy));
    reports.push_back(m.payload.toString());
    for (auto it = mapFiles.begin(); it != mapFiles.end(); ++it) Write(job.ProductFolder() + it.key(), it.value());
    job.manager.AnswerCopyError(true);
  };
  ASSERT_TRUE(job.Start());
  ASSERT_TRUE(job.Finish());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].startsWith(QStringLiteral("MAP.exe : "))) << reports[0].toStdString();
  EXPECT_EQ(job.owner.Count(WM_COPY_COMPLETE), 1);
  for (auto it = mapFiles.begin(); it != mapFiles.end(); ++it) {
    EXPECT_EQ(Read(job.CardPath(it.key())), it.value()) << it.key().toStdString();
  }
  EXPECT_EQ(Read(job.CardPath("HTML/index.htm")), html);
  EXPECT_FALSE(QFileInfo::exists(job.CardPath("MAP.exe")));  // the archive itself never goes to the card
  EXPECT_EQ(map.State(), kStateDone);
  EXPECT_EQ(page.State(), kStateDone);
  EXPECT_EQ(job.CardComplete(), 1);
  // The self-extracting pieces are no longer needed on the PC.
  EXPECT_FALSE(QFileInfo::exists(job.PcPath(map)));
  EXPECT_FALSE(QFileInfo::exists(job.PcPath(page)));
  // HTML.exe announces itself; MAP.exe does not.
  const std::vector<Message> copied = job.owner.Of(WM_MAP_COPIED);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0].payload.toStringList().value(0), QStringLiteral("HTML.exe"));
}

// Files still downloading or extracting hold the completion back; each is
// copied once the unzip step has made it ready.
TEST(CopyManagerCopy, WaitsForFilesStillInTheDownload) {
  CopyJob job;
  const QByteArray a = Pattern(100, 16);
  const QByteArray b = Pattern(200, 17);
  PackageFile& ready = job.AddFile(QStringLiteral("D"), QStringLiteral("a.bin"), a);
  PackageFile& later = job.AddFile(QStringLiteral("D"), QStringLiteral("b.bin"), b, kStateDownloaded);
  PackageFile& reconnecting = job.AddFile(QStringLiteral("D"), QStringLiteral("c.bin"), b, kStateReconnecting);
  ASSERT_TRUE(job.Start());
  ASSERT_TRUE(job.owner.WaitUntil([&] { return ready.State() == kStateDone; }));
  EXPECT_TRUE(job.manager.IsRunning());
  EXPECT_EQ(job.CardComplete(), 0);

  later.SetState(kStateReadyToCopy);
  ASSERT_TRUE(job.owner.WaitUntil([&] { return later.State() == kStateDone; }));
  job.owner.Pump();
  EXPECT_EQ(job.owner.Count(WM_COPY_COMPLETE), 0);  // c.bin is still being fetched
  EXPECT_EQ(job.CardComplete(), 0);

  reconnecting.SetState(kStateReadyToCopy);
  ASSERT_TRUE(job.owner.WaitUntil([&] { return job.owner.Count(WM_COPY_COMPLETE) == 1; }));
  ASSERT_TRUE(job.Finish());
  EXPECT_EQ(Read(job.CardPath("D/b.bin")), b);
  EXPECT_EQ(Read(job.CardPath("D/c.bin")), b);
  EXPECT_EQ(job.CardComplete(), 1);
}

// While the download is far behind the copy, entries wait for it; unit
// model "553" never waits.
TEST(CopyManagerCopy, CopyPacesItselfAgainstTheDownload) {
  for (const char* model : {"554", "553"}) {
    SCOPED_TRACE(model);
    CopyJob job;
    job.product.m_strUnitModel = QString::fromLatin1(model);
    job.product.m_wDownloadPercent = 40;
    job.product.m_nCopyLeft = 50;
    job.product.m_nDownloadLeft = 100;
    PackageFile& entry = job.AddFile(QStringLiteral("D"), QStringLiteral("a.bin"), "abc");
    ASSERT_TRUE(job.Start());
    const bool paced = QString::fromLatin1(model) != QLatin1String("553");
    if (paced) {
      // Several pacing waits pass without a copy.
      EXPECT_FALSE(job.owner.WaitUntil([&] { return entry.State() == kStateDone; }, 300));
      job.product.m_wDownloadPercent = 100;
    }
    ASSERT_TRUE(job.owner.WaitUntil([&] { return job.owner.Count(WM_COPY_COMPLETE) == 1; }));
    ASSERT_TRUE(job.Finish());
    EXPECT_EQ(entry.State(), kStateDone);
  }
}

TEST(CopyManagerCopy, EachMapPackageAddsToTheRemainingTime) {
  CopyJob job;
  job.AddFile(QStringLiteral("A"), QStringLiteral("MAP.exe"), "x", kStateDone);
  job.AddFile(QStringLiteral("B"), QStringLiteral("MAP.exe"), "y", kStateDone);
  job.AddFile(QStringLiteral("B"), QStringLiteral("other.bin"), "z", kStateDone);
  ASSERT_TRUE(job.Start());
  ASSERT_TRUE(job.Finish());
  const std::vector<Message> sent = job.owner.Of(WM_COPY_REMAINING_TIME);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].w, WPARAM(61440));
  EXPECT_EQ(sent[1].w, WPARAM(2 * 61440));
  EXPECT_EQ(job.owner.Count(WM_COPY_COMPLETE), 1);
}

// The unit that keeps "메모리카드데이터" as "Program Files" on its card.
TEST(CopyManagerCopy, MemoryCardFolderGoesWhereTheUnitKeepsIt) {
  struct Case {
    const char* code;
    const char* card;
  } cases[] = {
      {"vantor_fenni_tessar_brivel", "Program Files/app/x.dll"},
      {"OTHER_UNIT", "app/x.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CopyJob job(kProductTypeFenni, false);
    job.product.m_strProductCode = QString::fromLatin1(c.code);
    job.AddFile(QStringLiteral("메모리카드데이터/app"), QStringLiteral("x.dll"), "dll");
    ASSERT_TRUE(job.Start());
    ASSERT_TRUE(job.Finish());
    EXPECT_EQ(Read(job.CardPath(QString::fromUtf8(c.card))), QByteArray("dll"));
    EXPECT_EQ(job.owner.Count(WM_COPY_COMPLETE), 1);
    EXPECT_EQ(job.CardComplete(), 1);
  }
}

// A folder on the card in another letter case is the same folder (as on a
// FAT card); no second folder appears.
TEST(CopyManagerCopy, ExistingCardFoldersAreFoundInAnyCase) {
  CopyJob job;
  QDir().mkpath(job.CardPath("Data/Nation"));
  job.AddFile(QStringLiteral("DATA/NATION"), QStringLiteral("k.bin"), "k");
  ASSERT_TRUE(job.Start());
  ASSERT_TRUE(job.Finish());
  EXPECT_EQ(Read(job.CardPath("Data/Nation/k.bin")), QByteArray("k"));
  EXPECT_FALSE(QFileInfo::exists(job.CardPath("DATA")));
}

TEST(CopyManagerCopy, FileTooLargeForTheCardsFileSystem) {
  constexpr std::int64_t k4G = std::int64_t{1} << 32;
  struct Case {
    const char* fs;
    std::int64_t size;
    bool tooLarge;
  } cases[] = {
      {"vfat", k4G - 1, false}, {"vfat", k4G, true},    {"VFAT", k4G + 1, true},
      {"msdos", k4G, true},     {"exfat", 5 * k4G, false}, {"ext4", k4G, false},
      {"", k4G, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileTooLargeForCard(QString::fromLatin1(c.fs), c.size), c.tooLarge) << c.fs << " " << c.size;
  }
}

// A write the card's file system refuses as too large (EFBIG) is reported
// at once, with the reason, without the silent retries.
TEST(CopyManagerCopy, TooLargeWriteIsReportedAtOnceWithTheReason) {
  CopyJob job;
  const QByteArray data = Pattern(3 * 1024 * 1024, 18);
  job.AddFile(QStringLiteral("D"), QStringLiteral("huge.bin"), data);
  int copies = 0;
  CopyTestHooks hooks;
  hooks.beforeCopy = [&](const QString&, const QString&) {
    ++copies;
    return 0;
  };
  job.manager.SetTestHooks(hooks);
  QString text;
  int copiesAtReport = 0;
  job.owner.onJobError = [&](const Message& m) {
    EXPECT_EQ(m.w, WPARAM(kJobErrorCopy));
    text = m.payload.toString();
    copiesAtReport = copies;
    job.manager.AnswerCopyError(false);
  };
  // This process may write files of at most 1 MiB while the job runs.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 1024 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool started = job.Start();
  const bool finished = job.Finish();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(started);
  ASSERT_TRUE(finished);
  EXPECT_EQ(copiesAtReport, 1);
  EXPECT_TRUE(text.startsWith(QStringLiteral("huge.bin : "))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("4GB"))) << text.toStdString();
  EXPECT_FALSE(QFileInfo::exists(job.CardPath("D/huge.bin")));
}

// Names that would leave the card are refused before anything is written.
TEST(CopyManagerCopy, UnsafeNamesAreReportedNotWritten) {
  CopyJob job;
  job.product.m_listFile.emplace_back();
  PackageFile& entry = job.product.m_listFile.back();
  entry.m_strFolder = QStringLiteral("../outside");
  entry.m_strFileName = QStringLiteral("x.bin");
  entry.m_nFileSize = 1;
  entry.m_nState = kStateReadyToCopy;
  ASSERT_TRUE(Write(job.base + "/data/outside/x.bin", "x"));
  QString text;
  job.owner.onJobError = [&](const Message& m) {
    text = m.payload.toString();
    job.manager.AnswerCopyError(false);
  };
  ASSERT_TRUE(job.Start());
  ASSERT_TRUE(job.Finish());
  EXPECT_TRUE(text.startsWith(QStringLiteral("x.bin : "))) << text.toStdString();
  EXPECT_FALSE(QFileInfo::exists(job.base + "/outside/x.bin"));
  EXPECT_EQ(job.CardComplete(), 0);
}

// ---- The copy helpers the preparation steps use ----

TEST(CopyManagerHelpers, CopiesFoldersWithThreeValuedResults) {
  CopyJob job;
  const QString from = job.base + "/from";
  const QMap<QString, QByteArray> files = {
      {"a.txt", "a"}, {"sub/b.bin", Pattern(2 * 1024 * 1024, 19)}, {"sub/deeper/c", ""}};
  for (auto it = files.begin(); it != files.end(); ++it) Write(from + '/' + it.key(), it.value());

  std::atomic<bool> cancel{false};
  EXPECT_EQ(job.manager.ZQV_CopyFileEx(from, job.base + "/to/", &cancel), CopyResult::kDone);
  EXPECT_EQ(ReadTree(job.base + "/to"), files);
  EXPECT_EQ(job.manager.ZQV_CopyFileEx(job.base + "/missing", job.base + "/x", &cancel), CopyResult::kFailed);

  // Cancelled in the middle of a file: no partial file is left.
  CopyTestHooks hooks;
  hooks.afterBlock = [&](std::int64_t, std::int64_t) { cancel = true; };
  job.manager.SetTestHooks(hooks);
  EXPECT_EQ(job.manager.ZQV_CopyFileEx(from + "/sub/b.bin", job.base + "/cut/b.bin", &cancel),
            CopyResult::kCancelled);
  EXPECT_FALSE(QFileInfo::exists(job.base + "/cut/b.bin"));
}

TEST(CopyManagerHelpers, StepProgressGoesAgainstTheStepsOwnTotal) {
  CopyJob job;
  job.manager.Init(&job.owner, job.dataPath, &job.product, nullptr);
  Write(job.base + "/f.bin", Pattern(2 * 1024 * 1024, 20));
  // 25 ms between two reports on this clock: every block is reported.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  CopyTestHooks hooks;
  hooks.clock = [now] { return *now += std::chrono::milliseconds(25); };
  job.manager.SetTestHooks(hooks);
  job.manager.m_nProgressMsg = WM_BACKUP_PROGRESS;
  job.manager.m_nTotalKB = 4096;
  job.manager.m_nDoneKB = 1000;
  EXPECT_EQ(job.manager.ZQV_CopyFileEx(job.base + "/f.bin", job.base + "/g.bin", nullptr), CopyResult::kDone);
  job.owner.Pump();
  const std::vector<Message> progress = job.owner.Of(WM_BACKUP_PROGRESS);
  ASSERT_EQ(progress.size(), 3u);  // start, two blocks
  EXPECT_EQ(progress.back().w, WPARAM(1000 + 2048));
  EXPECT_EQ(progress.back().l, LPARAM(4096));
  EXPECT_EQ(job.manager.m_nDoneKB.load(), 1000u + 2048u);
}

TEST(CopyManagerHelpers, DeleteSplitPartsStopsAtTheFirstMissingPart) {
  CopyJob job;
  const QString dir = job.base + "/parts";
  for (const char* name : {"b.000", "b.001", "b.zip"}) Write(dir + '/' + name, "p");
  EXPECT_TRUE(CopyManager::DeleteSplitParts(dir + "/b.zip", QString(), 3));
  EXPECT_TRUE(ReadTree(dir).isEmpty());

  Write(dir + "/c.000", "p");
  Write(dir + "/c.zip", "p");
  EXPECT_FALSE(CopyManager::DeleteSplitParts(dir + "/c.zip", QString(), 3));  // c.001 is missing
  EXPECT_FALSE(QFileInfo::exists(dir + "/c.000"));
  EXPECT_TRUE(QFileInfo::exists(dir + "/c.zip"));
}

TEST(CopyManagerHelpers, FolderAndDelimiterHelpers) {
  struct Delim {
    const char* path;
    int start;
    int expected;
  } delims[] = {{"a/b\\c", 0, 1}, {"a\\b/c", 0, 1}, {"a/b\\c", 2, 3}, {"abc", 0, -1}, {"a/b", 2, -1}};
  for (const Delim& d : delims) {
    EXPECT_EQ(CopyManager::FindDelimeter(QString::fromLatin1(d.path), d.start), d.expected) << d.path;
  }
  CopyJob job;
  EXPECT_EQ(job.manager.CheckAndMakeFolder(QStringLiteral("X:"), 1), TRUE);
  EXPECT_EQ(job.manager.CheckAndMakeFolder(QStringLiteral("relative/path"), 1), FALSE);
  EXPECT_EQ(job.manager.CheckAndMakeFolder(job.base + "/m/n/file.txt", 0), TRUE);
  EXPECT_TRUE(QFileInfo(job.base + "/m/n").isDir());
  EXPECT_FALSE(QFileInfo::exists(job.base + "/m/n/file.txt"));
  EXPECT_EQ(job.manager.CheckAndMakeFolder(job.base + "/p/q", 1), TRUE);
  EXPECT_TRUE(QFileInfo(job.base + "/p/q").isDir());
}

}  // namespace

}  // namespace copytest
