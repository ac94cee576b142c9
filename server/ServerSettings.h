#pragma once
// Where the server requests go: the hosts the settings name (each a host
// setting, see common/HostSetting.h), the test account and the extra CA file.
// A plain value. Load reads the thread-safe profile: any thread (the windows
// load it and hand copies to their workers; a description read with the
// default settings loads them on its own worker).
#include <QString>

struct ServerSettings {
  QString memberServer;   // Settings "MemberServer": registration check (HTTPS, port 444)
  QString updateHost;     // Settings "UpdateHost": line check and descriptions
  QString versionHost;    // Settings "VersionHost": the global version file
  QString testAccountId;  // Settings "TestAccountId": keeps only three units; empty: none
  QString extraCaFile;    // trusted besides the system's CAs; empty: ExtraCaFile()
  // The line check carries the password: TLS on this port of the update host
  // (Settings "LineCheckPort"), plain HTTP on port 80 only when
  // Settings "LineCheckPlainHttp" is 1. Never a fallback from one to the other.
  int lineCheckPort = 443;
  bool lineCheckPlainHttp = false;

  // Bounds of what the member check and the description reader take from
  // the servers, far above any real catalogue or package; a reply or
  // description over a bound is refused as unreadable. Settings
  // "MemberReplyMaxBytes", "MemberReplyMaxUnits", "DescriptionMaxBytes",
  // "DescriptionMaxSections"; a value below 1 there keeps the default.
  int memberReplyMaxBytes = 16 << 20;   // one reply of the member server
  int memberReplyMaxUnits = 20000;      // units of the unit reply
  int descriptionMaxBytes = 16 << 20;   // one description
  int descriptionMaxSections = 20000;   // its file and folder sections

  // The values of the user's profile (missing values are empty).
  static ServerSettings Load();
};
