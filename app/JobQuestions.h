#pragma once
// JobQuestions: every place where the job control asks the user something
// or shows a notice. The main frame answers with its popups (modal, so a
// call returns once the user has answered); tests, the demo and the
// benchmark answer from a script (testing/ScriptedQuestions.h).
//
// Called on the job control's owner thread only, from Start and from the
// job-error handler. A call may run a nested event loop (a modal popup);
// the job control is ready for engine reports arriving meanwhile.
#include <QChar>
#include <QDateTime>
#include <QString>

#include "app/EngineReports.h"

// How the chosen drive's folder and the data folder overlap.
enum class DataFolderOverlap {
  kSame,            // the drive's folder is the data folder
  kDriveHoldsData,  // the data folder lies inside the drive's folder
  kDataHoldsDrive,  // the drive's folder lies inside the data folder
};

// The user's answer to a job-error popup.
enum class JobErrorAnswer {
  kOk,      // OK: a copy error tries the same file again; any other error closes the progress step
  kSecond,  // the second button: a copy error ends the job; any other error nothing more
  // OK of a copy error whose popup has armed the retry itself (the frame's
  // timer 10040): the job control arms no timer of its own.
  kOkRetryArmed,
};

class JobQuestions {
 public:
  virtual ~JobQuestions() = default;

  // ---- Start ----
  // No drive is chosen: the download-location popup. True (OK) goes on.
  virtual bool ConfirmDownloadLocation() = 0;
  // The product's update is not offered: its server message.
  virtual void ShowUpdateDenied(const QString& message) = 0;
  // The notice window of the product (its notify address) before the
  // update. True (OK) goes on; anything else leaves the job idle.
  virtual bool ConfirmNotice(const QString& url) = 0;
  // Only the camera information files differ on the card. True ("yes"):
  // no format, only those files are copied; false: the format stays.
  virtual bool AskCameraOnly() = 0;
  // The download folder does not exist.
  virtual void ShowDataFolderMissing(const QString& folder) = 0;
  // The download folder exists but no file can be written into it.
  virtual void ShowDataFolderNotWritable(const QString& folder) = 0;
  // The chosen drive's folder and the download folder overlap: a format or
  // a copy would reach the downloads and backups on the PC.
  virtual void ShowDriveOverlapsDataFolder(QChar letter, const QString& dataFolder, DataFolderOverlap how) = 0;
  // Too little room on the PC; shortfall as the popup writes it
  // ("%.2f GBytes" or " %d MBytes").
  virtual void ShowNotEnoughSpace(const QString& shortfall) = 0;
  // The chosen drive is too small: its letter, what it offers and what the
  // job needs, in GB.
  virtual void ShowCardTooSmall(QChar letter, double freeGb, double neededGb) = 0;
  // The backup of the card takes gb GB (2 or more). True (OK) keeps the
  // backup; false goes on with the format but without the backup.
  virtual bool ConfirmLargeBackup(double gb) = 0;
  // The owner's data backed up at `made` from a card of this product, whose
  // card was formatted and never seen again: it may be the card in drive
  // `letter`. True ("yes") puts the data back onto that card; false keeps
  // the backup on the PC for its own card. Either way the job goes on.
  virtual bool ConfirmStrayBackup(const QDateTime& made, QChar letter) = 0;
  // The program's close has begun (one that asks nothing: a signal, another
  // program's request). A question open meanwhile was ended by the close,
  // not answered by the owner: Start goes no further and no job starts.
  virtual bool Closing() const { return false; }

  // ---- While the job runs ----
  // True while a question of the program's own (the close question) is
  // open: the job's popups wait until JobControl::ReleaseHeldPopups.
  virtual bool HoldsJobPopups() const { return false; }
  // A job error popup. Every code but the copy errors 401 to 403 has already
  // stopped the job. For 401 to 403 the copy thread waits for the answer.
  virtual JobErrorAnswer AnswerJobError(const JobErrorReport& error) = 0;
  // The job is complete: the finish step.
  virtual void ShowFinished() = 0;
  // The engines could not be started and posted no report of their own;
  // cause is why, in the user's words (the engine's reason; never empty).
  virtual void ShowStartFailed(const QString& cause) { (void)cause; }

  // ---- The pages around the job (nothing to do without pages) ----
  // Pauses (false) or resumes (true) the drive watcher. Start pauses it once
  // a job may begin; a refusal resumes it.
  virtual void SetDriveScan(bool /*scan*/) {}
  // The job did not start, or ended on an error: the progress step closes
  // without a question and the start page's controls show again;
  // refreshStorage: the settings step rebuilds its storage list.
  virtual void CloseProgressStep(bool /*refreshStorage*/) {}
  // An engine report of the current job has been handled (the product's
  // fields are up to date; the report may have ended the job): the pages
  // show it. Reports that arrive after their job ended do not come here.
  virtual void ShowReport(UINT /*message*/, WPARAM /*w*/, LPARAM /*l*/) {}
  // A job that ran has ended (complete, failed or given up; not after
  // Stop): the job control's Outcome() is final and its engines have
  // stopped. Called last, after the error popup's record and the finish.
  virtual void JobEnded() {}
};
