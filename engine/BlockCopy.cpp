// One file copied in large blocks (see BlockCopy.h).
#include "engine/BlockCopy.h"

#include <zlib.h>

#include <vector>

#include "engine/CardPrepFiles.h"
#include "platform/RawFile.h"

BlockCopy CopyBlocks(const QString& source, const QString& target,
                     const std::function<bool(std::int64_t, std::int64_t)>& onBlock, bool wantCrc,
                     std::int64_t blockBytes) {
  BlockCopy out;
  CRawFile in;
  if (!in.OpenRead(source)) {
    out.error = in.Error();
    return out;
  }
  in.AdviseSequential();
  CRawFile file;
  if (!file.OpenWrite(target)) {
    out.error = file.Error();
    return out;
  }
  const std::int64_t total = in.Size();
  std::vector<char> buffer(static_cast<size_t>(blockBytes));
  uLong crc = crc32(0L, Z_NULL, 0);
  bool ok = onBlock(0, total);
  if (!ok) out.result = CopyResult::kCancelled;
  while (ok) {
    const qint64 n = in.Read(buffer.data(), static_cast<qint64>(buffer.size()));
    if (n < 0) {
      out.error = in.Error();
      ok = false;
      break;
    }
    if (n == 0) break;
    if (wantCrc) crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
    if (!file.WriteAll(buffer.data(), n)) {
      out.error = file.Error();
      ok = false;
      break;
    }
    out.bytes += n;
    if (!onBlock(out.bytes, total)) {
      out.result = CopyResult::kCancelled;
      ok = false;
    }
  }
  if (ok && !file.Sync()) {
    out.error = file.Error();
    ok = false;
  }
  if (ok) file.DropCache();
  if (!file.Close() && ok) {
    out.error = file.Error();
    ok = false;
  }
  in.Close();
  if (!ok) {
    CardPrepFiles::RemoveEntry(target);
    return out;
  }
  out.crc = static_cast<std::uint32_t>(crc);
  out.result = CopyResult::kDone;
  return out;
}
