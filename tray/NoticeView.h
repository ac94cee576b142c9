#pragma once
// The page area of the notice window. The window asks it to load an
// address and learns of every finished load; the page's window.external
// calls reach the tray through NoticeExternal (GUI thread only).
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QWidget;

// The script functions a notice page may call through window.external, in
// the order they are registered.
inline constexpr const char* kNoticeExternalNames[] = {"__WindowSize", "__WindowClose", "__WindowExec"};

// The handlers of those functions; each returns 1. args are the script's
// arguments, first argument first.
struct NoticeExternal {
  std::function<int(const QList<int>& args)> windowSize;
  std::function<int()> windowClose;
  std::function<int()> windowExec;
};

class INoticeView {
 public:
  virtual ~INoticeView() = default;
  virtual QWidget* Widget() = 0;
  virtual void Navigate(const QUrl& url) = 0;
  // The address of the page shown now.
  virtual QUrl CurrentUrl() const = 0;
  // Called with the page's address after each finished load.
  std::function<void(const QUrl&)> onLoaded;
  // The handlers behind window.external. The view hands calls to them
  // only while it shows a page of trustedOrigin.
  NoticeExternal external;
  QUrl trustedOrigin;
};

// The page view the program uses: the toolkit's hosted pane
// (ui/HostedWebPane.h), which the application object makes the hosted
// browser (CWeb, ui/browser/); blank where no browser is installed. Where
// the application has installed its control-site manager (see
// EnableNoticeHosting, programs/saffrel/TrayApp.h) the page behaves like a
// part of the tray, and a page of trustedOrigin (as it is when Navigate is
// called) gets window.external.
std::unique_ptr<INoticeView> MakeDefaultNoticeView(QWidget* parent);
// The default view whose page is calling window.external now (asked from
// inside a window.external function), null when none: the functions of
// kNoticeExternalNames hand the call to its handlers.
INoticeView* CallingNoticeView();
// A view without a browser: it shows the address it was asked for and
// reports the load as finished at once.
std::unique_ptr<INoticeView> MakePlainNoticeView(QWidget* parent);
