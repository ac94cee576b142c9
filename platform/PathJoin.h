#pragma once
// Joining a name onto a folder path with "/" separators. Any thread.
#include <QString>

// folder + "/" + name, without doubling a "/" that ends folder; the name
// alone when folder is empty.
inline QString JoinPath(const QString& folder, const QString& name) {
  if (folder.isEmpty()) return name;
  return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}
