#pragma once
// File helpers of the card preparation: card paths and folder walks.
#include <QString>
#include <QStringList>
#include <cstdint>

namespace CardPrepFiles {

// root + rel on a card, each existing part matched without regard to case
// (as the card's file system does), the rest as given. Empty when rel is
// not a safe relative name, holds a character a FAT card cannot hold, or
// the result would leave root.
QString CardTarget(const QString& root, const QString& rel);
// The same for a file: its folders are matched as above, its own name is
// kept as given. A card that ignores case finds the file in any case by
// that name anyway; on a card that tells case apart, a file whose name
// differs only in case is another file (the owner's), never the target.
QString CardFileTarget(const QString& root, const QString& rel);

// The regular files and folders below folder, as paths relative to it
// ("/" separators), folders before what they hold; symbolic links and
// special files are left out.
struct Tree {
  QStringList folders;
  QStringList files;
  std::int64_t bytes = 0;
};
void Walk(const QString& folder, const QString& prefix, Tree& out);

// Removes the empty folders below folder, then folder itself when empty.
void RemoveEmptyFolders(const QString& folder);

}  // namespace CardPrepFiles
