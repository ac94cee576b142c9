#pragma once
// Look-ups on a card whose file system ignores letter case (FAT): a path
// below an existing folder is found whatever the case of its parts.
// Any thread (look-ups only, nothing kept between calls): the copy
// manager's preparation and copy threads and the storage step's window use
// them.
#include <QString>
#include <optional>

#include "platform/DirList.h"

namespace CardPath {
// base + "/" + relative, each part of relative matched without regard to
// ASCII case (an exact match first); nothing when a part is missing.
// relative must already be a safe relative name ("/" separators).
std::optional<QString> Resolve(const QString& base, const QString& relative);
// The same look-up telling a missing file (kMissing) from a name that is
// unsafe or leads outside base through a symbolic link (kRefused); *path is
// set with kFound only.
PathLookup Look(const QString& base, const QString& relative, QString* path);
// Size of the file base + relative (looked up as above); 0 when it is missing
// or not a regular file.
qint64 FileSize(const QString& base, const QString& relative);
// The first regular file of folder whose name ends in suffix (without regard
// to case), in case-insensitive name order; empty when there is none.
QString FirstFileWithSuffix(const QString& folder, const QString& suffix);
}  // namespace CardPath
