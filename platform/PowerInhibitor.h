#pragma once
// Keeps the machine and its display awake while a program runs.
//
// Two desktop services are asked, each on its own bus and each optional:
//   - the screen saver (org.freedesktop.ScreenSaver on the session bus):
//     Inhibit(application, reason) gives a cookie, UnInhibit(cookie) gives
//     it back; the display neither dims nor locks meanwhile;
//   - the login manager (org.freedesktop.login1 on the system bus):
//     Inhibit("sleep:idle", application, reason, "block") gives a file
//     descriptor; the machine does not go to sleep while it is open.
// A service is skipped, with a line on the trace category "kv.power", when
// its bus is missing, nobody answers or the answer is an error: nothing here
// is fatal, and no step waits longer than the timeout (a bus on a local
// socket must first answer the opening of its handshake within it, so a hung
// bus is skipped too). Leaving a bus also ends what was held on it, so a
// program that dies holds nothing.
//
// Threads: one thread makes, acquires, releases and destroys an inhibitor
// (the user-interface thread in the programs).
#include <QString>

#include <memory>

class PowerInhibitor {
 public:
  // D-Bus addresses ("unix:path=..."); an empty one means: no such bus.
  struct Buses {
    QString session;
    QString system;
    // DBUS_SESSION_BUS_ADDRESS, else the per-user socket $XDG_RUNTIME_DIR/bus
    // when it exists; DBUS_SYSTEM_BUS_ADDRESS, else the standard system
    // socket when it exists. No bus is ever started for this.
    static Buses FromEnvironment();
  };
  static constexpr int kDefaultTimeoutMs = 2000;

  PowerInhibitor(QString application, QString reason, Buses buses = Buses::FromEnvironment(),
                 int timeoutMs = kDefaultTimeoutMs);
  ~PowerInhibitor();  // Release()
  PowerInhibitor(const PowerInhibitor&) = delete;
  PowerInhibitor& operator=(const PowerInhibitor&) = delete;

  // Asks both services (again only after a Release). True when at least one
  // holds.
  bool Acquire();
  // Gives back what is held (UnInhibit with the cookie; the descriptor is
  // closed) and leaves the buses. Calling it again does nothing.
  void Release();

  bool ScreenSaverHeld() const;
  bool SleepHeld() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};
