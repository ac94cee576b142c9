/*
 * Drives one update job the way the pages would. SignIn fills the product list from the member
 * check, AddProduct or SelectProduct makes one product current in the job control, and SelectDrive
 * sets the target and the product's format choices. Start or Run then begins the job, and Wait
 * pumps the event loop until it ends. Each setup call refuses while a job runs, because the job
 * control keeps a pointer into m_listProduct.
 */
#include "testing/JobDriver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include "engine/DriveMonitor.h"
#include "platform/VolumeTable.h"
#include "server/MemberRegist.h"

JobDriver::JobDriver(JobDriverConfig config)
    : m_config(std::move(config)), m_job(m_config, &m_questions) {
  m_questions.Answers().copyErrorRetries = m_config.copyErrorRetries;
}

JobDriver::~JobDriver() = default;

// ---------------------------------------------------------------------------
// Before a job

bool JobDriver::SignIn(const QString& id, const QString& brand, const QString& password) {
  if (m_job.IsRunning()) return false;
  // The current product is cleared before the list, because it points into the list.
  m_job.SetProduct(nullptr);
  m_listProduct.clear();
  m_strMemberMessage.clear();
  // The catalogue is loaded only once, on the first sign-in that has a path set.
  if (m_catalogue.empty() && !m_config.packageInfoPath.isEmpty()) {
    LoadPackageInfo(m_catalogue, m_extras, m_config.packageInfoPath);
  }
  MemberInfo info;
  const QString pictures = m_job.DataPath() + QStringLiteral("Image/");
  const BOOL ok = CheckMemberRegist(&info, m_job.GetSafeHwnd(), &m_listProduct, &m_extras, id, brand, password,
                                    pictures, nullptr, m_config.servers);
  // The user id is set even when the check fails.
  m_job.SetUserId(id);
  m_strMemberMessage = info.GetResultMessage();
  // Success needs both the check and at least one product; a member with no products yields false,
  // with the server's message kept.
  return ok == TRUE && !m_listProduct.empty();
}

ProductRecord* JobDriver::AddProduct(const ProductRecord& product) {
  if (m_job.IsRunning()) return nullptr;
  m_listProduct.push_back(product);
  // The current product points at the list's own copy, not at the argument.
  m_job.SetProduct(&m_listProduct.back());
  return m_job.CurrentProduct();
}

ProductRecord* JobDriver::SelectProduct(const QString& code) {
  if (m_job.IsRunning()) return nullptr;
  m_job.SetProduct(nullptr);
  for (ProductRecord& record : m_listProduct) {
    // An empty code matches the first record; an unknown code leaves no product current.
    if (code.isEmpty() || record.m_strProductCode == code) {
      m_job.SetProduct(&record);
      break;
    }
  }
  return m_job.CurrentProduct();
}

bool JobDriver::SelectDrive(QChar letter) {
  if (m_job.IsRunning()) return false;
  CDriveMonitor monitor(m_config.volumes);
  monitor.SetMarkerList(QString::fromLatin1(kMarkerFolderList));
  StorageDrive drive;
  ProductRecord* product = m_job.CurrentProduct();
  // AnalyzeDrive gets the product's type as its mask, or 0xFF without a product; only a result of
  // 1 counts as readable.
  const int mask = product != nullptr ? product->m_nType.load() : 0xFF;
  if (monitor.AnalyzeDrive(drive, letter, mask) != 1) return false;
  m_job.SetDrive(drive);
  if (product != nullptr) {
    // As the page switch: no format on a plain fixed disk or a drive above
    // 16 GB; otherwise format and backup.
    VolumeTable& volumes = monitor.Volumes();
    const bool plainFixed = volumes.DriveType(drive.m_strRoot) == DRIVE_FIXED &&
                            volumes.RootAttributes(drive.m_strRoot) == FILE_ATTRIBUTE_DIRECTORY;
    // 16777216 KB is 16 GiB, so a 32 GB card gets no format, while an 8 GB card gets format and
    // backup.
    if (plainFixed || drive.m_nTotalKB > 16777216u) {
      product->m_bFormat = 0;
    } else {
      product->m_bFormat = 1;
      product->m_bBackup = 1;
    }
    product->m_nUpdateMode = m_job.UpdateStatus();
  }
  return true;
}

// ---------------------------------------------------------------------------
// The job

int JobDriver::Start(int resume) {
  // Resets the scripted copy-error answers, so each job gets copyErrorRetries retries again.
  m_questions.NewJob();
  return m_job.Start(resume);
}

void JobDriver::SetProgressHook(ProgressHook hook, int intervalMs) {
  m_progressHook = std::move(hook);
  m_nProgressIntervalMs = intervalMs;
}

JobOutcome JobDriver::Wait(int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  QDeadlineTimer nextProgress(m_nProgressIntervalMs);
  while (!m_job.HasEnded()) {
    if (deadline.hasExpired()) {
      // On timeout the job is given up, and the loop ends without waiting for it to finish.
      m_job.GiveUp();
      break;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents();
    // The hook fires at most once per interval, and only while the job runs with a product.
    if (m_progressHook && m_nProgressIntervalMs > 0 && nextProgress.hasExpired() && m_job.IsRunning() &&
        m_job.CurrentProduct() != nullptr) {
      m_progressHook(*m_job.CurrentProduct());
      nextProgress.setRemainingTime(m_nProgressIntervalMs);
    }
    if (!m_job.HasEnded()) QThread::msleep(2);
  }
  return m_job.Outcome();
}

JobOutcome JobDriver::Run(int timeoutMs) {
  const int started = Start(0);
  if (started == 0) {
    JobOutcome refused;
    refused.errorText = QStringLiteral("no product, or a job already runs");
    return refused;
  }
  // A Start result other than 0 or 1 returns the outcome at once, without pumping.
  return started == 1 ? Wait(timeoutMs) : m_job.Outcome();
}
