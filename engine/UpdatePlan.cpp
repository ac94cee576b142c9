// The update plan: which package files are fetched and copied, their starting
// states and the product's download and copy totals.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <optional>
#include <utility>

#include "engine/UtilManager.h"
#include "model/PackageFile.h"
#include "model/ProductRecord.h"
#include "platform/SafePath.h"

namespace {

std::uint64_t NonNegative(std::int64_t size) { return size > 0 ? static_cast<std::uint64_t>(size) : 0; }

// Files the job's threads are working on; the scan never deletes them.
bool IsInFlight(std::int32_t state) {
  return (state >= kStateDownloading && state <= kStateCopying) || state == kStateReconnecting;
}

// The owner's data kept next to the package: the current and older backups
// of the card and the vehicle logs.
bool IsOwnerDataFolder(const QString& relativeFolder) {
  const QString first = relativeFolder.section(u'/', 0, 0, QString::SectionSkipEmpty);
  return first.compare(QLatin1String("Backup"), Qt::CaseInsensitive) == 0 ||
         first.startsWith(QLatin1String("Backup_"), Qt::CaseInsensitive) ||
         first.compare(QLatin1String("TELV"), Qt::CaseInsensitive) == 0;
}

void DeleteIfUnder(const QString& folder, const QString& path) {
  if (!SafePath::IsUnder(folder, path)) return;
  QFile file(path);
  file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
  file.remove();
}

// Whether the plan may change this file: always, except while the job's
// threads run, when only files in state 0 or 1 are the plan's.
bool MayChange(const CUtilManager* plan, std::int32_t state) {
  return !plan->m_bJobRunning || state == kStateNotPlanned || state == kStateToDownload;
}

// Moves the file from the state read at the start of its step; while the
// threads run, a file that another thread moved meanwhile is left to it.
void MoveState(const CUtilManager* plan, PackageFile& entry, std::int32_t observed, std::int32_t to) {
  if (observed == to) return;
  if (plan->m_bJobRunning) {
    entry.TryTransition(observed, to);
  } else {
    entry.SetState(to);
  }
}

// The parts of split archives present in the package's folders. Each folder
// is listed once, so a scan costs the files present plus the entries,
// whatever part counts a description names.
class PresentParts {
 public:
  // Part numbers of archive ("base.ext") present in folder (ending in "/"):
  // "base" + three digits + ".ext" for parts 1 to 999.
  const QSet<int>& Of(const QString& folder, const QString& archive) {
    static const QSet<int> kNone;
    const Folder& f = Listed(folder);
    const auto it = f.parts.constFind(archive);
    return it == f.parts.constEnd() ? kNone : it.value();
  }
  // Whether folder holds a file of this name.
  bool Has(const QString& folder, const QString& name) { return Listed(folder).names.contains(name); }
  // A file the scan deleted is no longer present.
  void Forget(const QString& folder, const QString& name) {
    Folder& f = Listed(folder);
    f.names.remove(name);
    if (const std::optional<std::pair<QString, int>> part = SplitPartName(name)) {
      f.parts[part->first].remove(part->second);
    }
  }

 private:
  struct Folder {
    QSet<QString> names;
    QHash<QString, QSet<int>> parts;  // "base.ext" -> part numbers present
  };

  // "base" + three digits + ".ext" -> ("base.ext", number); nothing for
  // other names.
  static std::optional<std::pair<QString, int>> SplitPartName(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 3) return std::nullopt;
    int number = 0;
    for (qsizetype i = dot - 3; i < dot; ++i) {
      if (name.at(i) < u'0' || name.at(i) > u'9') return std::nullopt;
      number = number * 10 + (name.at(i).unicode() - u'0');
    }
    return std::make_pair(name.left(dot - 3) + name.mid(dot), number);
  }

  Folder& Listed(const QString& folder) {
    auto it = m_folders.find(folder);
    if (it != m_folders.end()) return it.value();
    Folder f;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
      f.names.insert(name);
      if (const std::optional<std::pair<QString, int>> part = SplitPartName(name)) {
        f.parts[part->first].insert(part->second);
      }
    }
    return m_folders.insert(folder, std::move(f)).value();
  }

  QHash<QString, Folder> m_folders;
};

}  // namespace

int CUtilManager::IsThemeStyleFile(const PackageFile* entry) {
  if (entry == nullptr) return 0;
  static const QStringList kNormal = {QStringLiteral("ThemeStyle_basic.bin"), QStringLiteral("ThemeStyle_mono.bin"),
                                      QStringLiteral("ThemeStyle_night.bin"), QStringLiteral("ThemeStyle_special.bin")};
  static const QStringList kLow = {QStringLiteral("ThemeStyle_basic_low.bin"), QStringLiteral("ThemeStyle_mono_low.bin"),
                                   QStringLiteral("ThemeStyle_night_low.bin"),
                                   QStringLiteral("ThemeStyle_special_low.bin")};
  if (kNormal.contains(entry->m_strFileName, Qt::CaseSensitive)) return 1;
  if (kLow.contains(entry->m_strFileName, Qt::CaseSensitive)) return 2;
  return 0;
}

int CUtilManager::ScanDownloadFolder(ProductRecord* product, const QString& folder, int mode) {
  if (product == nullptr || folder.isEmpty()) return 0;
  const QDir dir(folder);
  if (!dir.exists() || dir.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) return 0;
  auto lock = product->Lock();
  PresentParts present;
  // Only the package's own paths are looked at: the owner's backups and any
  // other folder next to them are never entered.
  for (PackageFile& entry : product->m_listFile) {
    if (entry.m_strFileName.endsWith(QLatin1String(".ver"), Qt::CaseInsensitive)) continue;
    const QString pcFolder = GetPcFileFolder(product, folder, entry);
    const QString path = GetPcFilePath(product, folder, entry);
    if (pcFolder.isEmpty() || path.isEmpty()) continue;
    QString relativeFolder = QString(entry.m_strFolder).replace(u'\\', u'/');
    if (IsOwnerDataFolder(relativeFolder)) continue;
    const bool sameVersion = entry.m_nServerVer == entry.m_nPcVer;
    const bool mayDelete = mode == 2 && !IsInFlight(entry.State());

    const QFileInfo installed(path);
    const bool installedHere = installed.isFile() && installed.size() == entry.m_nFileSize;
    if (installedHere) {
      entry.m_bOnPc = 1;
      if (sameVersion) {
        entry.m_bNeedDownload = 0;
      } else if (mayDelete) {
        DeleteIfUnder(folder, path);
      }
    }
    // Only the installed file of the server version spares the download (an
    // archive still to extract does not): the flag follows what is on the PC
    // now, also when an earlier plan cleared it.
    if (!(installedHere && sameVersion) && !IsInFlight(entry.State())) entry.m_bNeedDownload = 1;

    const QString archive = entry.m_strZipName;
    const qsizetype dot = archive.lastIndexOf(u'.');
    const int parts = entry.m_nNumSpan;
    if (parts <= 0 || dot < 0 || archive.mid(dot + 1).toLower() != u"zip") continue;
    if (!SafePath::IsSafeRelative(archive)) continue;
    // The parts present, in part order (a single part is the archive itself).
    QList<int> found;
    if (parts == 1) {
      if (present.Has(pcFolder, archive)) found.append(1);
    } else {
      for (const int part : present.Of(pcFolder, archive)) {
        if (part >= 1 && part <= parts) found.append(part);
      }
      std::sort(found.begin(), found.end());
    }
    for (const int part : found) {
      const QString partName = GetArchivePartName(entry, part);
      if (sameVersion) {
        entry.m_bZipOnPc = 1;
      } else if (mayDelete) {
        DeleteIfUnder(folder, pcFolder + partName);
        present.Forget(pcFolder, partName);
      }
    }
  }
  return 1;
}

void CUtilManager::AddFileToPlan(PackageFile* entry, CUtilManager* plan, int kind) {
  if (entry == nullptr || plan == nullptr || plan->m_pPlanProduct == nullptr) return;
  ProductRecord* product = plan->m_pPlanProduct;
  const std::int32_t theme = product->m_nTheme;
  const std::int32_t state = entry->State();
  const bool mayChange = MayChange(plan, state);
  if ((theme == 1 && kind == 2) || (theme == 2 && kind == 1)) {
    // The other variant: neither fetched, copied nor counted.
    if (mayChange) {
      entry->m_bNeedCopy = 0;
      entry->m_bNeedDownload = 0;
      MoveState(plan, *entry, state, kStateNotPlanned);
    }
    return;
  }
  plan->m_nPlanDownload += NonNegative(entry->DownloadSize());
  plan->m_nPlanCopy += NonNegative(entry->m_nFileSize);
  if (!mayChange) return;
  std::int32_t to = state;
  // The server version on the PC is not enough: its installed file must be
  // there too (an archive not yet extracted still goes through state 1).
  const bool installed = entry->m_bNeedDownload == 0;
  entry->m_bNeedDownload = 0;
  entry->m_bNeedCopy = 0;
  if (entry->m_nServerVer != entry->m_nPcVer || !installed) {
    entry->m_bNeedDownload = 1;
    to = kStateToDownload;
  }
  if (product->m_bFormat == 0 && entry->m_nCardVer == entry->m_nServerVer && product->m_nCardTheme == theme) {
    entry->m_bNeedDownload = 0;
    entry->m_bNeedCopy = 0;
    MoveState(plan, *entry, state, kStateDone);
    return;
  }
  entry->m_bNeedCopy = 1;
  if (to != kStateToDownload) to = kStateReadyToCopy;
  MoveState(plan, *entry, state, to);
}

int CUtilManager::BuildUpdatePlan(CUtilManager* plan, const QString& folder, ProductRecord* product) {
  if (plan == nullptr) return 0;
  plan->m_pPlanProduct = product;
  if (folder.isEmpty() || product == nullptr) return 0;
  plan->m_nPlanMode = product->m_nUpdateMode;
  if (plan->m_nPlanMode < 0) return 0;
  // Sizes the description cannot mean would make every total wrong.
  if (!product->HasUsableDescription()) return 0;
  auto lock = product->Lock();

  ScanDownloadFolder(product, folder, 2);
  plan->m_nPlanDownload = 0;
  plan->m_nPlanCopy = 0;
  const std::int32_t mode = plan->m_nPlanMode;

  if (mode == kUpdateOwnSelection || mode == kUpdateSafetyData) {
    // The install page's list has put the chosen files into state 1.
    for (PackageFile& entry : product->m_listFile) {
      const std::int32_t state = entry.State();
      const bool mayChange = MayChange(plan, state);
      if (mode == kUpdateOwnSelection && mayChange) entry.m_bNeedCopy = 0;
      // While the threads run every file the job took on still counts.
      const bool inJob = plan->m_bJobRunning ? state != kStateNotPlanned : entry.IsStateIn(1, 5);
      if (!inJob) continue;
      plan->m_nPlanDownload += NonNegative(entry.DownloadSize());
      plan->m_nPlanCopy += NonNegative(entry.m_nFileSize);
      if (!mayChange) continue;
      entry.m_bNeedCopy = 1;
      std::int32_t to = state;
      if (entry.m_nCardVer == entry.m_nServerVer) {
        to = kStateDone;
      } else if (entry.m_bNeedDownload == 0) {
        to = kStateReadyToCopy;
      }
      if (product->m_bFormat == 1 && to == kStateDone) to = kStateReadyToCopy;
      MoveState(plan, entry, state, to);
    }
  } else {
    const bool hasLowTheme = std::any_of(product->m_listFile.begin(), product->m_listFile.end(),
                                         [](const PackageFile& e) { return IsThemeStyleFile(&e) == 2; });
    if (!hasLowTheme) product->m_nTheme = 1;
    const std::int32_t type = product->m_nType;
    const std::int32_t grade = product->m_nGrade;
    for (PackageFile& entry : product->m_listFile) {
      const int kind = IsThemeStyleFile(&entry);
      if (kind != 0) {
        // Theme files follow the theme variant, whatever the mode's set.
        AddFileToPlan(&entry, plan, kind);
        continue;
      }
      const bool inPlan = entry.m_bAlways == 1 || (mode == kUpdateMinimal && entry.m_bMinimalSet == 1) ||
                          (mode == kUpdateGrade && GradeCodeFits(type, grade, entry.m_nGrade)) ||
                          (mode == kUpdateFull && entry.m_bFullSet == 1);
      const std::int32_t state = entry.State();
      const bool mayChange = MayChange(plan, state);
      if (!inPlan) {
        if (mayChange) {
          entry.m_bNeedCopy = 0;
          MoveState(plan, entry, state, kStateNotPlanned);
        }
        continue;
      }
      plan->m_nPlanDownload += NonNegative(entry.DownloadSize());
      plan->m_nPlanCopy += NonNegative(entry.m_nFileSize);
      if (!mayChange) continue;
      entry.m_bNeedCopy = 1;
      std::int32_t to = entry.m_bNeedDownload == 0 ? kStateReadyToCopy : kStateToDownload;
      // The card already holds the server version: nothing to fetch or copy.
      if (entry.m_nCardVer == entry.m_nServerVer) to = kStateDone;
      MoveState(plan, entry, state, to);
    }
  }

  product->m_nDownloadTotal = plan->m_nPlanDownload;
  product->m_nCopyTotal = plan->m_nPlanCopy;
  // Files ready to copy or being copied, counted afresh on every plan.
  product->m_nCopyCount = product->CountFilesInState(kStateReadyToCopy, kStateCopying);
  return 1;
}
