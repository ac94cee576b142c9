/*
 * Decides whether a host can be reached. A stored override wins. Otherwise loopback host names
 * count as connected, and any other host needs an IPv4 or IPv6 interface that is up, running and
 * not loopback.
 */
#include "platform/Connectivity.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <QStringList>
#include <atomic>

namespace Connectivity {
namespace {
// -1: no override, 0: offline, 1: online.
std::atomic<int> g_override{-1};

bool AnyInterfaceUp() {
  ifaddrs* list = nullptr;
  // When the interface list cannot be read, the answer is connected.
  if (getifaddrs(&list) != 0) return true;
  bool up = false;
  for (const ifaddrs* it = list; it != nullptr && !up; it = it->ifa_next) {
    if (it->ifa_addr == nullptr) continue;
    const int family = it->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    const unsigned flags = it->ifa_flags;
    // The loop stops at the first qualifying address; entries of other families are skipped.
    up = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
  }
  freeifaddrs(list);
  return up;
}
}  // namespace

bool IsLoopbackHost(const QString& host) {
  QString h = host.trimmed().toLower();
  // "[::1]" is unwrapped to "::1".
  if (h.startsWith(u'[') && h.endsWith(u']')) h = h.mid(1, h.size() - 2);
  if (h == u"localhost" || h.endsWith(u".localhost") || h == u"::1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  const QStringList parts = h.split(u'.');
  if (parts.size() != 4 || parts[0] != u"127") return false;
  for (const QString& p : parts) {
    bool ok = false;
    const int v = p.toInt(&ok);
    if (!ok || v < 0 || v > 255) return false;
  }
  return true;
}

bool IsConnected(const QString& host) {
  const int forced = g_override.load();
  if (forced >= 0) return forced == 1;
  // An empty host skips the loopback test and goes straight to the interfaces.
  if (!host.isEmpty() && IsLoopbackHost(host)) return true;
  return AnyInterfaceUp();
}

void SetOverride(std::optional<bool> connected) {
  g_override.store(connected ? (*connected ? 1 : 0) : -1);
}
}  // namespace Connectivity
