#pragma once
// Folder look-ups written with Windows wildcard patterns, and case-blind
// path resolution for FAT cards whose names come in any case.
// Any thread (look-ups only, nothing kept between calls): the engines'
// worker threads, the drive watcher and the windows use them.
#include <QString>
#include <QStringList>
#include <optional>

enum class EntryFilter { Files, Dirs, Both };

// Names (not paths) of the entries of dir that match pattern, sorted
// case-insensitively, ties broken case-sensitively, "." and ".." left out.
// Pattern: "*" any run of characters, "?" exactly one; letters match ASCII
// case-insensitively; "*.*" matches every name, and "name.*" also matches
// "name" without an extension, as on Windows. An empty pattern matches all.
// Dirs are real folders only: a symbolic link is listed as a file whatever
// it points to, so a walk never descends through it. Sockets, pipes and
// devices are never listed (reading one could block forever). A missing
// or unreadable dir gives an empty list.
QStringList FindEntries(const QString& dir, const QString& pattern, EntryFilter filter = EntryFilter::Both);

// True when name matches a pattern as FindEntries matches it.
bool MatchesPattern(const QString& name, const QString& pattern);

// root + the existing entries that relative names ("\" or "/" separated),
// each part matched case-insensitively (an exact match wins). Nothing when
// a part is missing, the name is unsafe (see SafePath) or the result lies
// outside root. An empty relative gives root itself when it exists.
std::optional<QString> FindPathCaseInsensitive(const QString& root, const QString& relative);

// The same look-up, telling a missing part from a name that is refused:
// kFound with *path set; kMissing when a part (or root) does not exist and
// what was found so far lies inside root; kRefused when the name is unsafe
// or what was found leads outside root (a symbolic link out of it).
enum class PathLookup { kFound, kMissing, kRefused };
PathLookup LookUpPathCaseInsensitive(const QString& root, const QString& relative, QString* path);
