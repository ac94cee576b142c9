#pragma once
// An address opened in the user's browser, a folder in the file manager
// (both through PopupFrame(), the desktop's stand-in for the shell), and,
// when the desktop could not open it, the program's own message popup that
// says so and names the address or folder to open by hand. GUI thread only;
// the popup is modal over parent.
#include <QString>
#include <QUrl>

class QWidget;

// True when the browser took the address (http and https only).
bool OpenUrlOrTell(QWidget* parent, const QUrl& url);
// True when the file manager took the folder.
bool OpenFolderOrTell(QWidget* parent, const QString& folder);

// The popup alone: the browser (or, with folder, the file manager) could
// not open target. Its last lines name target, broken to the popup's width
// (an address has no spaces to break at).
void TellOpenFailed(QWidget* parent, bool folder, const QString& target);
