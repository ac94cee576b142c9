#pragma once
// Starting other programs: always a program and an argument list, never a
// command line for a shell, so no argument is ever interpreted.
// Any thread (each call uses a process object of its own): the self-updater
// starts programs from the thread that runs its update, the frame and the
// tray from the GUI thread.
#include <QString>
#include <QStringList>

// Starts program detached (not waited for) in workingDir (empty: the
// current folder). A program without a folder is looked up on PATH.
// True when it started; *pid (when given) receives its process id.
bool StartDetachedProcess(const QString& program, const QStringList& args, const QString& workingDir = {},
                          qint64* pid = nullptr);
