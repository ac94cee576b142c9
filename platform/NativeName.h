#pragma once
// File names as the file system holds them: bytes. A name that is not valid
// UTF-8 (a card formatted elsewhere) still becomes a QString without losing a
// byte: every byte that does not decode is kept as the code unit
// U+DC00 + byte (a lone low surrogate, which no decoded text holds), and
// Encode turns it back into that byte. For valid UTF-8 both are the usual
// conversions. Any thread.
#include <QByteArray>
#include <QString>

namespace NativeName {
QString Decode(const QByteArray& bytes);
QByteArray Encode(const QString& name);
// The name for a log or an error text: bytes that do not decode as
// "\xFF", control characters as "\x01".
QString Display(const QString& name);
}  // namespace NativeName
