#pragma once
// The backups of the owner's card data on the PC, in the product's folder:
//
//   Backup_<yymmddHHMMSS>.partial/   a backup being written (never used)
//   Backup_<yymmddHHMMSS>/           a complete backup, laid out as the card:
//                                    root entries by name, the line folder's
//                                    "BackUp" entries under their card path,
//                                    voice data under
//                                    "Vantor_Rolo/UserData/MyVoice/", traffic
//                                    data under "Vantor_Rolo/Data/TraInfo/"
//   Backup_<yymmddHHMMSS>.manifest   what the backup holds and its state
//
// The manifest lists every file (card path, path in the backup, size,
// CRC-32), folder and symbolic link (with its text; the backup folder holds
// nothing for it) saved, and where an entry goes back when that is not its
// usual place (see BackupRecord::restorePath), the card's file-system identity (and whether it
// is the card's identity as it is now: see CardAfterFormat) and the state.
// Names are stored as the card's file system holds them, byte for byte
// (percent-encoded); a manifest of the first format (names as UTF-8) is
// read as well. The states:
//   complete    - made; nothing has been deleted from the card since
//   at-risk     - a delete or format has begun on the card: it must be
//                 restored (by this job, or by the next one on that card)
//   restored    - copied back and verified
//   set-aside   - files a restore found newer on the card than in the
//                 backup it put back; the owner's only copy of them, so
//                 neither pruned nor removed with the downloaded files
// A backup is only ever deleted by the history pruning, and only when it is
// restored (or was never put at risk) and not among the newest four. Folders
// "Backup_<stamp>" without a manifest are the history of earlier versions,
// whose backups were restored before they got their time stamp.
//
// Threads: the card preparation thread writes, prunes and restores them;
// the window's thread lists them (the start's question about a stray
// backup, the finish popup, the downloads' removal) while no preparation
// runs. The functions hold no state of their own.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "platform/Format.h"

enum class BackupState { kComplete, kAtRisk, kRestored, kSetAside };

struct BackupRecord {
  // Where the entry came from on the card.
  enum Source : char {
    kRoot = 'R',     // an entry of the card root
    kLine = 'L',     // a "BackUp" entry of the line folder
    kVoice = 'V',    // a voice folder of <card folder>/Data/Wav/
    kTraffic = 'T',  // an entry of <card folder>/Data/TraInfo/
  };
  Source source = kRoot;
  bool folder = false;     // a folder (restored even when empty)
  QString cardPath;        // relative to the card root, "/" separators
  QString backupPath;      // relative to the backup folder
  std::int64_t size = 0;   // files only
  std::uint32_t crc = 0;   // CRC-32 of the file as read from the card
  bool link = false;       // a symbolic link, put back as a link with linkTarget
  QByteArray linkTarget{};  // the link's text as the card held it
  // Where it goes back on the card when that is not its usual place (a root
  // or line-folder entry to its card path, the unit's data to its path in
  // the line folder, which is also its wanted path in the backup): the
  // unit's data kept under a name of its own in the backup, or an older
  // copy kept beside the newer one that holds its place. Empty otherwise.
  QString restorePath{};
  // An older copy put back beside the newer copy of the same card path
  // (under restorePath): the owner is told where it went.
  bool keptBeside = false;
};

// Whether a manifest's card identity is the card's as it is now. A format
// gives a card a new identity: the job notes that a format has begun before
// it touches the card, and the identity it reads once the format is done.
enum class CardAfterFormat {
  kKnown,    // the identity is the card's (no format since, or read after it)
  kUnknown,  // a format began and the card's new identity was never read
  kLegacy,   // a manifest of an earlier version, which did not note it
};

struct BackupManifest {
  BackupState state = BackupState::kComplete;
  QString cardIdentity;       // file-system identity of the card
  CardAfterFormat cardAfterFormat = CardAfterFormat::kKnown;
  int kind = 0;               // BackupKind
  QString lineFolder;         // "Vantor_Rolo"
  bool lineFolderOnCard = false;
  QStringList packagePaths;   // card paths the card's version file named, and that file itself
  QList<BackupRecord> records;

  std::int64_t TotalBytes() const;
  // Whether the backup belongs to the card with this identity
  // (CardFormat::Identity, CardFormat::MatchIdentity). A manifest of an
  // earlier version names a folder card without its file system's id (and
  // matches any file system on that folder), or without its serial (and is
  // unsure of a card mounted on that folder: it may be another card of the
  // same reader).
  CardFormat::IdentityMatch CardMatch(const QString& identity) const;
  // Surely or maybe the card's.
  bool IsOfCard(const QString& identity) const { return CardMatch(identity) != CardFormat::IdentityMatch::kOther; }
  // The backup's card may carry an identity no manifest names: only such a
  // backup may go onto another card of its product, and only when the owner
  // says so.
  bool CardMayBeAnother() const { return cardAfterFormat != CardAfterFormat::kKnown; }
  QByteArray Serialize() const;
  // Nothing when the text is not a whole, well-formed manifest (a field
  // with a malformed "%" escape, a line of no known form); *why then says
  // what is wrong. Lines may end in LF or CR LF.
  static std::optional<BackupManifest> Parse(const QByteArray& text, QString* why = nullptr);
  // Written to a temporary file, flushed to the medium and renamed.
  bool Save(const QString& path) const;
  static std::optional<BackupManifest> Load(const QString& path, QString* why = nullptr);
};

namespace BackupSet {

constexpr int kKeep = 4;  // restored backups the history keeps

// "yymmddHHMMSS" of a local time.
QString Stamp(const QDateTime& when);
// The time of a stamp; invalid when the text is not a stamp.
QDateTime StampTime(const QString& stamp);

QString FolderPath(const QString& productFolder, const QString& stamp);    // .../Backup_<stamp>
QString PartialPath(const QString& productFolder, const QString& stamp);   // .../Backup_<stamp>.partial
QString ManifestPath(const QString& productFolder, const QString& stamp);  // .../Backup_<stamp>.manifest

struct Entry {
  QString stamp;
  QString folder;                          // complete backup folder
  std::optional<BackupManifest> manifest;  // nothing: no manifest, or one that cannot be read
  bool hasManifestFile = false;
};

// The complete backups of a product folder, oldest first (by the time in
// the name, not by listing order).
QList<Entry> List(const QString& productFolder);

// A stamp for a new backup: the time's stamp, or the next free second.
QString NewStamp(const QString& productFolder, const QDateTime& when);

// Deletes the unfinished backups (and manifests without a folder). They
// never hold the only copy of anything: the card is touched only after a
// backup is complete.
void RemoveUnfinished(const QString& productFolder);

// Keeps the newest kKeep complete backups; of the older ones deletes those
// that are restored, were never put at risk, or come from earlier versions.
// A backup at risk or set aside, or one whose manifest cannot be read, is
// never deleted.
// Returns the number deleted.
int Prune(const QString& productFolder, int keep = kKeep);

// The folders of the set-aside backups of a product folder, oldest first.
QStringList SetAsideFolders(const QString& productFolder);

// Deletes a product folder (the downloaded files) except its set-aside
// backups and their manifests. True when nothing else is left in it.
bool DeleteKeepingSetAside(const QString& productFolder);

// Sets the state of a complete backup in its manifest (and the card
// identity, when one is given: the card's identity as it is now, known).
// False when the manifest cannot be read or written.
bool SetState(const QString& productFolder, const QString& stamp, BackupState state,
              const QString& cardIdentity = {});
// Notes that a format has begun on the backup's card: its new identity is
// unknown until SetState gives it. False as SetState.
bool SetFormatBegun(const QString& productFolder, const QString& stamp);

// Flushes a folder's entries (a rename or a new file in it) to the medium.
void SyncFolder(const QString& folder);

}  // namespace BackupSet
