// CopyManager: card preparation - the put-back of a backup onto the card it
// was taken from: its folders, the card files that differ from it saved
// first, its files and links, then the card flushed once and each file read
// back. Preparation thread.
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>

#include <algorithm>
#include <cstring>

#include "common/PathText.h"
#include "engine/CardPrepBackupSet.h"
#include "engine/CardPrepFiles.h"
#include "engine/CardPrepShared.h"
#include "engine/CopyManager.h"
#include "engine/FileCrc.h"
#include "platform/NativeName.h"
#include "platform/RawFile.h"

using CardPrepShared::FolderToStamp;
using CardPrepShared::KeepFolderStamps;
using CardPrepShared::lcPrepare;
using CardPrepShared::RelativeTo;
using CardPrepShared::RestorePath;
using CardPrepShared::UnderUnitFolders;
using CardPrepShared::RestoreFilter;
using CardPrepShared::MakeRestoreFilter;

namespace {


// Causes the error popup shows under its message (see NoteCause), in the
// program's Korean; a name from the card goes in front, the system's reason
// after a colon.
const QString kNotACardName = QStringLiteral("메모리카드에 둘 수 없는 이름입니다.");
const QString kPathNotFolders = QStringLiteral("메모리카드의 경로 일부가 폴더가 아닙니다.");

// A write the card's file system refuses for the name, kind or size itself
// (a FAT card and a name with ":" or a trailing dot, a link, a file of
// 4 GiB or more): no retry helps. Anything else (a read error, a full
// card) is a fault of the card.
bool RefusedByTheFileSystem(int error) {
  return error == EINVAL || error == ENAMETOOLONG || error == EILSEQ || error == EPERM || error == EEXIST ||
         error == ENOTDIR || error == EISDIR || error == EOPNOTSUPP || error == EFBIG;
}

// Where on the card a record goes back: its exact path; the unit's data
// kept under the line folder's own folders finds those in any case.
QString RestoreTarget(const QString& root, const BackupRecord& r, bool file) {
  return file ? CardPrepFiles::OwnerFileTarget(root, RestorePath(r), UnderUnitFolders(r))
              : CardPrepFiles::OwnerTarget(root, RestorePath(r), UnderUnitFolders(r));
}

// The manifest with one record for each card path a file or link goes back
// to; nothing when it is so already. A backup of an earlier version may
// hold two (the unit's data it kept in two places, see MergeSharedPaths):
// the later one goes back, as that version left it; an earlier one that
// differs from it stays in the backup and is counted in *leftOut.
std::optional<BackupManifest> OneRecordEach(const BackupManifest& manifest, const RestoreFilter& filter, int* leftOut) {
  QHash<QString, qsizetype> last;  // card path -> the last record that goes back there
  bool twice = false;
  for (qsizetype i = 0; i < manifest.records.size(); ++i) {
    const BackupRecord& r = manifest.records[i];
    if (r.folder || !filter.Allows(r)) continue;
    const QString path = RestorePath(r);
    twice = twice || last.contains(path);
    last.insert(path, i);
  }
  if (!twice) return std::nullopt;
  BackupManifest out = manifest;
  out.records.clear();
  for (qsizetype i = 0; i < manifest.records.size(); ++i) {
    const BackupRecord& r = manifest.records[i];
    const qsizetype kept = r.folder || !filter.Allows(r) ? i : last.value(RestorePath(r));
    if (kept == i) {
      out.records.append(r);
      continue;
    }
    const BackupRecord& k = manifest.records[kept];
    if (r.link != k.link || (r.link ? r.linkTarget != k.linkTarget : r.size != k.size || r.crc != k.crc)) {
      qCWarning(lcPrepare).noquote() << CardPrepFiles::Shown(r.backupPath) << "goes back to"
                                     << CardPrepFiles::Shown(RestorePath(r))
                                     << "as a later copy does; it is kept in the backup on the PC";
      ++*leftOut;
    }
  }
  return out;
}

}  // namespace

CopyResult CopyManager::Restore(int kind, const QString& /*cardRoot*/, int /*arg*/) {
  if (m_pDrive == nullptr) return CopyResult::kDone;
  if (Cancelled()) return CopyResult::kCancelled;
  // Only this run's backup: never an older one.
  if (kind != kBackupNone && !m_strJobBackupStamp.isEmpty()) {
    const CopyResult r = BeginRestore();
    if (r == CopyResult::kFailed && m_strPrepareCause.isEmpty()) NoteCause(QStringLiteral("복원에 실패한 원인을 알 수 없습니다."));
    if (r != CopyResult::kDone) return r;
  }
  return ClearJobPaths();
}


CopyResult CopyManager::BeginRestore() {
  int leftOut = 0;
  const CopyResult r = RestoreBackupSet(m_strProductFolder, m_strJobBackupStamp, false, &leftOut);
  if (r == CopyResult::kDone) m_bJobBackupAtRisk = false;  // the data is back on the card
  // What stayed out is kept in the backup for the owner.
  const BackupState state = leftOut > 0 ? BackupState::kSetAside : BackupState::kRestored;
  if (r == CopyResult::kDone && !BackupSet::SetState(m_strProductFolder, m_strJobBackupStamp, state)) {
    // The data is back on the card; the backup stays marked at risk and the
    // next run restores it once more.
    qCWarning(lcPrepare) << "CopyManager::BeginRestore() - the backup could not be marked restored";
  }
  return r;
}

// One put-back of a backup: what it holds, where it goes, and what of it
// was left out (an earlier job's backup, skipDamaged).
// Each entry goes back under its exact name; only what cannot be one name
// on the card (an empty part, ".", "..", a NUL) is refused. An earlier
// job's backup leaves out an entry that cannot go back because of what the
// card holds now, of its name, or because the card's file system refuses
// it, and stays on the PC for it (set aside): no state of the card keeps
// every later job from starting. Faults of the card end the put-back.
struct CopyManager::RestoreRun {
  enum class Why { kInTheWay, kFault };

  CopyManager& self;
  const BackupManifest& manifest;
  QString folder;  // the backup's folder on the PC
  QString root;    // the card's
  RestoreFilter filter;
  bool skipDamaged = false;
  int skipped = 0;
  QSet<QString> current;  // backup paths the card already holds as the backup does
  QHash<const BackupRecord*, QString> fileTargets;  // see FileTarget
  QList<FolderToStamp> folders;  // made on the card: the backup's folder, the card's (below root)

  QString RelOf(const QString& target) const { return RelativeTo(root, target); }
  // Where a file or link of the backup goes on the card, looked up once for
  // the whole put-back: its folders are made before the first look-up, and
  // a file written meanwhile makes no folder a later look-up would find
  // under another name.
  QString FileTarget(const BackupRecord& r) {
    const auto it = fileTargets.constFind(&r);
    if (it != fileTargets.cend()) return *it;
    return *fileTargets.insert(&r, RestoreTarget(root, r, true));
  }
  static Why WriteRefused(int error) { return RefusedByTheFileSystem(error) ? Why::kInTheWay : Why::kFault; }
  static QString SystemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
  // true: the put-back ends with this cause; false: the entry is left out.
  bool Refuse(const BackupRecord& r, const QString& why, Why kind) {
    const QString cause = QStringLiteral("%1: %2").arg(CardPrepFiles::Shown(RestorePath(r)), why);
    if (skipDamaged && kind == Why::kInTheWay) {
      qCWarning(lcPrepare).noquote() << cause << "- left in the backup on the PC";
      ++skipped;
      return false;
    }
    self.NoteCause(cause);
    return true;
  }
};

CopyResult CopyManager::RestoreBackupSet(const QString& productFolder, const QString& stamp, bool skipDamaged,
                                         int* leftOut) {
  if (leftOut != nullptr) *leftOut = 0;
  QString unreadable;
  const std::optional<BackupManifest> manifest =
      BackupManifest::Load(BackupSet::ManifestPath(productFolder, stamp), &unreadable);
  if (!manifest) {
    NoteCause(QStringLiteral("백업 '%1'의 목록 파일을 읽을 수 없습니다: %2").arg(stamp, unreadable));
    return CopyResult::kFailed;
  }
  const RestoreFilter filter = MakeRestoreFilter(*manifest, m_pProduct, CardVerFileRel());
  int shadowed = 0;
  const std::optional<BackupManifest> once = OneRecordEach(*manifest, filter, &shadowed);
  RestoreRun run{*this, once ? *once : *manifest, BackupSet::FolderPath(productFolder, stamp),
                 PathText::WithoutSlash(m_strRootFolder), filter, skipDamaged, shadowed, {}, {}, {}};
  if (const CopyResult card = OpenCard(); card != CopyResult::kDone) return card;
  if (run.root.isEmpty() || !QFileInfo(run.root).isDir()) {
    NoteCause(QStringLiteral("메모리카드를 찾을 수 없어 백업 '%1'을(를) 복원할 수 없습니다.").arg(stamp));
    return CopyResult::kFailed;
  }
  if (!QFileInfo(run.folder).isDir()) {
    NoteCause(QStringLiteral("PC에 백업 '%1'의 폴더가 없습니다.").arg(stamp));
    return CopyResult::kFailed;
  }
  if (const CopyResult r = RestoreFolders(run); r != CopyResult::kDone) return r;
  if (const CopyResult r = SaveDifferingCardFiles(run, productFolder); r != CopyResult::kDone) return r;
  QList<WrittenBack> written;  // read back once the card is flushed
  if (const CopyResult r = RestoreFiles(run, written); r != CopyResult::kDone) return r;
  // Links last: nothing above is written through one.
  if (const CopyResult r = RestoreLinks(run); r != CopyResult::kDone) return r;
  // Everything is in its folders: they take the backup's folder times and
  // permission bits (the card's flush below takes those along).
  KeepFolderStamps(run.folders, [this](const QString& rel, const FileStamp& stamp, int* error) {
    return m_cardDir.SetFolderStamp(rel, stamp, error);
  });
  if (const CopyResult checked = CheckWrittenBack(written); checked != CopyResult::kDone) return checked;
  if (leftOut != nullptr) *leftOut = run.skipped;
  for (const BackupRecord& r : run.manifest.records) {
    if (!r.keptBeside || !run.filter.Allows(r)) continue;
    const QString target = run.FileTarget(r);
    const CardPrepFiles::Kind kind = target.isEmpty() ? CardPrepFiles::Kind::kMissing : CardPrepFiles::KindOf(target);
    if ((kind == CardPrepFiles::Kind::kFile || kind == CardPrepFiles::Kind::kLink) && !m_listKeptBeside.contains(run.RelOf(target))) {
      m_listKeptBeside.append(run.RelOf(target));
    }
  }
  // Back on the card only if the card is still the one written to.
  return CheckCard();
}

CopyResult CopyManager::RestoreFolders(RestoreRun& run) {
  using Why = RestoreRun::Why;
  for (const BackupRecord& r : run.manifest.records) {
    if (!r.folder || !run.filter.Allows(r)) continue;
    if (!CardPrepFiles::IsCardPath(r.backupPath)) {
      if (run.Refuse(r, kNotACardName, Why::kInTheWay)) return CopyResult::kFailed;
      continue;
    }
    const QString target = RestoreTarget(run.root, r, false);
    int error = 0;
    if (target.isEmpty()) {
      if (run.Refuse(r, kPathNotFolders, Why::kInTheWay)) return CopyResult::kFailed;
      continue;
    }
    if (!m_cardDir.MakeFolders(run.RelOf(target), &error)) {
      if (run.Refuse(r, QStringLiteral("메모리카드에 폴더를 만들 수 없습니다: %1").arg(RestoreRun::SystemText(error)),
                     RestoreRun::WriteRefused(error))) {
        return CopyResult::kFailed;
      }
      continue;
    }
    run.folders.append({run.folder + u'/' + r.backupPath, run.RelOf(target)});
  }
  return CopyResult::kDone;
}

CopyResult CopyManager::SaveDifferingCardFiles(RestoreRun& run, const QString& productFolder) {
  // A card file already as the backup holds it stays; one that differs
  // (the unit changed it since, or an interrupted restore left it short)
  // is saved into a new backup before it is replaced.
  QStringList displaced;
  for (const BackupRecord& r : run.manifest.records) {
    if (r.folder || !run.filter.Allows(r) || !CardPrepFiles::IsCardPath(r.backupPath)) continue;
    const QString target = run.FileTarget(r);
    if (target.isEmpty() || CardPrepFiles::KindOf(target) != CardPrepFiles::Kind::kFile) continue;
    if (!r.link) {
      const FileReadBack onCard = ReadBackCrc(target, &m_bCancel);
      if (onCard.cancelled || Cancelled()) return CopyResult::kCancelled;
      if (onCard.ok && onCard.size == r.size && onCard.crc == r.crc) {
        run.current.insert(r.backupPath);
        continue;
      }
    }
    if (!displaced.contains(run.RelOf(target))) displaced.append(run.RelOf(target));
  }
  if (displaced.isEmpty()) return CopyResult::kDone;
  const CopyResult saved = SaveCardFiles(productFolder, run.root, displaced);
  if (saved != CopyResult::kDone) {
    NoteCause(QStringLiteral("백업과 다른 카드의 파일을 먼저 PC에 저장하지 못했습니다: %1").arg(m_strPrepareCause));
  }
  return saved;
}

CopyResult CopyManager::RestoreFiles(RestoreRun& run, QList<WrittenBack>& written) {
  using Why = RestoreRun::Why;
  for (const BackupRecord& r : run.manifest.records) {
    if (r.folder || r.link || !run.filter.Allows(r) || run.current.contains(r.backupPath)) continue;
    if (Cancelled()) return CopyResult::kCancelled;
    if (!CardPrepFiles::IsCardPath(r.backupPath)) {
      if (run.Refuse(r, kNotACardName, Why::kInTheWay)) return CopyResult::kFailed;
      continue;
    }
    const QString source = run.folder + u'/' + r.backupPath;
    if (CardPrepFiles::KindOf(source) != CardPrepFiles::Kind::kFile || CardPrepFiles::FileSize(source) != r.size) {
      NoteCause(QStringLiteral("%1: PC의 백업 사본이 없거나 손상되었습니다.").arg(CardPrepFiles::Shown(r.backupPath)));
      // An earlier run's backup that lost a file on the PC still brings back
      // the rest; it must not keep every later run from starting.
      if (run.skipDamaged) continue;
      return CopyResult::kFailed;
    }
    const QString target = run.FileTarget(r);
    if (target.isEmpty()) {
      if (run.Refuse(r, kPathNotFolders, Why::kInTheWay)) return CopyResult::kFailed;
      continue;
    }
    if (CardPrepFiles::KindOf(target) == CardPrepFiles::Kind::kFolder) {
      if (run.Refuse(r, QStringLiteral("메모리카드에 같은 이름의 폴더가 있습니다."), Why::kInTheWay)) return CopyResult::kFailed;
      continue;
    }
    if (const CopyResult card = CheckCard(); card != CopyResult::kDone) return card;
    int error = 0;
    const CopyResult copied = CopyOwnerFile(source, run.root, run.RelOf(target), &error, nullptr, nullptr, &m_cardDir);
    if (copied == CopyResult::kCancelled || Cancelled()) return CopyResult::kCancelled;
    if (copied != CopyResult::kDone) {
      if (run.Refuse(r, QStringLiteral("메모리카드에 되돌려 놓지 못했습니다: %1").arg(RestoreRun::SystemText(error)),
                     RestoreRun::WriteRefused(error))) {
        return CopyResult::kFailed;
      }
      m_cardDir.Remove(run.RelOf(target));  // what the failed copy left; the backup keeps the file
      continue;
    }
    m_nDoneKB += static_cast<std::uint64_t>(std::max<std::int64_t>(r.size, 0)) / 1024;
    written.append({&r, run.RelOf(target)});
  }
  return CopyResult::kDone;
}

CopyResult CopyManager::RestoreLinks(RestoreRun& run) {
  using Why = RestoreRun::Why;
  for (const BackupRecord& r : run.manifest.records) {
    if (!r.link || !run.filter.Allows(r)) continue;
    if (Cancelled()) return CopyResult::kCancelled;
    if (const CopyResult card = CheckCard(); card != CopyResult::kDone) return card;
    if (!CardPrepFiles::IsCardPath(r.backupPath)) {
      if (run.Refuse(r, kNotACardName, Why::kInTheWay)) return CopyResult::kFailed;
      continue;
    }
    const QString target = run.FileTarget(r);
    if (target.isEmpty()) {
      if (run.Refuse(r, kPathNotFolders, Why::kInTheWay)) return CopyResult::kFailed;
      continue;
    }
    const QString rel = run.RelOf(target);
    const CardPrepFiles::Kind kind = CardPrepFiles::KindOf(target);
    if (kind == CardPrepFiles::Kind::kLink && CardPrepFiles::LinkTarget(target) == r.linkTarget) continue;
    if (kind == CardPrepFiles::Kind::kFolder || kind == CardPrepFiles::Kind::kOther) {
      if (run.Refuse(r, QStringLiteral("메모리카드에 같은 이름으로 링크가 아닌 항목이 있습니다."), Why::kInTheWay)) {
        return CopyResult::kFailed;
      }
      continue;
    }
    if (kind == CardPrepFiles::Kind::kLink) {
      qCWarning(lcPrepare).noquote() << "restore: the link" << CardPrepFiles::Shown(rel) << "to"
                                     << CardPrepFiles::Shown(NativeName::Decode(CardPrepFiles::LinkTarget(target).value_or(QByteArray())))
                                     << "is replaced by the backup's";
    }
    m_cardDir.Remove(rel);  // a file here was saved above
    int error = 0;
    if (!m_cardDir.MakeLink(rel, r.linkTarget, &error) &&
        run.Refuse(r, QStringLiteral("메모리카드에 링크를 만들 수 없습니다: %1").arg(RestoreRun::SystemText(error)),
                   RestoreRun::WriteRefused(error))) {
      return CopyResult::kFailed;
    }
  }
  return CopyResult::kDone;
}
