#pragma once
// The page area of the notice window. The window asks it to load an
// address and learns of every finished load; the page's window.external
// calls reach the tray through NoticeExternal (GUI thread only).
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class CJavaWinApp;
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

// The page view the program uses: the hosted browser (CWeb, ui/browser/).
// Where the application has installed its control-site manager (see
// EnableNoticeHosting) the page behaves like a part of the tray, and a page
// of trustedOrigin (as it is when Navigate is called) gets window.external.
std::unique_ptr<INoticeView> MakeDefaultNoticeView(QWidget* parent);

// The tray's start-up share of the hosted pages: adds the functions of
// kNoticeExternalNames, in that order, to the application's window.external
// (each hands the call to the calling notice view's handlers), then installs
// the application's control-site manager. Once, at start-up.
void EnableNoticeHosting(CJavaWinApp& app);
// A view without a browser: it shows the address it was asked for and
// reports the load as finished at once.
std::unique_ptr<INoticeView> MakePlainNoticeView(QWidget* parent);
