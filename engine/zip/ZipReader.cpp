/*
 * Reads ZIP archives, including ZIP64 and split archives whose earlier volumes are named base.000,
 * base.001 and so on, and extracts their entries with zlib. Open gathers the volume paths and
 * opens them as one VolumeStream. Parse then finds the end records, locates the central directory
 * and fills the entry list. ExtractAll and Extract check each entry's path against the
 * destination. ExtractEntry then reads the local header, copies or inflates the data into an
 * OutputFile and verifies size and CRC. Failures set the Impl's error text and return a ZipResult;
 * a failed Open leaves the reader closed.
 */
#include "engine/zip/ZipReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "platform/SafePath.h"
#include "platform/TextCodec.h"

namespace {

constexpr quint32 kSigLocal = 0x04034b50;         // "PK\3\4"
constexpr quint32 kSigCentral = 0x02014b50;       // "PK\1\2"
constexpr quint32 kSigEnd = 0x06054b50;           // "PK\5\6"
constexpr quint32 kSigZip64End = 0x06064b50;      // "PK\6\6"
constexpr quint32 kSigZip64Locator = 0x07064b50;  // "PK\6\7"

// These are the fixed lengths of the end record, the Zip64 locator, the smallest Zip64 end record,
// a central header and a local header. kMaxComment is the largest 16-bit comment length.
constexpr qint64 kEndSize = 22;
constexpr qint64 kLocatorSize = 20;
constexpr qint64 kZip64EndMin = 56;
constexpr qint64 kCentralMin = 46;
constexpr qint64 kLocalSize = 30;
constexpr qint64 kMaxComment = 0xFFFF;
// The central directory is read into memory whole, so its size is capped at 1 GiB.
constexpr qint64 kMaxCentralDirectory = qint64(1) << 30;

constexpr quint16 kFlagEncrypted = 0x0001;
constexpr quint16 kFlagUtf8 = 0x0800;
constexpr quint16 kExtraZip64 = 0x0001;
constexpr quint16 kExtraUnicodePath = 0x7075;

// Archive bytes read per step and extracted bytes produced per step.
constexpr qint64 kReadBlock = qint64(1) << 20;
// This is the size of the output buffer for inflate and of each piece a stored entry is copied in.
constexpr qint64 kWriteBlock = qint64(4) << 20;
// Most bytes handed to one write call. A large write lets the kernel put
// the file's page cache in large folios; where a virtual machine gives free
// memory back to its host in blocks of that size, those blocks are most
// likely what it gets, each page faulted in from the host as the write
// copies into it. Writing 2 GiB took up to 12 s in 4 MiB writes (mostly
// over 3 s) and about 0.55 s in 256 KiB writes on such a machine; 256 KiB
// is still large enough for the cost of the call itself not to matter.
constexpr qint64 kWriteSlice = qint64(256) << 10;

// Little-endian readers for ZIP record fields; the caller must make sure the bytes exist.
quint16 U16(const uchar* p) { return quint16(p[0] | (p[1] << 8)); }
quint32 U32(const uchar* p) { return quint32(U16(p)) | (quint32(U16(p + 2)) << 16); }
quint64 U64(const uchar* p) { return quint64(U32(p)) | (quint64(U32(p + 4)) << 32); }

}  // namespace

// Named, not file-private: ZipReader::Impl holds one.
namespace zip_reader_detail {

// The volumes read as one stream, in order. All files stay open while the
// archive is open, so a volume replaced on disk meanwhile is still read whole.
class VolumeStream {
 public:
  // Each path becomes one volume, in list order. starts_ holds each volume's offset in the joined
  // stream: sizes 100 and 50 give starts 0 and 100 and a total of 150. If any volume fails to
  // open, the ones already open are closed and the stream is left empty.
  bool Open(const QStringList& paths, QString* error) {
    Close();
    for (const QString& path : paths) {
      auto file = std::make_unique<QFile>(path);
      if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = QStringLiteral("cannot open volume %1: %2").arg(path, file->errorString());
        Close();
        return false;
      }
      starts_.push_back(total_);
      sizes_.push_back(file->size());
      total_ += file->size();
      files_.push_back(std::move(file));
    }
    return true;
  }

  void Close() {
    files_.clear();
    starts_.clear();
    sizes_.clear();
    total_ = 0;
  }

  qint64 Size() const { return total_; }
  int Count() const { return int(files_.size()); }
  qint64 Start(int v) const { return starts_[size_t(v)]; }
  qint64 VolumeSize(int v) const { return sizes_[size_t(v)]; }

  // Reads exactly len bytes at pos, crossing volume boundaries.
  bool ReadAt(qint64 pos, void* buffer, qint64 len) {
    // pos may equal total_ only for a zero-length read. Writing the bound as len > total_ - pos
    // avoids overflowing pos + len.
    if (pos < 0 || len < 0 || pos > total_ || len > total_ - pos) return false;
    char* out = static_cast<char*>(buffer);
    // upper_bound finds the first volume that starts after pos, so the one before it holds pos.
    // With starts 0 and 100, pos 100 picks volume 1.
    auto it = std::upper_bound(starts_.begin(), starts_.end(), pos);
    size_t v = size_t(it - starts_.begin()) - 1;
    while (len > 0) {
      if (v >= files_.size()) return false;
      const qint64 offset = pos - starts_[v];
      const qint64 avail = sizes_[v] - offset;
      // An empty volume, or one already used up, is skipped; in each following volume the offset
      // starts at 0.
      if (avail <= 0) {
        ++v;
        continue;
      }
      qint64 n = std::min(len, avail);
      QFile& file = *files_[v];
      if (!file.seek(offset)) return false;
      // QFile::read may return fewer bytes than asked, so reading loops. Zero or a negative count,
      // as with a volume shorter than it was at Open, fails the whole read.
      while (n > 0) {
        const qint64 got = file.read(out, n);
        if (got <= 0) return false;
        out += got;
        pos += got;
        len -= got;
        n -= got;
      }
    }
    return true;
  }

  bool SignatureAt(qint64 pos, quint32 signature) {
    uchar b[4];
    return ReadAt(pos, b, 4) && U32(b) == signature;
  }

 private:
  std::vector<std::unique_ptr<QFile>> files_;
  std::vector<qint64> starts_;
  std::vector<qint64> sizes_;
  qint64 total_ = 0;
};

}  // namespace zip_reader_detail

namespace {

// The file being extracted; removed unless Keep() was called.
class OutputFile {
 public:
  explicit OutputFile(const QString& path) : file_(path) {}
  // Unless Finish succeeded, the partial file is closed and deleted, so a failed or stopped
  // extraction leaves nothing at the target.
  ~OutputFile() {
    if (!keep_) {
      file_.close();
      QFile::remove(file_.fileName());
    }
  }
  bool Open() {
    // A file, or a link, already at the place is replaced, never written through.
    const QFileInfo info(file_.fileName());
    // Removing first and then opening with NewOnly makes the open fail, rather than write through
    // a file or link that reappeared in between.
    if (info.exists() || info.isSymLink()) QFile::remove(file_.fileName());
    return file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered);
  }
  bool Write(const char* data, qint64 len) {
    while (len > 0) {
      // Each call passes at most kWriteSlice bytes, so one 4 MiB flush becomes 16 writes of 256
      // KiB.
      const qint64 n = file_.write(data, std::min(len, kWriteSlice));
      if (n <= 0) return false;
      data += n;
      len -= n;
    }
    return true;
  }
  bool Finish() {
    file_.close();
    // A close that reports an error leaves keep_ false, so the destructor deletes the file.
    if (file_.error() != QFileDevice::NoError) return false;
    keep_ = true;
    return true;
  }
  QString ErrorString() const { return file_.errorString(); }

 private:
  QFile file_;
  bool keep_ = false;
};

class Inflater {
 public:
  // Negative window bits make zlib read raw deflate data without a zlib header or checksum, which
  // is how ZIP method 8 stores it. ok_ records whether init succeeded, so the destructor ends only
  // a stream that was started.
  Inflater() { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  bool ok_ = false;
  z_stream z_{};
};

}  // namespace

// Converts a result into the integer codes of the extraction callers. Damaged data, unsafe names
// and write failures all share 0.
int ToExtractCode(ZipResult result) {
  switch (result) {
    case ZipResult::Ok: return 1;
    case ZipResult::CrcMismatch: return -2;
    case ZipResult::OpenError: return -3;
    case ZipResult::Cancelled: return kExtractCancelled;
    case ZipResult::DataError:
    case ZipResult::UnsafeEntry:
    case ZipResult::WriteError: return 0;
  }
  return 0;
}

QString ZipResultText(ZipResult result) {
  switch (result) {
    case ZipResult::Ok: return QStringLiteral("ok");
    case ZipResult::OpenError: return QStringLiteral("cannot open archive");
    case ZipResult::DataError: return QStringLiteral("damaged entry data");
    case ZipResult::CrcMismatch: return QStringLiteral("CRC mismatch");
    case ZipResult::UnsafeEntry: return QStringLiteral("unsafe entry");
    case ZipResult::WriteError: return QStringLiteral("write error");
    case ZipResult::Cancelled: return QStringLiteral("cancelled");
  }
  return QString();
}

struct ZipReader::Impl {
  zip_reader_detail::VolumeStream volumes;
  std::vector<ZipEntry> entries;
  bool open = false;
  bool multiVolume = false;
  // This counts the bytes of a stub in front of a single-volume archive that its recorded offsets
  // leave out. Position adds it to every offset.
  qint64 baseOffset = 0;
  qint64 centralStart = 0;  // entry data never reaches past this
  QString error;
  // seam is called once per entry, with the target path and the byte count, when that entry's
  // written bytes first reach this value.
  qint64 seamAfter = 0;
  Written seam;  // test seam, see SetWrittenHook

  ZipResult Fail(ZipResult result, const QString& why) {
    error = why;
    return result;
  }
  // Clears volumes, entries and the open flag, so a failed Open never leaves a half-parsed archive
  // reported as open.
  ZipResult OpenFail(const QString& why) {
    volumes.Close();
    entries.clear();
    open = false;
    return Fail(ZipResult::OpenError, why);
  }

  ZipResult Parse();
  ZipResult ParseCentralDirectory(const QByteArray& cd, quint64 count);
  ZipResult Check(const ZipEntry& e, const QString& dest, QString* target);
  ZipResult ExtractEntry(const ZipEntry& e, const QString& target, const std::atomic<bool>& stop,
                         const Progress& progress, qint64 doneBefore, qint64 total,
                         ZipExtracted* extracted);
  // (disk, offset) of a record -> position in the volume stream; -1 when out of range.
  qint64 Position(quint64 disk, quint64 offset) const {
    // Offsets in a split archive are per volume. With volumes of 100 bytes each, disk 2, offset 10
    // is stream position 210.
    if (multiVolume) {
      if (disk >= quint64(volumes.Count())) return -1;
      const int v = int(disk);
      if (offset > quint64(volumes.VolumeSize(v))) return -1;
      return volumes.Start(v) + qint64(offset);
    }
    // A single archive allows only disk 0, and the stub length is added: offset 10 behind a 4-byte
    // stub is position 14.
    if (disk != 0 || offset > quint64(volumes.Size())) return -1;
    const qint64 pos = qint64(offset) + baseOffset;
    return pos <= volumes.Size() ? pos : -1;
  }
};

ZipReader::ZipReader() : d_(std::make_unique<Impl>()) {}
ZipReader::~ZipReader() = default;

void ZipReader::SetWrittenHook(qint64 afterBytes, Written hook) {
  d_->seamAfter = afterBytes;
  d_->seam = std::move(hook);
}

// Collects base.000, base.001 and so on for as long as each exists as a file, stopping at a
// candidate that is the given path itself, then appends the given path last. For "a.zip" next to
// "a.000" and "a.001" this gives a.000, a.001, a.zip. When no numbered files exist, the list holds
// only the path.
QStringList ZipReader::VolumePaths(const QString& lastVolume) {
  const QFileInfo info(lastVolume);
  const QString name = info.fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString base = info.path() + QLatin1Char('/') + (dot < 0 ? name : name.left(dot));
  QStringList paths;
  for (int i = 0;; ++i) {
    const QString candidate = base + QStringLiteral(".%1").arg(i, 3, 10, QLatin1Char('0'));
    if (QFileInfo(candidate) == info || !QFileInfo(candidate).isFile()) break;
    paths << candidate;
  }
  paths << lastVolume;
  return paths;
}

// Close runs first so one reader can be reopened. Both failure paths go through OpenFail, which
// drops the volumes again.
ZipResult ZipReader::Open(const QString& path) {
  Close();
  d_->error.clear();
  if (!d_->volumes.Open(VolumePaths(path), &d_->error)) return d_->OpenFail(d_->error);
  const ZipResult r = d_->Parse();
  if (r != ZipResult::Ok) return d_->OpenFail(d_->error);
  d_->open = true;
  return ZipResult::Ok;
}

ZipResult ZipReader::Impl::Parse() {
  const qint64 total = volumes.Size();
  if (total < kEndSize) return Fail(ZipResult::OpenError, QStringLiteral("too short for a ZIP archive"));

  // End record: the last "PK\5\6" whose comment fits in the file.
  const qint64 tailLen = std::min(total, kEndSize + kMaxComment);
  const qint64 tailStart = total - tailLen;
  QByteArray tail(tailLen, Qt::Uninitialized);
  if (!volumes.ReadAt(tailStart, tail.data(), tailLen))
    return Fail(ZipResult::OpenError, QStringLiteral("cannot read the end of the archive"));
  const uchar* t = reinterpret_cast<const uchar*>(tail.constData());
  qint64 endPos = -1;
  // The scan runs backward from the last place a 22-byte record fits, so the last match wins. The
  // check on the comment length at offset 20 rejects a stray "PK\5\6" whose comment would run past
  // the end of the stream.
  for (qint64 i = tailLen - kEndSize; i >= 0; --i) {
    if (U32(t + i) == kSigEnd && tailStart + i + kEndSize + U16(t + i + 20) <= total) {
      endPos = tailStart + i;
      break;
    }
  }
  if (endPos < 0) return Fail(ZipResult::OpenError, QStringLiteral("end of central directory not found"));
  const uchar* e = t + (endPos - tailStart);
  // End record fields: the two disk numbers sit at 4 and 6, the total entry count at 10, the
  // directory size at 12 and the directory offset at 16.
  quint64 thisDisk = U16(e + 4);
  quint64 centralDisk = U16(e + 6);
  quint64 count = U16(e + 10);
  quint64 centralSize = U32(e + 12);
  quint64 centralOffset = U32(e + 16);
  qint64 recordPos = endPos;  // the central directory ends where the end records begin

  // ZIP64: the locator right before the end record, the Zip64 end record
  // right before the locator (found by its own length, so a stub in front
  // does not matter).
  if (endPos >= kLocatorSize && volumes.SignatureAt(endPos - kLocatorSize, kSigZip64Locator)) {
    const qint64 locatorPos = endPos - kLocatorSize;
    // The window reaches back over at most the 56-byte fixed Zip64 record plus 64 KiB of
    // extensible data, and never past the start of the stream.
    const qint64 windowLen = std::min(locatorPos, kZip64EndMin + kMaxComment);
    QByteArray window(windowLen, Qt::Uninitialized);
    if (!volumes.ReadAt(locatorPos - windowLen, window.data(), windowLen))
      return Fail(ZipResult::OpenError, QStringLiteral("cannot read the Zip64 end record"));
    const uchar* w = reinterpret_cast<const uchar*>(window.constData());
    qint64 z64 = -1;
    for (qint64 i = windowLen - kZip64EndMin; i >= 0; --i) {
      // At offset 4 the Zip64 end record stores its length minus 12 bytes. Requiring that length
      // to end exactly at the locator picks the record by position: i = windowLen - 56 needs a
      // stored 44.
      if (U32(w + i) == kSigZip64End && U64(w + i + 4) == quint64(windowLen - i - 12)) {
        z64 = i;
        break;
      }
    }
    if (z64 < 0) return Fail(ZipResult::OpenError, QStringLiteral("Zip64 end record not found"));
    const uchar* z = w + z64;
    // The Zip64 record replaces every value read from the end record, whether or not that value
    // was saturated.
    thisDisk = U32(z + 16);
    centralDisk = U32(z + 20);
    count = U64(z + 32);
    centralSize = U64(z + 40);
    centralOffset = U64(z + 48);
    recordPos = locatorPos - windowLen + z64;
  }

  // The directory must fit in front of the end records and stay under 1 GiB, which also bounds the
  // buffer allocated below.
  if (centralSize > quint64(recordPos) || qint64(centralSize) > kMaxCentralDirectory)
    return Fail(ZipResult::OpenError, QStringLiteral("central directory size out of range"));
  // Each central record takes at least 46 bytes, so 460 bytes allow at most 10 entries. This also
  // bounds reserve() in ParseCentralDirectory.
  if (count > centralSize / kCentralMin)
    return Fail(ZipResult::OpenError, QStringLiteral("entry count out of range"));

  const int volumeCount = volumes.Count();
  // A nonzero number for the disk holding the end record marks a split archive, and the number of
  // volumes found must match it exactly.
  multiVolume = thisDisk > 0;
  baseOffset = 0;
  if (multiVolume) {
    if (thisDisk + 1 != quint64(volumeCount))
      return Fail(ZipResult::OpenError,
                  QStringLiteral("the archive has %1 volumes, %2 found").arg(thisDisk + 1).arg(volumeCount));
    centralStart = Position(centralDisk, centralOffset);
    if (centralStart < 0)
      return Fail(ZipResult::OpenError, QStringLiteral("central directory offset out of range"));
    if (count > 0 && !volumes.SignatureAt(centralStart, kSigCentral))
      return Fail(ZipResult::OpenError, QStringLiteral("central directory not found"));
  } else {
    if (centralDisk != 0) return Fail(ZipResult::OpenError, QStringLiteral("central directory disk out of range"));
    // Where the central directory must start, measured back from the end
    // records; a difference to its recorded offset is a stub in front that
    // the offsets do not count, but only when the recorded offset does not
    // already point at the directory.
    const qint64 expected = recordPos - qint64(centralSize);
    // An empty directory has no signature to test, so it is placed where the end records put it.
    if (count == 0) {
      centralStart = expected;
    } else if (centralOffset <= quint64(recordPos) && volumes.SignatureAt(qint64(centralOffset), kSigCentral)) {
      centralStart = qint64(centralOffset);
    } else if (centralOffset < quint64(expected) && volumes.SignatureAt(expected, kSigCentral)) {
      baseOffset = expected - qint64(centralOffset);
      centralStart = expected;
    } else {
      return Fail(ZipResult::OpenError, QStringLiteral("central directory not found"));
    }
  }
  // In a split archive the start comes from the volume table, so this is where a directory running
  // into the end records is caught.
  if (centralStart + qint64(centralSize) > recordPos)
    return Fail(ZipResult::OpenError, QStringLiteral("central directory overlaps the end records"));

  QByteArray cd(qint64(centralSize), Qt::Uninitialized);
  if (!volumes.ReadAt(centralStart, cd.data(), cd.size()))
    return Fail(ZipResult::OpenError, QStringLiteral("cannot read the central directory"));
  return ParseCentralDirectory(cd, count);
}

ZipResult ZipReader::Impl::ParseCentralDirectory(const QByteArray& cd, quint64 count) {
  entries.clear();
  entries.reserve(size_t(count));
  const uchar* p = reinterpret_cast<const uchar*>(cd.constData());
  qint64 left = cd.size();
  for (quint64 i = 0; i < count; ++i) {
    const auto damaged = [&](const char* what) {
      return Fail(ZipResult::OpenError,
                  QStringLiteral("central directory damaged at entry %1: %2").arg(i).arg(QLatin1String(what)));
    };
    // Records are walked by their own lengths. Each must start with the central signature, and its
    // name, extra and comment must fit in what is left.
    if (left < kCentralMin || U32(p) != kSigCentral) return damaged("no header");
    const quint16 madeBy = U16(p + 4);
    const quint16 nameLen = U16(p + 28);
    const quint16 extraLen = U16(p + 30);
    const quint16 commentLen = U16(p + 32);
    const qint64 recordLen = kCentralMin + nameLen + extraLen + commentLen;
    if (recordLen > left) return damaged("record longer than the directory");

    ZipEntry entry;
    entry.flags = U16(p + 8);
    entry.method = U16(p + 10);
    entry.crc = U32(p + 16);
    // Sizes, offset and disk are widened to 64 bits so the Zip64 extra field can replace them.
    quint64 packed = U32(p + 20);
    quint64 size = U32(p + 24);
    quint64 disk = U16(p + 34);
    const quint32 external = U32(p + 38);
    quint64 offset = U32(p + 42);
    entry.rawName = QByteArray(reinterpret_cast<const char*>(p + kCentralMin), nameLen);

    QString unicodePath;
    bool zip64Ok = true;
    const uchar* x = p + kCentralMin + nameLen;
    const uchar* xEnd = x + extraLen;
    // Extra fields are laid out as id, length, data. A field claiming more bytes than remain ends
    // the scan without an error.
    while (xEnd - x >= 4) {
      const quint16 id = U16(x);
      const quint16 len = U16(x + 2);
      const uchar* data = x + 4;
      if (data + len > xEnd) break;
      if (id == kExtraZip64) {
        // Only the fields whose 32-bit (or 16-bit) value is saturated, in this order.
        const uchar* q = data;
        const uchar* qEnd = data + len;
        const auto take64 = [&](quint64& field) {
          if (field != 0xFFFFFFFFu) return;
          if (qEnd - q < 8) {
            zip64Ok = false;
            return;
          }
          field = U64(q);
          q += 8;
        };
        // The order is uncompressed size, compressed size, offset, then a 4-byte disk number. A
        // saturated value with no bytes left for it marks the record damaged.
        take64(size);
        take64(packed);
        take64(offset);
        if (disk == 0xFFFF) {
          if (qEnd - q < 4) zip64Ok = false;
          else disk = U32(q);
        }
      } else if (id == kExtraUnicodePath && len >= 5 && data[0] == 1 &&
                 U32(data + 1) == quint32(crc32(0, reinterpret_cast<const Bytef*>(entry.rawName.constData()),
                                                uInt(entry.rawName.size())))) {
        // The Unicode path field (version 1) is used only when its stored CRC-32 matches the raw
        // name. A raw name changed after the field was written therefore falls back to the normal
        // decoding.
        unicodePath = QString::fromUtf8(reinterpret_cast<const char*>(data + 5), len - 5);
      }
      x = data + len;
    }
    if (!zip64Ok) return damaged("Zip64 field missing");

    // Name decoding order: UTF-8 when flag bit 11 is set, then a matching Unicode path field,
    // otherwise CP949.
    if (entry.flags & kFlagUtf8) entry.name = QString::fromUtf8(entry.rawName);
    else if (!unicodePath.isEmpty()) entry.name = unicodePath;
    else entry.name = TextCodec::FromCp949(entry.rawName);

    // A packed size larger than the whole stream cannot be right. The unpacked size must fit in
    // qint64 because ExtractEntry compares it with the bytes written.
    if (packed > quint64(volumes.Size()) || size > quint64(std::numeric_limits<qint64>::max()))
      return damaged("size out of range");
    entry.packedSize = qint64(packed);
    entry.size = qint64(size);
    entry.localHeader = Position(disk, offset);
    // The 30-byte local header must end before the central directory, because entry data never
    // reaches past centralStart.
    if (entry.localHeader < 0 || entry.localHeader + kLocalSize > centralStart)
      return damaged("local header offset out of range");

    // A raw name ending in a slash or a backslash marks a folder entry.
    const char last = entry.rawName.isEmpty() ? '\0' : entry.rawName.back();
    entry.isDirectory = last == '/' || last == '\\';
    // The host system is the high byte of "version made by", and the mode is the high half of the
    // external attributes. 0120000 in the type bits is a symbolic link.
    const int host = madeBy >> 8;
    const quint32 mode = external >> 16;
    // Unix-made entries (3 Unix, 19 OS X) keep the file type in the upper half.
    entry.isSymlink = (host == 3 || host == 19) && (mode & 0170000) == 0120000;

    entries.push_back(std::move(entry));
    p += recordLen;
    left -= recordLen;
  }
  return ZipResult::Ok;
}

// Parse state is reset as well, so IsMultiVolume and BaseOffset describe no archive after Close.
void ZipReader::Close() {
  d_->volumes.Close();
  d_->entries.clear();
  d_->open = false;
  d_->multiVolume = false;
  d_->baseOffset = 0;
  d_->centralStart = 0;
}

bool ZipReader::IsOpen() const { return d_->open; }
const std::vector<ZipEntry>& ZipReader::Entries() const { return d_->entries; }
int ZipReader::VolumeCount() const { return d_->volumes.Count(); }
bool ZipReader::IsMultiVolume() const { return d_->multiVolume; }
qint64 ZipReader::BaseOffset() const { return d_->baseOffset; }
QString ZipReader::ErrorText() const { return d_->error; }

// Rejects, in this order: symbolic links, names SafePath cannot split into components, and joined
// paths not under dest. Then, for files only, it rejects encryption and any method other than
// stored (0) and deflate (8). target is written only when every check passes.
ZipResult ZipReader::Impl::Check(const ZipEntry& e, const QString& dest, QString* target) {
  const auto fail = [&](ZipResult r, const char* why) {
    return Fail(r, QStringLiteral("%1: %2").arg(e.name, QLatin1String(why)));
  };
  if (e.isSymlink) return fail(ZipResult::UnsafeEntry, "symbolic link entries are not extracted");
  const std::optional<QStringList> parts = SafePath::Components(e.name);
  if (!parts || parts->isEmpty()) return fail(ZipResult::UnsafeEntry, "unsafe name");
  const std::optional<QString> path = SafePath::Join(dest, e.name);
  if (!path || !SafePath::IsUnder(dest, *path)) return fail(ZipResult::UnsafeEntry, "outside the destination");
  if (!e.isDirectory) {
    if (e.flags & kFlagEncrypted) return fail(ZipResult::DataError, "encrypted");
    if (e.method != 0 && e.method != 8) return fail(ZipResult::DataError, "unsupported compression method");
  }
  *target = *path;
  return ZipResult::Ok;
}

ZipResult ZipReader::ExtractAll(const QString& destDir, const std::atomic<bool>& stop,
                                const Progress& progress, std::vector<ZipExtracted>* extracted) {
  if (!d_->open) return d_->Fail(ZipResult::OpenError, QStringLiteral("archive not open"));
  if (!QDir().mkpath(destDir))
    return d_->Fail(ZipResult::WriteError, QStringLiteral("cannot create %1").arg(destDir));
  // Every entry is checked before the first byte is written. Two entries
  // that land on the same file (names compared without regard to case, as
  // the card's file system compares them) are refused: the file on disk
  // would be the last one written, not the one its record describes.
  std::vector<QString> targets(d_->entries.size());
  // Keys are cleaned and case-folded target paths, so "Data/" and "data" give the same key.
  QHash<QString, bool> seen;  // case-folded target -> is a folder
  qint64 total = 0;
  for (size_t i = 0; i < d_->entries.size(); ++i) {
    const ZipEntry& e = d_->entries[i];
    const ZipResult r = d_->Check(e, destDir, &targets[i]);
    if (r != ZipResult::Ok) return r;
    const QString key = QDir::cleanPath(targets[i]).toCaseFolded();
    const auto it = seen.constFind(key);
    // A repeated key is allowed only when both the earlier entry and this one are folders. "Data/"
    // twice passes, but "data/a.bin" and "Data/A.BIN" fail before any byte is written.
    if (it != seen.cend() && !(*it && e.isDirectory)) {
      return d_->Fail(ZipResult::DataError, QStringLiteral("%1: another entry has the same name").arg(e.name));
    }
    seen.insert(key, e.isDirectory);
    // Progress counts packed bytes, the bytes actually read, so the total sums packedSize over
    // files only.
    total += e.isDirectory ? 0 : e.packedSize;
  }
  qint64 done = 0;
  // Extraction stops at the first failure, and entries already extracted stay on disk.
  for (size_t i = 0; i < d_->entries.size(); ++i) {
    const ZipEntry& e = d_->entries[i];
    ZipExtracted one;
    const ZipResult r = d_->ExtractEntry(e, targets[i], stop, progress, done, total, &one);
    if (r != ZipResult::Ok) return r;
    if (!e.isDirectory) {
      done += e.packedSize;
      if (extracted) extracted->push_back(one);
    }
  }
  return ZipResult::Ok;
}

ZipResult ZipReader::Extract(int index, const QString& destDir, const std::atomic<bool>& stop,
                             const Progress& progress, ZipExtracted* extracted) {
  if (!d_->open) return d_->Fail(ZipResult::OpenError, QStringLiteral("archive not open"));
  if (index < 0 || size_t(index) >= d_->entries.size())
    return d_->Fail(ZipResult::DataError, QStringLiteral("no entry %1").arg(index));
  if (!QDir().mkpath(destDir))
    return d_->Fail(ZipResult::WriteError, QStringLiteral("cannot create %1").arg(destDir));
  const ZipEntry& e = d_->entries[size_t(index)];
  QString target;
  const ZipResult r = d_->Check(e, destDir, &target);
  if (r != ZipResult::Ok) return r;
  ZipExtracted one;
  // For a single entry, progress runs from 0 to that entry's packed size.
  const ZipResult x = d_->ExtractEntry(e, target, stop, progress, 0, e.isDirectory ? 0 : e.packedSize, &one);
  if (x == ZipResult::Ok && extracted) *extracted = one;
  return x;
}

ZipResult ZipReader::Impl::ExtractEntry(const ZipEntry& e, const QString& target,
                                        const std::atomic<bool>& stop, const Progress& progress,
                                        qint64 doneBefore, qint64 total, ZipExtracted* extracted) {
  const auto fail = [&](ZipResult r, const QString& why) {
    return Fail(r, QStringLiteral("%1: %2").arg(e.name, why));
  };
  // The stop flag is checked before each entry and again before each block read.
  if (stop.load()) return fail(ZipResult::Cancelled, QStringLiteral("stopped"));
  if (e.isDirectory) {
    if (!QDir().mkpath(target)) return fail(ZipResult::WriteError, QStringLiteral("cannot create the folder"));
    extracted->path = target;
    return ZipResult::Ok;
  }

  uchar local[kLocalSize];
  if (!volumes.ReadAt(e.localHeader, local, kLocalSize) || U32(local) != kSigLocal)
    return fail(ZipResult::DataError, QStringLiteral("local header damaged"));
  // Data starts after the 30-byte local header plus the local name and extra lengths at 26 and 28,
  // which may differ from those in the central record.
  const qint64 dataStart = e.localHeader + kLocalSize + U16(local + 26) + U16(local + 28);
  if (dataStart + e.packedSize > centralStart)
    return fail(ZipResult::DataError, QStringLiteral("entry data out of range"));
  // Stored data is copied unchanged, so its packed and unpacked sizes must be equal.
  if (e.method == 0 && e.packedSize != e.size)
    return fail(ZipResult::DataError, QStringLiteral("stored sizes differ"));

  if (!QDir().mkpath(QFileInfo(target).path()))
    return fail(ZipResult::WriteError, QStringLiteral("cannot create the folder"));
  OutputFile out(target);
  if (!out.Open()) return fail(ZipResult::WriteError, out.ErrorString());

  // The input buffer is needed only for deflate. It holds at most 1 MiB and at least one byte,
  // even when the packed size is 0.
  std::vector<char> in(e.method == 0 ? 0 : size_t(std::min(kReadBlock, std::max<qint64>(e.packedSize, 1))));
  std::vector<char> buffer(static_cast<size_t>(kWriteBlock));
  uLong crc = crc32(0, nullptr, 0);
  qint64 written = 0;
  qint64 readPos = dataStart;
  qint64 left = e.packedSize;

  // readPos and left move together, and progress reports doneBefore plus the packed bytes of this
  // entry read so far.
  const auto readBlock = [&](char* into, qint64 n) {
    if (!volumes.ReadAt(readPos, into, n)) return false;
    readPos += n;
    left -= n;
    if (progress) progress(doneBefore + (e.packedSize - left), total);
    return true;
  };
  bool seamCalled = false;
  // The CRC and the written count include the bytes before the write is attempted. The hook fires
  // at most once per entry, after the write that first brings the count to seamAfter.
  const auto flush = [&](qint64 n) {
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer.data()), size_t(n));
    written += n;
    if (!out.Write(buffer.data(), n)) return false;
    if (seam && !seamCalled && written >= seamAfter) {
      seamCalled = true;
      seam(target, written);
    }
    return true;
  };

  if (e.method == 0) {
    while (left > 0) {
      if (stop.load()) return fail(ZipResult::Cancelled, QStringLiteral("stopped"));
      // Stored data is copied in pieces of up to 4 MiB until all packed bytes are read.
      const qint64 n = std::min<qint64>(left, qint64(buffer.size()));
      if (!readBlock(buffer.data(), n)) return fail(ZipResult::DataError, QStringLiteral("cannot read the entry data"));
      if (!flush(n)) return fail(ZipResult::WriteError, out.ErrorString());
    }
  } else {
    Inflater inflater;
    if (!inflater.ok_) return fail(ZipResult::DataError, QStringLiteral("inflate cannot start"));
    z_stream& z = inflater.z_;
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_out = uInt(buffer.size());
    bool ended = false;
    while (!ended) {
      if (stop.load()) return fail(ZipResult::Cancelled, QStringLiteral("stopped"));
      // New input is read only after zlib has used up the previous block.
      if (z.avail_in == 0 && left > 0) {
        const qint64 n = std::min<qint64>(left, qint64(in.size()));
        if (!readBlock(in.data(), n)) return fail(ZipResult::DataError, QStringLiteral("cannot read the entry data"));
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = uInt(n);
      }
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended = true;
      } else if (rc == Z_BUF_ERROR) {
        if (z.avail_in == 0 && left == 0) return fail(ZipResult::DataError, QStringLiteral("data cut short"));
      } else if (rc != Z_OK) {
        return fail(ZipResult::DataError, QStringLiteral("damaged compressed data"));
      }
      const qint64 produced = qint64(buffer.size()) - z.avail_out;
      // Output is flushed only when the 4 MiB buffer is full or the stream has ended, so every
      // write except the last carries a full buffer.
      if (produced == qint64(buffer.size()) || (ended && produced > 0)) {
        // The check comes before the write, so excess data never reaches the disk. A record of 5
        // MiB refuses a second full 4 MiB buffer.
        if (written + produced > e.size) return fail(ZipResult::DataError, QStringLiteral("more data than recorded"));
        if (!flush(produced)) return fail(ZipResult::WriteError, out.ErrorString());
        z.next_out = reinterpret_cast<Bytef*>(buffer.data());
        z.avail_out = uInt(buffer.size());
      }
    }
  }

  // Size and CRC are checked before Finish. On any failure out is not kept, so its destructor
  // removes the partial file.
  if (written != e.size) return fail(ZipResult::DataError, QStringLiteral("size differs from the record"));
  if (quint32(crc) != e.crc) return fail(ZipResult::CrcMismatch, QStringLiteral("CRC mismatch"));
  if (!out.Finish()) return fail(ZipResult::WriteError, out.ErrorString());
  extracted->path = target;
  extracted->size = written;
  extracted->crc = quint32(crc);
  return ZipResult::Ok;
}
