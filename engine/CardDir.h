#pragma once
// The card's folder held open for one card stage, and every write of that
// stage made relative to it. A card pulled during the stage leaves its
// mount point (or an empty folder) on the PC's disk; a write through the
// handle then fails, or lands on the card's own file system, never in that
// bare folder. Paths are relative to the card's folder ("/" separators,
// names as the card holds them, see platform/NativeName.h); no name on the
// way may be a link (none is followed) and none may be empty, "." or "..".
// Failures leave errno in *error (EIO when the system gave none).
//
// One object per card stage, used on the thread that runs the stage.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "engine/CardPrepFiles.h"

class CRawFile;
struct FileStamp;

class CardDir {
 public:
  CardDir() = default;
  ~CardDir() { Close(); }
  CardDir(const CardDir&) = delete;
  CardDir& operator=(const CardDir&) = delete;

  // Opens the card's folder (the folder a drive stands for; it may be
  // reached through a link, as a drive setting allows). False with errno.
  bool Open(const QString& root, int* error = nullptr);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }
  const QString& Root() const { return m_root; }
  // The file system and folder the handle holds (taken when opened).
  std::uint64_t Device() const { return m_device; }
  std::uint64_t Inode() const { return m_inode; }

  // The handle still reaches its folder and that folder is the one that
  // stands at Root() now: a pulled card's mount point, or a folder put in
  // the card folder's place, is another folder. Two system calls; no
  // volume table is read.
  bool StillAtRoot() const;

  // What stands at rel (a link itself, never what it points to).
  CardPrepFiles::Kind KindOf(const QString& rel) const;
  // Makes the folders of rel (each part, as needed); false when a part
  // cannot be made or is not a real folder. An empty rel is the card's
  // folder itself.
  bool MakeFolders(const QString& rel, int* error = nullptr) const;
  // Opens rel for writing as a new file: its folders are made as needed,
  // and a file, link or special file that stands at rel is removed first
  // (a folder there is refused with EISDIR). One walk down the path. A
  // new file gets the permission bits given (less the umask).
  bool OpenWrite(const QString& rel, CRawFile& file, unsigned permissions = 0666) const;
  // Gives the folder at rel (never the card's folder itself) the stamp's
  // times and permission bits (see SetFolderStamp in platform/RawFile.h):
  // set once everything in it is written.
  bool SetFolderStamp(const QString& rel, const FileStamp& stamp, int* error = nullptr) const;
  // Opens the regular file at rel for reading; a link is refused.
  bool OpenRead(const QString& rel, CRawFile& file) const;
  // Removes the file, link or special file at rel (never a folder); true
  // when nothing stands there.
  bool Remove(const QString& rel) const;
  bool Rename(const QString& from, const QString& to, int* error = nullptr) const;
  bool MakeLink(const QString& rel, const QByteArray& target, int* error = nullptr) const;
  std::optional<QByteArray> LinkTarget(const QString& rel) const;
  // The names of the files and links in the folder at rel (no folders, no
  // "." or ".."); nothing when the folder cannot be opened.
  std::optional<QStringList> FileNames(const QString& rel) const;
  // a and b are one file (a card that ignores case gives one file two names).
  bool SameFile(const QString& a, const QString& b) const;
  // Everything written to the card's file system flushed to the medium.
  bool Sync(int* error = nullptr) const;

 private:
  class Parent;
  int m_fd = -1;
  QString m_root;
  std::uint64_t m_device = 0;
  std::uint64_t m_inode = 0;
};
