/*
 * Opens an address or a folder through PopupFrame. When that fails, it shows a modal
 * server-message popup saying so, with the address or folder on a second line so the user can open
 * it by hand. Each function returns whether opening succeeded.
 */
#include "ui/OpenOrTell.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "ui/DlgPopup.h"
#include "ui/PopupFrame.h"

void TellOpenFailed(QWidget* parent, bool folder, const QString& target) {
  CDlgPopup popup(parent, POPUP_SERVER_MESSAGE);
  popup.SetMessage(folder ? QStringLiteral("폴더를 열 수 없습니다.")
                          : QStringLiteral("웹 브라우저를 열 수 없습니다."));
  const QString how = folder ? QStringLiteral("아래 폴더를 파일 관리자에서 직접 열어 주세요.")
                             : QStringLiteral("아래 주소를 웹 브라우저에서 직접 열어 주세요.");
  popup.SetCauseLine(how + u'\n' + target);
  popup.DoModal();
}

bool OpenUrlOrTell(QWidget* parent, const QUrl& url) {
  if (PopupFrame().OpenUrl(url)) return true;
  TellOpenFailed(parent, false, url.toString());
  return false;
}

bool OpenUrlOrTellLater(QWidget* parent, const QUrl& url) {
  if (PopupFrame().OpenUrl(url)) return true;
  // The popup runs from the event loop after the caller returns. The QPointer gives a null owner
  // if the parent was destroyed meanwhile, and without a parent the application object carries the
  // timer.
  QObject* context = parent ? static_cast<QObject*>(parent) : QCoreApplication::instance();
  QTimer::singleShot(0, context, [owner = QPointer<QWidget>(parent), target = url.toString()] {
    TellOpenFailed(owner, false, target);
  });
  return false;
}

bool OpenFolderOrTell(QWidget* parent, const QString& folder) {
  if (PopupFrame().OpenFolder(folder)) return true;
  TellOpenFailed(parent, true, folder);
  return false;
}
