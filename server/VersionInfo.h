#pragma once
// The global version file on the version host: the newest map data
// ("[map]") and safety-camera data ("[camera]") for every product.
// Threads: FetchVersionInfo blocks its caller; the frame runs it on a worker
// (WaitWindow) over a copy of its record and takes the result back on the GUI
// thread. The parser keeps nothing between calls: any thread.
#include <QList>
#include <QString>

#include <atomic>

#include "platform/WinTypes.h"
#include "server/ServerSettings.h"

inline const QString kVersionFilePath = QStringLiteral("/avn/TorviUpdate/Version/Qrd_Version.inf");

struct ServerVersionInfo {
  QString m_strVer;           // the "ver" value, in lower case
  int m_nMapVersion = 0;      // (year + 2000) * 10000 + month * 100 + count
  int m_nCameraVersion = 0;   // (year + 2000) * 1000 + month * 10 + count
  // Not filled from the version file and not read by either program (the
  // tray keeps the member server's version answer in a record of its own).
  int m_nStatus = 0;
  QString m_strDescUrl;
  QString m_strText;
};

// One place the version file is read from.
struct VersionSource {
  QString host;  // a host setting
  QString path;
};

// The two sources the program reads: both the version host and
// kVersionFilePath.
QList<VersionSource> DefaultVersionSources(const ServerSettings& settings);

// Reads every source in turn (port 80, no query fields) into info; a source
// with an empty host or path is skipped. FALSE as soon as a request fails
// (the values parsed so far stay; later sources are not asked); TRUE when
// every source was read. A stop flag (may be null) set to 1 ends the
// request in flight: FALSE.
BOOL FetchVersionInfo(ServerVersionInfo* info, const QList<VersionSource>& sources,
                      const QString& extraCaFile = {}, const std::atomic<int>* stop = nullptr);
// The same with the sources and CA file of the user's settings.
BOOL FetchVersionInfo(ServerVersionInfo* info, const std::atomic<int>* stop = nullptr);

// Parses one version file's text into info, starting outside any section.
void ParseVersionText(ServerVersionInfo* info, const QByteArray& body);
