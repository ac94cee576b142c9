#pragma once
// The paths of one backup on the PC, handed out as its records are made: no
// two records share a path, no file is given a path where another record's
// folder lies (or below another record's file), and every name fits the
// PC's file system. A card name the PC cannot hold (an exFAT card holds 255
// characters, which in UTF-8 may be more than the PC's 255 bytes) is kept
// under a short name of its own; the record keeps the card's name and goes
// back under it. Engine-private; one object per backup, used by the thread
// that writes it (the preparation thread).
#include <QHash>
#include <QSet>
#include <QString>

class BackupPaths {
 public:
  // nameMax: the longest name the PC's backup folder holds, in bytes.
  explicit BackupPaths(int nameMax = kDefaultNameMax);

  static constexpr int kDefaultNameMax = 255;
  // The longest name folder's file system holds, in bytes (kDefaultNameMax
  // when it cannot say).
  static int NameMaxOf(const QString& folder);

  // A path for a record that belongs at wanted (relative, "/" separators):
  // wanted itself, with each name the PC cannot hold shortened; when that
  // is taken, the same below "Unlisted/", then "Unlisted.2/", ... The path
  // is taken for the record. Empty when no path is free.
  QString Claim(const QString& wanted, bool folder);

  // Whether the path was given to a record (it is taken).
  bool IsTaken(const QString& path) const { return m_taken.contains(path); }

 private:
  bool IsFree(const QString& path, bool folder) const;
  void Take(const QString& path, bool folder);
  QString Shortened(const QString& path);
  QString ShortName(const QString& folder, const QString& name) const;

  int m_nameMax;
  QSet<QString> m_taken;    // every record's path
  QSet<QString> m_files;    // the paths of files and links
  QSet<QString> m_folders;  // every folder on the way to a taken path
  QHash<QString, QString> m_short;  // folder + "/" + a name too long -> its short name
  QSet<QString> m_shortPaths;       // the short paths given out
};
