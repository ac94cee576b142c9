// The paths of one backup on the PC.
#include "engine/CardPrepBackupPaths.h"

#include <unistd.h>

#include <QStringList>

#include "platform/NativeName.h"

namespace {

constexpr int kUnlistedPlaces = 1000;  // "Unlisted" ... "Unlisted.999"
// What a short name keeps of the name's end, at most: its extension, so
// that the owner can still open the file in the backup.
constexpr qsizetype kShortExtension = 16;
constexpr qsizetype kShortCounter = 8;  // room for "~" and the counter

qsizetype NameBytes(const QString& name) { return NativeName::Encode(name).size(); }

// The longest start of text that encodes to at most budget bytes, never
// cutting a character in two.
QString NameStartWithin(const QString& text, qsizetype budget) {
  qsizetype end = 0;
  while (end < text.size()) {
    const qsizetype next = end + (text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate() ? 2 : 1);
    if (NameBytes(text.left(next)) > budget) break;
    end = next;
  }
  return text.left(end);
}

QString JoinBackupPath(const QString& folder, const QString& name) { return folder.isEmpty() ? name : folder + u'/' + name; }

}  // namespace

BackupPaths::BackupPaths(int nameMax) : m_nameMax(nameMax > kShortCounter ? nameMax : kDefaultNameMax) {}

int BackupPaths::NameMaxOf(const QString& folder) {
  const long max = ::pathconf(NativeName::Encode(folder).constData(), _PC_NAME_MAX);
  return max > kShortCounter && max < 4096 ? int(max) : kDefaultNameMax;
}

QString BackupPaths::Claim(const QString& wanted, bool folder) {
  if (wanted.isEmpty()) return {};
  const QString path = Shortened(wanted);
  for (int n = 0; n < kUnlistedPlaces; ++n) {
    const QString place = n == 0   ? path
                          : n == 1 ? QStringLiteral("Unlisted/") + path
                                   : QStringLiteral("Unlisted.%1/").arg(n) + path;
    if (IsFree(place, folder)) {
      Take(place, folder);
      return place;
    }
  }
  return {};
}

bool BackupPaths::IsFree(const QString& path, bool folder) const {
  if (m_taken.contains(path)) return false;
  if (!folder && m_folders.contains(path)) return false;
  for (qsizetype at = path.indexOf(u'/'); at > 0; at = path.indexOf(u'/', at + 1)) {
    if (m_files.contains(path.left(at))) return false;
  }
  return true;
}

void BackupPaths::Take(const QString& path, bool folder) {
  m_taken.insert(path);
  if (!folder) m_files.insert(path);
  // From the innermost folder out, up to one known already (and so its own).
  for (qsizetype at = path.lastIndexOf(u'/'); at > 0; at = path.lastIndexOf(u'/', at - 1)) {
    if (m_folders.contains(path.left(at))) break;
    m_folders.insert(path.left(at));
  }
}

QString BackupPaths::Shortened(const QString& path) {
  QString out;
  for (const QString& name : path.split(u'/')) {
    // A UTF-16 unit is at most three bytes: only a long name is measured.
    if (name.size() * 3 <= m_nameMax || NameBytes(name) <= m_nameMax) {
      out = JoinBackupPath(out, name);
      continue;
    }
    // The same long name in the same folder has one short name, so that
    // what a long folder holds stays together.
    const QString key = JoinBackupPath(out, name);
    auto it = m_short.constFind(key);
    if (it == m_short.cend()) {
      it = m_short.insert(key, ShortName(out, name));
      m_shortPaths.insert(JoinBackupPath(out, *it));
    }
    out = JoinBackupPath(out, *it);
  }
  return out;
}

QString BackupPaths::ShortName(const QString& folder, const QString& name) const {
  const qsizetype dot = name.lastIndexOf(u'.');
  const qsizetype extensionBytes = dot > 0 ? NameBytes(name.mid(dot)) : 0;
  const QString extension =
      dot > 0 && extensionBytes <= kShortExtension && extensionBytes + kShortCounter < m_nameMax ? name.mid(dot) : QString();
  const QString start = NameStartWithin(name.left(name.size() - extension.size()), m_nameMax - NameBytes(extension) - kShortCounter);
  for (int n = 1;; ++n) {
    const QString candidate = start + QStringLiteral("~%1").arg(n) + extension;
    const QString path = JoinBackupPath(folder, candidate);
    if (!m_taken.contains(path) && !m_folders.contains(path) && !m_shortPaths.contains(path)) return candidate;
  }
}
