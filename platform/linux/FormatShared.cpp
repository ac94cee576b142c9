// Helpers shared by the card format's Linux files.
#include "platform/linux/FormatShared.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace CardFormat::detail {

namespace {
Q_LOGGING_CATEGORY(lcFormat, "kv.format")
}

QString CanonicalOrNearest(const QString& path) {
  if (path.isEmpty()) return {};
  QString p = QDir::cleanPath(QDir(path).absolutePath());
  QString tail;
  while (!p.isEmpty()) {
    const QString canonical = QFileInfo(p).canonicalFilePath();
    if (!canonical.isEmpty()) return QDir::cleanPath(canonical + tail);
    if (p == QLatin1String("/")) break;
    tail = u'/' + QFileInfo(p).fileName() + tail;
    p = QFileInfo(p).path();
  }
  return QDir::cleanPath(path);
}

bool PathIsUnder(const QString& path, const QString& dir) {
  if (dir == QLatin1String("/")) return path.startsWith(u'/');
  return path == dir || path.startsWith(dir + u'/');
}

QString ProgramFolder() { return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).path(); }

Outcome Refused(const QString& reason) {
  qCWarning(lcFormat) << "format refused:" << reason;
  return {Result::kRefused, reason, {}, {}};
}

Outcome Failed(const QString& reason) {
  qCWarning(lcFormat) << "format failed:" << reason;
  return {Result::kFailed, reason, {}, {}};
}

Outcome Cancelled() { return {Result::kCancelled, QStringLiteral("stopped"), {}, {}}; }

void Report(const Request& request, int percent) {
  if (request.progress) request.progress(percent);
}

bool Stopped(const Request& request) { return request.stop != nullptr && request.stop->load(); }

QString UuidIdentity(const QString& uuid) { return uuid.isEmpty() ? QString() : QStringLiteral("uuid:") + uuid; }

}  // namespace CardFormat::detail
