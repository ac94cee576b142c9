/*
 * Runs each notice-list download on its own std::thread, owned by a Job in m_jobs. Start asks
 * older jobs to stop, removes the old list file and launches the new download. Reap and StopAll
 * join the threads before their Jobs are destroyed, so each Job outlives the worker that points at
 * it.
 */
#include "server/NoticeFetch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cstdio>
#include <thread>

#include "common/WebPost.h"

namespace {
// A list is a few kilobytes; anything far larger is not a list.
constexpr std::uint64_t kMaxListBytes = std::uint64_t(1) << 20;
}  // namespace

struct NoticeFetch::Job {
  std::thread thread;
  std::atomic<int> stop{0};  // 1: stop (CWebPOST's caller stop value)
  std::atomic<bool> finished{false};
};

NoticeFetch::NoticeFetch() = default;

NoticeFetch::~NoticeFetch() { StopAll(); }

int NoticeFetch::Start(const QString& address, const QString& listFile, const NoticeInfo& previous, Done done) {
  // Older jobs are only asked to stop here. Reap joins just the finished ones; the rest stay in
  // m_jobs until a later Reap or StopAll.
  for (auto& job : m_jobs) job->stop.store(1);
  Reap();
  const int generation = ++m_generation;

  // The old list goes first, so that a failed download leaves nothing stale.
  if (QFileInfo::exists(listFile)) {
    // Owner write permission is added first so that a read-only list file can still be removed.
    QFile::setPermissions(listFile, QFile::permissions(listFile) | QFileDevice::WriteOwner);
    QFile::remove(listFile);
  }

  auto job = std::make_unique<Job>();
  Job* raw = job.get();
  raw->thread = std::thread([raw, address, listFile, previous, generation, done = std::move(done)] {
    NoticeReading reading;
    reading.generation = generation;
    reading.info = previous;
    const QString folder = QFileInfo(listFile).absolutePath();
    // A fresh UUID in the name keeps two overlapping downloads of the same list from writing to
    // one part file.
    const QString part = listFile + u'.' + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".part");
    bool ok = false;
    if (!address.isEmpty() && QDir().mkpath(folder)) {
      CWebPOST web;
      web.SetCallerStop(&raw->stop);
      std::uint64_t doneA = 0, doneB = 0;
      ok = web.DownloadToFile(doneA, doneB, address, part, kMaxListBytes) == TRUE;
    }
    // A stopped download removes its part file and delivers nothing; finished is still set so that
    // Reap can join it.
    if (raw->stop.load() == 1) {
      QFile::remove(part);
      raw->finished.store(true);
      return;
    }
    reading.downloaded = ok;
    reading.changed = ParseNoticeXml(ok ? part : QString(), reading.info, qint64(kMaxListBytes));
    // Whole downloads replace the list file in one step (rename over it).
    if (!ok || raw->stop.load() == 1 ||
        std::rename(QFile::encodeName(part).constData(), QFile::encodeName(listFile).constData()) != 0)
      QFile::remove(part);
    if (raw->stop.load() != 1 && done) done(reading);
    // This is set last, so Reap only joins a thread that has nothing left to do.
    raw->finished.store(true);
  });
  m_jobs.push_back(std::move(job));
  return generation;
}

void NoticeFetch::StopAll() {
  for (auto& job : m_jobs) job->stop.store(1);
  for (auto& job : m_jobs)
    if (job->thread.joinable()) job->thread.join();
  m_jobs.clear();
}

void NoticeFetch::Reap() {
  for (auto it = m_jobs.begin(); it != m_jobs.end();) {
    if ((*it)->finished.load()) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = m_jobs.erase(it);
    } else {
      ++it;
    }
  }
}
