#pragma once
// The frame's names for the job's state, which the job control owns. Each
// reads the job control's value at the moment it is read, and the ones the
// windows may change ask the job control to change it; the frame keeps no
// copy. GUI thread only (the job control's thread).
//
//   m_bJobRunning        JobControl::RunningShown / MarkRunning
//   m_nProgressPhase     JobControl::ProgressPhase / SetProgressPhase
//   m_nCardCurrentBytes  JobControl::CardCurrentBytes
//   m_strCurFile         JobControl::CurrentFile
//   m_strMapVersion(2)   JobControl::MapVersion(2)
#include <cstdint>

#include "app/JobControl.h"

namespace frame_job {

// A value read from the job control: T (JobControl::*Get)() const,
// converted to the frame's type.
template <typename T, auto Get>
class Value {
 public:
  explicit Value(const JobControl& job) : m_job(job) {}
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  operator T() const { return static_cast<T>((m_job.*Get)()); }

 private:
  const JobControl& m_job;
};

// m_bJobRunning: 1 while the windows show a job as running. Setting it
// marks (or unmarks) the job as running; it starts or stops nothing.
class Running {
 public:
  explicit Running(JobControl& job) : m_job(job) {}
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  operator int() const { return m_job.RunningShown() ? 1 : 0; }
  Running& operator=(int running) {
    m_job.MarkRunning(running != 0);
    return *this;
  }

 private:
  JobControl& m_job;
};

// m_nProgressPhase: the last live stream (WM_DOWNLOAD_TICK, WM_COPY_TICK),
// 0 once a page or popup has reset it.
class Phase {
 public:
  explicit Phase(JobControl& job) : m_job(job) {}
  Phase(const Phase&) = delete;
  Phase& operator=(const Phase&) = delete;
  operator int() const { return static_cast<int>(m_job.ProgressPhase()); }
  Phase& operator=(int phase) {
    m_job.SetProgressPhase(static_cast<UINT>(phase));
    return *this;
  }

 private:
  JobControl& m_job;
};

using CardBytes = Value<std::int64_t, &JobControl::CardCurrentBytes>;
using CurrentFile = Value<QString, &JobControl::CurrentFile>;
using MapVersion = Value<QString, &JobControl::MapVersion>;
using MapVersion2 = Value<QString, &JobControl::MapVersion2>;

}  // namespace frame_job
