// What the message popup's OK and its other controls do.
#include "DlgPopup.h"

#include "platform/Profile.h"
#include "platform/SafePath.h"
#include "platform/VolumeTable.h"
#include "platform/gui/WaitCursor.h"
#include "ui/OpenOrTell.h"
#include "ui/PngButton.h"
#include "ui/PopupFrame.h"
#include "ui/PopupLinks.h"
#include "ui/UiFrame.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>

namespace {

// Section of the frame's profile that holds every setting these handlers read or write.
const QString kSettings = QStringLiteral("Settings");
// Timer id armed on the frame for 500 ms when the copy-to-media error popup is answered with OK.
constexpr UINT kTimerCopyErrorAnswered = 10040;
constexpr UINT kCopyErrorTimerMs = 500;

// Writes one integer under Settings and syncs at once, so the value is already stored when the
// popup closes.
void WriteSetting(const char* key, int value) {
  CProfile& profile = PopupFrame().Profile();
  profile.WriteInt(kSettings, QString::fromLatin1(key), value);
  profile.Sync();
}

// Accepts either separator, since a browsed folder or a drive root may end with '\' as well as
// '/'.
bool EndsWithSeparator(const QString& folder) {
  return folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\'));
}

}  // namespace

// Runs the mode's side effect, then closes with IDOK. Only the download-location mode can keep the
// popup open, by returning before CDialog::OnOK when AcceptDownloadFolder refuses. Modes not
// listed just close.
void CDlgPopup::OnOK() {
  IPopupFrame& frame = PopupFrame();
  switch (m_nMode) {
    case POPUP_DOWNLOAD_LOCATION:
      if (!AcceptDownloadFolder()) return;  // stays open
      break;
    case POPUP_DOWNLOAD_DONE_HELP:
      // Deletes only when the delete box exists, is ticked and the frame has a current product. A
      // refused delete still closes the popup.
      if (m_chkDeleteTemp && m_chkDeleteTemp->m_bChecked && frame.HasCurrentProduct())
        DeleteDownloadFolder(frame.DataPath(), frame.CurrentProductCode());
      break;
    case POPUP_DATA_PATH_CHANGED:
      // Stores the inverse of the tick: a ticked option box writes 0 and an unticked one writes 1.
      WriteSetting("NOTI_CHANGE_PATH_TO_MOTOR", IsOptionTicked() ? 0 : 1);
      break;
    case POPUP_COPY_TO_MEDIA_ERROR:
      // The frame's timer handler lets the copy engine retry.
      frame.SetFrameTimer(kTimerCopyErrorAnswered, kCopyErrorTimerMs);
      break;
    case POPUP_UPDATE_STOPPED:
      frame.SetProgressPhase(0);
      break;
    case POPUP_UPGRADE_RETRY:
      frame.SetRetryUpgrade(1);
      break;
    default:
      break;
  }
  update();
  CDialog::OnOK();
}

// Returns whether OK may close. Without a target drive it classifies the folder in the path box. A
// fixed drive is accepted. A removable one is accepted only after the warning popup returns IDOK.
// Anything else is refused after an error popup. On refusal the box reverts and the popup stays
// open. On acceptance, "D:/Maps" is stored as "D:/Maps/".
bool CDlgPopup::AcceptDownloadFolder() {
  IPopupFrame& frame = PopupFrame();
  // With a target drive the box shows the drive: OK only confirms.
  if (!frame.CurrentDriveRoot().isEmpty()) return true;
  QString folder = PathBoxText();
  bool mountRoot = false;
  const UINT type = frame.DriveTypeOfFolder(folder, &mountRoot);
  // Puts the current data path back in the box so a refused folder is not left showing.
  auto restore = [&] {
    SetPathBoxText(frame.DataPath());
  };
  if (type == DRIVE_REMOVABLE) {
    CDlgPopup ask(this, POPUP_REMOVABLE_FOLDER_WARN);
    if (ask.DoModal() != IDOK) {
      restore();
      return false;
    }
  } else if (type != DRIVE_FIXED) {
    CDlgPopup refuse(this, POPUP_NON_HDD_REFUSED);
    refuse.DoModal();
    restore();
    return false;
  }
  // The data folder always ends with a separator; a drive root already does.
  if (!EndsWithSeparator(folder)) folder += QLatin1Char('/');
  // The new path is set before RegSave and ReloadVersionFiles, so both work on the chosen folder
  // and not the old one.
  frame.SetDataPath(folder);
  frame.RegSave();
  frame.ReloadVersionFiles();
  return true;
}

// Both paths are canonicalised, which resolves links and "..". Canonicalising gives an empty
// string for a path that does not exist, so a missing folder is refused. For data "C:/Data/" and
// code "AB12", the target is "C:/Data/AB12". A code such as "../x" fails the pattern because '/'
// is not allowed.
bool CDlgPopup::DeleteDownloadFolder(const QString& dataPath, const QString& productCode) {
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
  if (dataPath.isEmpty() || !plain.match(productCode).hasMatch() || productCode == QLatin1String(".") ||
      productCode == QLatin1String(".."))
    return false;
  const QString data = QFileInfo(dataPath).canonicalFilePath();
  if (data.isEmpty() || !QFileInfo(data).isDir()) return false;
  const QString target = QFileInfo(data + QLatin1Char('/') + productCode).canonicalFilePath();
  // A link named like the product that points outside the data folder resolves to its real place
  // and fails IsUnder.
  if (target.isEmpty() || target == data || !QFileInfo(target).isDir() || !SafePath::IsUnder(data, target)) return false;
  bool mountRoot = false;
  // Only the mount-root flag is used here; the drive type is discarded.
  PopupFrame().DriveTypeOfFolder(target, &mountRoot);
  if (mountRoot) return false;
  CWaitCursor wait;
  // Files a restore found newer on the card stay: the popup said where.
  PopupFrame().DeleteKeepingSetAside(target);
  return true;
}

// Returns at once when the consent options do not exist. Choices 0–3 change only their own pair, 4
// reloads both pairs from the profile, and any other value changes no box but still stores.
// Example: agree 1 and disagree 2 ticked give SetSendTelv(0), DESC1=1 and DESC2=0.
void CDlgPopup::SetConsentChoice(int choice) {
  if (!m_optAgree1) return;
  CProfile& profile = PopupFrame().Profile();
  switch (choice) {
    case 4: {
      const bool agree1 = profile.GetInt(kSettings, QStringLiteral("SEND_TELV_DESC1"), 0) != 0;
      const bool agree2 = profile.GetInt(kSettings, QStringLiteral("SEND_TELV_DESC2"), 0) != 0;
      m_optAgree1->SetCheck(agree1);
      m_optDisagree1->SetCheck(!agree1);
      m_optAgree2->SetCheck(agree2);
      m_optDisagree2->SetCheck(!agree2);
      break;
    }
    case 0:
    case 1:
      m_optAgree1->SetCheck(choice == 0);
      m_optDisagree1->SetCheck(choice == 1);
      break;
    case 2:
    case 3:
      m_optAgree2->SetCheck(choice == 2);
      m_optDisagree2->SetCheck(choice == 3);
      break;
    default:
      break;
  }
  // OK is enabled after any call that reaches here, including an out-of-range choice.
  m_btnOK->EnableButton(TRUE);
  const bool agree1 = m_optAgree1->m_bChecked;
  const bool agree2 = m_optAgree2->m_bChecked;
  PopupFrame().SetSendTelv(agree1 && agree2 ? 1 : 0);
  // Every change is stored at once; OK only closes.
  profile.WriteInt(kSettings, QStringLiteral("SEND_TELV_DESC1"), agree1 ? 1 : 0);
  profile.WriteInt(kSettings, QStringLiteral("SEND_TELV_DESC2"), agree2 ? 1 : 0);
  profile.Sync();
}

void CDlgPopup::OnDeleteTempClicked() {
  if (m_chkDeleteTemp) WriteSetting("DELETE_HDD_AFTER_COPY", m_chkDeleteTemp->m_bChecked ? 1 : 0);
}

void CDlgPopup::OnChangeFolder() {
  QString folder;
  if (!PopupFrame().BrowseForFolder(this, folder) || !m_pEdit) return;
  // Only the box changes; OK decides.
  while (folder.contains(QStringLiteral("//"))) folder.replace(QStringLiteral("//"), QStringLiteral("/"));
  SetPathBoxText(folder);
}

void CDlgPopup::OnOpenFolder() {
  IPopupFrame& frame = PopupFrame();
  QString folder;
  // Priority: a finished service download's Hidden folder, then the target drive's folder, then
  // the product's download folder. With none of these the folder stays empty and nothing opens.
  if (frame.ServiceDownloadDone())
    folder = frame.DataPath() + QStringLiteral("Hidden/");
  else if (!frame.CurrentDriveRoot().isEmpty())
    folder = frame.CurrentDriveFolder();
  else if (frame.HasCurrentProduct())
    folder = frame.DataPath() + frame.CurrentProductCode();
  OpenExistingFolder(folder);
}

void CDlgPopup::OpenExistingFolder(const QString& folder) {
  // Only folders are shown: a file of that name is never opened (run).
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
  OpenFolderOrTell(this, folder);
}

void CDlgPopup::OpenUrl(const QUrl& url) {
  // Only valid http and https addresses are opened; other schemes are dropped without a message.
  if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) return;
  OpenUrlOrTell(this, url);
}

void CDlgPopup::OnFindPassword() {
  OpenUrl(PopupLinkSettings::Load(PopupFrame().Profile()).FindPasswordPage(UiFrame().Company()));
}

void CDlgPopup::OnCustomerLink() {
  OpenUrl(PopupLinkSettings::Load(PopupFrame().Profile()).CustomerPage(UiFrame().Company()));
}

void CDlgPopup::OnHelp() {
  // Opens the install guide as a nested modal popup over this one.
  CDlgPopup help(this, POPUP_HELP_INSTALL_GUIDE);
  help.DoModal();
}
