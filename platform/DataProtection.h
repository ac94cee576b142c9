#pragma once
// Per-user protection of small secrets (stored sign-in data): AES-256-GCM
// under a random 32-byte key kept in a file only the user can read
// (ConfigFolder() + "/user.key", mode 0600, created on first use).
// Protected data is authenticated: any change makes it unreadable.
// Any thread: nothing is kept in memory between calls, and the key file
// appears whole or not at all (a second creator, a thread or another
// program, uses the first one's key).
#include <QByteArray>
#include <QString>

#include <optional>

// The protected form of data; empty when it could not be protected (no key
// could be read or created). Protecting the same data twice gives
// different bytes.
QByteArray ProtectData(const QByteArray& data);
// The original data, or nothing when the bytes were changed, cut short, or
// protected under another key.
std::optional<QByteArray> UnprotectData(const QByteArray& protectedData);

// The key file in use.
QString UserKeyFilePath();
