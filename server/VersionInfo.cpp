/*
 * Fetches the version file from each source over HTTP and parses every reply into one shared
 * record. ParseVersionText tracks the current section, so that year, month and count keys build
 * the map or camera number, and later sources overwrite or add to what earlier ones left.
 */
#include "server/VersionInfo.h"

#include <QLoggingCategory>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "common/WebPost.h"
#include "platform/NumberText.h"
#include "server/ServerText.h"

Q_LOGGING_CATEGORY(lcVersion, "kv.server.version", QtWarningMsg)

QList<VersionSource> DefaultVersionSources(const ServerSettings& settings) {
  return {{settings.versionHost, kVersionFilePath}, {settings.versionHost, kVersionFilePath}};
}

void ParseVersionText(ServerVersionInfo* info, const QByteArray& body) {
  if (info == nullptr) return;
  int section = 0;  // 0 none, 1 [map], 2 [camera]
  for (const QString& raw : ServerText::Lines(body)) {
    const QString line = raw.trimmed().toLower();
    if (line.isEmpty()) continue;
    const qsizetype eq = line.indexOf(u'=');
    const QString key = eq < 0 ? line : line.left(eq);
    const QString value = eq < 0 ? QString() : line.mid(eq + 1);
    if (key == u"[map]") section = 1;
    if (key == u"[camera]") section = 2;
    // This is tested in any section and before the section check, so the last key containing "ver"
    // anywhere in the file sets the string.
    if (key.contains(QLatin1String("ver"))) info->m_strVer = value;
    if (section == 0) continue;
    // The clamp keeps the number, times either factor and plus the 2000 offset, far inside int64
    // range before the final clamp to int.
    const std::int64_t number = std::clamp<std::int64_t>(NumberText::LeadingInt64(value.trimmed()), -1000000, 1000000);
    int& target = section == 1 ? info->m_nMapVersion : info->m_nCameraVersion;
    const std::int64_t yearFactor = section == 1 ? 10000 : 1000;
    const std::int64_t monthFactor = section == 1 ? 100 : 10;
    std::int64_t result = target;
    // Year replaces the value while month and count add to it, so a year line must come first.
    // [map] year=24, month=5, count=3 gives 20240000, then 20240500, then 20240503; the same lines
    // in [camera] give 2024000, 2024050, 2024053.
    if (key.contains(QLatin1String("year"))) {
      result = (number + 2000) * yearFactor;
    } else if (key.contains(QLatin1String("month"))) {
      result += number * monthFactor;
    } else if (key.contains(QLatin1String("count"))) {
      result += number;
    }
    // Absurd values saturate instead of wrapping.
    target = int(std::clamp<std::int64_t>(result, INT_MIN, INT_MAX));
  }
}

BOOL FetchVersionInfo(ServerVersionInfo* info, const QList<VersionSource>& sources,
                      const QString& extraCaFile, const std::atomic<int>* stop) {
  if (info == nullptr) return FALSE;
  for (const VersionSource& source : sources) {
    if (source.host.isEmpty() || source.path.isEmpty()) continue;
    // Each source gets a new client, given the caller's stop flag and, when set, the extra CA
    // file.
    CWebPOST client;
    client.SetCallerStop(stop);
    if (!extraCaFile.isEmpty()) client.SetExtraCaFile(extraCaFile);
    WebBuffer reply;
    if (!client.Request(source.host, source.path, &reply, 80, QStringLiteral("GET"), FALSE)) {
      qCDebug(lcVersion) << "FetchVersionInfo() - request failed";
      return FALSE;
    }
    ParseVersionText(info, reply.data);
  }
  return TRUE;
}

BOOL FetchVersionInfo(ServerVersionInfo* info, const std::atomic<int>* stop) {
  const ServerSettings settings = ServerSettings::Load();
  return FetchVersionInfo(info, DefaultVersionSources(settings), settings.extraCaFile, stop);
}
