#pragma once
// A server host as the settings name it: "host", "host:port", or a host
// with a port map, "127.0.0.1;80=18080;444=18444". Each fixed port of a
// request to that host goes to its mapped port; a port not in the map stays
// (or goes to the host's own port, when the setting has one). Whether a
// request uses TLS never depends on the setting: it follows the request.
// IPv6 addresses are written in brackets: "[::1]:8080", "[::1];80=18080".
// Any thread: Parse and the accessors are pure, and ExtraCaFile reads only
// the environment and the thread-safe profile (the requests of worker
// threads ask them on their own thread).
#include <QMap>
#include <QString>
#include <optional>

class HostSetting {
 public:
  // Nothing when the text is not a valid setting (empty host, characters
  // that do not belong in a host name, ports outside 1-65535, duplicates).
  static std::optional<HostSetting> Parse(const QString& text);

  const QString& Host() const { return m_host; }
  // The host as it goes into a URL (IPv6 addresses in brackets).
  QString UrlHost() const;
  // The port of "host:port", 0 when the setting has none.
  int Port() const { return m_port; }
  const QMap<int, int>& PortMap() const { return m_portMap; }

  // The port a request for requestPort really goes to.
  int MapPort(int requestPort) const;

 private:
  QString m_host;
  int m_port = 0;
  QMap<int, int> m_portMap;
};

// An extra CA file (PEM) to trust besides the system's certificates: the
// environment variable KV_EXTRA_CA_FILE, else the profile value
// Settings/ExtraCaFile; empty when neither is set. It only adds
// trust; nothing turns certificate checks off.
QString ExtraCaFile();
