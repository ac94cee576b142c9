#pragma once
// Escaping of texts for request lines, query strings and form bodies.
// Mode 0 (paths and addresses) keeps letters, digits and / . & = ? : _ ;
// any other mode (form values) keeps letters, digits and . - _ .
// A space becomes "+", every other byte "%" + two lower-case hex digits.
// Host names never go through here: "-" is escaped in mode 0.
// Pure functions; any thread.
#include <QByteArray>
#include <QString>

#include "platform/WinTypes.h"

// Whether the byte passes unchanged in that mode. Bytes of 0x80 and above
// never do.
BOOL IsUrlSafeChar(char c, int mode);

// bytes are windows-949 (or any byte text); the result is plain ASCII.
QString UrlEncode(const QByteArray& bytes, int mode);
// Converts the text to windows-949 first.
QString UrlEncode(const QString& text, int mode);
// A zero-terminated byte text.
QString UrlEncode(const char* bytes, int mode);
