#pragma once
// Whether the machine has a network connection at all, asked before every
// request. Stands in for the platform's connected-state query.
// Any thread: every request asks it on its own thread; the override is
// atomic.
#include <QString>
#include <optional>

namespace Connectivity {
// True when some network interface other than loopback is up and running
// with an address. A loopback host (127.x.x.x, ::1, "localhost") is always
// reachable. When the interfaces cannot be read the answer is true (unknown
// counts as connected). An override set with SetOverride wins over both.
bool IsConnected(const QString& host = QString());

// Fixes the answer of IsConnected for every host (tests); std::nullopt
// goes back to the real check.
void SetOverride(std::optional<bool> connected);

// Whether host names this machine's loopback.
bool IsLoopbackHost(const QString& host);
}  // namespace Connectivity
