#pragma once
// The self-update files as the reference update and download hosts serve
// them, for tests and the demo: the update folder with "UpdateInfo.txt" and
// the files under "Patch/", the reinstaller in its folder on the download
// host, each with a detached Ed25519 signature (name + ".sig") made with a
// key pair generated when the fixture is made. Also lays out a program
// folder as the installation leaves it: the public key and the local list.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

class RefServer;
class QTemporaryDir;

class SelfUpdateFixture {
 public:
  // How a served file is signed.
  enum class Sig {
    Good,     // the publisher's signature over the file as served
    Bad,      // a well-formed signature over other bytes
    Missing,  // no ".sig" file
  };

  // Makes the key pair and an empty served folder in a temporary folder.
  SelfUpdateFixture();
  ~SelfUpdateFixture();
  SelfUpdateFixture(const SelfUpdateFixture&) = delete;
  SelfUpdateFixture& operator=(const SelfUpdateFixture&) = delete;

  bool IsValid() const;
  QString ErrorText() const { return m_error; }

  // The folder served at "/" and the two folders below it.
  QString ServedRoot() const;
  QString UpdateFolder() const;     // "/avn/TorviUpdate/NewSoftwareUpdate/"
  QString ReinstallFolder() const;  // "/download/QRD/Test/LiveUpdate_T/"

  // The public key (PEM) and a signature (64 raw bytes) under the private key.
  QByteArray PublicKeyPem() const;
  QByteArray Sign(const QByteArray& data) const;

  // "UpdateInfo.txt": the lines joined with CR LF (windows-949). As the
  // publisher's tools write it, each line is bound to the file it names:
  // a line of fewer than seven fields gets the size and SHA-256 of the file
  // served for it in "Patch/" (fields 5 and 6, fields 3 and 4 left empty
  // when missing), whenever that file is added or replaced; a line that
  // already carries seven fields stays as given.
  bool SetServerList(const QStringList& lines, Sig sig = Sig::Good);
  // "Patch/" + remoteName.
  bool AddPatchFile(const QString& remoteName, const QByteArray& content, Sig sig = Sig::Good);
  // "Patch/" + zipName: a ZIP archive of the entries (name, content).
  bool AddPatchZip(const QString& zipName, const QList<QPair<QString, QByteArray>>& entries,
                   Sig sig = Sig::Good);
  // How the server list names the reinstaller.
  enum class Listed {
    Yes,   // with the size and SHA-256 of the file (a list is written when there was none)
    No,    // not at all
    Keep,  // as it did before (another file's size and SHA-256, say)
  };
  // The reinstaller, named as the updater fetches it.
  bool AddReinstaller(const QByteArray& content, Sig sig = Sig::Good, Listed listed = Listed::Yes);

  // Serves ServedRoot() at "/" on every listener of server.
  void Serve(RefServer& server) const;

  // Writes the public key where the installation keeps it.
  bool InstallKey(const QString& programFolder) const;
  // Writes "Info/UpdateInfo.txt" (lines joined with CR LF, each ended).
  static bool WriteLocalList(const QString& programFolder, const QStringList& lines);
  // A list line "version|type|path".
  static QString ListLine(int version, int type, const QString& path);
  // A program file's server line, with the size and CRC-32 of content.
  static QString ProgramLine(int version, const QString& path, const QByteArray& content);
  // Fields 5 and 6 of a server line for a file served as served: its size
  // and SHA-256 (lower-case hex), "size|sha256".
  static QString Binding(const QByteArray& served);

 private:
  bool WriteSigned(const QString& path, const QByteArray& content, Sig sig);
  bool WriteServerList();

  QStringList m_listLines;
  Sig m_listSig = Sig::Good;
  bool m_hasList = false;
  QString m_reinstallerLine;  // the server list's line of the reinstaller

  struct Keys;
  std::unique_ptr<QTemporaryDir> m_dir;
  std::unique_ptr<Keys> m_keys;
  QString m_error;
};
