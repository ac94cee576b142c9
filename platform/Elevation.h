#pragma once
// Our stand-in for administrator rights: a program may change its own
// installation when it can write the program folder; otherwise it starts
// itself again through pkexec, which asks the desktop for the rights.
// Nothing is kept between calls: any thread. The self-update dialog checks
// the folder and restarts on the GUI thread; the self-updater asks
// RunningThroughPkexec on the thread that runs its update.
#include <QString>
#include <QStringList>

// True when this process can create, rename and delete files in folder
// (tried with a probe file, which is removed again).
bool CanWriteFolder(const QString& folder);

// Starts this program's own file again through pkexec, with args. False
// when pkexec is not installed or could not be started. The caller ends
// itself afterwards.
bool RestartThroughPkexec(const QStringList& args = {});

// True when this process runs with root's rights after such a restart.
bool RunningThroughPkexec();
