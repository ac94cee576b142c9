#pragma once
// Which volume holds a folder: the entry of the volume table whose folder
// (mount point or backing folder) is the longest prefix of the folder,
// compared by whole path components; a drive path ("E:\Maps") is the
// lettered drive's. A folder equal to that mount point, or a bare drive
// root ("E:\"), is the volume's root. Pure function over a list of volumes;
// any thread.
#include "platform/VolumeTable.h"

#include <QList>
#include <QString>
#include <optional>

struct FolderVolume {
  UINT driveType = DRIVE_NO_ROOT_DIR;  // when no volume holds the folder
  bool mountRoot = false;              // the folder is the volume's root
  std::optional<VolumeInfo> volume;
};

FolderVolume FindFolderVolume(const QList<VolumeInfo>& volumes, const QString& folder);
