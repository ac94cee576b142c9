#include "server/ServerSettings.h"

#include "common/HostSetting.h"
#include "platform/Profile.h"

ServerSettings ServerSettings::Load() {
  const CProfile profile;
  const QString section = QStringLiteral("Settings");
  ServerSettings s;
  s.memberServer = profile.GetString(section, QStringLiteral("MemberServer"));
  s.updateHost = profile.GetString(section, QStringLiteral("UpdateHost"));
  s.versionHost = profile.GetString(section, QStringLiteral("VersionHost"));
  s.testAccountId = profile.GetString(section, QStringLiteral("TestAccountId"));
  s.extraCaFile = ExtraCaFile();
  return s;
}
