#pragma once
// The folder chooser the program opens ("변경", the data folder at a first
// start): Qt's own folder dialog, never the desktop's, so that the program
// can close it like its other dialogs (CDialog::SetCancelAllModal, an end
// signal). GUI thread only.
#include <QString>

class QWidget;

// Runs the chooser modally over owner (centred on the screen without one),
// titled title and opened on start. The chosen folder with "/" separators,
// or empty when cancelled or closed. Nothing is opened, and empty comes
// back at once, while dialogs are answered by a test hook or the program
// is ending (CDialog::ModalHookInstalled, CDialog::CancelAllModal).
QString ChooseFolder(QWidget* owner, const QString& title, const QString& start);
