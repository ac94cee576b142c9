/*
 * Locates the crash report file and turns the handler's pending mark into a notice that is shown
 * once.
 */
#include "CrashReport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

QString AppDataFolder() {
  const QString overridden = qEnvironmentVariable("KV_APPDATA_DIR");
  if (!overridden.isEmpty()) return overridden;
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString CrashReportPath() { return AppDataFolder() + QStringLiteral("/crashDump.dmp"); }

QString CrashPendingMarkPath(const QString& reportPath) { return reportPath + QStringLiteral(".new"); }

QString TakeCrashNotice(const QString& reportPath) {
  const QString mark = CrashPendingMarkPath(reportPath);
  if (!QFileInfo::exists(mark)) return {};
  // The mark is removed before the report is checked, so a missing report also ends the notice for
  // good.
  QFile::remove(mark);
  // A mark without its report (the report was removed by hand) says nothing.
  if (!QFileInfo(reportPath).isFile()) return {};
  // The path is shown with the platform's native separators.
  return QStringLiteral("[Saved dump file to '%1']").arg(QDir::toNativeSeparators(reportPath));
}
