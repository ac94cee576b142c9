/*
 * Builds a folder tree under one root and hands out paths and a process environment that point
 * programs at it instead of the user's own folders. The constructor creates the folders and the
 * XDG user-dirs file, and records success in m_ok. Path, ProfilePath and Environment all derive
 * their paths from the canonical root. WriteServerProfile fills the profile file that ProfilePath
 * names. Construct first, check Ok, then write the profile and start processes with Environment.
 */
#include "testing/ProgramSandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/Profile.h"
#include "server/NoticeList.h"
#include "testing/JobSetup.h"
#include "testing/RefServer.h"

ProgramSandbox::ProgramSandbox(const QString& root) {
  // The root must exist before canonicalFilePath, which resolves links and yields an empty string
  // for a missing path.
  m_ok = QDir().mkpath(root);
  m_root = QFileInfo(root).canonicalFilePath();
  // The && chain stops at the first failure, so later folders are not attempted once one fails.
  for (const char* sub : {"config", "ipc", "appdata", "xdg", "documents"})
    m_ok = m_ok && QDir(m_root).mkpath(QLatin1String(sub));
  // The desktop's documents folder (the programs' default data folder is
  // below it) is the sandbox's own.
  QFile dirs(Path(QStringLiteral("xdg/user-dirs.dirs")));
  // The file is truncated and rewritten on every construction. A short write counts as failure
  // because the written size must equal the line size.
  const QByteArray line = "XDG_DOCUMENTS_DIR=\"" + QFile::encodeName(Path(QStringLiteral("documents"))) + "\"\n";
  m_ok = m_ok && dirs.open(QIODevice::WriteOnly | QIODevice::Truncate) && dirs.write(line) == line.size();
  // The sockets' and runtime folder is the owner's alone.
  m_ok = m_ok && QFile::setPermissions(Path(QStringLiteral("ipc")),
                                       QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString ProgramSandbox::Path(const QString& sub) const { return m_root + u'/' + sub; }

QString ProgramSandbox::ProfilePath() const {
  return Path(QStringLiteral("config/")) + QLatin1String(kProfileProduct) + QStringLiteral(".ini");
}

bool ProgramSandbox::WriteServerProfile(const RefServer& server, const NoticeSites* sites) const {
  // Sync pushes the written keys to disk, so a started process reads the finished file.
  CProfile profile(ProfilePath());
  return testing_support::WriteRefServerProfile(profile, server, Path(QStringLiteral("data/")), sites) &&
         profile.Sync();
}

QProcessEnvironment ProgramSandbox::Environment(const QString& drives, const QString& caFile,
                                                const QProcessEnvironment& base) const {
  QProcessEnvironment e = base;
  const QString wayland = e.value(QStringLiteral("WAYLAND_DISPLAY"));
  const QString runtime = e.value(QStringLiteral("XDG_RUNTIME_DIR"));
  // Only a bare socket name is rebased. For example, "wayland-0" with runtime "/run/user/1000"
  // becomes "/run/user/1000/wayland-0". This must happen before XDG_RUNTIME_DIR is replaced below,
  // because the old runtime value is read first.
  if (!wayland.isEmpty() && !wayland.startsWith(u'/') && !runtime.isEmpty())
    e.insert(QStringLiteral("WAYLAND_DISPLAY"), runtime + u'/' + wayland);
  e.insert(QStringLiteral("KV_IPC_DIR"), Path(QStringLiteral("ipc")));
  // The runtime folder and the IPC folder are the same owner-only folder that the constructor set
  // up.
  e.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path(QStringLiteral("ipc")));
  e.insert(QStringLiteral("KV_CONFIG_DIR"), Path(QStringLiteral("config")));
  e.insert(QStringLiteral("KV_APPDATA_DIR"), Path(QStringLiteral("appdata")));
  // All four XDG base variables share the single "xdg" folder, which also holds user-dirs.dirs.
  for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    e.insert(QLatin1String(xdg), Path(QStringLiteral("xdg")));
  e.insert(QStringLiteral("KV_DRIVES"), testing_support::LocalDiskEntry(m_root, drives));
  e.insert(QStringLiteral("KV_EXTRA_CA_FILE"), caFile);
  return e;
}
