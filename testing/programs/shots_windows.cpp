// kv-shots: the windows that stand on their own: the sign-in dialog on each
// tab, the self-update dialog with its bar under way, the notice window
// before an update, the units' system-update guide, and the tray program's
// event notice and icon menu, and the program's own messages: a profile
// that could not be read, the service menu's failed vehicles, the tray's
// licence text; and Qt's own folder chooser.
#include "shots_windows.h"

#include <QDir>
#include <QFileDialog>
#include <QMenu>

#include <memory>
#include <utility>

#include "app/ProfileValues.h"
#include "pages/DlgAlert.h"
#include "pages/DlgLoginNew.h"
#include "pages/DlgUpgrade.h"
#include "shots_support.h"
#include "tray/AniWindow.h"
#include "ui/DlgPopupNotice.h"
#include "tray/NoticeView.h"
#include "tray/TrayDefs.h"
#include "tray/TrayHost.h"
#include "tray/TrayIcon.h"
#include "ui/EditCtrl.h"
#include "ui/DlgPopup.h"
#include "ui/PngProgress.h"

namespace shots {
namespace {

void ShootSignIn() {
  const std::pair<const char*, const char*> tabs[] = {{"CV", "cv"}, {"TV", "tv"}, {"OV", "ov"}, {"", "guest"}};
  for (const auto& [tab, name] : tabs) {
    auto dialog = std::make_unique<CDlgLogin_new>(nullptr, FALSE);
    dialog->Create();
    dialog->OnBnClickedTab(QString::fromLatin1(tab));
    Shoot(QStringLiteral("signin-%1").arg(QLatin1String(name)), dialog.get());
  }
  // A brand tab with an id and a password typed.
  auto dialog = std::make_unique<CDlgLogin_new>(nullptr, FALSE);
  dialog->Create();
  dialog->OnBnClickedTab(QStringLiteral("OV"));
  if (dialog->IdEdit() != nullptr) dialog->IdEdit()->SetText(QStringLiteral("orvane01"));
  if (dialog->PasswordEdit() != nullptr) dialog->PasswordEdit()->SetText(QStringLiteral("secret"));
  Shoot(QStringLiteral("signin-ov-typed"), dialog.get());
}

// The dialog asks the update host as it initialises; its script seam takes
// that place here: the picture is taken with the bar at 40 %, then the
// dialog ends as "nothing to do".
void ShootUpgrade() {
  CDlgUpgrade::SetScript([](CDlgUpgrade& dialog) {
    if (dialog.Progress() != nullptr) dialog.Progress()->SetPos(40);
    Save(QStringLiteral("upgrade"), dialog.grab());
    return std::pair<int, int>{IDOK, 0};
  });
  auto dialog = std::make_unique<CDlgUpgrade>();
  dialog->Create();
  CDlgUpgrade::SetScript({});
}

void ShootAlert(const QString& url) {
  auto alert = std::make_unique<CDlgAlert>(nullptr);
  alert->m_strUrl = url;
  alert->Create();
  Shoot(QStringLiteral("alert"), alert.get());
}

// The system-update guide of each unit type (3-6 updated from an SD card,
// 7-8 from a USB stick) at its first page, in each brand's layout.
void ShootGuides() {
  struct Guide {
    int type;
    const char* brand;
    bool special;
  };
  const Guide guides[] = {{3, "OV", false}, {3, "CV", false}, {4, "CV", false}, {5, "TV", false},
                          {6, "CV", false}, {7, "TV", false}, {8, "OV", false}, {8, "CV", false},
                          {8, "CV", true}};
  for (const Guide& g : guides) {
    auto guide = std::make_unique<CDlgPopupNotice>(nullptr, QString::fromLatin1(g.brand), g.type, g.special);
    guide->Create();
    Shoot(QStringLiteral("guide-%1-%2%3")
              .arg(g.type)
              .arg(QString::fromLatin1(g.brand).toLower(), QLatin1String(g.special ? "-special" : "")),
          guide.get());
  }
}

// The event notice shows itself once its page has loaded.
void ShootTrayNotice(const QString& url) {
  auto notice = std::make_unique<CAniWindow>(MakeDefaultNoticeView(nullptr));
  notice->setWindowTitle(kNoticeTitle);
  notice->Navigate(url);
  if (!PumpUntil([&notice] { return notice->isVisible(); }, 30000))
    std::printf("kv-shots: tray-notice: the page did not load\n");
  Shoot(QStringLiteral("tray-notice"), notice.get());
}

void ShootTrayMenu() {
  QMenu menu;
  BuildTrayMenu(menu, nullptr);
  menu.adjustSize();
  Shoot(QStringLiteral("tray-menu"), &menu);
}

// The program's own popup for a text of its own, as the frame, the service
// menu and the tray show one: the message, and under it in small print the
// line naming a file or the vehicles.
void ShootOwnMessage(const QString& name, const QString& message, const QString& under) {
  auto popup = std::make_unique<CDlgPopup>(nullptr, POPUP_DRIVE_SPACE_SHORT);
  popup->m_strLine[0] = message;
  popup->SetCauseLine(under);
  popup->Create();
  Shoot(name, popup.get());
}

// The start-up's word on a profile that could not be read, as it comes
// before the reinstall offer: damaged and set aside, and unreadable where it
// could not be moved. The frame puts the text's last line (the file) under
// the rest.
void ShootProfileProblem() {
  const QString ini = QStringLiteral("/home/kim/.config/VELLGARD/Torvi Updater Plus.ini");
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("profile-corrupt"),
       profile::UnreadableProfileText(profile::ProfileFileState::kCorrupt, ini, ini + QStringLiteral(".unreadable"))},
      {QStringLiteral("profile-unreadable"),
       profile::UnreadableProfileText(profile::ProfileFileState::kUnreadable, ini, {})},
  };
  for (const auto& [name, text] : cases) {
    const qsizetype fileLine = text.lastIndexOf(QStringLiteral("\r\n"));
    ShootOwnMessage(name, text.left(fileLine), text.mid(fileLine + 2));
  }
  ShootOwnMessage(QStringLiteral("service-menu-failed"), QStringLiteral("다음 차량의 다운로드에 실패하였습니다."),
                  QStringLiteral("K7 프리미어 (OV_K7_ROLO), S3 스포츠 (OV_S3_FENNI)"));
}

// The tray's messages about the licence text, through its own host.
void ShootTrayMessages() {
  const QString path = QStringLiteral("/home/kim/.local/share/Dravik/ZELO_TorviUpdater+/Data/QRD_License.txt");
  const std::pair<QString, QString> cases[] = {{QStringLiteral("tray-licence-missing"), kLicenseMissing.arg(path)},
                                               {QStringLiteral("tray-licence-not-opened"), kLicenseNotOpened.arg(path)}};
  for (const auto& [name, text] : cases) {
    CDialog::SetModalHook([&name](CDialog& dialog) -> std::optional<int> {
      Shoot(name, &dialog);
      return IDOK;
    });
    CTrayHost().ShowMessage(text);
    CDialog::SetModalHook({});
  }
}

// Qt's own folder chooser, as "변경" opens it where the desktop has no
// chooser of its own, in Korean like the rest of the program.
void ShootFolderChooser() {
  QFileDialog chooser(nullptr, QStringLiteral("디렉토리를 선택하세요"), QDir::rootPath());
  chooser.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
  chooser.setFileMode(QFileDialog::Directory);
  Shoot(QStringLiteral("folder-chooser"), &chooser);
}

}  // namespace

void ShootWindows(const WindowPages& pages) {
  ShootSignIn();
  ShootUpgrade();
  ShootAlert(pages.alert);
  ShootGuides();
  ShootTrayNotice(pages.trayNotice);
  ShootTrayMenu();
  ShootProfileProblem();
  ShootTrayMessages();
  ShootFolderChooser();
}

}  // namespace shots
