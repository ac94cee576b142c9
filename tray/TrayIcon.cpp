/*
 * Builds the tray's menu and drawn icon picture and shows them through Qt's system-tray icon,
 * turning Qt signals into window messages to the owner: menu choices are posted as WM_COMMAND with
 * their id, and a double click is sent as WM_TRAY_NOTIFY. Create fills the menu before it checks
 * for a notification area, so the menu is filled even when Create returns false. Delete hides the
 * icon and clears the added flag; the destructor calls it.
 */
#include "tray/TrayIcon.h"

#include <QPainter>
#include <QPixmap>

#include "tray/TrayDefs.h"

void BuildTrayMenu(QMenu& menu, HWND owner) {
  // Clearing first keeps a second Create from adding every command twice.
  menu.clear();
  auto command = [&menu, owner](QMenu* into, const QString& text, UINT id) {
    QAction* action = into->addAction(text);
    // Posting puts the command in the owner's queue, so it is handled after the menu has closed;
    // the menu is the connection's context, so the connection ends when the menu is destroyed.
    QObject::connect(action, &QAction::triggered, &menu, [owner, id] { PostMessageA(owner, WM_COMMAND, id, 0); });
    return action;
  };
  menu.setDefaultAction(command(&menu, kTrayMenuRun, ID_TRAY_RUN));
  QMenu* version = menu.addMenu(kTrayMenuVersion);
  version->addAction(kTrayMenuVersionItem);  // shows the version; no command
  command(&menu, kTrayMenuLicense, ID_TRAY_LICENSE);
  menu.addSeparator();
  command(&menu, kTrayMenuExit, ID_TRAY_EXIT);
}

QIcon TrayIconPicture() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x1f, 0x6f, 0xc0));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(2, 2, 28, 28);
  painter.setPen(QPen(Qt::white, 3));
  painter.drawLine(10, 17, 15, 22);
  painter.drawLine(15, 22, 23, 10);
  return QIcon(pixmap);
}

CTrayIcon::CTrayIcon() = default;

CTrayIcon::~CTrayIcon() { Delete(); }

bool CTrayIcon::Create(HWND owner) {
  BuildTrayMenu(m_menu, owner);
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  m_icon.setIcon(TrayIconPicture());
  m_icon.setToolTip(kTrayTip);
  m_icon.setContextMenu(&m_menu);
  QObject::connect(&m_icon, &QSystemTrayIcon::activated, &m_menu, [owner](QSystemTrayIcon::ActivationReason why) {
    // Unlike the posted menu commands, this send waits until the owner has handled the double
    // click.
    if (why == QSystemTrayIcon::DoubleClick) SendMessageA(owner, WM_TRAY_NOTIFY, kTrayIconId, WM_LBUTTONDBLCLK);
  });
  m_icon.show();
  // Only a successful Create sets the flag that IsAdded reports and that lets Delete hide the
  // icon.
  m_bAdded = true;
  return true;
}

void CTrayIcon::Delete() {
  // A second Delete, or one without a successful Create, returns here without touching the icon.
  if (!m_bAdded) return;
  m_icon.hide();
  m_bAdded = false;
}
