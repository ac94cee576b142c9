#pragma once
// CUtilHelpers: the program's stateless file, folder and text helpers. The
// engine's CUtilManager (engine/UtilManager.h) adds the update plan, the
// version files and the package paths to them.
// Any thread: the helpers keep nothing between calls (the windows and the
// engines' worker threads call them alike); each works only on the paths and
// texts it is given.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "platform/WinTypes.h"

class CUtilHelpers {
 public:
  // Paths are local paths with "/". None of these throws; failures of the
  // underlying file calls are ignored unless the result says otherwise.

  // Creates every folder along the path ("/" or "\\" separate). Returns
  // whether the folder exists when done.
  static BOOL CreateFolderPath(const QString& path);
  // Deletes the folder and everything below it. Symbolic links are removed
  // as links, never followed; read-only entries are made writable first.
  // Whatever cannot be deleted stays. A filesystem root is never touched.
  static void DeleteFolderTree(const QString& folder);
  // Deletes every sub-folder of folder for which CheckVerFileName holds.
  static void DeleteProductFolders(const QString& folder);
  // TRUE when the first "*.ver" file of folder has a non-empty product name
  // (header field 3) that occurs in that file's full path.
  static BOOL CheckVerFileName(const QString& folder);
  // Makes the file writable and deletes it (a symbolic link: the link).
  static void DeleteFileForce(const QString& file);
  // Size for display: "0", or "%0.1f" + " " + K/M/G/T + "B". The size is in
  // KB; the unit steps while the value exceeds 1024, up to "T" or until it
  // reaches largestUnit.
  static QString FormatSizeText(quint64 sizeKb, const QString& largestUnit);
  // Field number index (from 0) of text split at delimiter. Occurrences of
  // the delimiter may overlap; a field between overlapping occurrences is
  // empty. An empty delimiter never occurs.
  static BOOL GetDelimitedField(QString& out, const QString& text, int index,
                                const QString& delimiter);
  // Tokenizer over a text and a cursor (an index into it). At the end of the
  // text: FALSE, out unchanged. Otherwise out = the text from the cursor up
  // to the next delimiter (or the end), the cursor moves past the delimiter
  // (or to the end), TRUE. An empty delimiter is never found.
  static BOOL NextToken(const QString& text, qsizetype& cursor, const QString& delimiter,
                        QString& out);
  static BOOL NextToken(const QByteArray& text, qsizetype& cursor,
                        const QByteArray& delimiter, QByteArray& out);
  // Starts a program (parameters split like a command line into an argument
  // list, never through a shell) or opens a document or folder with the
  // desktop. Not waited for. FALSE when nothing could be started.
  static BOOL RunProgram(const QString& file, const QString& parameters,
                         const QString& workingFolder);
  // "Backup_" + the greatest time stamp among the "Backup_" sub-folders of
  // folder (a backup still being written, "Backup_<stamp>.partial", never
  // counts); "Backup_" alone when there is none.
  static QString GetLatestBackupFolder(const QString& folder);
  // Entries of the folder ("." and ".." not counted); -1 when the folder is
  // missing or cannot be listed.
  static int CountFolderEntries(const QString& folder);
};

// Waits sec seconds plus usec microseconds; both 0: yields the time slice.
void SleepSelect(int sec, int usec);
// The path up to and including its last "/"; empty when it has none.
QString StripFileName(const QString& path);
