/*
 * Updates the program's own files from a list on a server, and does so only after the list's
 * detached signature verifies with the installed public key. CheckForUpdate compares the versions
 * in that signed list with the local list. DoUpdate holds a lock file while it works. It first
 * puts back whatever an interrupted update set aside. It then downloads each newer file into a
 * staging folder and checks it against the list's size and SHA-256 and its own signature. After
 * that it installs the whole set under a journal, so that a failure or a crash can be rolled back,
 * and finally rewrites the local list. DownloadReinstaller fetches and starts a reinstaller under
 * the same checks. Failures are recorded through Fail, and one cancel flag, shared with the web
 * client, stops every stage.
 */
#include "engine/SelfUpdater.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>
#include <optional>
#include <vector>

#include "common/PathText.h"
#include "engine/UtilManager.h"
#include "engine/EngineMessages.h"
#include "engine/FileCrc.h"
#include "engine/zip/ZipReader.h"
#include "platform/AtomicFile.h"
#include "platform/Elevation.h"
#include "platform/FileLock.h"
#include "platform/MessageWindow.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/SafePath.h"
#include "platform/Signature.h"
#include "platform/TextCodec.h"

Q_LOGGING_CATEGORY(lcSelfUpdate, "kv.selfupdate", QtInfoMsg)

namespace {

// These paths are appended to the UpdateHost or DownloadHost setting when the full URL setting is
// empty (see SetServerUrl).
constexpr char kDefaultUpdatePath[] = "/avn/TorviUpdate/NewSoftwareUpdate/";
constexpr char kDefaultReinstallPath[] = "/download/QRD/Test/LiveUpdate_T/";
// The list is fetched from the update folder, and its signature from the same name with
// kSignatureSuffix appended.
constexpr char kServerListName[] = "UpdateInfo.txt";
// Every file to install is fetched from this sub-folder of the update folder.
constexpr char kPatchFolder[] = "Patch/";
constexpr char kSignatureSuffix[] = ".sig";
// After a successful update the tray program is started again from the program folder with this
// argument.
constexpr char kTrayProgram[] = "Saffrel";
constexpr char kTrayRestartArg[] = "-UPDATE";
// Sub-folders of the staging folder: downloads, extracted zipped entries,
// and the installed files kept for a roll-back.
constexpr char kStagedFiles[] = "files/";
constexpr char kStagedUnzip[] = "unzip/";
constexpr char kStagedKept[] = "kept/";
// Leftovers of updates made by earlier versions of the programs.
const char* const kLeftovers[] = {"_ZELO_Torvi.exe", "_ZELO_TorviTray.exe", "_Kovenar.exe",
                                  "_Saffrel.exe",    "_ZipModule.exe",      "ZipModule.exe"};
// Server lines that name this file are skipped. It is also in kLeftovers, so a copy in the program
// folder is deleted.
constexpr char kNeverDownloaded[] = "ZipModule.exe";
constexpr int kTrayCloseWaitMs = 1000;
constexpr int kCompleteSendTimeoutMs = 10000;
// A list of program files is small; anything larger is not one.
constexpr qint64 kMaxLocalListBytes = 4 << 20;
// This value stands for "no size". QueryRemoteSize starts from it, and if the value is unchanged
// afterwards the download counts as failed.
constexpr std::uint64_t kSizeUnknown = std::numeric_limits<std::uint64_t>::max();
// The most the reinstaller may be when the server announces no size.
constexpr std::uint64_t kMaxReinstallerBytes = std::uint64_t(1) << 30;

// These permissions apply only to files that did not exist before. An installed file that is
// replaced keeps its old permissions.
const QFile::Permissions kProgramPermissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                               QFile::ExeOther;
const QFile::Permissions kDataPermissions =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;

// A self-update folder address: "http://host/path/" or "https://...";
// without a scheme it is http. host may be a host setting with a port map.
struct FolderAddress {
  QString host;
  QString path;
  bool secure = false;
};

FolderAddress ParseFolderAddress(const QString& address) {
  FolderAddress a;
  QString rest = address.trimmed();
  if (rest.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
    a.secure = true;
    rest = rest.mid(8);
  } else if (rest.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
    rest = rest.mid(7);
  }
  const qsizetype slash = rest.indexOf(u'/');
  a.host = slash < 0 ? rest : rest.left(slash);
  a.path = PathText::WithSlash(slash < 0 ? QStringLiteral("/") : rest.mid(slash));
  return a;
}

// The CRC texts of the lists: signed or unsigned decimal; its low 32 bits.
std::uint32_t ParseCrc(const QString& text) {
  // A signed value is tried first, so "-1" and "4294967295" both become 0xFFFFFFFF. The unsigned
  // parse is only needed above the signed range, and text that parses as neither gives 0.
  bool ok = false;
  const qlonglong v = text.trimmed().toLongLong(&ok);
  if (ok) return std::uint32_t(v);
  const qulonglong u = text.trimmed().toULongLong(&ok);
  return ok ? std::uint32_t(u) : 0;
}

// The served size of a list line: decimal digits only; -1 otherwise.
std::int64_t ParseServedSize(const QString& text) {
  const QString t = text.trimmed();
  // The 18-digit limit keeps any value below the qlonglong maximum. Anything other than plain
  // digits, "+5" for example, gives -1, which DownloadFiles treats as a missing size.
  if (t.isEmpty() || t.size() > 18) return -1;
  for (const QChar c : t) {
    if (c < u'0' || c > u'9') return -1;
  }
  return t.toLongLong();
}

// The SHA-256 of a list line: 64 hex digits; empty otherwise.
QByteArray ParseSha256(const QString& text) {
  const QString t = text.trimmed();
  if (t.size() != 64) return {};
  for (const QChar c : t) {
    if (!c.isDigit() && !(c.toLower() >= u'a' && c.toLower() <= u'f')) return {};
  }
  // The 64 hex digits become 32 bytes. That byte form is what is compared with the
  // QCryptographicHash result.
  return QByteArray::fromHex(t.toLatin1());
}

// The updater's files are read as the system holds them: the SHA-256 of a
// download against its list, the CRC-32 of what is staged and installed.
constexpr FileReadOptions kUpdaterDigest{false, true};
constexpr FileReadOptions kUpdaterCrc{false, false};

// Replaces target by source in one step (an existing target goes).
bool ReplaceFile(const QString& source, const QString& target) {
  // Unlike QFile::rename, std::filesystem::rename replaces an existing target. The roll-back from
  // the journal relies on this to put an old file over the new one.
  std::error_code ec;
  std::filesystem::rename(QFile::encodeName(source).toStdString(), QFile::encodeName(target).toStdString(), ec);
  return !ec;
}

// Extracts the archive's entry called name into destFolder, its CRC-32
// checked by the reader. The one place that extracts for the updater.
ZipResult ExtractNamedEntry(const QString& archive, const QString& destFolder, const QString& name,
                            const std::atomic<bool>& stop, QString* extracted) {
  // Only the first non-folder entry whose name matches exactly is extracted, and extracted is
  // written only on success. An archive without such an entry gives DataError.
  ZipReader reader;
  const ZipResult opened = reader.Open(archive);
  if (opened != ZipResult::Ok) return opened;
  const std::vector<ZipEntry>& entries = reader.Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].isDirectory || entries[i].name != name) continue;
    ZipExtracted one;
    const ZipResult r = reader.Extract(int(i), destFolder, stop, {}, &one);
    if (r == ZipResult::Ok) *extracted = one.path;
    return r;
  }
  return ZipResult::DataError;
}

}  // namespace

QString SelfUpdateErrorText(SelfUpdateError error) {
  switch (error) {
    case SelfUpdateError::None: return QStringLiteral("no error");
    case SelfUpdateError::NotConfigured: return QStringLiteral("not configured");
    case SelfUpdateError::NoPublicKey: return QStringLiteral("no public key installed");
    case SelfUpdateError::ListSignature: return QStringLiteral("server list not signed");
    case SelfUpdateError::Download: return QStringLiteral("download failed");
    case SelfUpdateError::MissingSignature: return QStringLiteral("signature missing");
    case SelfUpdateError::BadSignature: return QStringLiteral("signature does not match");
    case SelfUpdateError::Size: return QStringLiteral("size differs");
    case SelfUpdateError::Digest: return QStringLiteral("SHA-256 differs from the list");
    case SelfUpdateError::Crc: return QStringLiteral("CRC-32 differs");
    case SelfUpdateError::Extract: return QStringLiteral("extraction failed");
    case SelfUpdateError::Install: return QStringLiteral("installation failed");
    case SelfUpdateError::Busy: return QStringLiteral("another update is running");
    case SelfUpdateError::Start: return QStringLiteral("could not be started");
    case SelfUpdateError::Cancelled: return QStringLiteral("cancelled");
  }
  return QString();
}

CSelfUpdater::CSelfUpdater() = default;
CSelfUpdater::~CSelfUpdater() = default;

// A profile set from outside is used when there is one. Otherwise one is created on first use and
// kept for later calls.
CProfile& CSelfUpdater::Profile() {
  if (m_pProfile != nullptr) return *m_pProfile;
  if (!m_ownProfile) m_ownProfile = std::make_unique<CProfile>();
  return *m_ownProfile;
}

// The given result is returned unchanged, so that callers can write "return Fail(..., code)" and
// keep each method's own return codes.
int CSelfUpdater::Fail(SelfUpdateError error, const QString& detail, int result) {
  m_lastError = error;
  m_lastErrorText = SelfUpdateErrorText(error);
  if (!detail.isEmpty()) m_lastErrorText += QStringLiteral(": ") + detail;
  qCWarning(lcSelfUpdate).noquote() << "CSelfUpdater -" << m_lastErrorText;
  return result;
}

// Setting the web client's stop flag as well ends a transfer that is under way, not just the loops
// between files. Nothing else in this file clears the flags, so ResetCancel must be called before
// the next run.
void CSelfUpdater::Cancel() {
  m_bCancelFlag.store(true);
  m_web.SetStopFlag(true);
}

void CSelfUpdater::ResetCancel() {
  m_bCancelFlag.store(false);
  m_web.SetStopFlag(false);
}

// This must run before CheckForUpdate, DoUpdate and DownloadReinstaller. A full URL setting takes
// precedence over the host setting plus default path. When neither setting is present the host
// stays empty, and the later calls fail with NotConfigured.
void CSelfUpdater::SetServerUrl(HWND progressWindow, const QString& programFolder) {
  m_pProgressWindow = progressWindow;
  m_web.Status().window = progressWindow;
  m_strProgramFolder = PathText::WithSlash(programFolder);

  CProfile& profile = Profile();
  const auto address = [&profile](const char* urlKey, const char* hostKey, const char* defaultPath) {
    QString url = profile.GetString(QStringLiteral("Settings"), QLatin1String(urlKey)).trimmed();
    if (url.isEmpty()) {
      const QString host = profile.GetString(QStringLiteral("Settings"), QLatin1String(hostKey)).trimmed();
      if (!host.isEmpty()) url = QStringLiteral("http://") + host + QLatin1String(defaultPath);
    }
    return url.isEmpty() ? FolderAddress{} : ParseFolderAddress(url);
  };
  const FolderAddress update = address("SelfUpdateUrl", "UpdateHost", kDefaultUpdatePath);
  m_strServerHost = update.host;
  m_strServerPath = update.path;
  m_bServerSecure = update.secure ? TRUE : FALSE;
  const FolderAddress reinstall = address("ReinstallUrl", "DownloadHost", kDefaultReinstallPath);
  m_strReinstallHost = reinstall.host;
  m_strReinstallPath = reinstall.path;
  m_bReinstallSecure = reinstall.secure ? TRUE : FALSE;
}

QString CSelfUpdater::ServerAddress(const QString& host, const QString& path, bool secure) {
  return (secure ? QStringLiteral("https://") : QStringLiteral("http://")) + host + path;
}

// Each call makes a new verifier, which replaces the one loaded before.
bool CSelfUpdater::LoadPublicKey() {
  m_verifier = std::make_unique<CSignatureVerifier>();
  const QString file = m_strProgramFolder + QLatin1String(kPublicKeyFile);
  const SignatureResult r = m_verifier->LoadPublicKeyFile(file);
  if (r == SignatureResult::Ok) return true;
  Fail(SelfUpdateError::NoPublicKey, SignatureResultText(r) + QStringLiteral(" (") + file + u')', 0);
  return false;
}

void CSelfUpdater::DeleteLeftovers() {
  if (m_strProgramFolder.isEmpty()) return;
  for (const char* name : kLeftovers) {
    const QString path = m_strProgramFolder + QLatin1String(name);
    if (QFileInfo(path).isFile()) CUtilManager::DeleteFileForce(path);
  }
}

QString CSelfUpdater::ReadReinstallFlag() {
  return Profile().GetString(QStringLiteral("Settings"), QStringLiteral("IS_REINSTALLED"), QStringLiteral("0"));
}

// The result is 2 when a reinstall is needed, 1 when the server lists a newer file, 0 when there
// is none or a step failed, and the probe's negative code when the server cannot be reached.
// showDialog is set only together with the result 1.
int CSelfUpdater::CheckForUpdate(BOOL* showDialog) {
  if (showDialog != nullptr) *showDialog = 0;
  m_lastError = SelfUpdateError::None;
  m_lastErrorText.clear();
  DeleteLeftovers();
  // The installation marks itself complete with 2; anything less (or no
  // mark at all) asks for the reinstaller.
  if (ReadReinstallFlag().trimmed().toInt() < 2) {
    qCInfo(lcSelfUpdate) << "CSelfUpdater::CheckForUpdate() - reinstall needed";
    return 2;
  }
  if (m_strProgramFolder.isEmpty()) return Fail(SelfUpdateError::NotConfigured, QStringLiteral("no program folder"), 0);
  // An installation that a crash cut off is rolled back now, unless the
  // other program's update holds the lock (its own update does it then).
  if (QFileInfo::exists(StagingFolder() + QLatin1String(kInstallJournal))) {
    CFileLock lock(m_strProgramFolder + QLatin1String(kUpdateLockFile));
    // Lock(0) does not wait. If the other program holds the lock, the roll-back is left to its
    // update.
    if (lock.Lock(0)) RestoreKeptFiles();
  }
  m_listLocal.clear();
  // Without a usable local list the result is 0, and m_lastError stays None.
  if (!ReadLocalList()) {
    qCInfo(lcSelfUpdate) << "CSelfUpdater::CheckForUpdate() - no usable local list";
    return 0;
  }
  if (!LoadPublicKey()) return 0;
  if (m_strServerHost.isEmpty())
    return Fail(SelfUpdateError::NotConfigured, QStringLiteral("no update host setting"), 0);
  m_listServer.clear();
  m_reinstallerEntry = UpdateFileInfo{};
  m_bShowDialog = 0;
  const int r = ReadServerList();
  if (r < 0) return r;
  // The first server entry not covered by a local one is enough to report an update.
  for (const UpdateFileInfo& entry : m_listServer) {
    if (IsCovered(entry)) continue;
    qCInfo(lcSelfUpdate).noquote() << "CSelfUpdater::CheckForUpdate() - newer:" << entry.Path()
                                   << entry.m_nVersion;
    if (showDialog != nullptr) *showDialog = m_bShowDialog;
    return 1;
  }
  return 0;
}

// Only these names, in any case and with or without ".exe", carry a size and CRC-32 in list fields
// 3 and 4.
bool CSelfUpdater::IsProgramFile(const QString& name) {
  const QString n = name.toUpper();
  return n == u"KOVENAR" || n == u"SAFFREL" || n == u"KOVENAR.EXE" || n == u"SAFFREL.EXE";
}

// Type 1 entries are served zipped: the name up to its first dot, followed by ".zip".
// "Saffrel.exe" gives "Saffrel.zip", and "a.b.dll" gives "a.zip".
QString CSelfUpdater::RemoteName(const UpdateFileInfo& entry) {
  if (entry.m_nType != 1) return entry.m_strName;
  const qsizetype dot = entry.m_strName.indexOf(u'.');
  return (dot < 0 ? entry.m_strName : entry.m_strName.left(dot)) + QStringLiteral(".zip");
}

// Names are compared exactly and folders are ignored. A local version 5 covers a server version 5
// but not 6.
bool CSelfUpdater::IsCovered(const UpdateFileInfo& entry) const {
  for (const UpdateFileInfo& local : m_listLocal) {
    if (local.m_strName == entry.m_strName && local.m_nVersion >= entry.m_nVersion) return true;
  }
  return false;
}

namespace {
// Splits a list path ("/" separated) into the entry's folder and name.
void SplitPath(const QString& path, UpdateFileInfo& entry) {
  // "Info/x.dat" gives folder "Info/" and name "x.dat". A path with no "/" gives an empty folder.
  const qsizetype slash = path.lastIndexOf(u'/');
  entry.m_strFolder = slash < 0 ? QString() : path.left(slash + 1);
  entry.m_strName = slash < 0 ? path : path.mid(slash + 1);
}
}  // namespace

// Reads lines of the form version|type|path[|size|crc]; a missing field reads as 0 or empty. A
// file ending in a line break splits into a final empty element, which returns TRUE. An empty line
// anywhere else returns FALSE, with the entries read so far already in m_listLocal.
BOOL CSelfUpdater::ReadLocalList() {
  QFile file(m_strProgramFolder + QLatin1String(kLocalListFile));
  if (m_strProgramFolder.isEmpty() || !file.open(QIODevice::ReadOnly)) return FALSE;
  if (file.size() > kMaxLocalListBytes) return FALSE;
  const QStringList lines = TextCodec::FromCp949(file.readAll()).split(u'\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QString line = lines[i];
    if (line.endsWith(u'\r')) line.chop(1);
    if (line.isEmpty()) {
      // Only the end of the file may follow the last line break.
      return i == lines.size() - 1 ? TRUE : FALSE;
    }
    const QStringList fields = line.split(u'|');
    UpdateFileInfo entry;
    entry.m_nVersion = fields.value(0).trimmed().toInt();
    entry.m_nType = fields.value(1).trimmed().toInt();
    SplitPath(PathText::Slashed(fields.value(2).trimmed()), entry);
    if (IsProgramFile(entry.m_strName)) {
      entry.m_nExpectedSize = fields.value(3).trimmed().toLongLong();
      entry.m_nCrc = ParseCrc(fields.value(4));
    }
    m_listLocal.push_back(entry);
  }
  return TRUE;
}

// Appends accepted lines to m_listServer, which callers clear beforehand. A line containing
// "DlgView" only sets m_bShowDialog when it also contains "true" in any case. A line is refused
// when it has fewer than three fields, an empty name, an unsafe path, a reserved file's path, a
// path under the staging folder, or a path already seen.
void CSelfUpdater::ParseServerList(const QByteArray& bytes) {
  const QString text = TextCodec::FromCp949(bytes);
  const QString reservedFiles[] = {QLatin1String(kLocalListFile), QLatin1String(kPublicKeyFile),
                                   QLatin1String(kUpdateLockFile)};
  const QString staging = QString::fromLatin1(kStagingFolder);
  QSet<QString> seen;
  qsizetype cursor = 0;
  QString token;
  while (CUtilManager::NextToken(text, cursor, QStringLiteral("\r\n"), token)) {
    const QString line = token.trimmed();
    if (line.isEmpty()) continue;
    if (line.contains(QLatin1String("DlgView"))) {
      if (line.toLower().contains(QLatin1String("true"))) m_bShowDialog = 1;
      continue;
    }
    const QStringList fields = line.split(u'|');
    const QString path = PathText::Slashed(fields.value(2).trimmed());
    UpdateFileInfo entry;
    entry.m_nVersion = fields.value(0).trimmed().toInt();
    entry.m_nType = fields.value(1).trimmed().toInt();
    SplitPath(path, entry);
    bool refused = fields.size() < 3 || entry.m_strName.isEmpty() || !SafePath::IsSafeRelative(path);
    for (const QString& reserved : reservedFiles) refused = refused || path == reserved;
    refused = refused || path.startsWith(staging) || seen.contains(path);
    if (refused) {
      qCWarning(lcSelfUpdate).noquote() << "CSelfUpdater::ReadServerList() - refused line:" << line;
      continue;
    }
    // This check comes before seen.insert, so a skipped line does not make a later line with the
    // same path count as a duplicate.
    if (entry.m_strName.compare(QLatin1String(kNeverDownloaded), Qt::CaseInsensitive) == 0) continue;
    seen.insert(path);
    // The reinstaller line is kept apart in m_reinstallerEntry and never added to m_listServer. A
    // later reinstaller line with a different path replaces the earlier one.
    if (entry.m_strName.compare(QLatin1String(kReinstallerName), Qt::CaseInsensitive) == 0) {
      entry.m_nServedSize = ParseServedSize(fields.value(5));
      entry.m_baServedSha256 = ParseSha256(fields.value(6));
      m_reinstallerEntry = entry;
      continue;
    }
    if (IsProgramFile(entry.m_strName)) {
      entry.m_nExpectedSize = fields.value(3).trimmed().toLongLong();
      entry.m_nCrc = ParseCrc(fields.value(4));
    }
    entry.m_nServedSize = ParseServedSize(fields.value(5));
    entry.m_baServedSha256 = ParseSha256(fields.value(6));
    m_listServer.push_back(entry);
  }
}

bool CSelfUpdater::FetchSignature(const QString& host, const QString& path, bool secure, QByteArray* signature) {
  m_web.ClearParams();
  WebBuffer reply;
  if (!m_web.Request(host, path + QLatin1String(kSignatureSuffix), &reply, secure ? 443 : 80,
                     QStringLiteral("GET"), secure ? TRUE : FALSE))
    return false;
  *signature = reply.data;
  return true;
}

// The probe is made first, and its negative code is passed up as it is. A failed request gives 0
// without Fail. The result is 1 only after the signature has verified and the list has been
// parsed, so an unsigned list never fills m_listServer.
int CSelfUpdater::ReadServerList() {
  const QString path = m_strServerPath + QLatin1String(kServerListName);
  const bool secure = m_bServerSecure != FALSE;
  const int port = secure ? 443 : 80;
  m_web.ClearParams();
  const int probe = m_web.Notify(m_strServerHost, path, port, QStringLiteral("GET"), m_bServerSecure);
  if (probe < 0) {
    qCWarning(lcSelfUpdate) << "CSelfUpdater::ReadServerList() - probe failed" << probe;
    return probe;
  }
  WebBuffer reply;
  if (!m_web.Request(m_strServerHost, path, &reply, port, QStringLiteral("GET"), m_bServerSecure)) {
    qCWarning(lcSelfUpdate) << "CSelfUpdater::ReadServerList() - request failed";
    return 0;
  }
  // The list names the files to install: it is read only when signed.
  QByteArray signature;
  if (!FetchSignature(m_strServerHost, path, secure, &signature))
    return Fail(SelfUpdateError::ListSignature, QStringLiteral("no signature for the server list"), 0);
  if (!m_verifier) LoadPublicKey();
  const SignatureResult verified =
      m_verifier ? m_verifier->VerifyData(reply.data, signature) : SignatureResult::NoKey;
  if (verified != SignatureResult::Ok)
    return Fail(SelfUpdateError::ListSignature, SignatureResultText(verified), 0);
  ParseServerList(reply.data);
  return 1;
}

// An empty path gives 0, a missing path gives -1, and a folder gives 0. Only a regular file gives
// its real size.
std::int64_t CSelfUpdater::GetFileSize64(const QString& path) {
  if (path.isEmpty()) return 0;
  const QFileInfo info(path);
  if (!info.exists()) return -1;
  return info.isFile() ? std::int64_t(info.size()) : 0;
}

// The result is 1 when installed, 2 on failure, and 0 when cancelled. The lock is taken before
// anything in the staging folder is touched, and the wait for it stops when the cancel flag is
// set.
int CSelfUpdater::DoUpdate() {
  m_lastError = SelfUpdateError::None;
  m_lastErrorText.clear();
  if (m_strProgramFolder.isEmpty() || m_strServerHost.isEmpty())
    return Fail(SelfUpdateError::NotConfigured, QStringLiteral("no program folder or update host"), 2);
  if (!LoadPublicKey()) return 2;

  CUtilManager::CreateFolderPath(m_strProgramFolder + QStringLiteral("Info/"));
  CFileLock lock(m_strProgramFolder + QLatin1String(kUpdateLockFile));
  if (!lock.Lock(m_nLockWaitMs, &m_bCancelFlag)) {
    if (m_bCancelFlag.load()) return Fail(SelfUpdateError::Cancelled, QString(), 0);
    return Fail(SelfUpdateError::Busy, QString(), 2);
  }
  // The other program may have updated while we waited: compare afresh.
  m_listLocal.clear();
  // The result is not checked here. An empty list only means that every server entry is fetched.
  ReadLocalList();
  const QString staging = StagingFolder();
  // Whatever an interrupted update left is not trusted, except the installed
  // files it had moved aside: those go back first.
  if (!RestoreKeptFiles()) {
    return Fail(SelfUpdateError::Install, QStringLiteral("installed files of an earlier update are still set aside"), 2);
  }
  // The staging folder is emptied only after the kept files are back, because those files live
  // inside it.
  CUtilManager::DeleteFolderTree(staging);

  const int downloaded = DownloadFiles();
  // DownloadFiles reports a cancel as 1, so the cancel flag is what tells a cancel apart from
  // success.
  if (downloaded == 2 || m_bCancelFlag.load()) {
    CUtilManager::DeleteFolderTree(staging);
    if (downloaded == 2) return 2;
    return Fail(SelfUpdateError::Cancelled, QString(), 0);
  }
  const bool installed = InstallFiles();
  // Cut off on purpose (tests): left exactly as a crash would leave it.
  if (m_bInstallCutOff) return 2;
  // A roll-back that could not put a file back leaves it in the staging
  // folder: the folder then stays, and the next update restores it first.
  if (installed || RestoreKeptFiles()) CUtilManager::DeleteFolderTree(staging);
  if (!installed) return 2;
  if (!WriteLocalList()) {
    // The files are in place; an unrecorded file is fetched again next time.
    qCWarning(lcSelfUpdate) << "CSelfUpdater::DoUpdate() - the local list could not be written";
  }
  // The lock is released before the completion message and the tray restart, so that the restarted
  // tray can take it.
  lock.Unlock();
  qCInfo(lcSelfUpdate) << "CSelfUpdater::DoUpdate() - installed";

  if (m_pProgressWindow != nullptr) {
    // The bounded send waits at most 10 s, so a window that does not answer cannot hold up the
    // restart of the tray.
    SendMessageBoundedA(m_pProgressWindow, WM_DOWNLOAD_COMPLETE, 0, 0, nullptr, kCompleteSendTimeoutMs, nullptr);
    RestartTray();
  }
  return 1;
}

// Puts back what an interrupted installation changed, in two phases. First it replays the journal
// last line first: a "1|" line moves the kept file over the new one, and a "0|" line removes the
// added file. Then any file still in kept/ whose target is missing is moved back. The result is
// true only when everything went back.
bool CSelfUpdater::RestoreKeptFiles() {
  const QString keptRoot = StagingFolder() + QLatin1String(kStagedKept);
  bool allBack = true;
  const QString journal = StagingFolder() + QLatin1String(kInstallJournal);
  QFile journalFile(journal);
  if (journalFile.open(QIODevice::ReadOnly)) {
    // An installation that did not finish: the whole set goes back, the
    // last file first.
    QStringList lines = QString::fromUtf8(journalFile.readAll()).split(u'\n', Qt::SkipEmptyParts);
    journalFile.close();
    std::reverse(lines.begin(), lines.end());
    for (const QString& line : lines) {
      // This strips the two-character "1|" or "0|" prefix from the line.
      const QString path = line.mid(2);
      const std::optional<QString> target = SafePath::Join(m_strProgramFolder, path);
      // A journal path that does not join to a place under the program folder is skipped, so
      // nothing outside that folder is ever touched.
      if (path.isEmpty() || !target || !SafePath::IsUnder(m_strProgramFolder, *target)) continue;
      if (line.startsWith(QLatin1String("1|"))) {
        const QString kept = keptRoot + path;
        if (!QFileInfo::exists(kept)) continue;  // never moved aside: the installed file is the old one
        CUtilManager::CreateFolderPath(QFileInfo(*target).absolutePath());
        if (ReplaceFile(kept, *target)) {
          qCWarning(lcSelfUpdate).noquote() << "CSelfUpdater - rolled back" << path << "of an unfinished installation";
        } else {
          qCCritical(lcSelfUpdate).noquote() << "CSelfUpdater - cannot roll back" << *target;
          allBack = false;
        }
      } else {
        // A file the installation added: it goes with the rest of the set.
        const QFileInfo now(*target);
        // A symbolic link is removed as well, even a dangling one. A folder is left in place.
        if ((now.exists() || now.isSymLink()) && !now.isDir() && !QFile::remove(*target)) {
          qCCritical(lcSelfUpdate).noquote() << "CSelfUpdater - cannot remove" << *target;
          allBack = false;
        }
      }
    }
    // The journal goes away only when every line was undone. Otherwise it stays, and the next call
    // tries again.
    if (allBack && !QFile::remove(journal)) allBack = false;
  }
  if (!QFileInfo(keptRoot).isDir()) return allBack;
  QDirIterator it(keptRoot, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString kept = it.next();
    const QString path = kept.mid(keptRoot.size());
    const std::optional<QString> target = SafePath::Join(m_strProgramFolder, path);
    if (!target) continue;  // nothing the installation put there
    const QFileInfo now(*target);
    // A file that already exists is left in place, and its kept copy goes when the staging folder
    // is deleted.
    if (now.exists() || now.isSymLink()) continue;  // the roll-back got this one back
    CUtilManager::CreateFolderPath(now.absolutePath());
    if (QFile::rename(kept, *target)) {
      qCWarning(lcSelfUpdate).noquote() << "CSelfUpdater::DoUpdate() - restored" << path << "set aside by an earlier update";
    } else {
      qCCritical(lcSelfUpdate).noquote() << "CSelfUpdater::DoUpdate() - still cannot restore" << *target;
      allBack = false;
    }
  }
  return allBack;
}

void CSelfUpdater::RestartTray() {
  // A tray started from an elevated updater would run with the rights it
  // was given for the update; the user's session starts it again instead.
  if (RunningThroughPkexec()) {
    qCInfo(lcSelfUpdate) << "CSelfUpdater::DoUpdate() - elevated: tray not restarted";
    return;
  }
  const QString title = QLatin1String(kTrayWindowTitle);
  // The optional closer is given the tray's window title and up to 1000 ms to end the running tray
  // before a new one starts.
  if (m_trayCloser) m_trayCloser(title, kTrayCloseWaitMs);
  const QString tray = m_strProgramFolder + QLatin1String(kTrayProgram);
  if (!StartDetachedProcess(tray, {QLatin1String(kTrayRestartArg)}))
    qCWarning(lcSelfUpdate).noquote() << "CSelfUpdater::DoUpdate() - could not start" << tray;
}

// Runs in two passes. The size pass checks every needed entry and adds up the total that the
// progress display uses. The download pass then fetches the entries. The result is 1 on success
// and also on cancel, and 2 on failure. Per-entry state is reset first, so a second run in the
// same object starts clean.
int CSelfUpdater::DownloadFiles() {
  if (!CUtilManager::CreateFolderPath(StagingFolder()))
    return Fail(SelfUpdateError::Install, QStringLiteral("cannot create ") + StagingFolder(), 2);
  // Size pass: what is to be fetched, and how much in all.
  std::uint64_t total = 0;
  for (UpdateFileInfo& entry : m_listServer) {
    entry.m_bNeedsUpdate = 0;
    entry.m_bDone = false;
    entry.m_bInstalled = false;
    entry.m_strStaged.clear();
    if (IsCovered(entry)) continue;
    if (m_bCancelFlag.load()) return 1;
    const QString remote = RemoteName(entry);
    // An entry without a served size and SHA-256 ends the whole update rather than being skipped,
    // because it could not be checked.
    if (entry.m_nServedSize < 0 || entry.m_baServedSha256.isEmpty())
      return Fail(SelfUpdateError::Digest, entry.Path() + QStringLiteral(": the list gives no size and SHA-256"), 2);
    std::uint64_t size = kSizeUnknown;
    const BOOL ok = m_web.QueryRemoteSize(
        ServerAddress(m_strServerHost, m_strServerPath + QLatin1String(kPatchFolder) + remote, m_bServerSecure),
        size);
    if (m_bCancelFlag.load()) return 1;
    if (!ok || size == kSizeUnknown)
      return Fail(SelfUpdateError::Download, QStringLiteral("no size for ") + remote, 2);
    entry.m_bNeedsUpdate = 1;
    entry.m_nRemoteSize = std::int64_t(size);
    total += size;
  }
  m_web.Status().total = total;

  // Download pass: every file into the staging folder, checked and verified.
  std::uint64_t doneA = 0;
  std::uint64_t doneB = 0;
  for (UpdateFileInfo& entry : m_listServer) {
    if (!entry.m_bNeedsUpdate || entry.m_bDone) continue;
    if (m_bCancelFlag.load()) return 1;
    const int r = FetchEntry(entry, doneA, doneB);
    // A cancel from FetchEntry (0) becomes 1, and DoUpdate then sees the cancel flag. A failure
    // (2) is passed on.
    if (r != 1) return r == 0 ? 1 : r;
    entry.m_bDone = true;
  }
  return 1;
}

// The result is 1 when staged, 0 on cancel, and 2 on failure. The checks run in order: the
// download is capped at the list's size, then its size, the list's SHA-256, the file's own
// signature, extraction for type 1, and finally the staged size and CRC-32. The staged path is
// stored in m_strStaged for InstallFiles.
int CSelfUpdater::FetchEntry(UpdateFileInfo& entry, std::uint64_t& doneA, std::uint64_t& doneB) {
  const QString remote = RemoteName(entry);
  const QString remotePath = m_strServerPath + QLatin1String(kPatchFolder) + remote;
  const QString folder = StagingFolder() + QLatin1String(kStagedFiles) + entry.m_strFolder;
  const QString downloaded = folder + remote;
  if (!CUtilManager::CreateFolderPath(folder))
    return Fail(SelfUpdateError::Install, QStringLiteral("cannot create ") + folder, 2);

  m_web.Status().currentSize = std::uint64_t(entry.m_nRemoteSize);
  // Never more than the signed list gives.
  const BOOL ok = m_web.DownloadToFile(doneA, doneB, ServerAddress(m_strServerHost, remotePath, m_bServerSecure),
                                       downloaded, std::uint64_t(entry.m_nServedSize), FileDeadline::ScaledFromCap);
  if (m_bCancelFlag.load()) return 0;
  if (!ok) return Fail(SelfUpdateError::Download, remote, 2);
  // A size that differs from the list removes the download, so that nothing unchecked stays
  // staged.
  if (GetFileSize64(downloaded) != entry.m_nServedSize) {
    QFile::remove(downloaded);
    return Fail(SelfUpdateError::Size, remote + QStringLiteral(" differs from the list's size"), 2);
  }
  // The file must be the one the list names, not merely one the publisher
  // signed at some time.
  const FileReadBack download = ReadFileSums(downloaded, &m_bCancelFlag, kUpdaterDigest);
  if (!download.ok) {
    if (m_bCancelFlag.load()) return 0;
    return Fail(SelfUpdateError::Download, downloaded + QStringLiteral(" unreadable"), 2);
  }
  if (download.sha256 != entry.m_baServedSha256) {
    QFile::remove(downloaded);
    return Fail(SelfUpdateError::Digest, remote, 2);
  }

  QByteArray signature;
  if (!FetchSignature(m_strServerHost, remotePath, m_bServerSecure, &signature)) {
    if (m_bCancelFlag.load()) return 0;
    return Fail(SelfUpdateError::MissingSignature, remote, 2);
  }
  // m_verifier is set here, because DoUpdate loaded the key before it started downloading.
  const SignatureResult verified = m_verifier->VerifyFile(downloaded, signature);
  if (verified != SignatureResult::Ok) {
    QFile::remove(downloaded);
    return Fail(verified == SignatureResult::NoSignature ? SelfUpdateError::MissingSignature
                                                         : SelfUpdateError::BadSignature,
                remote + QStringLiteral(" (") + SignatureResultText(verified) + u')', 2);
  }

  QString staged = downloaded;
  // Only the entry's own name is taken from the zip, into unzip/ under the entry's folder. The
  // archive is removed whatever the outcome.
  if (entry.m_nType == 1) {
    const QString unzipFolder = StagingFolder() + QLatin1String(kStagedUnzip) + entry.m_strFolder;
    const ZipResult r = ExtractNamedEntry(downloaded, unzipFolder, entry.m_strName, m_bCancelFlag, &staged);
    QFile::remove(downloaded);
    if (r == ZipResult::Cancelled) return 0;
    if (r != ZipResult::Ok)
      return Fail(SelfUpdateError::Extract, entry.m_strName + QStringLiteral(" from ") + remote + QStringLiteral(": ") +
                                                ZipResultText(r),
                  2);
  }

  // For a zipped entry these are the size and CRC of the extracted file, which are what get
  // installed.
  entry.m_nStagedSize = GetFileSize64(staged);
  const FileReadBack stagedRead = ReadFileSums(staged, &m_bCancelFlag, kUpdaterCrc);
  if (!stagedRead.ok) {
    if (m_bCancelFlag.load()) return 0;
    return Fail(SelfUpdateError::Download, staged + QStringLiteral(" unreadable"), 2);
  }
  entry.m_nStagedCrc = stagedRead.crc;
  // For example, a list saying 1048576 bytes against 1048570 staged bytes fails with Size. The
  // file is still staged, but DoUpdate deletes the staging folder on that failure.
  if (IsProgramFile(entry.m_strName)) {
    if (entry.m_nStagedSize != entry.m_nExpectedSize)
      return Fail(SelfUpdateError::Size,
                  QStringLiteral("%1: %2 bytes, the list says %3")
                      .arg(entry.m_strName)
                      .arg(entry.m_nStagedSize)
                      .arg(entry.m_nExpectedSize),
                  2);
    if (entry.m_nStagedCrc != entry.m_nCrc) return Fail(SelfUpdateError::Crc, entry.m_strName, 2);
  }
  entry.m_strStaged = staged;
  return 1;
}

// Installs the staged set as a unit. A journal naming every file is written first. Then each file
// in turn: the old file is moved into kept/, the staged file is renamed in, the permissions are
// set, and the file is read back against its staged size and CRC. Any failure rolls back the files
// done so far, last first. Removing the journal is what commits the set.
bool CSelfUpdater::InstallFiles() {
  struct Installed {
    UpdateFileInfo* entry;
    QString target;
    QString kept;  // empty: there was no file before
  };
  m_bInstallCutOff = false;
  const QString journal = StagingFolder() + QLatin1String(kInstallJournal);
  std::vector<Installed> done;
  // QFile::rename does not overwrite, so each new file is removed before its kept copy is renamed
  // back. The lambda returns false so that callers can return its result directly.
  const auto rollBack = [&done, &journal](const QString& why) {
    bool allBack = true;
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      it->entry->m_bInstalled = false;
      QFile::remove(it->target);
      if (!it->kept.isEmpty() && !QFile::rename(it->kept, it->target)) {
        qCCritical(lcSelfUpdate).noquote() << "CSelfUpdater::InstallFiles() - could not restore" << it->target;
        allBack = false;
      }
    }
    // What could not be put back stays named in the journal for the next start.
    if (allBack) QFile::remove(journal);
    qCWarning(lcSelfUpdate).noquote() << "CSelfUpdater::InstallFiles() - rolled back:" << why;
    return false;
  };

  // The journal names the whole set before the first file is replaced.
  QString journalText;
  for (const UpdateFileInfo& entry : m_listServer) {
    if (!entry.m_bNeedsUpdate) continue;
    const std::optional<QString> target = SafePath::Join(m_strProgramFolder, entry.Path());
    const QFileInfo old(target ? *target : QString());
    // A dangling symbolic link also counts as an old file, giving "1|". A path that does not join
    // gives "0|", and the install loop refuses that path later.
    const bool hadOld = target && (old.exists() || old.isSymLink());
    journalText += (hadOld ? QStringLiteral("1|") : QStringLiteral("0|")) + entry.Path() + QStringLiteral("\n");
  }
  if (!AtomicFile::Write(journal, journalText.toUtf8(), AtomicFile::kKeepMode)) {
    Fail(SelfUpdateError::Install, QStringLiteral("cannot write the installation journal"), 0);
    return false;
  }

  int installed = 0;
  for (UpdateFileInfo& entry : m_listServer) {
    if (!entry.m_bNeedsUpdate) continue;
    const QString path = entry.Path();
    if (entry.m_strStaged.isEmpty()) {
      Fail(SelfUpdateError::Install, path + QStringLiteral(" was not downloaded"), 0);
      return rollBack(path);
    }
    const std::optional<QString> target = SafePath::Join(m_strProgramFolder, path);
    if (!target || !SafePath::IsUnder(m_strProgramFolder, *target)) {
      Fail(SelfUpdateError::Install, path + QStringLiteral(" leaves the program folder"), 0);
      return rollBack(path);
    }
    const QFileInfo old(*target);
    const bool hadOld = old.exists() || old.isSymLink();
    // A real folder at the target is refused. A symbolic link to a folder is moved aside like a
    // file.
    if (hadOld && old.isDir() && !old.isSymLink()) {
      Fail(SelfUpdateError::Install, path + QStringLiteral(" is a folder"), 0);
      return rollBack(path);
    }
    const QFile::Permissions permissions =
        hadOld ? old.permissions() : (IsProgramFile(entry.m_strName) ? kProgramPermissions : kDataPermissions);
    if (!CUtilManager::CreateFolderPath(QFileInfo(*target).absolutePath())) {
      Fail(SelfUpdateError::Install, QStringLiteral("cannot create the folder of ") + path, 0);
      return rollBack(path);
    }
    // kept stays empty when no file existed before. The roll-back then only removes the new file.
    Installed step{&entry, *target, QString()};
    if (hadOld) {
      // The installed file is kept aside until every file is in place (a
      // running program's file can be moved while it runs).
      const QString kept = StagingFolder() + QLatin1String(kStagedKept) + path;
      CUtilManager::CreateFolderPath(QFileInfo(kept).absolutePath());
      if (!QFile::rename(*target, kept)) {
        Fail(SelfUpdateError::Install, QStringLiteral("cannot move aside ") + path, 0);
        return rollBack(path);
      }
      step.kept = kept;
    }
    // The step is recorded before the staged file is renamed in, so a failed rename still brings
    // the kept file back.
    done.push_back(step);
    if (!QFile::rename(entry.m_strStaged, *target)) {
      Fail(SelfUpdateError::Install, QStringLiteral("cannot put in place ") + path, 0);
      return rollBack(path);
    }
    QFile::setPermissions(*target, permissions);
    // The file is read back from its final place and compared with the size and CRC that
    // FetchEntry recorded when it staged the file.
    const FileReadBack placed = ReadFileSums(*target, nullptr, kUpdaterCrc);
    if (!placed.ok || placed.size != entry.m_nStagedSize || placed.crc != entry.m_nStagedCrc) {
      Fail(SelfUpdateError::Install, path + QStringLiteral(" differs after installation"), 0);
      return rollBack(path);
    }
    entry.m_bInstalled = true;
    // The hook is given the count of files installed so far. When it returns false the journal and
    // kept files stay exactly as they are, for the roll-back at the next start.
    if (m_installStepHook && !m_installStepHook(++installed)) {
      m_bInstallCutOff = true;
      return false;
    }
  }
  // Every file is in place and checked: the set is complete.
  if (!QFile::remove(journal)) {
    Fail(SelfUpdateError::Install, QStringLiteral("cannot close the installation journal"), 0);
    return rollBack(QStringLiteral("journal"));
  }
  return true;
}

// Merges each installed entry into the local list by exact name, or appends it when the name is
// new. For example, local "3|0|x.dat" with x.dat installed at version 4 becomes "4|0|x.dat". Lines
// are written as version|type|path with CRLF in CP949, without size or CRC, and m_listLocal
// changes only after a successful write.
bool CSelfUpdater::WriteLocalList() {
  std::list<UpdateFileInfo> merged = m_listLocal;
  for (const UpdateFileInfo& entry : m_listServer) {
    if (!entry.m_bInstalled) continue;
    auto it = std::find_if(merged.begin(), merged.end(),
                           [&entry](const UpdateFileInfo& local) { return local.m_strName == entry.m_strName; });
    if (it == merged.end()) {
      merged.push_back(entry);
    } else {
      it->m_nVersion = entry.m_nVersion;
      it->m_nType = entry.m_nType;
      it->m_strFolder = entry.m_strFolder;
    }
  }
  QString text;
  for (const UpdateFileInfo& entry : merged)
    text += QStringLiteral("%1|%2|%3\r\n").arg(entry.m_nVersion).arg(entry.m_nType).arg(entry.Path());

  const QString path = m_strProgramFolder + QLatin1String(kLocalListFile);
  CUtilManager::CreateFolderPath(QFileInfo(path).absolutePath());
  if (!AtomicFile::Write(path, TextCodec::ToCp949(text), AtomicFile::kKeepMode)) return false;
  m_listLocal = std::move(merged);
  return true;
}

// Reads the signed server list again, only to get the reinstaller's line, and then drops the other
// entries. A list that is missing or unsigned gives ListSignature. The download must match that
// line's size and SHA-256.
SelfUpdateError CSelfUpdater::CheckListedReinstaller(const QString& downloaded) {
  m_listServer.clear();
  m_reinstallerEntry = UpdateFileInfo{};
  if (m_strServerHost.isEmpty() || ReadServerList() != 1) return SelfUpdateError::ListSignature;
  m_listServer.clear();
  const UpdateFileInfo& entry = m_reinstallerEntry;
  if (entry.m_nServedSize < 0 || entry.m_baServedSha256.isEmpty()) return SelfUpdateError::Digest;
  if (GetFileSize64(downloaded) != entry.m_nServedSize) return SelfUpdateError::Size;
  const FileReadBack download = ReadFileSums(downloaded, &m_bCancelFlag, kUpdaterDigest);
  if (!download.ok) return m_bCancelFlag.load() ? SelfUpdateError::Cancelled : SelfUpdateError::Download;
  return download.sha256 == entry.m_baServedSha256 ? SelfUpdateError::None : SelfUpdateError::Digest;
}

QString CSelfUpdater::DefaultReinstallFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
         QStringLiteral("/VELLGARD/Torvi Updater Plus/Data/");
}

// Returns TRUE once the reinstaller has been started. The file is downloaded under the ".download"
// name and then checked, first against its signature and then against the signed list. Only after
// both checks does it take its real name and get started; any failed check removes it.
BOOL CSelfUpdater::DownloadReinstaller() {
  m_lastError = SelfUpdateError::None;
  m_lastErrorText.clear();
  m_web.Status().window = m_pProgressWindow;
  if (m_strReinstallHost.isEmpty())
    return Fail(SelfUpdateError::NotConfigured, QStringLiteral("no download host setting"), FALSE);
  if (m_strProgramFolder.isEmpty() || !LoadPublicKey()) return FALSE;

  const QString folder =
      PathText::WithSlash(m_strReinstallFolder.isEmpty() ? DefaultReinstallFolder() : m_strReinstallFolder);
  if (!CUtilManager::CreateFolderPath(folder))
    return Fail(SelfUpdateError::Install, QStringLiteral("cannot create ") + folder, FALSE);
  const QString name = QLatin1String(kReinstallerName);
  const QString remotePath = m_strReinstallPath + name;
  const bool secure = m_bReinstallSecure != FALSE;
  const QString address = ServerAddress(m_strReinstallHost, remotePath, secure);

  std::uint64_t size = 0;
  // When the size is unknown, the progress totals are left as they were and the download is capped
  // at kMaxReinstallerBytes.
  const bool sized = m_web.QueryRemoteSize(address, size) != FALSE;
  if (sized) {
    m_web.Status().total = size;
    m_web.Status().currentSize = size;
  }
  // Fetched under a working name; only a verified file gets the real one.
  const QString target = folder + name;
  const QString partial = target + QStringLiteral(".download");
  QFile::remove(partial);
  std::uint64_t doneA = 0;
  std::uint64_t doneB = 0;
  // The installer is no small file; the download is held to what was
  // announced (or to a bound when nothing was).
  const BOOL ok = m_web.DownloadToFile(doneA, doneB, address, partial, sized && size > 0 ? size : kMaxReinstallerBytes,
                                       FileDeadline::ScaledFromCap);
  if (m_bCancelFlag.load()) {
    QFile::remove(partial);
    return Fail(SelfUpdateError::Cancelled, QString(), FALSE);
  }
  if (!ok) return Fail(SelfUpdateError::Download, name, FALSE);

  QByteArray signature;
  if (!FetchSignature(m_strReinstallHost, remotePath, secure, &signature)) {
    QFile::remove(partial);
    return Fail(SelfUpdateError::MissingSignature, name, FALSE);
  }
  const SignatureResult verified = m_verifier->VerifyFile(partial, signature);
  if (verified != SignatureResult::Ok) {
    QFile::remove(partial);
    return Fail(verified == SignatureResult::NoSignature ? SelfUpdateError::MissingSignature
                                                         : SelfUpdateError::BadSignature,
                name + QStringLiteral(" (") + SignatureResultText(verified) + u')', FALSE);
  }
  // Signed by the publisher is not enough: it must be the file the signed
  // list names, with the list's size and SHA-256, as every program file.
  if (const SelfUpdateError listed = CheckListedReinstaller(partial); listed != SelfUpdateError::None) {
    QFile::remove(partial);
    return Fail(listed, name + QStringLiteral(" is not the file the signed list names"), FALSE);
  }
  // An existing target is deleted first, because QFile::rename does not replace a file.
  CUtilManager::DeleteFileForce(target);
  if (!QFile::rename(partial, target)) {
    QFile::remove(partial);
    return Fail(SelfUpdateError::Install, QStringLiteral("cannot name ") + target, FALSE);
  }
  QFile::setPermissions(target, kProgramPermissions);
  if (!StartDetachedProcess(target, {}, folder)) return Fail(SelfUpdateError::Start, target, FALSE);
  qCInfo(lcSelfUpdate).noquote() << "CSelfUpdater::DownloadReinstaller() - started" << target;
  return TRUE;
}
