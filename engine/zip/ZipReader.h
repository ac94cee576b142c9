#pragma once
// Reads the ZIP archives of a package and extracts them.
//
// Opens ordinary archives, ZIP64 archives, self-extracting archives (an
// executable stub in front, with or without offsets adjusted for it) and
// archives split into volumes as the download leaves them: "base.000",
// "base.001", ..., and the last one "base.ext", opened through the last
// volume. The volumes may be a plain byte split of one archive or a
// multi-volume archive whose records carry disk numbers; the end record
// tells which. All volumes are read as one stream: nothing is joined on disk.
//
// Stored and deflated entries are extracted in large blocks; the CRC-32 and
// size of every file are checked against the central directory; a file that
// fails, or whose extraction is stopped, is removed. Every entry name is
// checked before anything is written: no absolute names, no "..", no drive
// letters, no symbolic links, nothing outside the destination folder.
//
// One reader is used by one thread at a time.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

enum class ZipResult {
  Ok,
  OpenError,    // a volume cannot be opened, or the end record or central directory is missing or damaged
  DataError,    // an entry's local header or data is damaged, encrypted or of an unsupported method
  CrcMismatch,  // the entry's data inflated but its CRC-32 differs from the central directory
  UnsafeEntry,  // the entry's name would leave the destination, or the entry is a symbolic link
  WriteError,   // the destination folder or file cannot be created or written
  Cancelled,    // the stop flag was set; the partial file has been removed
};

// Result of CDownloadManager::ExtractZip for a stopped extraction; it differs
// from the codes 1 / 0 / -2 / -3 of finished ones.
constexpr int kExtractCancelled = -4;

// ExtractZip's code for a reader result: 1 ok, -2 CRC mismatch, -3 cannot
// open or read the archive, kExtractCancelled when stopped, 0 when an entry
// could not be extracted (damaged data, unsafe name, write error).
int ToExtractCode(ZipResult result);

// Text for traces and reports, e.g. "CRC mismatch".
QString ZipResultText(ZipResult result);

struct ZipEntry {
  QString name;        // UTF-8 when flag bit 11 is set, windows-949 otherwise
  QByteArray rawName;  // the bytes of the central directory
  quint16 flags = 0;
  quint16 method = 0;  // 0 stored, 8 deflated; others are not extracted
  quint32 crc = 0;
  qint64 packedSize = 0;
  qint64 size = 0;
  bool isDirectory = false;
  bool isSymlink = false;
  qint64 localHeader = 0;  // position of the local header in the volume stream
};

struct ZipExtracted {
  QString path;  // the file (or folder) written
  qint64 size = 0;
  quint32 crc = 0;  // CRC-32 of the bytes written
};

class ZipReader {
 public:
  // Called after every block with archive bytes consumed so far and in all
  // (compressed sizes of the entries being extracted).
  using Progress = std::function<void(qint64 done, qint64 total)>;
  // Test seam: called once per extracted file, as soon as at least the
  // given number of its bytes are written to it (the file, bytes written
  // so far), on the thread that extracts. It may block: the extraction
  // waits there, with the file half-written.
  using Written = std::function<void(const QString& path, qint64 written)>;

  ZipReader();
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Opens the archive whose last (or only) volume is path. Returns Ok or
  // OpenError (ErrorText says why).
  ZipResult Open(const QString& path);
  void Close();
  bool IsOpen() const;

  const std::vector<ZipEntry>& Entries() const;
  int VolumeCount() const;
  // True when the volumes form a multi-volume archive (disk numbers in the
  // records), false for a single file or a plain byte split.
  bool IsMultiVolume() const;
  // Bytes in front of the archive that its offsets do not count (a stub put
  // in front of an archive without adjusting it); 0 otherwise.
  qint64 BaseOffset() const;
  QString ErrorText() const;

  // Checks every entry first (names, links, methods), then extracts all of
  // them into destDir, creating folders as needed. Stops at the first entry
  // that fails; files already extracted stay, the failed one is removed.
  // extracted (optional) receives every file written, in archive order.
  ZipResult ExtractAll(const QString& destDir, const std::atomic<bool>& stop,
                       const Progress& progress = {},
                       std::vector<ZipExtracted>* extracted = nullptr);
  // Extracts one entry into destDir.
  ZipResult Extract(int index, const QString& destDir, const std::atomic<bool>& stop,
                    const Progress& progress = {}, ZipExtracted* extracted = nullptr);

  // Sets the Written seam for the extractions that follow (empty: none);
  // not while an extraction runs.
  void SetWrittenHook(qint64 afterBytes, Written hook);

  // The volume files of the archive whose last volume is lastVolume, in
  // order: "base.000", "base.001", ... as long as they exist, then
  // lastVolume itself.
  static QStringList VolumePaths(const QString& lastVolume);

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};
