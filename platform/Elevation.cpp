/*
 * Tests whether the program can write into a folder, and restarts the program through pkexec with
 * the given arguments.
 */
#include "Elevation.h"

#include "platform/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <unistd.h>

bool CanWriteFolder(const QString& folder) {
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return false;
  QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".kv-write-probe-XXXXXX")));
  // The probe must outlive close() so that the rename can be tried on it.
  probe.setAutoRemove(false);
  if (!probe.open()) return false;
  const QString name = probe.fileName();
  probe.close();
  // The installation renames files in place, so try that as well.
  const QString renamed = name + QStringLiteral(".r");
  const bool ok = QFile::rename(name, renamed);
  QFile::remove(ok ? renamed : name);
  // The folder counts as writable only when the rename worked and the renamed probe was then
  // removed. A folder that allows creating files but not deleting them fails.
  return ok && !QFileInfo::exists(renamed);
}

bool RestartThroughPkexec(const QStringList& args) {
  const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
  if (pkexec.isEmpty()) return false;
  const QString self = QCoreApplication::applicationFilePath();
  if (self.isEmpty()) return false;
  QStringList all{self};
  all += args;
  return StartDetachedProcess(pkexec, all);
}

// pkexec sets PKEXEC_UID for the program it runs, and the effective user is root there.
bool RunningThroughPkexec() { return ::geteuid() == 0 && qEnvironmentVariableIsSet("PKEXEC_UID"); }
