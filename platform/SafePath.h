#pragma once
// One validator for relative names that arrive from servers, cards and
// archives, and a confinement check for paths resolved under a root.
// Pure checks (IsUnder also looks at the file system); any thread.
#include <QString>
#include <QStringList>
#include <optional>

namespace SafePath {
// Splits at both "\" and "/" and checks every component: not empty
// (except a trailing separator), no "." or "..", no drive letter ("C:"),
// no NUL or control characters, not absolute.
bool IsSafeRelative(const QString& name);
// True when name is safe and one component: a plain file or folder name
// without any separator.
bool IsPlainName(const QString& name);
// The components of a safe name, or nothing when the name is unsafe.
std::optional<QStringList> Components(const QString& name);
// root + "/" + the safe name's components joined with "/", or nothing when
// the name is unsafe or the result would leave root.
std::optional<QString> Join(const QString& root, const QString& name);
// True when path (after resolving "." and ".." lexically, and symbolic links
// of the parts that exist) stays inside root.
bool IsUnder(const QString& root, const QString& path);
}  // namespace SafePath
