#pragma once
// Answers the program's modal dialogs in tests, so that no test ever waits
// on a popup. Each dialog is known by a key: "popup:<mode>" for CDlgPopup
// (mode in decimal), else its class name ("CDlgUpgrade", "CMessageBoxDlg").
// A rule gives the answer for a key ("*" for every other dialog):
//   1     OK, as the OK button would (its side effects included)
//   2     the second button / cancel
//   hold  the dialog stays open until the release file exists, then OK
//   press:<id>[,<id>...]
//         the dialog runs its own loop and its controls are clicked in
//         order from inside it (as clicks on those buttons: "press:2" is its
//         close box), so whatever a button opens is asked as the rules say
//   signin:<brand>:<id>:<password>
//         for the sign-in dialog (CDlgLogin_new): once its own loop runs,
//         the brand's tab is clicked, the id and password are typed into
//         its edits and OK is pressed; the dialog then ends as a real
//         sign-in ends it (the password is the rest after the third ":";
//         it cannot hold ";", and spaces around it are dropped)
// A dialog that no rule names is cancelled (2), except the self-update
// strip, which then runs its own check (its popups follow the rules). Every dialog asked is
// recorded, in memory and, when a log file is given, as one line
// "<key> <answer>[ <text>]" (the text of a message box; a sign-in is
// recorded as "signin:<brand>:<id>", never with its password).
//
// In a child process the rules come from the environment:
//   KV_TEST_MODAL          "popup:9=hold;CDlgUpgrade=1;*=2"
//   KV_TEST_MODAL_LOG      the log file
//   KV_TEST_MODAL_RELEASE  the release file of "hold"
// GUI thread only.
#include <QString>
#include <QStringList>

#include <functional>

class CDialog;

namespace modal_answers {

// Installs the hook with these rules (see above for the form).
void Install(const QString& rules, const QString& logPath = {}, const QString& releasePath = {});
// Installs it from the environment when KV_TEST_MODAL is set. True then.
bool InstallFromEnvironment();
void Uninstall();
// "<key> <answer>" of every dialog asked since Install.
QStringList Records();
// The key of a dialog as the rules name it.
QString KeyOf(CDialog& dialog);

// Called with each dialog just before it is answered (for a sign-in: after
// the edits are filled, before OK), e.g. to save a picture of it. Empty:
// none. Kept until replaced or Uninstall.
using Observer = std::function<void(CDialog& dialog, const QString& key)>;
void SetObserver(Observer observer);

}  // namespace modal_answers
