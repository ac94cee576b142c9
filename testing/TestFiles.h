#pragma once
// Small file helpers shared by the tests: whole-file reads and writes, a
// folder read into memory, the CRC-32 the packages carry, and where the
// tests' pictures go.
#include <zlib.h>

#include <QByteArray>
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
