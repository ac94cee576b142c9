/*
 * Opens a local path as a file URL through ShellOpen.
 */
#include <QDesktopServices>
bool Host::Open(const QString& path) { return ShellOpen(QUrl::fromLocalFile(path)); }
