#pragma once
// The tray window's outside world, behind one class that tests replace
// piece by piece: the icon, the timers, the clock, the launcher that starts
// programs and opens documents, the look-up of the main program's window,
// the page view of the notice window and the hand-over to a successor.
// Every call comes from the GUI thread.
#include <QString>
#include <QStringList>

#include <memory>

#include "platform/MessageWindow.h"

class QWidget;
class INoticeView;

// The notification-area icon with its menu.
class ITrayIcon {
 public:
  virtual ~ITrayIcon() = default;
  // Adds the icon for owner. A double click sends owner WM_TRAY_NOTIFY
  // (kTrayIconId, WM_LBUTTONDBLCLK); a menu choice posts WM_COMMAND (id).
  // False when the desktop has no notification area.
  virtual bool Create(HWND owner) = 0;
  // Removes the icon; safe to call more than once.
  virtual void Delete() = 0;
  virtual bool IsAdded() const = 0;
};

class CTrayHost {
 public:
  virtual ~CTrayHost() = default;

  // The icon (the desktop's notification area).
  virtual std::unique_ptr<ITrayIcon> MakeIcon();
  // Timers of the tray window: by default its own message-window timers.
  virtual void SetTimer(CMessageWindow* owner, UINT id, UINT elapseMs) { owner->SetTimer(id, elapseMs); }
  virtual void KillTimer(CMessageWindow* owner, UINT id) { owner->KillTimer(id); }
  // A monotonic millisecond clock.
  virtual qint64 NowMs();
  // Starts a program (not waited for); false when it could not start.
  virtual bool StartProgram(const QString& program, const QStringList& args);
  // Opens a document with the desktop's default application.
  virtual bool OpenDocument(const QString& path);
  // Tells the user something in the program's own popup (modal): the first
  // line in large print, the lines after it (a file, an address) in small
  // print under it, as text the user selects and copies.
  virtual void ShowMessage(const QString& text);
  // True while the main program's window exists (under either name).
  virtual bool MainWindowExists();
  // A random delay in [0, kDailyCheckRangeMs).
  virtual int RandomCheckDelay();
  // The page view of a notice window.
  virtual std::unique_ptr<INoticeView> MakeNoticeView(QWidget* parent);
  // Lets go of the program's names so that a successor can start at once
  // (the application object does it; nothing by default).
  virtual void ReleaseInstance() {}
};
