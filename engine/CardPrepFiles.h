#pragma once
// File helpers of the card preparation: the owner's entries on the card and
// in the PC backup, taken as the file system holds them. Names are kept
// without losing a byte (platform/NativeName.h: a name that is not UTF-8
// keeps its bytes), and every call here works on those bytes: no link is
// followed, nothing is converted. Runs on the preparation thread.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

namespace CardPrepFiles {

// kUnreadable: something may stand there but cannot be examined (a folder
// that can be listed but not entered, a read error): never taken for
// missing.
enum class Kind { kMissing, kFile, kFolder, kLink, kOther, kUnreadable };

// What stands at path (the link itself, never what it points to).
Kind KindOf(const QString& path);
// A regular file's size; 0 for anything else.
std::int64_t FileSize(const QString& path);
// The entry's modification time (the link itself), in nanoseconds since
// the epoch; nothing when it cannot be examined.
std::optional<std::int64_t> ModifiedNs(const QString& path);
// The identity of the entry at path (device and inode), empty when missing.
QString Identity(const QString& path);
// Every entry of folder (files, folders, links, pipes, sockets, devices),
// names as held, "." and ".." left out; sorted without regard to case.
// Nothing when the folder cannot be opened or read to its end.
std::optional<QStringList> ReadNames(const QString& folder);
// The same, empty for a folder that cannot be read.
QStringList Names(const QString& folder);

// True when rel is a card path of one or more names separated by "/": no
// name is empty, ".", ".." or holds a NUL. Everything else a file system
// may hold in a name ("\", ":", "?", control characters, bytes that are no
// UTF-8) is a name like any other.
bool IsCardPath(const QString& rel);

// root + rel on a card, each existing part matched without regard to ASCII
// case (as a FAT card does; an exact match first), the rest as given. Empty
// when rel is no safe relative name of the package (platform/SafePath.h)
// or holds a character a FAT card cannot hold, or an existing part on the
// way is not a real folder (a link is never written through): nothing can
// leave root. For the package's own paths.
QString CardTarget(const QString& root, const QString& rel);
// The same for a file: its folders are matched as above, its own name is
// kept as given. A card that ignores case finds the file in any case by
// that name anyway; on a card that tells case apart, a file whose name
// differs only in case is another file (the owner's), never the target.
QString CardFileTarget(const QString& root, const QString& rel);
// The same two look-ups for the owner's entries put back from a backup:
// any card path (IsCardPath) is taken, exactly as the card held it, and
// every part is matched exactly (a card that ignores case finds it in any
// case anyway; on one that tells case apart, "music" beside "Music" is
// another folder of the owner's). foldCase matches the existing folders on
// the way without regard to case, as CardTarget does: for the owner's data
// kept under the unit's own folders.
QString OwnerTarget(const QString& root, const QString& rel, bool foldCase = false);
QString OwnerFileTarget(const QString& root, const QString& rel, bool foldCase = false);

// Makes base (a folder the program chose, made as needed) and the folders
// of rel below it; false (errno in *error) when a part cannot be made or an
// existing part of rel is not a real folder (a link is never gone through).
bool MakeFolders(const QString& base, const QString& rel, int* error = nullptr);
// The text of the link at path (as held); nothing when it is no link.
std::optional<QByteArray> LinkTarget(const QString& path);
// Makes a link at path with the given text; false with errno in *error.
bool MakeLink(const QString& path, const QByteArray& target, int* error = nullptr);
// Removes the file, link or special file at path (never a folder).
bool RemoveEntry(const QString& path);
// Renames an entry; false with errno in *error.
bool RenameEntry(const QString& from, const QString& to, int* error = nullptr);

// The entries below folder, as paths relative to it ("/" separators),
// folders before what they hold: regular files, folders, symbolic links
// (never followed) and what no backup can hold (pipes, sockets, devices),
// and the folders that could not be read and the entries that could not be
// examined (the walk itself as "").
struct Tree {
  QStringList folders;
  QStringList files;
  QList<std::int64_t> sizes;  // of each file, in the order of files
  QStringList links;
  QStringList others;
  QStringList unreadable;
  std::int64_t bytes = 0;
};
void Walk(const QString& folder, const QString& prefix, Tree& out);

// Removes the empty folders below folder, then folder itself when empty.
void RemoveEmptyFolders(const QString& folder);

// The entry that stands where the job must write: the first existing part
// of rel (found as CardTarget finds it) that is not a real folder, or, for
// a file (isFile), the entry of that exact name when it is not a regular
// file. Empty when nothing is in the way.
QString InTheWay(const QString& root, const QString& rel, bool isFile);

// What keeps a FAT file system (vfat or exFAT, what a format makes) from
// holding a card path: a link, a part that is no name there, or two parts
// of one folder that differ only in case.
struct NotOnFat {
  enum class Why { kLink, kName, kTwin };
  Why why = Why::kName;
  QString path;  // the entry
  QString twin;  // kTwin: the path it clashes with
};
struct FatEntry {
  QString path;
  bool link = false;
  bool caseBlind = false;  // goes back to existing folders found in any case: never a twin
};
// The first entry of the list a FAT file system cannot hold; nothing when
// it can hold them all.
std::optional<NotOnFat> FirstNotOnFat(const QList<FatEntry>& entries);

// A name or path for a log or an error text (see NativeName::Display).
QString Shown(const QString& name);

}  // namespace CardPrepFiles
