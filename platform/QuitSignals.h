#pragma once
// The end signals of a desktop program: SIGTERM (a session's logout, kill),
// SIGINT (Ctrl+C) and SIGHUP (a closed terminal) ask the program to quit.
//
// The handler does nothing but note the signal and write its number to a
// pipe (both async-signal-safe); the pipe's reader, a socket notifier on the
// thread that made the watch, hands the request to onQuit in that thread's
// event loop, so the program ends the way its own close does. The first
// signal is the request. Any of the three that comes after it (the program
// is ending, or cannot) ends the process at once by that signal, as if it
// had not been caught.
//
// Threads: make and destroy the watch on a thread with a Qt event loop (the
// user-interface thread); onQuit runs there, once per watch. One watch per
// process at a time; destroying it gives the three signals their default
// action again.
#include <functional>
#include <memory>

class QuitSignals {
 public:
  explicit QuitSignals(std::function<void(int signo)> onQuit);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // False when the pipe or the handlers could not be set up (the signals
  // then keep their default action).
  bool Ok() const;

  class Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};
