// Opens the URL through PopupFrame; on failure calls TellOpenFailed and returns false.
bool OpenUrlOrTell(QWidget* parent, const QUrl& url) {
  if (PopupFrame().OpenUrl(url)) return true;
  TellOpenFailed(parent, false, url.toString());
  return false;
}
