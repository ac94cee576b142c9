#pragma once
// Small text helpers shared by the server replies and description parsers.
// Pure functions; any thread.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace ServerText {
// The body up to its first zero byte, decoded from windows-949 and split
// into lines at "\r\n" or "\n" (a lone trailing "\r" is dropped). A last
// line without a break counts; nothing after the final break does.
QStringList Lines(const QByteArray& body);
// Removes every "\r\n", then every "\n".
QString WithoutLineBreaks(QString text);

// An http or https address split for a request: host (with its port, as a
// host setting), path (from the first "/", "/" when none) and the scheme.
struct Address {
  QString host;
  QString path;
  bool tls = false;
};
// address must carry "http://" or "https://".
Address SplitAddress(const QString& address);
}  // namespace ServerText
