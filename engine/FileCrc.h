#pragma once
// CRC-32 of a file as its medium holds it, for checks after a write.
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
};

// Size and CRC-32 of a regular file read back from its medium: the file's
// page cache is dropped first, so a fault of the medium shows. Symbolic
// links and special files are not read (ok stays false). Reads in 1 MiB
// blocks and stops between them once cancel is set.
FileReadBack ReadBackCrc(const QString& path, const std::atomic<bool>* cancel = nullptr);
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
