/*
 * Points a job and the programs at one reference server and limits the drives to folders.
 * RefServerJobConfig puts the hosts into a job configuration, and WriteRefServerProfile writes the
 * same hosts into a profile. LocalDiskEntry and FolderDriveSources build volume sources whose
 * drives are folders under base.
 */
#include "testing/JobSetup.h"

#include <QDir>

#include "platform/Profile.h"
#include "testing/NoticeSites.h"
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

bool WriteRefServerProfile(CProfile& profile, const RefServer& server, const QString& dataFolder,
                           const NoticeSites* sites) {
  const QString settings = QStringLiteral("Settings");
  bool ok = true;
  for (const char* host : {"MemberServer", "UpdateHost", "VersionHost", "TelvHost", "ContentHost"})
    ok = ok && profile.WriteString(settings, QLatin1String(host), server.HostSetting());
  ok = ok && profile.WriteString(settings, QStringLiteral("ExtraCaFile"), server.CaFile());
  ok = ok && profile.WriteString(settings, QStringLiteral("IS_REINSTALLED"), QStringLiteral("2"));
  // The folder is made before its path is written; if it cannot be made, PATH/DATA is not written.
  ok = ok && QDir().mkpath(dataFolder) && profile.WriteString(QStringLiteral("PATH"), QStringLiteral("DATA"), dataFolder);
  if (sites != nullptr) {
    ok = ok && profile.WriteString(settings, QStringLiteral("Brand1Site"), sites->brand1) &&
         profile.WriteString(settings, QStringLiteral("Brand2Site"), sites->brand2) &&
         profile.WriteString(settings, QStringLiteral("Brand3Site"), sites->brand3);
  }
  return ok;
}

QString LocalDiskEntry(const QString& base, const QString& drives) {
  // With base "/tmp/t" and drives "E=/tmp/e:removable", this yields
  // "C=/tmp/t:fixed:total=64G:free=48G;E=/tmp/e:removable".
  QString entry = QStringLiteral("C=") + QDir(base).absolutePath() + QStringLiteral(":fixed:total=64G:free=48G");
  if (!drives.isEmpty()) entry += u';' + drives;
  return entry;
}

VolumeTable::Sources FolderDriveSources(const QString& base, const QString& folderDrives, const QString& dataFolder) {
  VolumeTable::Sources src;
  // The mount table, sysfs and home are paths under base, standing in for the system's own.
  src.mountInfo = base + QStringLiteral("/no-mountinfo");
  src.sysfs = base + QStringLiteral("/no-sys");
  src.home = base + QStringLiteral("/home");
  src.dataFolder = dataFolder;
  src.folderDrives = LocalDiskEntry(base, folderDrives);
  return src;
}

}  // namespace testing_support
