/*
 * Runs the settings dialog: OnInitDialog builds the picture buttons, the read-only folder edit and
 * the sign-in pair from the frame's state. It then starts a one-shot timer whose handler searches
 * the attached drives for a card's B/T ID and repaints that area. WindowProc turns timer and
 * button-click messages into the OnBnClicked handlers, and paintEvent draws the background,
 * headings and separators. OnOK checks the shown folder's drive and free space, then writes the
 * folder, the update flag, the profile and the sign-in choice back to g_pMain. Brand-dependent
 * images and flags are picked by brand code through BrandOf and ByBrandIndex.
 */
#include "pages/DlgEnv.h"

#include <QApplication>
#include <QPainter>
#include <QRegularExpression>

#include <functional>

#include "frame/MainFrame.h"
#include "app/ProfileValues.h"
#include "common/PathText.h"
#include "common/UtilManager.h"
#include "platform/DirList.h"
#include "platform/FolderVolume.h"
#include "platform/Profile.h"
#include "platform/VolumeTable.h"
#include "platform/gui/WaitCursor.h"
#include "ui/DlgPopup.h"
#include "ui/EditCtrl.h"
#include "ui/GdiPlusUtil.h"
#include "ui/PngButton.h"
#include "ui/PopupFrame.h"
#include "ui/PopupMode.h"
#include "ui/UiFont.h"

namespace {

const QString kGuestName = QStringLiteral("비회원");
constexpr double kBytesPerGb = 1024.0 * 1024.0 * 1024.0;
// Threshold in GB below which OnOK warns about the folder's free space; it is compared against
// m_dFreeGB.
constexpr double kFolderSpaceWarnGb = 16.0;

// The brand of the current brand code: "TV" 2, "CV" 3, anything else 1.
int BrandOf(const QString& code) {
  if (code == QLatin1String("TV")) return 2;
  if (code == QLatin1String("CV")) return 3;
  return 1;
}

// Picks one of three values by brand number. Any value other than 2 or 3 gives the first, so the
// brand codes that BrandOf does not know fall back to brand 1.
template <typename T>
T ByBrandIndex(int brand, T one, T two, T three) {
  return brand == 2 ? two : brand == 3 ? three : one;
}

// Creates, places and shows one picture button. frames is the number of image states in the strip:
// 4 by default, and 7 for the sign-in pair.
CPngButton* MakeButton(QWidget* parent, int id, UINT image, int x, int y, int frames = 4) {
  auto* button = new CPngButton(parent, id);
  button->m_nFrames = frames;
  button->SetImage(image);
  button->MoveTo(x, y);
  button->show();
  return button;
}

}  // namespace

CDlgEnv::CDlgEnv(QWidget* parent) : CDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("CDlgEnv"));
  SetKeyPolicy(EscapeKey::Ignored, EnterKey::Confirms);
  EnableDragAnywhere(true);
}

CDlgEnv::~CDlgEnv() = default;

// A guest is recognised only by the customer name equalling kGuestName; without a frame there is
// never a guest.
bool CDlgEnv::IsGuest() const { return g_pMain != nullptr && g_pMain->m_strCustomerName == kGuestName; }

bool CDlgEnv::JobHoldsDataFolder() {
  if (g_pMain == nullptr) return false;
  // Any of the three counts: a job marked running, a busy job control, or a paused job held by the
  // start page.
  return g_pMain->m_bJobRunning || g_pMain->m_jobControl.IsBusy() || g_pMain->StartPageHoldsPausedJob();
}

QString CDlgEnv::FolderText(const QString& dataPath) {
  static const QRegularExpression doubled(QStringLiteral("/{2,}"));
  QString text = dataPath;
  text.replace(doubled, QStringLiteral("/"));
  if (text.size() > 1 && text.endsWith(u'/')) text.chop(1);
  return text;
}

bool CDlgEnv::OnInitDialog() {
  const QString brandCode = g_pMain ? g_pMain->m_strCompanyCur : QString();
  const int brand = BrandOf(brandCode);
  m_pImgBackground = CGdiPlusUtil::LoadPngFromResource(ByBrandIndex<UINT>(brand, 556, 650, 714));
  // The window takes the background image's size; if the image fails to load, the size is left as
  // it is.
  if (!m_pImgBackground.isNull()) setFixedSize(m_pImgBackground.size());

  m_btnBrowse = MakeButton(this, kBrowse, 1108, 410, 105);
  m_btnOk = MakeButton(this, IDOK, ByBrandIndex<UINT>(brand, 557, 1136, 737), 285, 495);
  m_btnCancel = MakeButton(this, IDCANCEL, 563, 390, 495);
  const bool guest = IsGuest();
  m_btnAutoOn = MakeButton(this, kAutoOn, guest ? 705 : 604, 160, 445, 7);
  m_btnAutoOff = MakeButton(this, kAutoOff, 606, 275, 445, 7);
  m_btnConsent = MakeButton(this, kConsent, 700, 410, 195);
  m_btnDeleteTemp = MakeButton(this, kDeleteTemp, 703, 410, 300);

  // Automatic sign-in: never for a guest; for a member the brand's flag.
  if (guest) {
    m_btnAutoOn->SetCheck(FALSE);
    m_btnAutoOn->EnableButton(FALSE);
    m_btnAutoOff->SetCheck(TRUE);
  } else {
    int autoOn = 0;
    // Reads the current brand's automatic flag; without a frame it stays 0 and "off" is ticked.
    if (g_pMain) autoOn = ByBrandIndex(brand, g_pMain->m_bAutoOV, g_pMain->m_bAutoTV, g_pMain->m_bAutoCV);
    m_btnAutoOn->SetCheck(autoOn ? TRUE : FALSE);
    m_btnAutoOff->SetCheck(autoOn ? FALSE : TRUE);
  }

  const UINT separators[4] = {1109, 607, 608, 704};
  // Each separator image is loaded here and drawn by paintEvent at the matching entry of its
  // places array; an image that fails to load is skipped there.
  for (int i = 0; i < 4; ++i) m_separators[i] = CGdiPlusUtil::LoadPngFromResource(separators[i]);

  m_pEditFolder = new CEditCtrl(FALSE);  // white, grey frame
  m_pEditFolder->m_crFrame = QColor(136, 136, 136);
  // Read-only, so the folder changes only through OnBnClickedBrowseFolder.
  m_pEditFolder->Create(WS_VISIBLE | ES_AUTOHSCROLL | ES_READONLY, QRect(20, 105, 385, 30), this, kFolderEdit);
  m_pEditFolder->ClearHintText();
  QFont arial(QStringLiteral("Arial"));
  arial.setPixelSize(14);
  m_pEditFolder->SetEditFont(arial);
  const QString dataPath = g_pMain ? g_pMain->m_strDataPath : QString();
  SetFolderText(FolderText(dataPath));

  // The owner's backup of a paused job lies in the data folder.
  if (JobHoldsDataFolder()) {
    m_btnBrowse->EnableButton(FALSE);
    m_btnDeleteTemp->EnableButton(FALSE);
  }

  // Uses the frame's raw data path, not the cleaned text shown in the edit; an empty path gives 0
  // GB.
  FormatFreeSpace(dataPath);
  // The card search runs from the timer after the dialog is up, not during initialisation.
  SetTimer(kTimerBtId, kTimerBtIdMs);
  return true;
}

void CDlgEnv::SetFolderText(const QString& text) {
  if (m_pEditFolder) m_pEditFolder->SetText(text);
}

QString CDlgEnv::FolderShown() const { return m_pEditFolder ? m_pEditFolder->m_strText : QString(); }

void CDlgEnv::FormatFreeSpace(const QString& path) {
  // The free space of the volume that holds the folder.
  VolumeTable& volumes = VolumeTable::Instance();
  // With no path, or no volume found for it, the free space is 0. A 0 is always under
  // kFolderSpaceWarnGb, so OnOK then shows the space warning.
  const FolderVolume volume = path.isEmpty() ? FolderVolume{} : FindFolderVolume(volumes.Volumes(), path);
  DiskSpace space;
  // Bytes to GiB. Example: 8,589,934,592 free bytes give 8.0, which triggers OnOK's warning.
  m_dFreeGB = (volume.volume && volumes.DiskFreeSpace(*volume.volume, &space)) ? double(space.totalFree) / kBytesPerGb
                                                                               : 0.0;
}

QString CDlgEnv::BluetoothIdOfCard(const QString& rootFolder) {
  const std::optional<QString> dir =
      FindPathCaseInsensitive(rootFolder, QStringLiteral("Data/Common/Configuration"));
  if (!dir) return {};
  // Entries are tried in the order FindEntries returns them, and the first name that qualifies
  // wins.
  for (const QString& entry : FindEntries(*dir, QStringLiteral("*"), EntryFilter::Both)) {
    const QString name = entry.toLower();
    if (!name.endsWith(QLatin1String(".aaa"))) continue;
    const qsizetype first = name.indexOf(u'_');
    // The first "_" must not be the first character, so the id part needs a prefix before it.
    if (first < 1) continue;
    const QString rest = name.mid(first + 1);
    // indexOf returns -1 when the rest has no "_", which is also <= 16, so such names are skipped.
    if (rest.indexOf(u'_') <= 16) continue;  // also when there is none
    QStringList groups;
    // Takes two characters every third position. Example: rest "aa-bb-cc-dd-ee-ff_z.aaa" (its "_"
    // at 17) gives aa, bb, cc, dd, ee, ff, joined as "AA-BB-CC-DD-EE-FF".
    for (int at = 0; at <= 15; at += 3) groups << rest.mid(at, 2);
    return groups.join(u'-').toUpper();
  }
  return {};
}

bool CDlgEnv::ReadBluetoothId(const QString& driveFolder) {
  m_strBtId = BluetoothIdOfCard(driveFolder);
  return !m_strBtId.isEmpty();
}

void CDlgEnv::OnTimer(UINT_PTR id) {
  if (id != kTimerBtId) return;
  // Killed first so the search runs only once, whatever it finds.
  KillTimer(kTimerBtId);
  if (g_pMain == nullptr) return;
  // A unit whose map comes on a DVD has no card to look at.
  if (g_pMain->StartPageHardDiskOnly()) return;
  for (const auto& [letter, drive] : g_pMain->m_mapDrive) {
    // Overwritten for each drive tried, so only the drive that stops the loop decides the flag;
    // with no drives it stays as it was.
    m_bBtIdFound = ReadBluetoothId(drive.m_strRootPath) ? 1 : 0;
    if (m_bBtIdFound) {
      // Repaints only the strip where paintEvent draws the B/T ID line (y 237).
      update(QRect(QPoint(20, 230), QPoint(210, 300)));
      break;
    }
  }
}

LRESULT CDlgEnv::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Timer and button-click messages are handled here; everything else, including OK and Cancel,
  // goes to CDialog.
  if (message == WM_TIMER) {
    OnTimer(UINT_PTR(wParam));
    return 0;
  }
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    switch (LOWORD(wParam)) {
      case kBrowse:
        OnBnClickedBrowseFolder();
        return 0;
      case kAutoOn:
        OnBnClickedAutoLogin(true);
        return 0;
      case kAutoOff:
        OnBnClickedAutoLogin(false);
        return 0;
      case kConsent:
        OnBnClickedPrivacyConsent();
        return 0;
      case kDeleteTemp:
        OnBnClickedDeleteTempFiles();
        return 0;
      default:
        break;
    }
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

void CDlgEnv::OnBnClickedBrowseFolder() {
  if (JobHoldsDataFolder()) return;
  QString folder = g_pMain ? g_pMain->m_strDataPath : QString();
  // The chooser starts at the frame's data folder and writes the pick back into folder; if it is
  // cancelled, nothing changes.
  if (!PopupFrame().BrowseForFolder(this, folder)) return;
  SetFolderText(FolderText(folder));
  // Measures the cleaned text now shown, so OnOK's space check follows the new choice. The frame
  // keeps its old path until OK.
  FormatFreeSpace(FolderShown());
}

void CDlgEnv::OnBnClickedAutoLogin(bool on) {
  // A guest can only switch the pair off. The two buttons always end up opposite to each other.
  if (on && IsGuest()) return;
  m_btnAutoOn->SetCheck(on ? TRUE : FALSE);
  m_btnAutoOff->SetCheck(on ? FALSE : TRUE);
  m_btnAutoOn->update();
  m_btnAutoOff->update();
}

void CDlgEnv::OnBnClickedPrivacyConsent() {
  CDlgPopup popup(this, POPUP_AGREEMENT);
  popup.DoModal();
}

void CDlgEnv::OnBnClickedDeleteTempFiles() {
  if (JobHoldsDataFolder()) return;
  CDlgPopup popup(this, POPUP_CONFIRM_DELETE_TEMP);
  // Passing an empty folder makes DeleteTempFiles use the frame's data folder.
  if (popup.DoModal() == IDOK) DeleteTempFiles(QString());
}

int CDlgEnv::DeleteTempFiles(const QString& folder) {
  // Re-checked here because the method is public and can be called without going through the
  // button.
  if (JobHoldsDataFolder()) return 0;
  const QString target = folder.isEmpty() ? (g_pMain ? g_pMain->m_strDataPath : QString()) : folder;
  if (target.isEmpty()) return 0;
  CWaitCursor wait;
  CUtilHelpers::DeleteProductFolders(target);
  return 0;
}

void CDlgEnv::OnOK() {
  // An empty folder text makes OK do nothing; the dialog stays open.
  QString path = FolderShown();
  if (path.isEmpty()) return;
  bool mountRoot = false;
  const UINT type = PopupFrame().DriveTypeOfFolder(path, &mountRoot);
  // The drive decides the outcome: removable goes on only if confirmed, a fixed disk goes on, and
  // any other type is refused and stays open. The space warning below is only shown and never
  // stops OK.
  if (type == DRIVE_REMOVABLE) {
    CDlgPopup ask(this, POPUP_REMOVABLE_FOLDER_WARN);
    if (ask.DoModal() != IDOK) return;
  } else if (type != DRIVE_FIXED) {
    CDlgPopup refuse(this, POPUP_NON_HDD_REFUSED);
    refuse.DoModal();
    return;
  }
  if (m_dFreeGB < kFolderSpaceWarnGb) {
    CDlgPopup warn(this, POPUP_FOLDER_SPACE_WARN);
    warn.DoModal();
  }
  // The data folder ends with a separator; the root already does.
  path = PathText::WithSlash(path);
  if (g_pMain != nullptr) {
    // A running or paused job keeps its folder.
    if (!JobHoldsDataFolder()) g_pMain->m_strDataPath = path;
    g_pMain->m_bUpdate = 1;
    g_pMain->RegSave();
    SaveLoginSettings();
    // Reloaded after RegSave so the version files are read with the folder just stored.
    PopupFrame().ReloadVersionFiles();
  }
  CDialog::OnOK();
}

void CDlgEnv::SaveLoginSettings() {
  using namespace profile;
  if (g_pMain == nullptr || IsGuest()) return;
  CMainFrame& f = *g_pMain;
  if (f.m_strCheckedId.isEmpty()) return;
  const int brand = BrandOf(f.m_strCompanyCur);
  // ByBrandIndex picks a std::reference_wrapper, and get() turns it back into a reference to the
  // brand's own frame member. The writes below therefore change that member in place.
  int& save = ByBrandIndex(brand, std::ref(f.m_bSaveOV), std::ref(f.m_bSaveTV), std::ref(f.m_bSaveCV)).get();
  int& autoOn = ByBrandIndex(brand, std::ref(f.m_bAutoOV), std::ref(f.m_bAutoTV), std::ref(f.m_bAutoCV)).get();
  QString& brandId = ByBrandIndex(brand, std::ref(f.m_strIdOV), std::ref(f.m_strIdTV), std::ref(f.m_strIdCV)).get();
  QString& brandInfo =
      ByBrandIndex(brand, std::ref(f.m_strInfoOV), std::ref(f.m_strInfoTV), std::ref(f.m_strInfoCV)).get();
  const QString idKey = ByBrandIndex(brand, kIdOV, kIdTV, kIdCV);
  const QString infoKey = ByBrandIndex(brand, kInfoOV, kInfoTV, kInfoCV);
  const QString saveKey = ByBrandIndex(brand, kSaveOV, kSaveTV, kSaveCV);
  const QString autoKey = ByBrandIndex(brand, kAutoOV, kAutoTV, kAutoCV);

  CProfile store;
  if (m_btnAutoOn != nullptr && m_btnAutoOn->m_bChecked) {
    save = 1;
    autoOn = 1;
    // Chained assignment: the checked id becomes both the brand's id and the current user id; the
    // next line does the same for the info.
    f.m_strUserId = brandId = f.m_strCheckedId;
    f.m_strUserInfo = brandInfo = f.m_strCheckedInfo;
    // Only the protected form is ever stored (empty when it cannot be made).
    const QString sealed = ProtectSignInText(f.m_strCheckedId + u':' + f.m_strCheckedInfo);
    store.WriteString(kUser, kId, f.m_strUserId);
    store.WriteString(kUser, idKey, brandId);
    store.WriteString(kUser, kInfo, sealed);
    store.WriteString(kUser, infoKey, sealed);
    store.WriteInt(kUser, saveKey, 1);
    store.WriteInt(kUser, autoKey, 1);
  } else {
    // Unticking clears only the automatic flag; the saved id, info and save flag are left in the
    // frame and the profile.
    autoOn = 0;
    store.WriteInt(kUser, autoKey, 0);
  }
  // Flushes all the writes above in one step.
  store.Sync();
}

void CDlgEnv::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  if (!m_pImgBackground.isNull()) p.drawImage(0, 0, m_pImgBackground);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(Qt::black);
  const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
  const QFont f18 = UiFont(18);
  p.setFont(f18);
  const int w = width();
  p.drawText(QRect(20, 50, w - 20, 30), flags, QStringLiteral("지도 데이터 저장 위치"));
  p.drawText(QRect(20, 180, w - 20, 30), flags, QStringLiteral("개인정보 수집 동의"));
  p.drawText(QRect(20, 293, w - 20, 30), flags, QStringLiteral("하드디스크 임시파일 삭제"));
  p.drawText(QRect(20, 379, w - 20, 30), flags, QStringLiteral("자동 로그인"));
  if (m_bBtIdFound) {
    p.setFont(UiFont(12, true));
    // The label and the id are drawn in separate rectangles, with the id starting at x 80 to the
    // label's right.
    p.drawText(QRect(20, 237, 200, 20), flags, QStringLiteral("▶ B/T ID: "));
    p.setFont(UiFont(12));
    p.drawText(QRect(80, 237, w - 80, 20), flags, m_strBtId);
  }
  p.setFont(UiFont(14));
  p.drawText(QRect(175, 445, 100, 20), flags, QStringLiteral("사용함"));
  p.drawText(QRect(290, 445, 100, 20), flags, QStringLiteral("사용 안 함"));
  // Each point is where the separator of the same index in m_separators is drawn.
  const QPoint places[4] = {{1, 80}, {1, 215}, {1, 323}, {1, 409}};
  for (int i = 0; i < 4; ++i)
    if (!m_separators[i].isNull()) p.drawImage(places[i], m_separators[i]);
}
