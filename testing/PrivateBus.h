#pragma once
// A message bus of a test's own: a dbus-daemon started with its config and
// socket in a temporary folder, so that no test ever talks to the user's
// session or system bus. Stopped by the destructor.
//
// FakePowerServices answer on it as the desktop's screen saver
// (org.freedesktop.ScreenSaver) and login manager (org.freedesktop.login1),
// from a thread of their own, so a caller blocked in a call on the test's
// thread is answered meanwhile. Every call is recorded:
//   "Inhibit <application>|<reason> -> <cookie>"   (or "-> refused")
//   "UnInhibit <cookie>"
//   "Sleep <what>|<who>|<why>|<mode>"              (or "... -> refused")
// Threads: made, asked and destroyed on one thread (the test's).
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

class PrivateBus {
 public:
  PrivateBus() = default;
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Starts the daemon and waits (bounded) for its address. False with
  // ErrorText() when the daemon is missing or does not come up.
  bool Start();
  QString Address() const { return m_address; }
  QString ErrorText() const { return m_error; }

 private:
  QTemporaryDir m_dir;
  QProcess m_daemon;
  QString m_address;
  QString m_error;
};

class FakePowerServices {
 public:
  struct Options {
    bool screenSaver = true;         // the name is taken on the bus
    bool screenSaverRefuses = false;  // Inhibit answers with an error
    bool loginManager = true;
    bool loginManagerRefuses = false;
    uint firstCookie = 41;
  };
  FakePowerServices(const QString& address, Options options);
  ~FakePowerServices();
  FakePowerServices(const FakePowerServices&) = delete;
  FakePowerServices& operator=(const FakePowerServices&) = delete;

  // Connects to the bus and takes the names. False when it could not.
  bool Start();
  QStringList Calls() const;
  // The last sleep lock handed out is still open in its holder; false when
  // every copy of it is closed (or none was handed out).
  bool SleepLockOpen() const;

  struct State;

 private:
  Options m_options;
  QString m_address;
  QString m_connection;
  std::shared_ptr<State> m_state;
  QThread m_thread;
  std::unique_ptr<QObject> m_screenSaver;
  std::unique_ptr<QObject> m_loginManager;
};
