/*
 * Hands a URL to QDesktopServices and returns whether it was opened.
 */
#include <QDesktopServices>
bool ShellOpen(const QUrl& url) { return QDesktopServices::openUrl(url); }
