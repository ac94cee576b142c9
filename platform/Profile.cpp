/*
 * Wraps one QSettings INI file behind a mutex, so every read, write and sync is serialised. Each
 * value lives at "section/key", which QSettings' INI format stores as key under [section]. Writes
 * go to QSettings' cache and reach the file at Sync or at destruction.
 */
#include "Profile.h"

#include <QSettings>
#include <QStandardPaths>

namespace {
// An empty section or key is refused: reads then return the default, and writes return false.
bool ValidName(const QString& section, const QString& key) { return !section.isEmpty() && !key.isEmpty(); }
QString KeyPath(const QString& section, const QString& key) { return section + u'/' + key; }
}  // namespace

QString ConfigFolder() {
  const QString overridden = qEnvironmentVariable("KV_CONFIG_DIR");
  if (!overridden.isEmpty()) return overridden;
  // With KV_CONFIG_DIR unset, this is the platform's generic configuration folder followed by
  // kProfileMaker.
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + QLatin1String(kProfileMaker);
}

CProfile::CProfile() : CProfile(ConfigFolder() + u'/' + QLatin1String(kProfileProduct) + QStringLiteral(".ini")) {}

CProfile::CProfile(const QString& iniPath) : m_settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {
  // QSettings writes through a temporary file and a rename; never let it
  // fall back to rewriting the file in place.
  m_settings->setAtomicSyncRequired(true);
}

CProfile::~CProfile() {
  std::lock_guard lock(m_mutex);
  // Flushes cached writes, so nothing set since the last Sync is lost.
  m_settings->sync();
}

QString CProfile::FilePath() const { return m_settings->fileName(); }

bool CProfile::Contains(const QString& section, const QString& key) const {
  if (!ValidName(section, key)) return false;
  std::lock_guard lock(m_mutex);
  return m_settings->contains(KeyPath(section, key));
}

QString CProfile::GetString(const QString& section, const QString& key, const QString& def) const {
  if (!ValidName(section, key)) return def;
  std::lock_guard lock(m_mutex);
  const QVariant value = m_settings->value(KeyPath(section, key));
  if (!value.isValid()) return def;
  // A value someone wrote as "a, b" by hand reads as a list; keep it whole.
  if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(QStringLiteral(", "));
  return value.toString();
}

int CProfile::GetInt(const QString& section, const QString& key, int def) const {
  bool ok = false;
  // Read as text and trimmed, so " 42 " gives 42, while "42x" or an empty value fails toInt and
  // gives def.
  const int value = GetString(section, key).trimmed().toInt(&ok);
  return ok ? value : def;
}

bool CProfile::WriteString(const QString& section, const QString& key, const QString& value) {
  if (!ValidName(section, key)) return false;
  std::lock_guard lock(m_mutex);
  m_settings->setValue(KeyPath(section, key), value);
  return true;
}

bool CProfile::WriteInt(const QString& section, const QString& key, int value) {
  return WriteString(section, key, QString::number(value));
}

bool CProfile::Remove(const QString& section, const QString& key) {
  if (section.isEmpty()) return false;
  std::lock_guard lock(m_mutex);
  // An empty key removes the group named section together with all its keys.
  m_settings->remove(key.isEmpty() ? section : KeyPath(section, key));
  return true;
}

bool CProfile::Sync() {
  std::lock_guard lock(m_mutex);
  m_settings->sync();
  // status() reports the outcome of the sync just made, for example an access error when the file
  // cannot be written.
  return m_settings->status() == QSettings::NoError;
}
