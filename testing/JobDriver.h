#pragma once
// JobDriver: the pages' part in one update job, around the program's own job
// control (app/JobControl) with scripted answers to its questions.
//
// It signs a member in against the member server, takes one of the member's
// products and a target drive (setting the product's format and backup
// choices as the page switch does), hands them to the job control, and
// waits for the job to end. Everything the frame does in a job (the start
// checks, the engines, the handlers of their reports) is the job control's;
// the questions it asks are answered by ScriptedQuestions.
//
// Make it, and call everything, on a thread with a Qt event loop (a
// QCoreApplication must exist). Wait() pumps that loop until the job has
// ended.
#include <QString>

#include <functional>
#include <list>

#include "app/JobControl.h"
#include "model/PackageCatalog.h"
#include "model/ProductRecord.h"
#include "testing/ScriptedQuestions.h"

struct JobDriverConfig : JobControlConfig {
  QString packageInfoPath;  // the package catalogue ("Info/PackageInfo.txt")
  // A copy error (401 to 403) is answered with "retry" this often in a job,
  // then with "end".
  int copyErrorRetries = 2;
};

class JobDriver {
 public:
  explicit JobDriver(JobDriverConfig config);
  ~JobDriver();
  JobDriver(const JobDriver&) = delete;
  JobDriver& operator=(const JobDriver&) = delete;

  // ---- Before a job ----
  // The member registration check (empty id and password: the brand's
  // catalogue as a guest). True when the member has at least one product;
  // else MemberMessage() says why.
  bool SignIn(const QString& id, const QString& brand, const QString& password);
  QString MemberMessage() const { return m_strMemberMessage; }
  ProductList& Products() { return m_listProduct; }
  // Adds a product described without the member check (its file list
  // already filled) and makes it current.
  ProductRecord* AddProduct(const ProductRecord& product);
  // Makes a product of the list current (empty code: the first). Null when
  // there is none.
  ProductRecord* SelectProduct(const QString& code = {});
  ProductRecord* CurrentProduct() const { return m_job.CurrentProduct(); }
  // Analyses the drive and makes it the target; sets the product's format
  // and backup choices and its update mode as the page switch does. False
  // when the drive cannot be read.
  bool SelectDrive(QChar letter);
  void ClearDrive() { m_job.ClearDrive(); }
  const StorageDrive* CurrentDrive() const { return m_job.CurrentDrive(); }
  QString ProductFolder() const { return m_job.ProductFolder(); }

  // ---- The job ----
  // The job control: Start, Stop, Outcome, the engines.
  JobControl& Job() { return m_job; }
  ScriptedQuestions& Questions() { return m_questions; }
  // Starts a job (a new script run for the copy-error answers); as
  // JobControl::Start.
  int Start(int resume = 0);
  // Pumps the event loop until the job has ended or timeoutMs has passed
  // (then the job is stopped and counts as timed out).
  JobOutcome Wait(int timeoutMs);
  // Start, then Wait.
  JobOutcome Run(int timeoutMs);

  // Called every intervalMs while Wait pumps (0: never).
  using ProgressHook = std::function<void(const ProductRecord& product)>;
  void SetProgressHook(ProgressHook hook, int intervalMs);

 private:
  JobDriverConfig m_config;
  ScriptedQuestions m_questions;
  JobControl m_job;
  std::list<PackageEntry> m_catalogue;
  std::list<PackageExtraEntry> m_extras;
  ProductList m_listProduct;
  QString m_strMemberMessage;

  ProgressHook m_progressHook;
  int m_nProgressIntervalMs = 0;
};
