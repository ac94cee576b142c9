#pragma once
// Runs the user-interface thread's events until a condition holds, for the
// test programs that drive windows (the flow driver, kv-shots). Windows
// deleted later go as the loop goes on. GUI thread only.
#include <functional>

namespace flow {

// Pumps events until done() is true (true) or timeoutMs has passed (false).
bool PumpUntil(const std::function<bool()>& done, int timeoutMs);

}  // namespace flow
