#pragma once
// The names the main program holds while it runs (its application object,
// programs/kovenar/TorviApp.h, takes them at start-up), by which a second
// copy, the tray program and the tests find it. Any thread.
#include <QString>

// The frame's window class: the name the program holds while it runs, by
// which a second copy and the tray program find it.
inline const QString kMainWindowClass = QStringLiteral("Torvi Updater Plus");
// The title of the already-running notice while it is open.
inline const QString kAlreadyRunningTitle = QStringLiteral("QRD_ALREADY_RUNNING");
