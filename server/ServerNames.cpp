#include "server/ServerNames.h"

#include <QRegularExpression>
#include <QStringList>

#include "platform/SafePath.h"

namespace ServerNames {
namespace {

bool HasControl(const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
  }
  return false;
}

// "scheme://" at the start: the scheme in lower case; "" when there is none.
QString SchemeOf(const QString& address) {
  static const QRegularExpression re(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
  const QRegularExpressionMatch m = re.match(address);
  return m.hasMatch() ? m.captured(1).toLower() : QString();
}

// "word:" at the start that is not "host:port": a scheme without "//"
// ("javascript:", "file:", "mailto:").
bool HasBareScheme(const QString& address) {
  static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:(?![0-9]+(/|$))"));
  return re.match(address).hasMatch();
}

}  // namespace

bool IsBareFileName(const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  if (HasControl(name)) return false;
  return !name.contains(u'/') && !name.contains(u'\\') && !name.contains(u':');
}

std::optional<QString> CleanRelativeFolder(const QString& folder) {
  qsizetype start = 0;
  while (start < folder.size() && (folder.at(start) == u'/' || folder.at(start) == u'\\')) ++start;
  const QString rest = folder.mid(start);
  if (rest.isEmpty()) return rest;
  if (HasControl(rest) || rest.contains(u':')) return std::nullopt;
  // The same rule the package paths apply later: "\" is "/", doubled and
  // trailing separators are only separators, and every component is safe.
  QString normal = rest;
  normal.replace(u'\\', u'/');
  while (normal.contains(QLatin1String("//"))) normal.replace(QLatin1String("//"), QLatin1String("/"));
  while (normal.endsWith(u'/')) normal.chop(1);
  if (normal.isEmpty() || !SafePath::IsSafeRelative(normal)) return std::nullopt;
  for (const QString& part : normal.split(u'/')) {
    if (part.trimmed() == QLatin1String("..")) return std::nullopt;
  }
  return rest;
}

bool IsAllowedAddress(const QString& address) {
  if (address.isEmpty()) return true;
  if (HasControl(address)) return false;
  const QString scheme = SchemeOf(address);
  if (!scheme.isEmpty()) return scheme == QLatin1String("http") || scheme == QLatin1String("https");
  return !HasBareScheme(address);
}

QString WithScheme(const QString& address) {
  return SchemeOf(address).isEmpty() ? QStringLiteral("http://") + address : address;
}

}  // namespace ServerNames
