#include "testing/ScriptedQuestions.h"

bool ScriptedQuestions::ConfirmDownloadLocation() {
  m_asked << QStringLiteral("download location");
  return m_script.downloadLocationOk;
}

void ScriptedQuestions::ShowUpdateDenied(const QString& message) {
  m_asked << QStringLiteral("update denied: ") + message;
}

bool ScriptedQuestions::ConfirmNotice(const QString& url) {
  m_asked << QStringLiteral("notice: ") + url;
  return m_script.noticeOk;
}

bool ScriptedQuestions::AskCameraOnly() {
  m_asked << QStringLiteral("camera only");
  return m_script.cameraOnlyYes;
}

void ScriptedQuestions::ShowDataFolderMissing(const QString& folder) {
  m_asked << QStringLiteral("data folder missing: ") + folder;
}

void ScriptedQuestions::ShowDataFolderNotWritable(const QString& folder) {
  m_asked << QStringLiteral("data folder not writable: ") + folder;
}

void ScriptedQuestions::ShowDriveOverlapsDataFolder(QChar letter, const QString& dataFolder, DataFolderOverlap how) {
  const char* kind = how == DataFolderOverlap::kSame             ? "is"
                     : how == DataFolderOverlap::kDriveHoldsData ? "holds"
                                                                 : "lies in";
  m_asked << QStringLiteral("drive %1 %2 the data folder: ").arg(letter).arg(QLatin1String(kind)) + dataFolder;
}

void ScriptedQuestions::ShowNotEnoughSpace(const QString& shortfall) {
  m_asked << QStringLiteral("not enough space:") + shortfall;
}

void ScriptedQuestions::ShowCardTooSmall(QChar letter, double freeGb, double neededGb) {
  m_asked << QString::asprintf("card too small: %c %.2f %.2f", char(letter.unicode()), freeGb, neededGb);
}

bool ScriptedQuestions::ConfirmLargeBackup(double gb) {
  m_asked << QString::asprintf("large backup: %.2f", gb);
  return m_script.largeBackupOk;
}

bool ScriptedQuestions::ConfirmStrayBackup(const QDateTime& made, QChar letter) {
  m_asked << QStringLiteral("stray backup: %1 onto %2").arg(made.toString(QStringLiteral("yyMMddHHmmss")), letter);
  return m_script.strayBackupYes;
}

JobErrorAnswer ScriptedQuestions::AnswerJobError(const JobErrorReport& error) {
  m_asked << QString::asprintf("job error %d (%d) ", error.code, error.detail) + error.text;
  m_lastJobError = error;
  if (!IsCopyError(error.code)) return JobErrorAnswer::kOk;
  if (m_copyErrorAnswers < m_script.copyErrorRetries) {
    ++m_copyErrorAnswers;
    return JobErrorAnswer::kOk;
  }
  return JobErrorAnswer::kSecond;
}

void ScriptedQuestions::ShowFinished() { m_asked << QStringLiteral("finished"); }

void ScriptedQuestions::ShowStartFailed(const QString& cause) {
  m_pages << QStringLiteral("start failed");
  m_startFailedCause = cause;
}

void ScriptedQuestions::SetDriveScan(bool scan) {
  m_pages << (scan ? QStringLiteral("watcher resumed") : QStringLiteral("watcher paused"));
}

void ScriptedQuestions::CloseProgressStep(bool refreshStorage) {
  m_pages << (refreshStorage ? QStringLiteral("progress closed (refresh)") : QStringLiteral("progress closed"));
}
