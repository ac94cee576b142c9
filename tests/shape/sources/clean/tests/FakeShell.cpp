// Tests are not looked at.
bool Open(const QUrl& url) { return QDesktopServices::openUrl(url); }
