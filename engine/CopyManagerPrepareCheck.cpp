// CopyManager: the read-back checks of the owner's files, after the backup
// to the PC and after the restore onto the card. Preparation thread.
//
// The copies themselves are not flushed one by one: a flush per small file
// costs a disk round trip each and proves nothing the check below does not.
// Once a batch is written, its file system is flushed once, and each copy
// is read back from the medium (its page cache dropped) and compared with
// the size and CRC-32 taken while reading the original. Only then does the
// backup count as complete, or the restored data as back on the card.
#include <cerrno>
#include <cstring>

#include "engine/CardDir.h"
#include "engine/CardPrepFiles.h"
#include "engine/CopyManager.h"
#include "engine/FileCrc.h"
#include "platform/RawFile.h"

namespace {

QString FlushFailedText(const QString& where, int error) {
  return QStringLiteral("%1에 기록한 내용을 저장하지 못했습니다: %2")
      .arg(where, QString::fromLocal8Bit(std::strerror(error != 0 ? error : EIO)));
}

}  // namespace

CopyResult CopyManager::CheckBackupCopies(const QString& work, const BackupManifest& manifest) {
  if (!SyncFileSystem(work)) {
    NoteCause(FlushFailedText(QStringLiteral("PC의 백업 폴더"), errno));
    return CopyResult::kFailed;
  }
  QList<const BackupRecord*> files;
  for (const BackupRecord& r : manifest.records) {
    if (!r.folder && !r.link) files.append(&r);
  }
  const bool whole = ReadBackMany(
      files.size(), [&](qsizetype i, CRawFile& file) { return file.OpenRead(work + u'/' + files[i]->backupPath); },
      [&](qsizetype i, const FileReadBack& back) {
        const BackupRecord& r = *files[i];
        if (back.ok && back.size == r.size && back.crc == r.crc) return true;
        NoteCause(QStringLiteral("%1: PC에 백업한 사본이 원본대로 읽히지 않습니다.").arg(CardPrepFiles::Shown(r.cardPath)));
        return false;
      },
      &m_bCancel);
  if (Cancelled()) return CopyResult::kCancelled;
  return whole ? CopyResult::kDone : CopyResult::kFailed;
}

CopyResult CopyManager::CheckWrittenBack(const QList<WrittenBack>& written) {
  int error = 0;
  if (!m_cardDir.Sync(&error)) {
    NoteCause(FlushFailedText(QStringLiteral("메모리카드"), error));
    return CopyResult::kFailed;
  }
  const bool whole = ReadBackMany(
      written.size(), [&](qsizetype i, CRawFile& file) { return m_cardDir.OpenRead(written[i].rel, file); },
      [&](qsizetype i, const FileReadBack& back) {
        const WrittenBack& w = written[i];
        if (back.ok && back.size == w.record->size && back.crc == w.record->crc) return true;
        m_cardDir.Remove(w.rel);
        NoteCause(QStringLiteral("%1: 메모리카드에 되돌려 놓은 파일이 백업대로 읽히지 않습니다.").arg(CardPrepFiles::Shown(w.rel)));
        return false;
      },
      &m_bCancel);
  if (Cancelled()) return CopyResult::kCancelled;
  return whole ? CopyResult::kDone : CopyResult::kFailed;
}
