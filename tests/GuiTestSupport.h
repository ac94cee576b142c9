#pragma once
// What every widget test program shares: one QApplication, and an event
// loop pumped until a condition holds or a deadline passes.
#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace kvtest {

// Creates the program's QApplication once; `name` is its argv[0].
inline void EnsureApplication(const char* name) {
  static int argc = 1;
  static char* argv[] = {const_cast<char*>(name), nullptr};
  if (QCoreApplication::instance() == nullptr) new QApplication(argc, argv);
}

// Pumps the event loop until done() or timeoutMs has passed. With
// deferredDeletes, windows deleted later are deleted as the loop goes on:
// they otherwise wait for a loop level the test never leaves.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs,
                      bool deferredDeletes = false) {
  const QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (deferredDeletes) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(2);
  }
  return true;
}

}  // namespace kvtest
