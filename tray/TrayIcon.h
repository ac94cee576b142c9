#pragma once
// CTrayIcon: the tray's icon in the desktop's notification area, with the
// tip "Torvi Updater Plus" and the icon's menu (GUI thread only).
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include "tray/TrayHost.h"

// Fills menu with the tray's commands; each one posts WM_COMMAND (its id)
// to owner. The run command is the default (bold) item; the version item
// only shows the version.
void BuildTrayMenu(QMenu& menu, HWND owner);
// The tray's icon picture (drawn: the program has no picture of its own).
QIcon TrayIconPicture();

class CTrayIcon : public ITrayIcon {
 public:
  CTrayIcon();
  ~CTrayIcon() override;
  bool Create(HWND owner) override;
  void Delete() override;
  bool IsAdded() const override { return m_bAdded; }
  QMenu& Menu() { return m_menu; }

 private:
  QMenu m_menu;
  QSystemTrayIcon m_icon;
  bool m_bAdded = false;
};
