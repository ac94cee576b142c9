/*
 * Builds the notice window: the constructor puts the page view's widget into a frameless tool
 * window at a fixed first size and routes the view's load reports to OnDocumentComplete, which
 * shows the window. Navigate sets the view's trusted origin from the address before loading it,
 * and ResizeWindow lets the page size the window.
 */
#include "tray/AniWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {
// The window and its page at their first size (before the page sets one).
constexpr int kWindowWidth = 243;
constexpr int kWindowHeight = 176;
const QRect kPageRect(10, 11, 222, 151);
}  // namespace

CAniWindow::CAniWindow(std::unique_ptr<INoticeView> view)
    : CWnd(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::Tool), m_view(std::move(view)) {
  // Closing only hides the window, so the view and its handlers stay usable.
  setAttribute(Qt::WA_DeleteOnClose, false);
  resize(kWindowWidth, kWindowHeight);
  if (m_view) {
    m_view->Widget()->setParent(this);
    m_view->Widget()->setGeometry(kPageRect);
    m_view->Widget()->setContextMenuPolicy(Qt::NoContextMenu);
    m_view->onLoaded = [this](const QUrl& url) { OnDocumentComplete(url); };
  }
}

CAniWindow::~CAniWindow() {
  // Clears the handler that captures this, so a late load report cannot reach a destroyed window.
  if (m_view) m_view->onLoaded = nullptr;
}

void CAniWindow::Navigate(const QString& url) {
  m_strUrl = url;
  if (url.isEmpty() || !m_view) return;
  const QUrl address(url, QUrl::StrictMode);
  m_view->trustedOrigin = address.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
  m_view->Navigate(address);
}

void CAniWindow::OnDocumentComplete(const QUrl& url) {
  if (url.toString() == QLatin1String("about:blank")) return;
  show();
}

void CAniWindow::ResizeWindow(int width, int height) {
  if (width == 0 || height == 0) return;
  if (m_view) m_view->Widget()->setGeometry(0, 0, width, height);
  const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  const QSize screenSize = screen != nullptr ? screen->geometry().size() : QSize();
  const QSize old = size();
  // Uses the size before the change: on a 1920x1080 screen with the first 243x176 size, the window
  // goes to (717, 364).
  setGeometry(screenSize.width() / 2 - old.width(), screenSize.height() / 2 - old.height(), width, height);
}
