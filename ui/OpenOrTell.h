#pragma once
// An address opened in the user's browser, a folder in the file manager
// (both through PopupFrame(), the desktop's stand-in for the shell), and,
// when the desktop could not open it, the program's own message popup that
// says so and names the address or folder to open by hand; the owner can
// select that name with the mouse and copy it (Ctrl+C). Every window opens
// addresses and folders here. GUI thread only; the popup is modal over
// parent.
#include <QString>
#include <QUrl>

class QWidget;

// True when the browser took the address (http and https only).
bool OpenUrlOrTell(QWidget* parent, const QUrl& url);
// As OpenUrlOrTell, but the popup comes from the event loop once the event
// at hand has been handled (a press that goes on to other widgets, a
// browser's navigation request); none when parent has gone by then.
bool OpenUrlOrTellLater(QWidget* parent, const QUrl& url);
// True when the file manager took the folder.
bool OpenFolderOrTell(QWidget* parent, const QString& folder);

// The popup alone: the browser (or, with folder, the file manager) could
// not open target. Its last lines name target whole, broken to the popup's
// width only on the screen, so that a copy is the address or folder itself.
void TellOpenFailed(QWidget* parent, bool folder, const QString& target);
