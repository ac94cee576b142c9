#include "testing/JobSetup.h"

#include <QDir>

#include "testing/RefServer.h"

namespace testing_support {

JobDriverConfig RefServerJobConfig(const QString& hostSetting, const QString& caFile) {
  JobDriverConfig c;
  c.servers.memberServer = hostSetting;
  c.servers.updateHost = hostSetting;
  c.servers.versionHost = hostSetting;
  c.servers.extraCaFile = caFile;
  c.telvHost = hostSetting;
  return c;
}

JobDriverConfig RefServerJobConfig(const RefServer& server) {
  return RefServerJobConfig(server.HostSetting(), server.CaFile());
}

QString LocalDiskEntry(const QString& base, const QString& drives) {
  QString entry = QStringLiteral("C=") + QDir(base).absolutePath() + QStringLiteral(":fixed:total=64G:free=48G");
  if (!drives.isEmpty()) entry += u';' + drives;
  return entry;
}

VolumeTable::Sources FolderDriveSources(const QString& base, const QString& folderDrives, const QString& dataFolder) {
  VolumeTable::Sources src;
  src.mountInfo = base + QStringLiteral("/no-mountinfo");
  src.sysfs = base + QStringLiteral("/no-sys");
  src.home = base + QStringLiteral("/home");
  src.dataFolder = dataFolder;
  src.folderDrives = LocalDiskEntry(base, folderDrives);
  return src;
}

}  // namespace testing_support
