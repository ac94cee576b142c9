/*
 * Computes a file's length, CRC-32 and, when asked, SHA-256 in a single pass of reads.
 * ReadFileSums and the card overload of ReadBackCrc open one file each and hand it to ReadOpen.
 * ReadBackMany opens up to 64 files at a time, drops their cached pages and asks for read-ahead on
 * all of them. It then reads each one through ReadOpen without dropping the cache again, and gives
 * each result to the caller's check in index order.
 */
#include "engine/FileCrc.h"

#include <QCryptographicHash>

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "engine/CardDir.h"
#include "platform/RawFile.h"

namespace {

// The file's cached pages are dropped first unless its reads come as the
// system holds them or were begun from the medium already (ReadBackMany).
FileReadBack ReadOpen(CRawFile& file, const std::atomic<bool>* cancel, bool dropFirst, bool sha256) {
  FileReadBack out;
  // The cache is dropped before any read, so that the bytes come from the medium rather than from
  // pages left by an earlier write.
  if (dropFirst) file.DropCache();
  std::optional<QCryptographicHash> hash;
  if (sha256) hash.emplace(QCryptographicHash::Sha256);
  // Blocks of 1 MiB, or the file's size for a smaller one.
  std::vector<char> buffer(static_cast<std::size_t>(std::clamp<qint64>(file.Size() + 1, 1, qint64{1} << 20)));
  uLong crc = crc32(0L, Z_NULL, 0);
  std::int64_t read = 0;
  // Because the buffer is one byte larger than a small file, a 1000-byte file is read into 1001
  // bytes: the first Read returns 1000 and the second returns 0, which ends the loop.
  for (;;) {
    if (cancel != nullptr && cancel->load()) {
      out.cancelled = true;
      return out;
    }
    const qint64 n = file.Read(buffer.data(), static_cast<qint64>(buffer.size()));
    // On a read error the default record is returned with ok false, so a file that was only partly
    // read is never reported with its sums.
    if (n < 0) return out;
    if (n == 0) break;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
    if (hash) hash->addData(QByteArrayView(buffer.data(), n));
    read += n;
  }
  // The count read is compared with the size the file has now, so a file that grew or shrank
  // during the pass gives ok false.
  out.ok = read == file.Size();
  out.size = read;
  out.crc = static_cast<std::uint32_t>(crc);
  if (out.ok && hash) out.sha256 = hash->result();
  return out;
}

}  // namespace

FileReadBack ReadFileSums(const QString& path, const std::atomic<bool>* cancel, FileReadOptions options) {
  CRawFile file;
  if (!file.OpenRead(path)) return {};
  return ReadOpen(file, cancel, options.fromMedium, options.sha256);
}

FileReadBack ReadBackCrc(const CardDir& card, const QString& rel, const std::atomic<bool>* cancel) {
  CRawFile file;
  if (!card.OpenRead(rel, file)) return {};
  return ReadOpen(file, cancel, true, false);
}

bool ReadBackMany(qsizetype count, const std::function<bool(qsizetype, CRawFile&)>& open,
                  const std::function<bool(qsizetype, const FileReadBack&)>& check, const std::atomic<bool>* cancel) {
  // For example, a count of 130 is handled as the windows 0–63, 64–127 and 128–129.
  constexpr qsizetype kWindow = 64;
  for (qsizetype first = 0; first < count; first += kWindow) {
    const qsizetype n = std::min(kWindow, count - first);
    std::vector<std::unique_ptr<CRawFile>> files;
    files.reserve(static_cast<std::size_t>(n));
    for (qsizetype i = 0; i < n; ++i) {
      auto file = std::make_unique<CRawFile>();
      // A file that fails to open stays closed, but its index still reaches check with a default
      // record (ok false), so check decides whether a missing file ends the run.
      if (open(first + i, *file)) {
        file->DropCache();
        file->AdviseWillNeed();
      }
      files.push_back(std::move(file));
    }
    for (qsizetype i = 0; i < n; ++i) {
      CRawFile& file = *files[static_cast<std::size_t>(i)];
      const FileReadBack back = file.IsOpen() ? ReadOpen(file, cancel, false, false) : FileReadBack{};
      file.Close();
      // On cancel or a refused check the function returns at once, and the unique_ptrs close the
      // window's files that were not yet read.
      if (back.cancelled || (cancel != nullptr && cancel->load())) return false;
      if (!check(first + i, back)) return false;
    }
  }
  return true;
}
