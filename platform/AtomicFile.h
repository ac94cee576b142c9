#pragma once
// Files that no reader ever sees half-written (version files, manifests,
// lists, keys): the bytes go to a temporary file in the same folder, which
// is flushed to the medium, given its mode and then renamed over the target
// (or linked to it when an existing file must win); the folder is flushed
// too, so the new name reaches the medium. Nothing is left behind on
// failure. Any thread; two writers of one path race as with rename.
#include <QByteArray>
#include <QString>

namespace AtomicFile {

enum class Result {
  kWritten,  // the target holds the bytes
  kExists,   // Options::replace was false and the target exists (left as it was)
  kFailed,   // nothing changed
};

// The mode of the file written, besides an explicit one (0600, ...).
inline constexpr int kUsualMode = -1;  // as any new file: 0666 less the umask
inline constexpr int kKeepMode = -2;   // the existing target's mode, else kUsualMode

struct Options {
  // kUsualMode, kKeepMode or the mode itself. The umask is applied by the
  // system when the temporary file is created; it is never read or changed
  // (no thread can do that without racing every thread creating files).
  int mode = kUsualMode;
  // False: never replaces an existing target (kExists).
  bool replace = true;
};

Result Write(const QString& path, const QByteArray& bytes, const Options& options);
// Write with the default options; true when written.
bool Write(const QString& path, const QByteArray& bytes);
// Write with the given mode, replacing; true when written.
bool Write(const QString& path, const QByteArray& bytes, int mode);

}  // namespace AtomicFile
