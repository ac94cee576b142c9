#pragma once
// The user's settings profile: sections of named string and number values
// (sections such as "USER", "Settings", "PATH" and one per member), kept in
// an INI file in the user's configuration folder. Saves replace the file
// atomically (temporary file, then rename), so a crash never leaves it
// half-written. Thread-safe.
#include <QString>

#include <memory>
#include <mutex>

class QSettings;

// The maker's and the product's names under which both programs (the main
// program and the tray program) keep the one profile they share.
inline constexpr char kProfileMaker[] = "VELLGARD";
inline constexpr char kProfileProduct[] = "Torvi Updater Plus";

// The folder that holds the profile and the per-user key: $KV_CONFIG_DIR
// when set, else the user's configuration folder + "/" + kProfileMaker.
QString ConfigFolder();

class CProfile {
 public:
  // The user's profile: ConfigFolder() + "/" + kProfileProduct + ".ini".
  CProfile();
  // A profile kept in the given INI file.
  explicit CProfile(const QString& iniPath);
  ~CProfile();
  CProfile(const CProfile&) = delete;
  CProfile& operator=(const CProfile&) = delete;

  QString FilePath() const;

  bool Contains(const QString& section, const QString& key) const;
  QString GetString(const QString& section, const QString& key, const QString& def = {}) const;
  // def when the value is missing or not a whole number.
  int GetInt(const QString& section, const QString& key, int def = 0) const;
  // False for an empty section or key.
  bool WriteString(const QString& section, const QString& key, const QString& value);
  bool WriteInt(const QString& section, const QString& key, int value);
  // Removes one value, or the whole section when key is empty.
  bool Remove(const QString& section, const QString& key = {});
  // Writes pending changes and picks up changes by others. False when the
  // file could not be written (or read).
  bool Sync();

 private:
  mutable std::mutex m_mutex;
  std::unique_ptr<QSettings> m_settings;
};
