// The card preparation's helpers shared by its stages (CopyManagerPrepare*.cpp):
// engine-private, included by no other library. Pure functions of their
// arguments and the product's plan; called on the preparation thread, and by
// the size estimates on the user-interface thread.
#pragma once

#include <QLoggingCategory>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "engine/CardPrepBackupSet.h"

class ProductRecord;
struct FileStamp;

namespace CardPrepShared {

Q_DECLARE_LOGGING_CATEGORY(lcPrepare)

// path relative to root ("/" separators); empty when path is not below root.
QString RelativeTo(const QString& root, const QString& path);

// On a card that tells case apart, whether the file at rel differs only in
// case from a package file beside it (and so is the owner's). exactPaths:
// the package's paths with rel's lower-case form.
bool IsCaseVariant(const QString& root, const QString& rel, const QStringList& exactPaths);

// The n-th name (from 1) under which what belongs at path is kept beside
// it: "<path>.owner", "<path>.owner2", ...
QString AsideName(const QString& path, int n);

// Where a record goes back to on the card, and whether it finds the line
// folder's own folders in any case (the unit's voice and traffic data).
QString RestorePath(const BackupRecord& r);
bool UnderUnitFolders(const BackupRecord& r);

// What a restore leaves out: the package's own files and folders (the copy
// writes them anew) and the card's version file.
struct RestoreFilter {
  QSet<QString> exact;      // lower-case card paths of files
  QSet<QString> asWritten;  // the same paths as the package writes them
  QSet<QString> variants;   // lower-case paths the backup holds in more than one case
  QStringList prefixes;     // lower-case card folders, ending in "/"
  bool lineDataBack = false;

  bool Allows(const BackupRecord& r) const;
};
RestoreFilter MakeRestoreFilter(const BackupManifest& manifest, ProductRecord* product, const QString& verFileRel);

// The file system a format is asked to make for the unit's platform:
// exFAT for the unit that reads only exFAT cards; empty keeps the card's.
QString FormatFileSystemFor(int platformType);

// The owner's folders get their times and permission bits back as `cp -a`
// keeps them, once everything in them is written (a new entry changes a
// folder's modification time): each target takes the stamp of its source
// (read by path, a link never followed), the deepest first, its owner
// keeping read and search so that it can be read back and put back. A
// folder that cannot take its stamp keeps its data; that is logged.
struct FolderToStamp {
  QString source;
  QString target;  // what set is given
};
void KeepFolderStamps(QList<FolderToStamp> folders,
                      const std::function<bool(const QString& target, const FileStamp& stamp, int* error)>& set);

}  // namespace CardPrepShared
