#include "engine/FileCrc.h"

#include <QCryptographicHash>

#include <zlib.h>

#include <optional>
#include <vector>

#include "platform/RawFile.h"

FileReadBack ReadFileSums(const QString& path, const std::atomic<bool>* cancel, FileReadOptions options) {
  FileReadBack out;
  CRawFile file;
  if (!file.OpenRead(path)) return out;
  if (options.fromMedium) file.DropCache();
  std::optional<QCryptographicHash> hash;
  if (options.sha256) hash.emplace(QCryptographicHash::Sha256);
  std::vector<char> buffer(std::size_t{1} << 20);
  uLong crc = crc32(0L, Z_NULL, 0);
  std::int64_t read = 0;
  for (;;) {
    if (cancel != nullptr && cancel->load()) {
      out.cancelled = true;
      return out;
    }
    const qint64 n = file.Read(buffer.data(), static_cast<qint64>(buffer.size()));
    if (n < 0) return out;
    if (n == 0) break;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
    if (hash) hash->addData(QByteArrayView(buffer.data(), n));
    read += n;
  }
  out.ok = read == file.Size();
  out.size = read;
  out.crc = static_cast<std::uint32_t>(crc);
  if (out.ok && hash) out.sha256 = hash->result();
  return out;
}
