#pragma once
// Drives the main program's frame through one whole update as a user does:
// the start-up sequence, the sign-in dialog filled with a member's id and
// password, the first row of the vehicle page and NEXT (or, for a card the
// start-up matched, the guest page with its settings step), the card's row
// in the settings step, START, and the wait for the finish step.
//
// The frame is the caller's (e.g. flow::FlowWorld's), built and not yet
// started. Modal dialogs are answered through testing/gui/ModalAnswers.h:
// the driver installs its rules while it lives (every question OK, the
// sign-in dialog filled by SignInAs) and uninstalls them at its end.
//
// Each step is a plain function returning true once the program shows what
// the step waits for; on false, Error() says what was missing, with the
// dialogs answered so far. Waits pump the event loop until a condition
// holds, bounded by the options' generous limits; nothing is timed.
// Optionally every page a step reaches (and every dialog answered) is saved
// as a QWidget::grab() picture "NN-<name>.png" into a folder, unless it is
// the same picture as the one before.
//
// GUI thread only.
#include <QChar>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;
class CDialog;
class CDlgStep2;
class CMainFrame;
class CStartPage;

namespace flow {

struct FlowOptions {
  QString shotsDir;            // where the pictures go; empty: none
  int stepTimeoutMs = 120000;  // start-up (with the sign-in) and each page change
  int jobTimeoutMs = 300000;   // START to the finish step
  // Rules put before the driver's own (ModalAnswers.h form), e.g. "popup:4=2".
  QString extraRules;
  // Asked while a step waits: true ends the wait and the step fails (a
  // person interrupting the run). Empty: never.
  std::function<bool()> stop;
};

class FlowDriver {
 public:
  explicit FlowDriver(CMainFrame& frame, FlowOptions options = {});
  ~FlowDriver();
  FlowDriver(const FlowDriver&) = delete;
  FlowDriver& operator=(const FlowDriver&) = delete;

  // The answer the sign-in dialog gets: the brand's tab, this id and
  // password typed into its edits, OK. Without it the dialog is cancelled
  // (and the program ends). Call before StartUp.
  void SignInAs(const QString& brand, const QString& id, const QString& password);

  // Runs the start-up sequence with this command line until it has ended
  // (sign-in and first page included). False when it did not end in time
  // or the frame asked to close.
  bool StartUp(const QStringList& args = {});
  // Member: the vehicle page lists the member's vehicles; its first row is
  // clicked, then NEXT; true once the settings step shows.
  bool PickFirstVehicle();
  // Guest: the guest page shows with the product the start-up matched; its
  // settings step is opened (Select) when it is not up yet; true once it shows.
  bool OpenGuestSettings();
  // The settings step shows on the current page (e.g. after a card the
  // frame matched has arrived), with this product current when a code is
  // given; true once it does.
  bool WaitSettings(const QString& productCode = {});
  // The settings step of the current page: the storage row of this drive
  // is clicked; true once it is the chosen row and the frame's current drive.
  bool PickDrive(QChar letter);
  // START in the settings step, then the wait for the finish step.
  bool StartAndWaitFinish();

  // The page hosting the steps (vehicle or guest page), or null.
  CStartPage* Host() const;
  CDlgStep2* SettingsStep() const;
  // Saves a picture of the current page as "NN-<name>.png" (no folder, or
  // the same picture as the last one: false).
  bool Shot(const QString& name);
  QString Error() const { return m_error; }
  // The pictures saved so far (full paths) and the dialogs answered.
  const QStringList& Shots() const { return m_shots; }
  QStringList Answered() const;

 private:
  bool Fail(const QString& what);
  bool Wait(int timeoutMs, const std::function<bool()>& done) const;
  void SaveGrab(QWidget& widget, const QString& name);
  void InstallRules();

  CMainFrame& m_frame;
  FlowOptions m_options;
  QString m_signIn;  // "signin:<brand>:<id>:<password>" or empty
  QString m_error;
  QStringList m_shots;
  QImage m_lastGrab;  // the last picture taken
  int m_nShot = 0;
};

}  // namespace flow
