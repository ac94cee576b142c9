#pragma once
// What the format of a real card makes: which file system, and how the
// format tools lay it out for the card's size (the cluster size they choose
// and the room left for files and folders). The format itself is
// platform/Format.h; these are plain functions of their arguments, for any
// thread.
#include <QString>
#include <cstdint>
#include <optional>

namespace CardFormat {

// The file system the format of a real card makes: the one asked for
// (Request::fileSystem), else the card's own when it is of the FAT family
// ("vfat") or exFAT, else "vfat" (an ext4 or NTFS stick becomes vfat).
QString FileSystemMade(const QString& current, const QString& requested);

struct Layout {
  std::uint64_t clusterBytes = 0;  // every file and folder takes whole clusters
  std::uint64_t dataBytes = 0;     // the clusters left for files and folders, in bytes
};

// The layout the disk service's format gives a device of deviceBytes with
// the given file system, as its tools choose it by default: mkfs.vfat -I
// (FAT16 below 512 MiB, FAT32 from there) and mkfs.exfat. dataBytes errs on
// the small side (by well under one percent). Nothing for another file
// system or a device too small to be a card.
std::optional<Layout> FormattedLayout(const QString& fileSystem, std::uint64_t deviceBytes);

// The bytes the entry of a file or folder with this name takes in its
// folder on the file system (a long name takes several slots).
std::uint64_t FolderEntryBytes(const QString& fileSystem, const QString& name);

// bytes rounded up to whole clusters.
std::uint64_t ClusterRounded(std::uint64_t bytes, std::uint64_t clusterBytes);

}  // namespace CardFormat
