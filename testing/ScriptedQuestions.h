#pragma once
// ScriptedQuestions: the job control's questions answered from a script, as
// the frame's popups would be answered by a user who always goes on: the
// download location, the notice window and the large backup are confirmed,
// the camera-only question is answered "no" (the format stays), so is the
// question about a backup whose card is unknown (it stays on the PC), a copy error
// (401 to 403) is answered with "retry" a few times in a job, then with
// "end". Every question and notice is recorded, in order. A script may let
// the program's close begin while one of the questions is open.
//
// Owner thread of the job control only.
#include <QString>
#include <QStringList>

#include "app/JobQuestions.h"

class ScriptedQuestions : public JobQuestions {
 public:
  struct Script {
    bool downloadLocationOk = true;
    bool noticeOk = true;
    bool cameraOnlyYes = false;
    bool largeBackupOk = true;
    bool strayBackupYes = false;  // a backup whose card is unknown goes onto the card at hand
    // A copy error is answered with "retry" this often in a job, then "end".
    int copyErrorRetries = 2;
    // The program's close begins while the question whose Asked() line
    // starts with this is open (it is still answered as scripted above);
    // empty: never.
    QString closeDuring;
  };

  ScriptedQuestions() = default;
  explicit ScriptedQuestions(Script script) : m_script(script) {}

  Script& Answers() { return m_script; }
  // A new job: the copy-error retries start again.
  void NewJob() { m_copyErrorAnswers = 0; }
  // What was asked or shown: "kind: detail" lines.
  const QStringList& Asked() const { return m_asked; }
  // What the job did to the pages around it, in order: "watcher paused",
  // "watcher resumed", "progress closed", "progress closed (refresh)",
  // "start failed".
  const QStringList& Pages() const { return m_pages; }
  // The cause ShowStartFailed was given last.
  const QString& StartFailedCause() const { return m_startFailedCause; }
  // The last job error asked about, with the cause or file text it carried.
  const JobErrorReport& LastJobError() const { return m_lastJobError; }

  bool ConfirmDownloadLocation() override;
  void ShowUpdateDenied(const QString& message) override;
  bool ConfirmNotice(const QString& url) override;
  bool AskCameraOnly() override;
  void ShowDataFolderMissing(const QString& folder) override;
  void ShowDataFolderNotWritable(const QString& folder) override;
  void ShowDriveOverlapsDataFolder(QChar letter, const QString& dataFolder, DataFolderOverlap how) override;
  void ShowNotEnoughSpace(const QString& shortfall) override;
  void ShowCardTooSmall(QChar letter, double freeGb, double neededGb) override;
  bool ConfirmLargeBackup(double gb) override;
  bool ConfirmStrayBackup(const QDateTime& made, QChar letter) override;
  JobErrorAnswer AnswerJobError(const JobErrorReport& error) override;
  void ShowFinished() override;
  void ShowStartFailed(const QString& cause) override;
  // A question of the program's own is open (the close question): the job's
  // popups wait for JobControl::ReleaseHeldPopups.
  void SetHoldJobPopups(bool hold) { m_bHold = hold; }
  bool HoldsJobPopups() const override { return m_bHold; }
  // True from the question named by Script::closeDuring on.
  bool Closing() const override { return m_bClosing; }
  void SetDriveScan(bool scan) override;
  void CloseProgressStep(bool refreshStorage) override;

 private:
  // Records what was asked; the close begins during the scripted question.
  void Record(const QString& line);

  Script m_script;
  bool m_bClosing = false;
  int m_copyErrorAnswers = 0;
  QStringList m_asked;
  QStringList m_pages;
  QString m_startFailedCause;
  bool m_bHold = false;
  JobErrorReport m_lastJobError;
};
