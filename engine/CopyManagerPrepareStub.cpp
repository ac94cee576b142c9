// TEMPORARY: a card preparation with no steps, so that the copy manager
// builds and runs before the real preparation lands. Whoever adds the
// preparation (engine/CopyManagerPrepare*.cpp) deletes this file.
#include "engine/CopyManager.h"

BOOL CopyManager::IsSendingTELV() { return FALSE; }
void CopyManager::RequestTELVPath() { m_listTelvSources.clear(); }
BOOL CopyManager::BackupTELVData(const QString&) { return FALSE; }
int CopyManager::SendTELVData() { return -1; }
void CopyManager::RemoveBackupTELV() {}

// Forwards m_nBackupKind to the overload below, so asking without a kind gives the answer for the
// job's current backup kind.
std::uint64_t CopyManager::ChkBackupSize() { return ChkBackupSize(m_nBackupKind); }
std::uint64_t CopyManager::ChkBackupSize(int) { return 0; }
std::uint64_t CopyManager::ChkRestoreSize() { return 0; }

void CopyManager::SetBRConfig(const QString& pcBackupFolder, const QString& lineFolder,
                              const QString& cardBackupFolder) {
  m_strPcBackupFolder = pcBackupFolder;
  m_strLineFolder = lineFolder;
  m_strCardBackupName = cardBackupFolder;
  // Only one trailing separator, slash or backslash, is chopped: "Card//" keeps one and becomes
  // "Card/". A name of just "/" becomes empty.
  if (m_strCardBackupName.endsWith(u'/') || m_strCardBackupName.endsWith(u'\\')) m_strCardBackupName.chop(1);
}

CopyResult CopyManager::Backup(int, const QString&) { return CopyResult::kDone; }
CopyResult CopyManager::BeginBackup() { return CopyResult::kDone; }
BOOL CopyManager::BackupNaviUsrData(const QString&) { return TRUE; }
// The caller's list is emptied first, so nothing left in it from before can pass for a found
// backup; the count returned matches its size, zero.
int CopyManager::GetBackupDateList(const QString&, QStringList& out) {
  out.clear();
  return 0;
}
BOOL CopyManager::ChangeSourceFolder(const QString&) { return FALSE; }
void CopyManager::GetSubList() { m_listSubFolders.clear(); }
CopyResult CopyManager::DelProcess() { return CopyResult::kDone; }
BOOL CopyManager::DelFileOfFolder(const QString&, const QString&, int) { return TRUE; }
CopyResult CopyManager::Restore(int, const QString&, int) { return CopyResult::kDone; }
CopyResult CopyManager::BeginRestore() { return CopyResult::kDone; }
// An invalid time gives an empty name. A valid one gives "/Backup_" and twelve digits, two each
// for year, month, day, hour, minute and second.
QString CopyManager::MakeBackupFolderName(const QDateTime& when) {
  return when.isValid() ? QStringLiteral("/Backup_") + when.toString(QStringLiteral("yyMMddHHmmss")) : QString();
}
CopyResult CopyManager::doFormat(const QString&, int) {
  // Marks the format as succeeded and reports done without touching the card.
  m_bFormatOk = 1;
  return CopyResult::kDone;
}
