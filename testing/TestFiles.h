#pragma once
// Small file helpers shared by the tests: whole-file reads and writes, a
// folder read into memory, the CRC-32 the packages carry, an entry's date
// and permission bits, and where the tests' pictures go.
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

namespace testing_support {

// The file's bytes; empty when it cannot be read.
inline QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the file whole, making its folder first.
inline bool WriteAll(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline quint32 Crc(const QByteArray& data) {
  return quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

// Every file below folder (links to files included, as files): relative
// path -> bytes.
inline QMap<QString, QByteArray> ReadTree(const QString& folder) {
  QMap<QString, QByteArray> out;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    out.insert(QDir(folder).relativeFilePath(path), ReadAll(path));
  }
  return out;
}

// What a copy that keeps an entry as `cp -a` does keeps besides its bytes:
// its modification time (to the millisecond) and permission bits.
struct EntryStamp {
  QDateTime modified;  // invalid: nothing stands there
  unsigned permissions = 0;
};

// A time of day in UTC, for a stamp.
inline QDateTime UtcTime(int year, int month, int day, int hour, int minute, int second) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

// The stamp of the file or folder at path (a link itself).
inline EntryStamp EntryStampOf(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
  return {QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000,
                                         Qt::UTC),
          unsigned(st.st_mode & 07777)};
}

// Gives the file or folder at path (not a link) the time (as its access
// time too) and, unless withBits is false, the permission bits.
inline bool SetEntryStamp(const QString& path, const EntryStamp& stamp, bool withBits = true) {
  const qint64 ms = stamp.modified.toMSecsSinceEpoch();
  struct timespec times[2] {};
  times[0].tv_sec = time_t(ms / 1000);
  times[0].tv_nsec = long(ms % 1000) * 1000000;
  times[1] = times[0];
  const QByteArray native = QFile::encodeName(path);
  return ::utimensat(AT_FDCWD, native.constData(), times, AT_SYMLINK_NOFOLLOW) == 0 &&
         (!withBits || ::chmod(native.constData(), mode_t(stamp.permissions)) == 0);
}

// Whether the entry at path has the stamp: the time within toleranceMs (a
// FAT card keeps times to 2 s, exFAT to 10 ms; a folder on the PC's disk
// exactly), and the permission bits unless withBits is false (a FAT card
// holds none of its own).
inline bool HasEntryStamp(const QString& path, const EntryStamp& want, qint64 toleranceMs = 0, bool withBits = true) {
  const EntryStamp got = EntryStampOf(path);
  return got.modified.isValid() && qAbs(got.modified.msecsTo(want.modified)) <= toleranceMs &&
         (!withBits || got.permissions == want.permissions);
}

// The stamp as a test's failure shows it.
inline QString StampText(const EntryStamp& s) {
  if (!s.modified.isValid()) return QStringLiteral("(missing)");
  return QStringLiteral("%1 %2").arg(s.modified.toString(Qt::ISODateWithMs)).arg(s.permissions, 4, 8, QLatin1Char('0'));
}

// The folder a test's pictures go to: $KV_SHOTS_DIR/sub when that is set
// (made when missing), else sub in a temporary folder of this test program
// that goes when the program ends, so that a run leaves nothing behind.
// Test thread only.
inline QString ShotsFolder(const QString& sub) {
  QString base = qEnvironmentVariable("KV_SHOTS_DIR");
  if (base.isEmpty()) {
    static QTemporaryDir own(QDir::tempPath() + QStringLiteral("/kv-shots-XXXXXX"));
    base = own.path();
  }
  const QString dir = sub.isEmpty() ? base : base + u'/' + sub;
  QDir().mkpath(dir);
  return dir;
}

}  // namespace testing_support
