#pragma once
// Holds a download manager's extraction inside a file until the test lets
// it go, so that a test stops the extraction at a known point however fast
// or busy the machine is.
//
// Threads: the extracting thread waits in the manager's extract hook; the
// test's thread calls Arm (before the extraction starts), WaitHeld and
// Release. The gate must outlive the extraction.
#include <QString>

#include <atomic>

#include "engine/DownloadManager.h"
#include "testing/ReplyGate.h"

class ExtractGate {
 public:
  ExtractGate() = default;
  ExtractGate(const ExtractGate&) = delete;
  ExtractGate& operator=(const ExtractGate&) = delete;
  // A test that failed early must not leave the extraction waiting.
  ~ExtractGate() { Release(); }

  // Holds the first file whose path contains pathPart (any file when
  // empty) once its first block is on the disk.
  void Arm(CDownloadManager& manager, const QString& pathPart = {}) {
    CDownloadManager::ExtractHook hook;
    hook.afterBytes = 1;
    hook.reached = [this, pathPart](const QString& path, qint64) {
      if (pathPart.isEmpty() || path.contains(pathPart)) m_gate.Pass(m_never);
    };
    manager.SetExtractHook(std::move(hook));
  }
  // True once the extraction waits at the gate (false after a generous bound).
  bool WaitHeld() const { return m_gate.WaitReached(1); }
  void Release() { m_gate.Open(); }

 private:
  ReplyGate m_gate;
  const std::atomic<bool> m_never{false};
};
