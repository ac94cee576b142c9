#include "engine/DriveMonitor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <climits>
#include <optional>
#include <system_error>
#include <vector>

#include "engine/UtilManager.h"
#include "model/StorageDrive.h"
#include "engine/VerFile.h"
#include "common/PathText.h"
#include "platform/DirList.h"
#include "platform/PathJoin.h"
#include "platform/NumberText.h"
#include "platform/TextCodec.h"
#include "platform/VolumeTable.h"

namespace {

// Version-file lines are read at most 254 characters long.
constexpr qint64 kMaxVerLine = 254;
constexpr qint64 kMaxSwVersionLine = 1024;

std::uint32_t ToKB(std::uint64_t bytes) {
  const std::uint64_t kb = bytes >> 10;
  return kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(kb);
}

// base + relative, each component matched in any case (FAT cards carry
// names in any case); empty when a component is missing or the name is not
// a plain relative one.
QString ResolveAnyCase(const QString& base, const QString& relative) {
  return FindPathCaseInsensitive(base, relative).value_or(QString());
}

// An existing folder path as given, or with its missing tail components
// matched in any case below the nearest existing folder.
QString ResolveFolder(const QString& path) {
  const QString clean = QString(path).replace('\\', '/');
  if (QFileInfo(clean).isDir()) return clean;
  QStringList tail;
  QString head = QDir::cleanPath(clean);
  while (!head.isEmpty() && !QFileInfo(head).isDir()) {
    const QFileInfo fi(head);
    if (fi.path() == head) return {};
    tail.prepend(fi.fileName());
    head = fi.path();
  }
  if (head.isEmpty()) return {};
  const QString found = ResolveAnyCase(head, tail.join('/'));
  return QFileInfo(found).isDir() ? found : QString();
}

// Files of folder whose names match a wildcard pattern in any case, sorted.
QStringList FilesMatching(const QString& folder, const QString& pattern) {
  return FindEntries(folder, pattern, EntryFilter::Files);
}

// The first line of a text file (without its line end), at most maxBytes.
std::optional<QByteArray> ReadFirstLine(const QString& path, qint64 maxBytes) {
  if (!QFileInfo(path).isFile()) return std::nullopt;  // never a pipe or device behind a link
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray line = f.readLine(maxBytes + 1);
  while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
  return line;
}

// The header of a version file from its first line (the rest of the file
// may be cut short: the header alone names the product); nothing when the
// line is no header.
std::optional<VerFile> ReadVerHeader(const QString& path) {
  const auto line = ReadFirstLine(path, kMaxVerLine);
  VerFile file;
  if (!line || VerFile::Parse(*line + '\n', file) != VerFile::Status::kOk) return std::nullopt;
  return file;
}

// Bytes of regular files below folder, all levels. Symbolic links are not
// followed, so a link cannot loop or lead off the card.
std::int64_t SumTree(const QString& folder) {
  std::int64_t total = 0;
  std::vector<QString> pending{folder};
  while (!pending.empty()) {
    const QString dir = pending.back();
    pending.pop_back();
    const QFileInfoList entries = QDir(dir).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& fi : entries) {
      if (fi.isSymLink()) continue;
      if (fi.isDir()) pending.push_back(fi.filePath());
      else if (fi.isFile()) total += fi.size();
    }
  }
  return total;
}

}  // namespace

// ------------------------------------------------------------ the watcher --

CDriveMonitor::CDriveMonitor(VolumeTable* volumes) : m_pVolumes(volumes ? volumes : &VolumeTable::Instance()) {}

CDriveMonitor::~CDriveMonitor() { Stop(); }

int CDriveMonitor::Start(HWND owner, const QString& markerList) {
  if (m_bRunning.load() || m_thread.joinable()) return 0;
  m_hOwner = owner;
  m_nMessage = WM_DRIVE_CHANGED;
  m_strMarkerList = markerList;
  m_nScanSwitch = 1;
  m_nCommand = kCmdNone;
  m_cmdEvent.Reset();
  m_ackEvent.Reset();
  ScanDrives();
  m_bRunning = true;
  try {
    m_thread = std::thread(&CDriveMonitor::ThreadDriveMonitorFunc, this);
  } catch (const std::system_error&) {
    m_bRunning = false;
    return 0;
  }
  return 1;
}

bool CDriveMonitor::SendCommand(int command, int timeoutMs) {
  std::lock_guard lock(m_cmdLock);
  m_ackEvent.Reset();  // drop an acknowledgement that came too late before
  m_nCommand = command;
  m_cmdEvent.Set();
  return m_ackEvent.Wait(timeoutMs);
}

void CDriveMonitor::EnableScan(int enable) {
  m_nScanSwitch = enable;
  if (!m_bRunning.load()) return;  // no watcher yet: Start turns scanning on
  SendCommand(kCmdSetScan, kPollMs);
}

void CDriveMonitor::Stop() {
  if (!m_thread.joinable()) return;
  // The thread waits on the command event between scans, so it ends as soon
  // as a running scan has finished; join without a limit after that.
  SendCommand(kCmdStop, kPollMs);
  m_thread.join();
  m_bRunning = false;
}

void CDriveMonitor::ThreadDriveMonitorFunc(CDriveMonitor* self) {
  int scan = self->m_nScanSwitch.load();
  for (;;) {
    if (self->m_cmdEvent.Wait(kPollMs)) {
      const int command = self->m_nCommand.load();
      if (command == kCmdStop) {
        self->m_bRunning = false;
        self->m_ackEvent.Set();
        return;
      }
      if (command == kCmdSetScan) scan = self->m_nScanSwitch.load();
      self->m_ackEvent.Set();
      continue;  // a command starts a fresh period
    }
    if (scan) self->ScanDrives();
  }
}

int CDriveMonitor::KnownCount() const {
  std::lock_guard lock(m_knownLock);
  return int(m_strKnown.size());
}

QString CDriveMonitor::KnownLetters() const {
  std::lock_guard lock(m_knownLock);
  return m_strKnown;
}

BOOL CDriveMonitor::IsFloppyDrive(QChar letter) { return m_pVolumes->IsFloppy(letter) ? TRUE : FALSE; }

void CDriveMonitor::ScanDrives() {
  QList<VolumeInfo> roots = m_pVolumes->Volumes();
  if (roots.size() > 26) roots.resize(26);
  const QString known = KnownLetters();

  std::vector<WPARAM> events;
  QString arrived;
  for (const VolumeInfo& v : roots) {
    const QChar letter = v.letter.toUpper();
    const UINT type = v.driveType;
    const DWORD attributes = QFileInfo(v.folder).isDir() ? v.RootAttributes() : INVALID_FILE_ATTRIBUTES;
    const bool candidate = (type == DRIVE_REMOVABLE || type == DRIVE_FIXED) && letter != u'A' &&
                           (attributes == FILE_ATTRIBUTE_DIRECTORY || type == DRIVE_REMOVABLE) &&
                           !known.contains(letter);
    if (!candidate) continue;
    if (v.floppy) continue;
    DiskSpace space;
    if (!m_pVolumes->DiskFreeSpace(v, &space)) continue;
    if ((space.total >> 10) < kMinDriveKB) continue;
    events.push_back(WPARAM(letter.unicode()) | kDriveArrived);
    arrived.append(letter);
  }

  QString removed;
  for (const QChar letter : known) {
    auto it = std::find_if(roots.cbegin(), roots.cend(), [&](const VolumeInfo& v) { return v.letter == letter; });
    if (it == roots.cend() || !m_pVolumes->DiskFreeSpace(*it, nullptr)) {
      events.push_back(WPARAM(letter.unicode()) | kDriveRemoved);
      removed.append(letter);
    }
  }

  for (std::size_t i = 0; i < events.size(); ++i)
    PostMessageA(m_hOwner, m_nMessage, events[i], i + 1 < events.size() ? 1 : 0);

  // Known = drives reported present, in drive-list order.
  QString next;
  for (const VolumeInfo& v : roots) {
    const QChar letter = v.letter.toUpper();
    if (arrived.contains(letter) || (known.contains(letter) && !removed.contains(letter))) next.append(letter);
  }
  std::lock_guard lock(m_knownLock);
  m_strKnown = next;
}

// ------------------------------------------------------------ the analysis --

int CDriveMonitor::AnalyzeDrive(StorageDrive& drive, QChar letter, int mask) {
  letter = letter.toUpper();
  drive.m_strRoot = VolumeTable::RootText(letter);
  const std::optional<VolumeInfo> volume = m_pVolumes->Find(letter);
  DiskSpace space;
  if (!volume || !m_pVolumes->DiskFreeSpace(*volume, &space)) return 0;

  const QString rootPath = PathText::WithSlash(volume->folder);
  drive.m_strRootPath = rootPath;
  drive.m_strVolumeLabel = m_pVolumes->VolumeLabel(drive.m_strRoot);
  const int found = FindMarkerFolders(rootPath);
  m_nMapData = HasMapData(rootPath);
  drive.m_nNaviKind = std::uint8_t(found == 4 ? (mask & 2) : (found & mask));

  const QString marker = GetMarkerFolderName(found & mask);
  QString cardFolder = rootPath;
  if (!marker.isEmpty()) {
    const QString onCard = ResolveAnyCase(rootPath, marker);
    cardFolder = onCard.isEmpty() ? rootPath + marker : onCard;
  }
  drive.m_strCardFolder = cardFolder;
  // The version file is looked up in the folders the copy may have written
  // it to (the card folder first), as every other reader of it does.
  const QString verFile = CUtilManager::FindCardVerFile(&drive, nullptr);
  const QString verFolder = verFile.isEmpty() ? cardFolder : QFileInfo(verFile).path();
  drive.m_strProductName = ReadCardProductName(verFolder);
  drive.m_nTotalKB = ToKB(space.total);
  // What the program may write; on Linux file systems this leaves out the
  // blocks kept for the administrator.
  drive.m_nFreeKB = ToKB(space.freeToCaller);
  drive.m_nCardFolderKB = ToKB(std::uint64_t(GetFolderSize(JoinPath(cardFolder, "*"))));
  drive.m_nBackupVoiceKB =
      ToKB(std::uint64_t(GetFolderSize(JoinPath(cardFolder, "BackUp/*")) + GetVoiceDataSize(cardFolder)));
  ReadCardVersionHeader(drive, verFolder);
  drive.m_nDriveKind = std::uint8_t(GetDriveKind(QString(letter)));
  drive.m_strSwVersion = ReadSwVersion(cardFolder);
  drive.m_bHasSwVersion = drive.m_strSwVersion.isEmpty() ? 0 : 1;
  return 1;
}

BOOL CDriveMonitor::FindNaviCard() {
  BOOL result = FALSE;
  for (const QChar letter : KnownLetters()) {
    StorageDrive work;
    AnalyzeDrive(work, letter, 3);
    if (!work.m_strProductName.isEmpty() || work.m_bHasSwVersion) result = TRUE;
  }
  return result;
}

int CDriveMonitor::FindMarkerFolders(const QString& rootFolder) const {
  int bits = 0;
  const QStringList tokens = m_strMarkerList.left(1023).split(';');
  for (qsizetype i = 0; i < tokens.size() && i < 31; ++i) {
    if (tokens[i].isEmpty()) continue;
    if (!ResolveAnyCase(rootFolder, tokens[i]).isEmpty()) bits |= 1 << i;
  }
  return bits;
}

QString CDriveMonitor::GetMarkerFolderName(int bits) const {
  const QStringList tokens = m_strMarkerList.left(1023).split(';');
  for (qsizetype i = 0; i < tokens.size() && i < 31; ++i)
    if (!tokens[i].isEmpty() && (bits & (1 << i))) return tokens[i];
  return {};
}

QString CDriveMonitor::ReadCardProductName(const QString& folder) {
  const QString dir = ResolveFolder(folder);
  if (dir.isEmpty()) return {};
  const QStringList files = FilesMatching(dir, "*.ver");
  if (files.isEmpty()) return {};
  const auto header = ReadVerHeader(JoinPath(dir, files.first()));
  return header ? header->ProductName() : QString();
}

void CDriveMonitor::ReadCardVersionHeader(StorageDrive& drive, const QString& folder) {
  drive.m_nMapVersion = 0;
  drive.m_nCameraVersion = 0;
  drive.m_nComplete = 0;
  // The product name comes from the card: it must name a file in the card
  // folder, nothing else.
  const QString fileName = drive.m_strProductName + ".ver";
  if (drive.m_strProductName.isEmpty() || fileName.contains('/') || fileName.contains('\\') ||
      fileName.contains(QChar(0)))
    return;
  const QString dir = ResolveFolder(folder.isEmpty() ? drive.m_strCardFolder : folder);
  if (dir.isEmpty()) return;
  const QString path = ResolveAnyCase(dir, fileName);
  if (path.isEmpty()) return;
  const auto header = ReadVerHeader(path);
  if (!header) return;
  // A negative map version is a damaged header, not a version.
  drive.m_nMapVersion = NumberText::LeadingInt32(header->HeaderField(1)) < 0 ? 0 : header->MapVersion();
  drive.m_nCameraVersion = header->CameraVersion();
  drive.m_strUnitCode = header->UnitCode();
  drive.m_nComplete = header->Complete();
}

QString CDriveMonitor::ReadSwVersion(const QString& folder) {
  const QString dir = ResolveFolder(JoinPath(folder, "swversion"));
  if (dir.isEmpty()) return {};
  const QStringList files = FilesMatching(dir, "swversion.info*");
  if (files.isEmpty()) return {};
  const auto line = ReadFirstLine(JoinPath(dir, files.first()), kMaxSwVersionLine);
  return line ? TextCodec::FromCp949(*line) : QString();
}

std::int64_t CDriveMonitor::GetFolderSize(const QString& pattern) {
  QString folder = QString(pattern).replace('\\', '/');
  if (folder.endsWith(QLatin1String("/*"))) folder.chop(2);
  else if (folder.endsWith('*')) folder.chop(1);
  // A drive is never summed whole: neither a bare "X:" root nor the folder
  // a drive stands for.
  if (VolumeTable::LetterOf(folder)) {
    if (QDir::cleanPath(folder.mid(2)).remove('/').isEmpty()) return 0;
    const auto local = m_pVolumes->LocalPath(folder);
    if (!local) return 0;
    folder = *local;
  }
  const QString dir = ResolveFolder(folder);
  if (dir.isEmpty()) return 0;
  if (!m_pVolumes->RootOfFolder(dir).isEmpty()) return 0;
  return SumTree(dir);
}

std::int64_t CDriveMonitor::GetVoiceDataSize(const QString& folder) {
  const QString wav = ResolveFolder(JoinPath(folder, "Data/Wav"));
  if (wav.isEmpty()) return 0;
  std::int64_t total = 0;
  const QFileInfoList subs =
      QDir(wav).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks);
  for (const QFileInfo& fi : subs)
    if (!fi.isSymLink()) total += SumTree(fi.filePath());
  return total;
}

int CDriveMonitor::GetDriveKind(const QString& letter) {
  if (letter.isEmpty()) return 0;
  const QString root = VolumeTable::RootText(letter[0]);
  if (m_pVolumes->RootAttributes(root) != FILE_ATTRIBUTE_DIRECTORY) return 0;
  return m_pVolumes->DriveType(root) == DRIVE_FIXED ? 2 : 1;
}

int CDriveMonitor::HasMapData(const QString& rootFolder) {
  int result = 0;
  for (const QString& name : QString("map;data/nation").split(';'))
    if (!ResolveAnyCase(rootFolder, name).isEmpty()) result = 1;
  return result;
}
