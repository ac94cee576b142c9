#pragma once
// Checks for the names, folders and addresses that arrive in the member
// server's reply and in the product descriptions, before any of them
// becomes a local path or a request.
// Pure functions; any thread.
#include <QString>
#include <optional>

namespace ServerNames {
// A bare file name: not empty, not "." or "..", no "/", "\" or ":", no NUL
// or other control characters.
bool IsBareFileName(const QString& name);
// A folder relative to the package root ("DEST_PATH", "FOLDER_NAME"): "/"
// and "\" both separate, leading separators are dropped, no ".." component,
// no ":", no NUL or control characters. Returns the value without its
// leading separators (otherwise as written), or nothing when it is unsafe.
// An empty value is allowed.
std::optional<QString> CleanRelativeFolder(const QString& folder);
// An address ("http://host:port/path", "https://...", or without a scheme,
// which means http): no other scheme, no control characters.
// An empty address is allowed.
bool IsAllowedAddress(const QString& address);
// The address with "http://" in front when it names no scheme.
QString WithScheme(const QString& address);
}  // namespace ServerNames
