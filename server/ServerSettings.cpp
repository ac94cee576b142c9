/*
 * Builds a ServerSettings from the "Settings" section of the user's profile. Host and account
 * strings are taken as read, and the CA file comes from ExtraCaFile(). The port, the plain-HTTP
 * flag and the four reply bounds each replace their default only when the profile value passes a
 * check.
 */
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
  // A missing key returns the default passed in, and a value outside 1..65535 such as 0 or 70000
  // also leaves 443.
  const int port = profile.GetInt(section, QStringLiteral("LineCheckPort"), s.lineCheckPort);
  if (port >= 1 && port <= 65535) s.lineCheckPort = port;
  // Only exactly 1 turns plain HTTP on; 2 or any other value leaves it off.
  s.lineCheckPlainHttp = profile.GetInt(section, QStringLiteral("LineCheckPlainHttp"), 0) == 1;
  // A bound is replaced only by a positive value, so 0 or -5 in the profile keeps the default,
  // e.g. 16 << 20.
  const auto bound = [&](const char* key, int& value) {
    const int configured = profile.GetInt(section, QLatin1String(key), value);
    if (configured > 0) value = configured;
  };
  bound("MemberReplyMaxBytes", s.memberReplyMaxBytes);
  bound("MemberReplyMaxUnits", s.memberReplyMaxUnits);
  bound("DescriptionMaxBytes", s.descriptionMaxBytes);
  bound("DescriptionMaxSections", s.descriptionMaxSections);
  return s;
}
