#pragma once
// Path text as the program keeps it: "/" separators only.
// Pure functions; any thread.
#include <QString>

namespace PathText {

// "\" made "/", and doubled separators made one.
inline QString Slashed(QString path) {
  path.replace(u'\\', u'/');
  while (path.contains(QLatin1String("//"))) path.replace(QLatin1String("//"), QLatin1String("/"));
  return path;
}

// Slashed, with one "/" at the end; empty stays empty.
inline QString WithSlash(const QString& folder) {
  QString result = Slashed(folder);
  if (!result.isEmpty() && !result.endsWith(u'/')) result += u'/';
  return result;
}

// Slashed, without a "/" at the end ("/" itself stays).
inline QString WithoutSlash(const QString& folder) {
  QString result = Slashed(folder);
  while (result.size() > 1 && result.endsWith(u'/')) result.chop(1);
  return result;
}

}  // namespace PathText
