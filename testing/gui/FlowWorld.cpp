/*
 * Builds the test world in a fixed order. Start makes the folders and copies the catalogue files,
 * then points the environment at them. It then starts a RefServer, installs the sample catalogue
 * and notice sites on it, writes a profile naming that server, and builds a volume table over the
 * folder-backed card. MakeFrame then creates a CMainFrame over that volume table, with a launcher
 * and a close action that only record. m_bStarted marks the point from which the destructor undoes
 * the process-wide changes: the upgrade script, the web-pane factory and, through m_savedEnv, each
 * environment entry.
 */
#include "testing/gui/FlowWorld.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "frame/MainFrame.h"
#include "pages/DlgUpgrade.h"
#include "platform/Profile.h"
#include "testing/CardBuilder.h"
#include "testing/HelpPages.h"
#include "testing/JobSetup.h"
#include "testing/NoticeSites.h"
#include "testing/RefServer.h"
#include "testing/SampleCatalog.h"
#include "ui/PopupWebPane.h"

namespace flow {

namespace {

// The catalogue files the start-up reads from the install folder.
constexpr const char* kInfoFiles[] = {"PackageInfo.txt", "ModelGroups.txt"};

// Copies only the plain files directly inside from, not its subfolders; each target is removed
// first because QFile::copy refuses an existing name. The first failed copy returns false.
bool CopyFolderFiles(const QString& from, const QString& to) {
  QDir().mkpath(to);
  const QDir source(from);
  for (const QFileInfo& file : source.entryInfoList(QDir::Files)) {
    const QString target = to + u'/' + file.fileName();
    QFile::remove(target);
    if (!QFile::copy(file.filePath(), target)) return false;
  }
  return true;
}

}  // namespace

FlowWorld::FlowWorld(QString base) : m_base(std::move(base)) {}

FlowWorld::~FlowWorld() {
  // The frame goes first so its engines stop while the servers they talk to still run.
  EndFrame();
  m_notices.reset();
  if (m_server) m_server->Stop();
  // The hooks are set only by a start, and here they are replaced with empty ones.
  if (m_bStarted) {
    CDlgUpgrade::SetScript({});
    SetPopupWebPaneFactory({});
  }
  // Restored newest first, so a name set twice ends with the value it had before the first change.
  for (auto it = m_savedEnv.rbegin(); it != m_savedEnv.rend(); ++it) {
    if (it->second.isNull())
      qunsetenv(it->first.constData());
    else
      qputenv(it->first.constData(), it->second);
  }
}

void FlowWorld::SetEnvironment(const char* name, const QString& value) {
  // The earlier value is saved before it is overwritten; a null one means the entry was unset and
  // will be unset again.
  m_savedEnv.emplace_back(QByteArray(name), qgetenv(name));
  // encodeName converts the path to the local file-name encoding the environment expects.
  qputenv(name, QFile::encodeName(value));
}

bool FlowWorld::MakeFolders() {
  for (const char* sub : {"card", "data", "install/Info", "config", "appdata", "ipc", "home/Documents", "served"}) {
    if (!QDir().mkpath(m_base + u'/' + QLatin1String(sub))) {
      m_error = QStringLiteral("cannot make ") + m_base + u'/' + QLatin1String(sub);
      return false;
    }
  }
  // The local sockets' folder is the user's alone.
  QFile::setPermissions(m_base + QStringLiteral("/ipc"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The pages' pictures from the programs' folder, then the catalogue files.
  const QString info = InstallPath() + QStringLiteral("Info");
  // The programs' Info folder is optional: it is copied only when it exists, and a failed copy
  // then fails the whole start.
  if (QFileInfo(QStringLiteral(KV_PROGRAM_DIR "/Info")).isDir() &&
      !CopyFolderFiles(QStringLiteral(KV_PROGRAM_DIR "/Info"), info)) {
    m_error = QStringLiteral("cannot copy the programs' Info folder");
    return false;
  }
  // The catalogue files are required and are copied after the folder, so they replace any files of
  // the same name.
  for (const char* name : kInfoFiles) {
    const QString target = info + u'/' + QLatin1String(name);
    QFile::remove(target);
    if (!QFile::copy(QStringLiteral(KV_SOURCE_DIR "/res/Info/") + QLatin1String(name), target)) {
      m_error = QStringLiteral("cannot copy res/Info/") + QLatin1String(name);
      return false;
    }
  }
  return true;
}

bool FlowWorld::WriteProfile() {
  CProfile profile;
  // Needs m_notices and m_server, so Start calls this only after both exist.
  const NoticeSites sites = m_notices->Sites();
  const bool ok = testing_support::WriteRefServerProfile(profile, *m_server, DataPath(), &sites) &&
                  profile.WriteString(QStringLiteral("PATH"), QStringLiteral("INSTALL"), InstallPath()) &&
                  profile.WriteString(QStringLiteral("Settings"), QStringLiteral("HelpHost"), m_server->HostSetting());
  // Synced before the existence check, so the file is on disk when it is tested.
  profile.Sync();
  if (!ok || !QFileInfo::exists(profile.FilePath())) {
    m_error = QStringLiteral("cannot write the profile ") + profile.FilePath();
    return false;
  }
  return true;
}

bool FlowWorld::Start() {
  // A second call does nothing and succeeds.
  if (m_bStarted) return true;
  if (m_base.isEmpty() || !QDir().mkpath(m_base)) {
    m_error = QStringLiteral("no working folder");
    return false;
  }
  // Made canonical only after mkpath, since canonicalFilePath gives an empty string for a missing
  // path.
  m_base = QFileInfo(m_base).canonicalFilePath();
  if (!MakeFolders()) return false;
  SetEnvironment("KV_CONFIG_DIR", ProfileFolder());
  SetEnvironment("KV_APPDATA_DIR", m_base + QStringLiteral("/appdata"));
  SetEnvironment("KV_IPC_DIR", m_base + QStringLiteral("/ipc"));
  SetEnvironment("HOME", m_base + QStringLiteral("/home"));
  SetEnvironment("XDG_DOCUMENTS_DIR", m_base + QStringLiteral("/home/Documents"));
  // Set before any server starts, so the destructor restores the environment and hooks even when a
  // later step fails.
  m_bStarted = true;

  m_server = std::make_unique<RefServer>();
  if (!m_server->Start()) {
    m_error = QStringLiteral("reference server: ") + m_server->ErrorText();
    return false;
  }
  m_catalog = std::make_unique<SampleCatalog>();
  m_catalog->SetMatchUnits(m_bMatchUnits);
  if (m_nLargeMapMib > 0) m_catalog->SetLargeMap(m_nLargeMapMib, m_largeFor);
  m_catalog->SetStepReport(m_report);
  // Converts MiB per second to bytes per second: 0.5 gives 524288.
  if (m_rateMib > 0) m_server->SetRateLimit(qint64(m_rateMib * 1024 * 1024));
  if (!m_catalog->Install(*m_server, m_base + QStringLiteral("/served"))) {
    m_error = QStringLiteral("sample catalogue: ") + m_catalog->ErrorText();
    return false;
  }
  m_notices = std::make_unique<NoticeSitesServer>(*m_server);
  ServeHelpPages(*m_server);
  if (!WriteProfile()) return false;

  m_volumes = std::make_unique<VolumeTable>(testing_support::FolderDriveSources(
      m_base, CardBuilder::DriveEntry(kCardLetter, CardRoot()), DataPath()));
  // Nothing to update in the program itself.
  CDlgUpgrade::SetScript([](CDlgUpgrade&) { return std::pair<int, int>{IDOK, 0}; });
  return true;
}

void FlowWorld::InsertCard() {
  if (m_volumes)
    m_volumes->SetFolderDrives(testing_support::LocalDiskEntry(m_base, CardBuilder::DriveEntry(kCardLetter, CardRoot())));
}

void FlowWorld::RemoveCard() {
  if (m_volumes) m_volumes->SetFolderDrives(testing_support::LocalDiskEntry(m_base));
}

CMainFrame* FlowWorld::MakeFrame() {
  if (!m_bStarted || !m_server) return nullptr;
  // Any previous frame is ended first, so only one frame exists at a time.
  EndFrame();
  if (m_bBlankWebPanes) SetPopupWebPaneFactory([](QWidget* parent) { return new PopupWebPane(parent); });
  m_frame = std::make_unique<CMainFrame>(m_volumes.get());
  m_frame->SetProgramLauncher([this](const QString& file, const QString& parameters, const QString& folder) {
    m_launched << QFileInfo(file).fileName() + u'|' + parameters + u'|' + folder;
    return TRUE;
  });
  // A close is only counted; the frame object stays until EndFrame.
  m_frame->SetCloseAction([this] { ++m_nCloses; });
  return m_frame.get();
}

void FlowWorld::EndFrame() {
  if (!m_frame) return;
  // After the reset, objects queued with deleteLater are deleted now and the remaining events run,
  // so no window of the old frame outlives this call.
  m_frame.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

}  // namespace flow
