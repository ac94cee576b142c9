/*
 * Parses a host setting text into a host, an optional fixed port and a map of request ports, then
 * answers which host text and port a request should use. Parse checks the host part first
 * (bracketed IPv6 or a plain name), then the optional port, then each ";"-separated "from=to"
 * entry, and gives nothing at the first bad piece. UrlHost and MapPort only read the parsed
 * fields, and ExtraCaFile takes a CA file path from the environment before the profile.
 */
#include "common/HostSetting.h"

#include <QStringList>

#include "platform/Profile.h"

namespace {

// Digits only, 1-65535.
std::optional<int> ParsePort(const QString& text) {
  // The length cap rejects six or more digits before toInt runs, so "00080" still passes as 80,
  // while "70000" passes the length check and fails the range check.
  if (text.isEmpty() || text.size() > 5) return std::nullopt;
  for (const QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
  }
  const int port = text.toInt();
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

// Letters, digits, "-", "." and "_" (a name or IPv4 address); nothing that
// could change the meaning of a URL it goes into.
bool IsHostName(const QString& host) {
  if (host.isEmpty() || host.size() > 253) return false;
  for (const QChar c : host) {
    const char16_t u = c.unicode();
    const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                    u == '-' || u == '.' || u == '_';
    if (!ok) return false;
  }
  return true;
}

// Hex digits, ":" and "." (an IPv6 address, possibly with an IPv4 tail).
bool IsIpv6Address(const QString& host) {
  if (host.size() < 2 || !host.contains(QLatin1Char(':'))) return false;
  for (const QChar c : host) {
    const char16_t u = c.unicode();
    const bool ok = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F') ||
                    u == ':' || u == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<HostSetting> HostSetting::Parse(const QString& text) {
  // split always yields at least one element, so first() is safe; empty text leaves an empty host,
  // which IsHostName then refuses.
  const QStringList parts = text.trimmed().split(QLatin1Char(';'));
  HostSetting setting;

  const QString hostPart = parts.first().trimmed();
  QString portText;
  if (hostPart.startsWith(QLatin1Char('['))) {
    const qsizetype close = hostPart.indexOf(QLatin1Char(']'));
    if (close < 0) return std::nullopt;
    setting.m_host = hostPart.mid(1, close - 1);
    const QString rest = hostPart.mid(close + 1);
    if (!rest.isEmpty()) {
      if (!rest.startsWith(QLatin1Char(':'))) return std::nullopt;
      portText = rest.mid(1);
      if (portText.isEmpty()) return std::nullopt;
    }
    if (!IsIpv6Address(setting.m_host)) return std::nullopt;
  } else {
    // An unbracketed IPv6 address such as "::1" splits at its first colon, which leaves an empty
    // host that is refused.
    const qsizetype colon = hostPart.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
      portText = hostPart.mid(colon + 1);
      if (portText.isEmpty()) return std::nullopt;
    }
    setting.m_host = colon >= 0 ? hostPart.left(colon) : hostPart;
    if (!IsHostName(setting.m_host)) return std::nullopt;
  }
  if (!portText.isEmpty()) {
    const auto port = ParsePort(portText);
    if (!port) return std::nullopt;
    setting.m_port = *port;
  }

  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QString entry = parts[i].trimmed();
    if (entry.isEmpty()) continue;  // tolerate "host;" and ";;"
    const qsizetype eq = entry.indexOf(QLatin1Char('='));
    if (eq < 0) return std::nullopt;
    const auto from = ParsePort(entry.left(eq).trimmed());
    const auto to = ParsePort(entry.mid(eq + 1).trimmed());
    // A repeated source port is refused rather than overwritten: "h;80=1;80=2" gives nothing.
    if (!from || !to || setting.m_portMap.contains(*from)) return std::nullopt;
    setting.m_portMap.insert(*from, *to);
  }
  return setting;
}

QString HostSetting::UrlHost() const {
  return m_host.contains(QLatin1Char(':')) ? QLatin1Char('[') + m_host + QLatin1Char(']')
                                           : m_host;
}

int HostSetting::MapPort(int requestPort) const {
  const auto it = m_portMap.constFind(requestPort);
  if (it != m_portMap.constEnd()) return it.value();
  return m_port != 0 ? m_port : requestPort;
}

QString ExtraCaFile() {
  const QString path = qEnvironmentVariable("KV_EXTRA_CA_FILE");
  if (!path.isEmpty()) return path;
  return CProfile().GetString(QStringLiteral("Settings"), QStringLiteral("ExtraCaFile"));
}
