// One file copied in large blocks (see BlockCopy.h).
#include "engine/BlockCopy.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "engine/CardDir.h"
#include "engine/CardPrepFiles.h"
#include "platform/RawFile.h"

namespace {

// The source's stamp as the copy takes it: a copy that its owner cannot
// read is no copy (it is read back after the batch), so the owner may
// always read it.
FileStamp KeptStamp(const CRawFile& in) {
  FileStamp kept = in.Stamp();
  kept.permissions |= 0400;
  return kept;
}

// in and out open; out is closed, not removed, on return.
BlockCopy CopyOpenFiles(CRawFile& in, CRawFile& file,
                        const std::function<bool(std::int64_t, std::int64_t)>& onBlock, bool wantCrc,
                        std::int64_t blockBytes, BlockFlush flush, BlockStamp stamp) {
  BlockCopy out;
  in.AdviseSequential();
  const std::int64_t total = in.Size();
  // A small file needs no more than its size: the buffer is made for each
  // file, and thousands of small files must not each pay for a large one.
  std::vector<char> buffer(static_cast<size_t>(std::clamp<std::int64_t>(total + 1, 1, blockBytes)));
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
  // After the last write, before the flush that takes it to the medium.
  if (ok && stamp == BlockStamp::kKept && !file.SetStamp(KeptStamp(in))) out.stampError = file.Error();
  if (ok && flush == BlockFlush::kEachFile) {
    if (file.Sync()) {
      file.DropCache();
    } else {
      out.error = file.Error();
      ok = false;
    }
  }
  if (!file.Close() && ok) {
    out.error = file.Error();
    ok = false;
  }
  in.Close();
  if (!ok) return out;
  out.crc = static_cast<std::uint32_t>(crc);
  out.result = CopyResult::kDone;
  return out;
}

// The permission bits a new target is made with.
unsigned NewFileBits(const CRawFile& in, BlockStamp stamp) {
  return stamp == BlockStamp::kKept ? KeptStamp(in).permissions : 0666;
}

}  // namespace

BlockCopy CopyBlocks(const QString& source, const QString& target,
                     const std::function<bool(std::int64_t, std::int64_t)>& onBlock, bool wantCrc,
                     std::int64_t blockBytes, BlockFlush flush, BlockStamp stamp) {
  CRawFile in;
  CRawFile file;
  if (!in.OpenRead(source)) return {CopyResult::kFailed, in.Error()};
  if (!file.OpenWrite(target, NewFileBits(in, stamp))) return {CopyResult::kFailed, file.Error()};
  const BlockCopy out = CopyOpenFiles(in, file, onBlock, wantCrc, blockBytes, flush, stamp);
  if (out.result != CopyResult::kDone) CardPrepFiles::RemoveEntry(target);
  return out;
}

BlockCopy CopyBlocks(const QString& source, const CardDir& card, const QString& target,
                     const std::function<bool(std::int64_t, std::int64_t)>& onBlock, bool wantCrc,
                     std::int64_t blockBytes, BlockFlush flush, BlockStamp stamp) {
  CRawFile in;
  CRawFile file;
  if (!in.OpenRead(source)) return {CopyResult::kFailed, in.Error()};
  if (!card.OpenWrite(target, file, NewFileBits(in, stamp))) return {CopyResult::kFailed, file.Error()};
  const BlockCopy out = CopyOpenFiles(in, file, onBlock, wantCrc, blockBytes, flush, stamp);
  if (out.result != CopyResult::kDone) card.Remove(target);
  return out;
}
