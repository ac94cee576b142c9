/*
 * Answers each job question from the Script and appends a "kind: detail" line to m_asked through
 * Record, in call order. ShowStartFailed, SetDriveScan and CloseProgressStep write to m_pages and
 * skip Record, so they never show in Asked() and never begin the close. Record raises the closing
 * flag once a recorded line starts with Script::closeDuring, and nothing clears it. Copy-error
 * answers are counted per job until NewJob resets the count.
 */
#include "testing/ScriptedQuestions.h"

void ScriptedQuestions::Record(const QString& line) {
  m_asked << line;
  // The flag is set before the question returns its scripted answer, so Closing() is already true
  // while that question is open. An empty closeDuring is skipped because every line starts with an
  // empty string.
  if (!m_script.closeDuring.isEmpty() && line.startsWith(m_script.closeDuring)) m_bClosing = true;
}

bool ScriptedQuestions::ConfirmDownloadLocation() {
  Record(QStringLiteral("download location"));
  return m_script.downloadLocationOk;
}

void ScriptedQuestions::ShowUpdateDenied(const QString& message) {
  Record(QStringLiteral("update denied: ") + message);
}

bool ScriptedQuestions::ConfirmNotice(const QString& url) {
  Record(QStringLiteral("notice: ") + url);
  return m_script.noticeOk;
}

bool ScriptedQuestions::AskCameraOnly() {
  Record(QStringLiteral("camera only"));
  return m_script.cameraOnlyYes;
}

void ScriptedQuestions::ShowDataFolderMissing(const QString& folder) {
  Record(QStringLiteral("data folder missing: ") + folder);
}

void ScriptedQuestions::ShowDataFolderNotWritable(const QString& folder) {
  Record(QStringLiteral("data folder not writable: ") + folder);
}

void ScriptedQuestions::ShowDriveOverlapsDataFolder(QChar letter, const QString& dataFolder, DataFolderOverlap how) {
  // Any overlap other than kSame and kDriveHoldsData reads "lies in".
  const char* kind = how == DataFolderOverlap::kSame             ? "is"
                     : how == DataFolderOverlap::kDriveHoldsData ? "holds"
                                                                 : "lies in";
  Record(QStringLiteral("drive %1 %2 the data folder: ").arg(letter).arg(QLatin1String(kind)) + dataFolder);
}

void ScriptedQuestions::ShowNotEnoughSpace(const QString& shortfall) {
  Record(QStringLiteral("not enough space:") + shortfall);
}

void ScriptedQuestions::ShowCardTooSmall(QChar letter, double freeGb, double neededGb) {
  // Sizes are printed with two decimals, so 3.456 and 12 are recorded as "3.46 12.00".
  Record(QString::asprintf("card too small: %c %.2f %.2f", char(letter.unicode()), freeGb, neededGb));
}

bool ScriptedQuestions::ConfirmLargeBackup(double gb) {
  Record(QString::asprintf("large backup: %.2f", gb));
  return m_script.largeBackupOk;
}

bool ScriptedQuestions::ConfirmStrayBackup(const QDateTime& made, QChar letter) {
  // The backup time is recorded as twelve digits, two each for year, month, day, hour, minute and
  // second.
  Record(QStringLiteral("stray backup: %1 onto %2").arg(made.toString(QStringLiteral("yyMMddHHmmss")), letter));
  return m_script.strayBackupYes;
}

JobErrorAnswer ScriptedQuestions::AnswerJobError(const JobErrorReport& error) {
  Record(QString::asprintf("job error %d (%d) ", error.code, error.detail) + error.text);
  // Kept for every error, copy error or not, so LastJobError() shows the last one even when it was
  // answered "ok".
  m_lastJobError = error;
  if (!IsCopyError(error.code)) return JobErrorAnswer::kOk;
  // With copyErrorRetries 2, the first two copy errors of a job get kOk (retry) and the third and
  // later get kSecond (end), until NewJob resets the count.
  if (m_copyErrorAnswers < m_script.copyErrorRetries) {
    ++m_copyErrorAnswers;
    return JobErrorAnswer::kOk;
  }
  return JobErrorAnswer::kSecond;
}

void ScriptedQuestions::ShowFinished() { Record(QStringLiteral("finished")); }

void ScriptedQuestions::ShowStartFailed(const QString& cause) {
  // Only the last cause is kept; each call still adds one "start failed" page line.
  m_pages << QStringLiteral("start failed");
  m_startFailedCause = cause;
}

void ScriptedQuestions::SetDriveScan(bool scan) {
  m_pages << (scan ? QStringLiteral("watcher resumed") : QStringLiteral("watcher paused"));
}

void ScriptedQuestions::CloseProgressStep(bool refreshStorage) {
  m_pages << (refreshStorage ? QStringLiteral("progress closed (refresh)") : QStringLiteral("progress closed"));
}
