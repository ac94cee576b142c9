#pragma once
// Files as the engine's block copies and read-backs need them: opened
// without following a link, reads and writes retried when a signal
// interrupts them, a flush to the medium and hints to the page cache,
// failures as errno values. One object per thread.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

class CRawFile {
 public:
  CRawFile() = default;
  ~CRawFile() { Close(); }
  CRawFile(const CRawFile&) = delete;
  CRawFile& operator=(const CRawFile&) = delete;

  // An existing regular file for reading; a link, a folder or a device is
  // refused. Size() is its size when opened.
  bool OpenRead(const QString& path);
  // A file created or emptied for writing (not through a link).
  bool OpenWrite(const QString& path);
  // The same two for a name inside an open folder (folderFd), not through
  // a link.
  bool OpenReadAt(int folderFd, const QByteArray& name);
  bool OpenWriteAt(int folderFd, const QByteArray& name);
  // Not opened, for a reason found before the open: false with error.
  bool Refuse(int error);
  bool IsOpen() const { return m_fd >= 0; }
  qint64 Size() const { return m_size; }

  // Up to size bytes; 0 at the end, -1 on failure.
  qint64 Read(char* data, qint64 size);
  // All size bytes, or false.
  bool WriteAll(const char* data, qint64 size);
  // The written data on the medium (fsync).
  bool Sync();

  // Page-cache hints: the file is about to be read from start to end; or
  // its cached pages are dropped, so that the next read comes from the
  // medium.
  void AdviseSequential();
  void DropCache();
  // The whole file is about to be read: the medium may start on it now.
  void AdviseWillNeed();

  // False when closing reported a failure (a late write error).
  bool Close();
  // errno of the last failure.
  int Error() const { return m_error; }

 private:
  bool Fail();
  int m_fd = -1;
  qint64 m_size = 0;
  int m_error = 0;
};

// The entries of folder flushed to the medium (fsync of the folder).
bool SyncFolder(const QString& folder);
// Everything written to the file system that holds path flushed to the
// medium (syncfs).
bool SyncFileSystem(const QString& path);

// Who may read a file that holds a secret.
enum class FileAccess {
  kMissing,    // no such file
  kOwnerOnly,  // no rights for the group or others
  kShared,     // the group or others have some right
};
FileAccess AccessOf(const QString& path);
