/*
 * Starts a detached child from a program and an argument list, through a short-lived QProcess used
 * only to configure the start.
 */
#include "Process.h"

#include <QProcess>

bool StartDetachedProcess(const QString& program, const QStringList& args, const QString& workingDir, qint64* pid) {
  if (program.isEmpty()) return false;
  QProcess process;
  process.setProgram(program);
  process.setArguments(args);
  if (!workingDir.isEmpty()) process.setWorkingDirectory(workingDir);
  // The child must not hold our terminal's input.
  process.setStandardInputFile(QProcess::nullDevice());
  return process.startDetached(pid);
}
