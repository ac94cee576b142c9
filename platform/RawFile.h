#pragma once
// Files as the engine's block copies and read-backs need them: opened
// without following a link, reads and writes retried when a signal
// interrupts them, a flush to the medium and hints to the page cache,
// failures as errno values. One object per thread.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

// What a copy keeps of a file or folder besides its bytes, as `cp -a`
// does: its access and modification times (nanoseconds since the epoch)
// and its permission bits (read, write and search for owner, group and
// others; the set-id and sticky bits are never carried over).
struct FileStamp {
  qint64 accessed = 0;
  qint64 modified = 0;
  unsigned permissions = 0;
};

class CRawFile {
 public:
  CRawFile() = default;
  ~CRawFile() { Close(); }
  CRawFile(const CRawFile&) = delete;
  CRawFile& operator=(const CRawFile&) = delete;

  // An existing regular file for reading; a link, a folder or a device is
  // refused. Size() and Stamp() are its size and stamp when opened.
  bool OpenRead(const QString& path);
  // A file created or emptied for writing (not through a link); a new
  // file gets the permission bits given (less the process's umask).
  bool OpenWrite(const QString& path, unsigned permissions = 0666);
  // The same two for a name inside an open folder (folderFd), not through
  // a link.
  bool OpenReadAt(int folderFd, const QByteArray& name);
  bool OpenWriteAt(int folderFd, const QByteArray& name, unsigned permissions = 0666);
  // Not opened, for a reason found before the open: false with error.
  bool Refuse(int error);
  bool IsOpen() const { return m_fd >= 0; }
  qint64 Size() const { return m_size; }
  const FileStamp& Stamp() const { return m_stamp; }
  // Gives the open file the stamp's times and permission bits. A file
  // system that holds no permission bits (FAT refuses the change) is no
  // failure; false (Error()) when the times cannot be set or the bits are
  // refused for another reason. Called once the last byte is written:
  // a write after it changes the modification time again.
  bool SetStamp(const FileStamp& stamp);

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
  FileStamp m_stamp;
  int m_error = 0;
};

// The stamp of what stands at path (a link itself, never what it points
// to); nothing when nothing can be examined there.
std::optional<FileStamp> StampOf(const QString& path);
// Gives the folder at path (not a link) the stamp, as CRawFile::SetStamp
// does; false with errno in *error. Set once everything in the folder is
// written: a new entry changes its modification time again.
bool SetFolderStamp(const QString& folder, const FileStamp& stamp, int* error = nullptr);
// The same on a folder already open (folderFd).
bool SetFolderStampAt(int folderFd, const FileStamp& stamp, int* error = nullptr);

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
