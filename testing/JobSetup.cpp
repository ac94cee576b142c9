#include "testing/JobSetup.h"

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

VolumeTable::Sources FolderDriveSources(const QString& base, const QString& folderDrives, const QString& dataFolder) {
  VolumeTable::Sources src;
  src.mountInfo = base + QStringLiteral("/no-mountinfo");
  src.sysfs = base + QStringLiteral("/no-sys");
  src.home = base + QStringLiteral("/home");
  src.dataFolder = dataFolder;
  src.folderDrives = folderDrives;
  return src;
}

}  // namespace testing_support
