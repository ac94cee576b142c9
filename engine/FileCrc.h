#pragma once
// The one reader for checks of a file's bytes: its size, CRC-32 and, where
// asked, SHA-256, from one pass over the file. Any thread.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

class CardDir;
class CRawFile;

struct FileReadBack {
  bool ok = false;        // read whole: size is the file's full length
  bool cancelled = false;
  std::int64_t size = 0;  // bytes read
  std::uint32_t crc = 0;  // CRC-32 of the bytes read
  QByteArray sha256;      // SHA-256 of the bytes read, when asked for (ok only)
};

// How ReadFileSums reads.
struct FileReadOptions {
  // The file's page cache is dropped first, so that a fault of the medium
  // shows (a check after a write); else the file as the system holds it.
  bool fromMedium = true;
  bool sha256 = false;
};

// Size, CRC-32 and (when asked) SHA-256 of a regular file. Symbolic links
// and special files are not read (ok stays false). Reads in 1 MiB blocks and
// stops between them once cancel is set.
FileReadBack ReadFileSums(const QString& path, const std::atomic<bool>* cancel, FileReadOptions options);

// Size and CRC-32 of a regular file read back from its medium.
inline FileReadBack ReadBackCrc(const QString& path, const std::atomic<bool>* cancel = nullptr) {
  return ReadFileSums(path, cancel, FileReadOptions{});
}
// The same for a file on the card, relative to its open folder.
FileReadBack ReadBackCrc(const CardDir& card, const QString& rel, const std::atomic<bool>* cancel = nullptr);

// Many files read back from their medium as above, a window of them at a
// time: the window's files are dropped from the page cache and their reads
// begun together, so that the medium works on them at once instead of one
// small file after the other. open(i, file) opens the i-th file for
// reading; check(i, readBack) is called in order and returns false to stop.
// False when stopped by check or cancel.
bool ReadBackMany(qsizetype count, const std::function<bool(qsizetype, CRawFile&)>& open,
                  const std::function<bool(qsizetype, const FileReadBack&)>& check,
                  const std::atomic<bool>* cancel = nullptr);
