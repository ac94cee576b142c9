#pragma once
// A file of the data folder on the PC, as the download and extraction see
// it. Any thread.
#include <QFileInfo>
#include <QString>

#include <cstdint>

namespace PcFile {
// The size of a regular file; -1 when it is missing or not a file.
inline std::int64_t Size(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() ? info.size() : -1;
}
}  // namespace PcFile
