#pragma once
// One file copied in large blocks, as every copy onto the card (and back
// from it) goes. Called on the copying worker's thread.
#include <QString>
#include <cstdint>
#include <functional>

#include "engine/CopyManager.h"

class CardDir;

struct BlockCopy {
  CopyResult result = CopyResult::kFailed;
  int error = 0;            // errno of the failing call
  std::int64_t bytes = 0;   // bytes read from the source
  std::uint32_t crc = 0;    // CRC-32 of those bytes (with wantCrc)
  int stampError = 0;       // kKept: errno when the stamp could not be set (the bytes are copied)
};

// How a block copy ends: with flush, the target is flushed to its medium
// (fsync) and dropped from the page cache before kDone; without it the
// caller flushes the whole file system once, after a batch of files, and
// reads them back then.
enum class BlockFlush { kEachFile, kByCaller };

// What the target keeps of the source besides its bytes: nothing (it is a
// new file), or the source's times and permission bits, as `cp -a` keeps
// them (see FileStamp in platform/RawFile.h); a new file is made with those
// bits from the start, so that a private file is never readable to others
// on the way.
enum class BlockStamp { kNew, kKept };

// Copies the regular file source to target in blocks of blockBytes, with
// the names' own bytes (no link followed on either side). onBlock(done,
// total) is called before the first block and after each one; false
// cancels. A partial target is removed. With wantCrc the CRC-32 of the
// bytes read is computed on the way.
BlockCopy CopyBlocks(const QString& source, const QString& target,
                     const std::function<bool(std::int64_t, std::int64_t)>& onBlock, bool wantCrc,
                     std::int64_t blockBytes, BlockFlush flush = BlockFlush::kEachFile,
                     BlockStamp stamp = BlockStamp::kNew);
// The same onto the card: target is a path relative to the card's open
// folder (see CardDir.h), so that a pulled card is never written beside.
BlockCopy CopyBlocks(const QString& source, const CardDir& card, const QString& target,
                     const std::function<bool(std::int64_t, std::int64_t)>& onBlock, bool wantCrc,
                     std::int64_t blockBytes, BlockFlush flush = BlockFlush::kEachFile,
                     BlockStamp stamp = BlockStamp::kNew);
