#pragma once
// Conversion between QString and the windows-949 bytes that cross every file
// and wire boundary (version files, replies, form values, ZIP names).
// Pure functions (a converter of its own per call); any thread.
#include <QByteArray>
#include <QString>

namespace TextCodec {
// QString -> windows-949 bytes. Characters the code page lacks become '?'.
QByteArray ToCp949(const QString& text);
// windows-949 bytes -> QString.
QString FromCp949(const QByteArray& bytes);
QString FromCp949(const char* data, qsizetype size);
}  // namespace TextCodec
