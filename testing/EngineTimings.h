#pragma once
// The engines' waits shortened for tests: retries, gaps and polls of a few
// milliseconds, so that a test runs the engines' real paths quickly.
// Callers change single values where a test needs a longer wait.
#include "engine/CopyManager.h"
#include "engine/DownloadManager.h"

namespace testing_support {

inline DownloadTimings FastDownloadTimings() {
  DownloadTimings t;
  t.passRetryMs = 5;
  t.partGapMs = 1;
  t.fileSettleMs = 1;
  t.busyPollMs = 2;
  t.threadStartRetryMs = 5;
  t.passEndMs = 1;
  t.partRetryMs = 2;
  t.copyResumeMs = 1;
  t.unzipResumeMs = 1;
  t.capacityRetryMs = 1;
  t.unzipPassRetryMs = 5;
  t.extractRetryMs = 1;
  t.presenceCheckMs = 1;
  t.unzipEndMs = 1;
  return t;
}

inline CopyTimings FastCopyTimings() {
  CopyTimings t;
  t.retryWaitMs = 5;
  t.paceWaitMs = 20;
  t.passWaitMs = 5;
  t.formatRetryWaitMs = 5;
  t.startWaitMs = 20000;
  return t;
}

}  // namespace testing_support
