#pragma once
// The private world in which the built programs (Kovenar, Saffrel) run for
// the whole-program tests and the development launcher: under one root
// folder the profile ("config"), the local sockets and runtime folder
// ("ipc"), the application data ("appdata"), the XDG folders ("xdg", whose
// user-dirs.dirs puts the documents folder at "documents") and the cards.
// Nothing of the user's own profile or folders is used.
//
// Used on one thread (the caller's); the programs it starts are processes of
// their own.
#include <QProcessEnvironment>
#include <QString>

class RefServer;
struct NoticeSites;

class ProgramSandbox {
 public:
  // Makes the folders under root (created when missing).
  explicit ProgramSandbox(const QString& root);

  // False when a folder could not be made.
  bool Ok() const { return m_ok; }
  QString Root() const { return m_root; }
  // root + "/" + sub
  QString Path(const QString& sub) const;
  // The main program's profile, in Path("config").
  QString ProfilePath() const;

  // Points the profile at server (testing_support::WriteRefServerProfile)
  // with the data folder at Path("data/"). False when the profile cannot be
  // written.
  bool WriteServerProfile(const RefServer& server, const NoticeSites* sites = nullptr) const;

  // The programs' environment: base with the sandbox's folders, the
  // folder-backed drives (KV_DRIVES, "" for none; root is always the local
  // disk C: with ample room) and the extra CA file.
  // A relative WAYLAND_DISPLAY is made absolute against base's runtime
  // folder, since the programs get a runtime folder of their own.
  QProcessEnvironment Environment(const QString& drives, const QString& caFile,
                                  const QProcessEnvironment& base = QProcessEnvironment::systemEnvironment()) const;

 private:
  QString m_root;
  bool m_ok = false;
};
