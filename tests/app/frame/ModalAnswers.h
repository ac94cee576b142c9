#pragma once
// Answers the program's modal dialogs in tests, so that no test ever waits
// on a popup. Each dialog is known by a key: "popup:<mode>" for CDlgPopup
// (mode in decimal), else its class name ("CDlgUpgrade", "CMessageBoxDlg").
// A rule gives the answer for a key ("*" for every other dialog):
//   1     OK, as the OK button would (its side effects included)
//   2     the second button / cancel
//   hold  the dialog stays open until the release file exists, then OK
// A dialog that no rule names is cancelled (2). Every dialog asked is
// recorded, in memory and, when a log file is given, as one line
// "<key> <answer>[ <text>]" (the text of a message box).
//
// In a child process the rules come from the environment:
//   KV_TEST_MODAL          "popup:9=hold;CDlgUpgrade=1;*=2"
//   KV_TEST_MODAL_LOG      the log file
//   KV_TEST_MODAL_RELEASE  the release file of "hold"
// GUI thread only.
#include <QString>
#include <QStringList>

namespace modal_answers {

// Installs the hook with these rules (see above for the form).
void Install(const QString& rules, const QString& logPath = {}, const QString& releasePath = {});
// Installs it from the environment when KV_TEST_MODAL is set. True then.
bool InstallFromEnvironment();
void Uninstall();
// "<key> <answer>" of every dialog asked since Install.
QStringList Records();

}  // namespace modal_answers
