// The job control's start: the steps that may refuse it (each after its
// popup), in the order they run, the engines set up and launched, the copy
// side of a job with a drive, and the download-only start. All run on the
// owner thread.
#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "app/JobControl.h"
#include "app/JobQuestions.h"
#include "common/PathText.h"
#include "engine/UtilManager.h"
#include "platform/SafePath.h"

namespace {

Q_LOGGING_CATEGORY(lcJobStart, "kv.job")

// The shortfall as the not-enough-space popup writes it.
QString ShortfallText(std::uint64_t kb) {
  if (kb >= 1048576) return QString::asprintf("%.2f GBytes", double(kb) / 1024.0 / 1024.0);
  return QString::asprintf(" %d MBytes", int(kb / 1024));
}

// How a drive's folder and the data folder overlap, with links resolved;
// nothing when each lies apart from the other.
std::optional<DataFolderOverlap> FolderOverlap(const QString& driveFolder, const QString& dataFolder) {
  if (driveFolder.isEmpty() || dataFolder.isEmpty()) return std::nullopt;
  const bool dataInDrive = SafePath::IsUnder(driveFolder, dataFolder);
  const bool driveInData = SafePath::IsUnder(dataFolder, driveFolder);
  if (dataInDrive && driveInData) return DataFolderOverlap::kSame;
  if (dataInDrive) return DataFolderOverlap::kDriveHoldsData;
  if (driveInData) return DataFolderOverlap::kDataHoldsDrive;
  return std::nullopt;
}

// Whether a file can be made in the folder and removed again.
bool CanWriteIn(const QString& folder) {
  QTemporaryFile probe(PathText::WithSlash(folder) + QStringLiteral(".kv-write-XXXXXX"));
  probe.setAutoRemove(false);
  if (!probe.open()) return false;
  probe.close();
  return probe.remove();
}

}  // namespace

// What the start works out on its way through its steps.
struct JobControl::StartPlan {
  ProductRecord* product = nullptr;
  int resume = 0;
  bool askUser = false;
  bool drive = false;
  QString productCode;
  int backupKind = kBackupNone;
  int copyMode = kCopyOverwrite;
  int restoreKind = kBackupNone;
  QString folder;                  // the product's download folder
  std::uint64_t freeBytes = 0;     // free on the PC
  std::uint64_t installedKb = 0;   // the package as it lies on the card
  std::uint64_t roomKb = 0;        // free on the PC less the backup
};

std::variant<JobControl::StartRefusal, JobControl::StartPlan> JobControl::PlanStart(int resume) {
  // Start's steps, in the order they run: each may refuse the start (after
  // its popup); the first refusal ends it. The steps that only prepare (the
  // watcher paused, the job begun, the engines set up) keep their place.
  struct StartStepRow {
    const char* what;
    StartStep step;
  };
  static const StartStepRow kStartSteps[] = {
      {"the product's description is usable", &JobControl::CheckDescription},
      {"the drive and the download folder lie apart", &JobControl::CheckDriveOverlap},
      {"the download location is confirmed (no drive)", &JobControl::CheckDownloadLocation},
      {"the update is allowed", &JobControl::CheckUpdateAllowed},
      {"the notice is confirmed", &JobControl::CheckNotice},
      {"the driving logs are uploaded", &JobControl::CheckDrivingLogs},
      {"the job begins with its settings", &JobControl::BeginPlannedJob},
      {"the download folder exists", &JobControl::CheckDataFolderExists},
      {"the download folder can be written", &JobControl::CheckDataFolderWritable},
      {"the card holds the smallest update", &JobControl::CheckSmallestSetFits},
      {"the PC has room", &JobControl::CheckRoomOnPc},
      {"the card has room", &JobControl::CheckRoomOnCard},
      {"the engines are set up", &JobControl::SetUpEngines},
      {"a large backup is confirmed", &JobControl::CheckLargeBackup},
      {"backups of an unknown card are asked about", &JobControl::AskAboutStrayBackups},
  };
  StartPlan plan;
  plan.product = m_pCurProduct;
  plan.resume = resume;
  plan.askUser = resume == 0;
  plan.drive = DriveSelected();
  // A close that begins while a step's question is open ends the start at
  // the next step, whatever that question returned: once the program is
  // closing, no upload, backup or engine of a new job begins.
  const StartRefusal closing{QStringLiteral("the program is closing")};
  for (const StartStepRow& row : kStartSteps) {
    if (m_questions->Closing()) {
      qCDebug(lcJobStart) << "start ended by the close before:" << row.what;
      return closing;
    }
    if (std::optional<StartRefusal> refusal = (this->*row.step)(plan)) {
      qCDebug(lcJobStart) << "start refused at:" << row.what;
      return *std::move(refusal);
    }
  }
  if (m_questions->Closing()) return closing;
  return plan;
}

bool JobControl::ResetForStart() {
  m_bRunningMarked = false;
  m_bDownloadErrorPopup = true;
  // Nothing to start, or a job is still on: nothing changes.
  if (m_pCurProduct == nullptr || IsBusy()) return false;
  m_outcome = JobOutcome{};
  m_bJobEnded = false;
  m_bFinishing = false;
  m_strCurFile.clear();
  return true;
}

int JobControl::Start(int resume) {
  if (!ResetForStart()) return 0;
  std::variant<StartRefusal, StartPlan> planned = PlanStart(resume);
  if (const StartRefusal* refusal = std::get_if<StartRefusal>(&planned)) {
    if (refusal->rollBack)
      RollBackStart(refusal->reason);
    else
      Refuse(refusal->reason, refusal->closeProgress, refusal->refreshStorage);
    return 2;
  }
  return Launch(std::get<StartPlan>(planned));
}

// A product whose description could not be read (or makes no sense) has no
// package: the job does not start and the card is not touched.
std::optional<JobControl::StartRefusal> JobControl::CheckDescription(StartPlan& plan) {
  QString unusable;
  if (!plan.product->HasUsableDescription(&unusable)) return StartRefusal{unusable};
  return std::nullopt;
}

// A drive whose folder is, holds or lies in the data folder would take the
// downloads and the backups with it when it is cleared: refused before
// anything else is asked or counted.
std::optional<JobControl::StartRefusal> JobControl::CheckDriveOverlap(StartPlan& plan) {
  if (!plan.drive) return std::nullopt;
  for (const QString& driveFolder : {m_drive.m_strRootPath, m_drive.m_strCardFolder}) {
    const std::optional<DataFolderOverlap> how = FolderOverlap(driveFolder, m_config.dataPath);
    if (!how) continue;
    static const char* const kHow[] = {"is", "holds", "lies in"};
    const QChar letter = m_drive.Letter();
    m_questions->ShowDriveOverlapsDataFolder(letter, m_config.dataPath, *how);
    return StartRefusal{QStringLiteral("the folder of the drive %1 %2 the download folder: ")
                            .arg(letter)
                            .arg(QLatin1String(kHow[int(*how)])) +
                        m_config.dataPath};
  }
  return std::nullopt;
}

// Without a drive the job goes into the download folder: the user confirms
// its place first. Past this, no drive letter comes or goes while the job
// is set up.
std::optional<JobControl::StartRefusal> JobControl::CheckDownloadLocation(StartPlan& plan) {
  if (!m_pCurDrive && m_nProgressPhase == 0 && plan.askUser && !m_questions->ConfirmDownloadLocation())
    return StartRefusal{QStringLiteral("the download location was not confirmed"), true, true};
  m_questions->SetDriveScan(false);
  m_bWatcherPaused = true;
  return std::nullopt;
}

std::optional<JobControl::StartRefusal> JobControl::CheckUpdateAllowed(StartPlan& plan) {
  ProductRecord& p = *plan.product;
  if (p.m_bUpdateAllowed != 0) return std::nullopt;
  QString deny;
  {
    const auto lock = p.Lock();
    deny = p.m_strDenyMessage;
  }
  m_questions->CloseProgressStep(false);
  m_questions->ShowUpdateDenied(deny);
  return StartRefusal{deny, false};
}

std::optional<JobControl::StartRefusal> JobControl::CheckNotice(StartPlan& plan) {
  QString notifyUrl;
  {
    const auto lock = plan.product->Lock();
    notifyUrl = plan.product->m_strNotifyUrl;
  }
  if (!notifyUrl.isEmpty() && !m_questions->ConfirmNotice(notifyUrl))
    return StartRefusal{QStringLiteral("the notice was not confirmed")};
  return std::nullopt;
}

// The card's driving logs, only with the member's consent and only once the
// job is allowed and confirmed.
std::optional<JobControl::StartRefusal> JobControl::CheckDrivingLogs(StartPlan& plan) {
  if (plan.drive && m_nTraffic == 1 && plan.product->m_nType == kProductTypeRolo && !UploadDrivingLogs())
    return StartRefusal{QStringLiteral("stopped during the driving-log upload")};
  return std::nullopt;
}

// The three job settings (a resumed job of the same product keeps those it
// started with), the job begun, and the camera-only question.
std::optional<JobControl::StartRefusal> JobControl::BeginPlannedJob(StartPlan& plan) {
  ProductRecord& p = *plan.product;
  const bool drive = plan.drive;
  {
    const auto lock = p.Lock();
    plan.productCode = p.m_strProductCode;
  }
  const bool prepare = drive && p.m_nUpdateMode != kUpdateSafetyData && p.m_bFormat != 0;
  plan.backupKind = prepare && p.m_bBackup != 0 ? kBackupWithoutLine : kBackupNone;
  plan.copyMode = prepare ? kCopyFormat : kCopyOverwrite;
  plan.restoreKind = plan.backupKind;
  const bool keepSettings = plan.resume != 0 && drive && m_settings.productCode == plan.productCode;
  if (keepSettings) {
    plan.backupKind = m_settings.backupKind;
    plan.copyMode = m_settings.copyMode;
    plan.restoreKind = m_settings.restoreKind;
  }

  BeginJob(p);
  plan.folder = ProductFolder();
  if (drive) CUtilManager::ReadCardVerFile(m_nCardCurrentBytes, &p, &m_drive);
  // Only the camera files differ: the user may skip the format.
  if (drive && p.m_bFormat != 0 && CUtilManager::CheckCardCameraFiles(&p, &m_drive) == 1 &&
      m_questions->AskCameraOnly()) {
    p.m_bFormat = 0;
    p.m_bBackup = 0;
    plan.backupKind = kBackupNone;
    plan.copyMode = kCopyOverwrite;
    plan.restoreKind = kBackupNone;
    CUtilManager::LoadPcVerFile(&p, plan.folder);
    std::uint64_t current = 0;
    CUtilManager::CheckCardVerFile(current, &p, &m_drive);
  }
  return std::nullopt;
}

std::optional<JobControl::StartRefusal> JobControl::CheckDataFolderExists(StartPlan&) {
  if (QFileInfo(m_config.dataPath).isDir()) return std::nullopt;
  m_questions->ShowDataFolderMissing(m_config.dataPath);
  return StartRefusal{QStringLiteral("the download folder does not exist: ") + m_config.dataPath};
}

// A folder nothing can be written into is no download folder, however much
// room its disk has (or however its free-space query fails).
std::optional<JobControl::StartRefusal> JobControl::CheckDataFolderWritable(StartPlan&) {
  if (CanWriteIn(m_config.dataPath)) return std::nullopt;
  m_questions->ShowDataFolderNotWritable(m_config.dataPath);
  return StartRefusal{QStringLiteral("the download folder cannot be written: ") + m_config.dataPath};
}

// Free space on the PC (a query that fails is tried again a few times), the
// version files and the plan. Not even the smallest set fits the card: no
// map would reach it, yet the card would be cleared and the job end as a
// success. It does not start.
std::optional<JobControl::StartRefusal> JobControl::CheckSmallestSetFits(StartPlan& plan) {
  ProductRecord& p = *plan.product;
  const bool drive = plan.drive;
  for (int tries = std::max(m_config.freeSpaceTries, 1); tries > 0; --tries) {
    if (FreeBytes(m_config.dataPath, &plan.freeBytes)) break;
    plan.freeBytes = 0;
    if (tries > 1) QThread::msleep(250);
  }
  CUtilManager::LoadPcVerFile(&p, plan.folder);
  if (drive) CUtilManager::ReadCardVerFile(m_nCardCurrentBytes, &p, &m_drive);
  if (m_downloadManager.m_bPauseUnzip == 0) {
    CUtilManager updatePlan;
    CUtilManager::BuildUpdatePlan(&updatePlan, plan.folder, &p);
  }

  // Less than the whole package because the card has no room for it.
  const int mode = p.m_nUpdateMode;
  m_outcome.reducedUpdate = drive && (mode == kUpdateMinimal || mode == kUpdateGrade) && UpdateStatus() != kUpdateFull;
  if (!(drive && mode == kUpdateNone)) return std::nullopt;
  const std::uint64_t cardKb = p.m_bFormat != 0 ? m_drive.m_nTotalKB : m_drive.m_nFreeKB;
  const double freeGb = double(cardKb) / 1024.0 / 1024.0;
  const double neededGb = double(p.m_nMinimalSize / 1024 / 1024) / 1024.0;
  const QChar letter = m_drive.Letter();
  m_questions->ShowCardTooSmall(letter, freeGb, neededGb);
  return StartRefusal{QString::asprintf("the drive %c cannot hold even the smallest update (%.2fGB free, %.2fGB needed)",
                                        char(letter.unicode()), freeGb, neededGb)};
}

// Room on the PC: the package, a working margin and the backup.
std::optional<JobControl::StartRefusal> JobControl::CheckRoomOnPc(StartPlan& plan) {
  ProductRecord& p = *plan.product;
  plan.installedKb = p.m_nCopyTotal / 1024;
  m_nCopyTotalMb = plan.installedKb / 1024;
  std::int64_t backupKb = 0;
  if (plan.drive && plan.backupKind == kBackupWithoutLine) {
    backupKb = std::int64_t(m_drive.m_nBackupVoiceKB) - std::int64_t(m_drive.m_nCardFolderKB) -
               std::int64_t(m_drive.m_nFreeKB) + std::int64_t(m_drive.m_nTotalKB);
    backupKb = std::max<std::int64_t>(backupKb, 0);
  }
  const std::uint64_t freeBytes = plan.freeBytes;
  plan.roomKb = 0;
  if (freeBytes > std::uint64_t(backupKb) * 1024) plan.roomKb = (freeBytes - std::uint64_t(backupKb) * 1024) / 1024;
  const std::uint64_t neededKb =
      p.m_nUpdateMode == kUpdateSafetyData ? plan.installedKb * 5 : plan.installedKb + 2048000;
  if (plan.roomKb > neededKb) return std::nullopt;
  const std::uint64_t shortfall =
      plan.roomKb > 0 ? neededKb - plan.roomKb
                      : neededKb - freeBytes / 1024 + (p.m_bBackup != 0 ? std::uint64_t(backupKb) : 0);
  const QString text = ShortfallText(shortfall);
  m_questions->ShowNotEnoughSpace(text);
  return StartRefusal{QStringLiteral("not enough space on the PC:") + text, true, true};
}

// Room on the card, asked only of a start the user made.
std::optional<JobControl::StartRefusal> JobControl::CheckRoomOnCard(StartPlan& plan) {
  if (!plan.askUser) return std::nullopt;
  ProductRecord& p = *plan.product;
  std::uint64_t cardKb = plan.roomKb;
  if (plan.drive) {
    ReanalyzeDrive();
    cardKb = p.m_bFormat != 0 ? m_drive.m_nTotalKB : m_drive.m_nFreeKB;
  }
  const bool sameComplete = plan.copyMode == kCopyOverwrite && p.m_nMapVersion == m_drive.m_nMapVersion &&
                            plan.productCode == m_drive.m_strProductName && m_drive.m_nComplete == 1;
  if (cardKb > plan.installedKb || sameComplete) return std::nullopt;
  const QChar letter = m_drive.Letter();
  const double freeGb = double(cardKb) / 1024.0 / 1024.0;
  const double neededGb = double(p.m_nCopyTotal / 1024 / 1024) / 1024.0;
  m_questions->ShowCardTooSmall(letter, freeGb, neededGb);
  return StartRefusal{QString::asprintf("the drive %c is too small (%.2fGB free, %.2fGB needed)",
                                        char(letter.unicode()), freeGb, neededGb)};
}

std::optional<JobControl::StartRefusal> JobControl::SetUpEngines(StartPlan& plan) {
  const HWND owner = TargetHandle();
  m_downloadManager.Init(plan.product, owner, plan.folder, QStringLiteral("ZipModule.exe"));
  if (!m_copyManager.Init(owner, m_config.dataPath, plan.product, plan.drive ? &m_drive : nullptr))
    return StartRefusal{m_copyManager.StartFailure(), true, false, true};
  return std::nullopt;
}

// A backup of 2 GB or more: without the user's OK the job does not start
// (the card is never cleared without the backup the user was asked about).
std::optional<JobControl::StartRefusal> JobControl::CheckLargeBackup(StartPlan& plan) {
  if (plan.product->m_bBackup == 0 || plan.backupKind == kBackupNone) return std::nullopt;
  const double backupGb = double(m_copyManager.ChkBackupSize(plan.backupKind)) / 1024.0 / 1024.0;
  if (backupGb >= 2.0 && !m_questions->ConfirmLargeBackup(backupGb))
    return StartRefusal{QStringLiteral("the large backup was not confirmed")};
  return std::nullopt;
}

// A backup at risk whose card was formatted and never seen again goes onto
// the card at hand only when the owner says so; a "no" keeps it for its own
// card and the job goes on. Asked only of a start the user made.
std::optional<JobControl::StartRefusal> JobControl::AskAboutStrayBackups(StartPlan& plan) {
  if (!plan.drive || !plan.askUser) return std::nullopt;
  for (const CopyManager::StrayBackup& stray : m_copyManager.StrayBackups()) {
    if (m_questions->ConfirmStrayBackup(stray.time, m_drive.Letter())) m_copyManager.AllowStrayBackup(stray.stamp);
  }
  return std::nullopt;
}

// The job that passed every step: its settings kept, the download started
// and, with a drive, the copy side.
int JobControl::Launch(StartPlan& plan) {
  m_settings = JobSettings{plan.productCode, plan.backupKind, plan.copyMode, plan.restoreKind};
  plan.product->m_bCopyStarted = 0;
  const int started = m_downloadManager.Start();
  m_outcome.startResult = 1;
  if (started == 0) {
    // The manager posts its reason (too little room) before it returns: it
    // is handled now, so that the user sees that one error.
    QCoreApplication::sendPostedEvents();
    RollBackStart(m_downloadManager.StartFailure());
    return 2;
  }
  if (plan.drive) StartCopyJob(plan.backupKind, plan.copyMode, plan.restoreKind, plan.resume);
  if (m_bJobEnded && m_outcome.startResult == 2) return 2;
  return 1;
}

int JobControl::StartDownloadOnly() {
  if (!ResetForStart()) return 0;
  ProductRecord& p = *m_pCurProduct;
  QString unusable;
  if (!p.HasUsableDescription(&unusable)) {
    Refuse(unusable, false);
    return 2;
  }
  if (DriveSelected()) {
    Refuse(QStringLiteral("a drive is chosen"), false);
    return 2;
  }
  const QString folder = ProductFolder();
  if (!CUtilManager::CreateFolderPath(folder)) {
    Refuse(QStringLiteral("the download folder cannot be made: ") + folder, false);
    return 2;
  }
  BeginJob(p);
  CUtilManager::LoadPcVerFile(&p, folder);
  if (m_downloadManager.m_bPauseUnzip == 0) {
    CUtilManager plan;
    CUtilManager::BuildUpdatePlan(&plan, folder, &p);
  }
  const HWND owner = TargetHandle();
  if (!m_downloadManager.Init(&p, owner, folder, QStringLiteral("ZipModule.exe"))) {
    m_bJobEnded = true;
    m_outcome.result = JobResult::kFailed;
    m_outcome.errorText = QStringLiteral("the download of the last job has not ended");
    Stop();
    m_outcome.startResult = 2;
    return 2;
  }
  p.m_bCopyStarted = 0;
  m_outcome.startResult = 1;
  if (m_downloadManager.Start() == 0) {
    // The manager's own reason (too little room) is handled now.
    QCoreApplication::sendPostedEvents();
    if (m_bJobRunning) {
      m_bJobEnded = true;
      m_outcome.result = JobResult::kFailed;
      if (m_outcome.errorText.isEmpty()) m_outcome.errorText = m_downloadManager.StartFailure();
      Stop();
    }
    m_outcome.startResult = 2;
    return 2;
  }
  return 1;
}

// The copy side of a job with a drive: the preparation (driving-log backup,
// backup, clearing, restore) and the copy thread, which waits on the
// preparation's go-ahead, for every product type.
int JobControl::StartCopyJob(int backupKind, int copyMode, int restoreKind, int resume) {
  m_bRunningMarked = false;
  CopyJobSettings settings;
  settings.backupKind = backupKind;
  settings.restoreKind = restoreKind;
  settings.copyMode = copyMode;
  settings.askMode = resume;
  m_pCurProduct->m_wStagePercent = 0;
  const int copy = m_copyManager.Start(QStringLiteral("Vantor_Rolo/"), QStringLiteral("BackUp/"), settings);
  if (copy != 1) RollBackStart(m_copyManager.StartFailure());
  return 0;
}
