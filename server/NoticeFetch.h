#pragma once
// NoticeFetch: downloads notice lists on worker threads, one thread per
// download. Each download goes to a temporary file of its own beside the
// list file (its folder is created first), is read there, and replaces the
// list file only when it arrived whole; a failed download removes the list
// file, so nobody reads a stale list. A newer download stops the older ones:
// only the newest reading is delivered.
//
// Threads: Start, StopAll and the destructor are called from the owner's
// thread. The callback runs on the worker thread; the owner hands its result
// to its own thread (a queued call) and drops it there when the reading is
// no longer the newest (Generation()). The destructor stops every download
// and joins its thread, so no worker outlives the fetcher.
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "server/NoticeList.h"

struct NoticeReading {
  int generation = 0;    // which Start produced it
  bool changed = true;   // false: the list asked to keep the shown notice
  NoticeInfo info;       // the notice shown before, updated by the reading
  bool downloaded = false;  // the list arrived whole
};

class NoticeFetch {
 public:
  using Done = std::function<void(const NoticeReading&)>;

  NoticeFetch();
  ~NoticeFetch();
  NoticeFetch(const NoticeFetch&) = delete;
  NoticeFetch& operator=(const NoticeFetch&) = delete;

  // Starts downloading address into listFile; earlier downloads are asked
  // to stop. previous: the notice shown now (the reading starts from it).
  // done runs once, on the worker, unless the download was stopped. Returns
  // the new generation.
  int Start(const QString& address, const QString& listFile, const NoticeInfo& previous, Done done);
  // The generation of the newest Start (0 before the first).
  int Generation() const { return m_generation.load(); }
  // Asks every download to stop and joins them all.
  void StopAll();

 private:
  struct Job;
  void Reap();  // joins downloads that have ended

  std::atomic<int> m_generation{0};
  std::vector<std::unique_ptr<Job>> m_jobs;
};
