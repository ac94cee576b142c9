#pragma once
// CAniWindow: the borderless event notice window of the daily check. It is
// created hidden, shows itself when its page has loaded (a load of
// "about:blank" does not count), and the page may resize it (GUI thread).
#include <QUrl>

#include <memory>

#include "platform/gui/Wnd.h"
#include "tray/NoticeView.h"

class CAniWindow : public CWnd {
  Q_OBJECT

 public:
  // view: the page view, made with this window as its widget's parent.
  explicit CAniWindow(std::unique_ptr<INoticeView> view);
  ~CAniWindow() override;

  // Loads url (nothing for an empty one).
  void Navigate(const QString& url);
  // The page's size: the page fills (0, 0, width, height); the window moves
  // to (screen width / 2 - old width, screen height / 2 - old height) with
  // that size. Either 0: nothing.
  void ResizeWindow(int width, int height);
  void OnDocumentComplete(const QUrl& url);

  INoticeView& View() { return *m_view; }
  const QString& LastUrl() const { return m_strUrl; }

 private:
  std::unique_ptr<INoticeView> m_view;
  QString m_strUrl;
};
