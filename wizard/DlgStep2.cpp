/*
 * The settings step of the start page: a child window that lists the places a new map can be
 * stored, offers the format option, asks the update question and starts the job. OnInitDialog
 * builds the buttons and the list, fills the rows from the frame's drive map and sets the frame's
 * current drive. Later changes to the selection come back through WM_LIST_REFRESH into
 * OnListRefresh, which rebuilds the rows, recomputes the drive, the card version and the
 * newest-map flag, then repaints. START checks the current product, may confirm the format, shows
 * the progress step below the list and calls the frame's Start. The step shares
 * g_pMain->m_pCurDrive, m_mapDrive and the current product's m_bFormat and m_bBackup flags with
 * the frame and the other steps.
 */
#include "wizard/DlgStep2.h"

#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "frame/MainFrame.h"
#include "frame/MainFrameMessages.h"
#include "engine/UtilManager.h"
#include "platform/Profile.h"
#include "ui/DlgPopup.h"
#include "ui/GdiPlusUtil.h"
#include "ui/ListWnd.h"
#include "ui/PngButton.h"
#include "ui/UiFont.h"
#include "ui/UiFrame.h"
#include "wizard/DlgStep3.h"
#include "wizard/StartPage.h"
#include "wizard/StorageChoice.h"
#include "wizard/WizardSettings.h"
#include "wizard/WizardShared.h"

namespace {
// Delay between the "storage list renewed" popup of a refused START and the rebuild that the
// kTimerRebuildStorage tick performs in WindowProc.
constexpr int kListRefreshRebuildMs = 100;
using wizard_shared::BrandCode;
using wizard_shared::CurrentProduct;
using wizard_shared::kLight;
using wizard_shared::kLineGrey;
}  // namespace

CDlgStep2::CDlgStep2(QWidget* parent) : CDialog(parent, Qt::Widget) {
  // A child of its page, not a window of its own (QDialog makes every
  // parentless-flagged dialog a window).
  setWindowFlags(Qt::Widget);
  // Escape and Enter are both ignored, so the step is left only through its own buttons or its
  // host.
  SetKeyPolicy(EscapeKey::Ignored, EnterKey::Ignored);
}

// m_pDlgStep3 is made lazily by the first START; when no job was started it is still null and the
// delete does nothing.
CDlgStep2::~CDlgStep2() { delete m_pDlgStep3; }

// The host is the parent widget cast to CStartPage; it is null for any other parent, so every
// caller checks it.
CStartPage* CDlgStep2::Host() const { return qobject_cast<CStartPage*>(parentWidget()); }

bool CDlgStep2::OnInitDialog() {
  m_imgBackground = CGdiPlusUtil::LoadPngFromResource(593);
  m_imgHeaderIdle = CGdiPlusUtil::LoadPngFromResource(589);
  m_imgHeaderRunning = CGdiPlusUtil::LoadPngFromResource(590);
  m_imgFormatOff = CGdiPlusUtil::LoadPngFromResource(625);
  m_imgNotes = CGdiPlusUtil::LoadPngFromResource(632);
  m_imgMarker = CGdiPlusUtil::LoadPngFromResource(630);

  const QString brand = BrandCode();
  m_btnFormat = new CPngButton(this, kIdFormat);
  m_btnFormat->m_nFrames = 7;
  m_btnFormat->SetImage(ByBrand<UINT>(brand, 586, 1156, 721));
  m_btnFormat->MoveTo(605, 113);
  m_btnHelp = new CPngButton(this, kIdHelp);
  m_btnHelp->SetImage(665);
  m_btnHelp->MoveTo(605, 243);
  m_btnStart = new CPngButton(this, kIdStart);
  m_btnStart->SetImage(ByBrand<UINT>(brand, 550, 1143, 736));
  m_btnStart->MoveTo(550, 430);
  m_btnPrev = new CPngButton(this, kIdPrev);
  m_btnPrev->SetImage(551);
  m_btnPrev->MoveTo(675, 430);

  m_pListStorage = new CListWnd(this, this);
  // The list reads the rows straight from m_rows, so after each change to m_rows the scroll is
  // reset and the list is repainted, as BuildStorageList does.
  m_pListStorage->m_pList = &m_rows;
  m_pListStorage->m_nTag = 0;
  // ByBrand picks one of its three values by the brand code; the same call chooses the two
  // buttons' images above.
  m_pListStorage->m_nSkin = ByBrand(brand, 0, 1, 2);
  // The rows run the list's whole width: after the size they name the
  // drive's label and mount point, whose end shows when it is shortened.
  m_pListStorage->m_nBandWidth = 290;
  m_pListStorage->m_fnShortRow = storage_choice::ShortRowText;
  m_pListStorage->setGeometry(301, 111, 290, 170);
  m_pListStorage->show();

  if (g_pMain != nullptr) g_pMain->m_nProgressPhase = 0;
  BuildStorageList();
  FillStorageList();
  // The selected index is one ahead of the drive map: selected index 1 gives DriveAt(..., 0).
  // ReselectStorage uses the same offset.
  if (g_pMain != nullptr)
    g_pMain->m_pCurDrive = storage_choice::DriveAt(g_pMain->m_mapDrive, m_pListStorage->GetSelectedIndex() - 1);
  SyncControls();
  return true;
}

LRESULT CDlgStep2::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Both this message and the delayed rebuild timer end in OnStorageChanged and are counted in
    // m_nStorageRebuilds.
    case WM_STORAGE_CHANGED:
      ++m_nStorageRebuilds;
      OnStorageChanged();
      return 0;
    case WM_LIST_REFRESH:
      OnListRefresh();
      return 0;
    case WM_TIMER:
      // The timer is killed on its first tick, so a refused START causes exactly one rebuild.
      if (wParam == kTimerRebuildStorage) {
        KillTimer(kTimerRebuildStorage);
        ++m_nStorageRebuilds;
        OnStorageChanged();
        return 0;
      }
      break;
    case WM_COMMAND:
      // Only clicks on the four step buttons are handled here; everything else goes on to
      // CDialog::WindowProc.
      if (HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
          case kIdStart: OnBnClickedStart(); return 0;
          case kIdPrev: OnBnClickedBack(); return 0;
          case kIdFormat: OnBnClickedFormatOption(); return 0;
          case kIdHelp: OnBnClickedHelpPopup(); return 0;
          default: break;
        }
      }
      break;
    default:
      break;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

QString CDlgStep2::SelectedRow() const {
  return m_pListStorage != nullptr ? m_pListStorage->GetSelectedText() : QString();
}

void CDlgStep2::SetFormatBox(bool checked, bool enabled) {
  if (m_btnFormat == nullptr) return;
  m_btnFormat->SetCheck(checked ? TRUE : FALSE);
  m_btnFormat->EnableButton(enabled ? TRUE : FALSE);
}

// The popup is modal and runs its own event loop, so the step or its host can be deleted before it
// returns; callers guard with QPointer.
int CDlgStep2::RunPopup(int mode) {
  CDlgPopup popup(this, mode);
  return popup.DoModal();
}

void CDlgStep2::BuildStorageList() {
  if (g_pMain == nullptr) return;
  CStartPage* host = Host();
  // Without a host the hard-disk-only flag is false.
  m_rows = storage_choice::BuildRows(g_pMain->m_mapDrive, host != nullptr && host->HardDiskOnly());
  if (m_pListStorage != nullptr) {
    m_pListStorage->ResetScroll();
    m_pListStorage->UpdateScrollRange();
    m_pListStorage->update();
  }
}

void CDlgStep2::FillStorageList() {
  if (g_pMain == nullptr || m_pListStorage == nullptr) return;
  // The hard-disk row is the default. With one row or none there is nothing to choose, so
  // ChooseRow is consulted only for two or more rows.
  QString chosen = storage_choice::kHardDiskRow;
  if (m_rows.size() > 1) {
    const ProductRecord* product = CurrentProduct();
    chosen = storage_choice::ChooseRow(g_pMain->m_mapDrive, g_pMain->m_pCurDrive,
                                       product != nullptr ? product->m_strProductCode : QString());
  }
  m_pListStorage->SelectItemByText(chosen);
  // The refresh is posted, not called, so OnListRefresh runs later from the event loop and reads
  // the selection made just above.
  PostMessage(WM_LIST_REFRESH, 0, 0);
  OnStorageSelected(chosen);
}

void CDlgStep2::OnStorageSelected(const QString& row) {
  ProductRecord* product = CurrentProduct();
  if (product == nullptr) return;
  // Backup is cleared on every selection; only START sets it again.
  product->m_bBackup = 0;
  if (row == storage_choice::kHardDiskRow) {
    SetFormatBox(false, false);
    product->m_bFormat = 0;
    return;
  }
  SetFormatBox(true, true);
  product->m_bFormat = 1;
  const QString caption = product->m_strCarName;
  // Vehicles with no name or listed in NeverForcedModels keep the format checked for any card row.
  if (caption.isEmpty() || wizard_settings::NeverForcedModels().contains(caption)) return;
  // For a vehicle whose map is stored on DVD, the choice shrinks to the single hard-disk row and
  // the format is switched off.
  if (product->m_strMedium == storage_choice::kDvdStorage) {
    SetFormatBox(false, false);
    product->m_bFormat = 0;
    m_rows = QStringList{storage_choice::kHardDiskRow};
    m_pListStorage->SelectItemByText(storage_choice::kHardDiskRow);
    m_pListStorage->ResetScroll();
    m_pListStorage->UpdateScrollRange();
    m_pListStorage->update();
    PostMessage(WM_LIST_REFRESH, 0, 0);
  }
}

void CDlgStep2::OnListRefresh() {
  ProductRecord* product = CurrentProduct();
  if (g_pMain == nullptr || product == nullptr) return;
  BuildStorageList();
  const QString row = SelectedRow();
  OnStorageSelected(row);
  m_bNotesShown = 0;
  m_bHardDiskChosen = 0;
  // Here the drive is found from the row's text, not from the index as in OnInitDialog and
  // ReselectStorage.
  g_pMain->m_pCurDrive = storage_choice::DriveOfRow(g_pMain->m_mapDrive, SelectedRow());
  StorageDrive* drive = g_pMain->m_pCurDrive;
  // The card version file is read only when a drive was found; for the hard disk this call leaves
  // the product untouched.
  if (drive != nullptr) CUtilManager::ReadCardVerFile(product, drive);
  product->m_nUpdateMode = g_pMain->GetUpdateStatus();
  if (drive == nullptr) m_bHardDiskChosen = 1;
  // This flag makes QuestionLines choose the two-line "already newest" question.
  m_bNewestMapPresent = storage_choice::NewestMapPresent(*product, drive, g_pMain->m_strDataPath) ? 1 : 0;
  Refresh();
  if (m_pDlgStep3 != nullptr) m_pDlgStep3->update();
}

void CDlgStep2::OnStorageChanged() {
  BuildStorageList();
  FillStorageList();
  Refresh();
}

void CDlgStep2::ReselectStorage() {
  if (g_pMain == nullptr || m_pListStorage == nullptr) return;
  g_pMain->m_pCurDrive = storage_choice::DriveAt(g_pMain->m_mapDrive, m_pListStorage->GetSelectedIndex() - 1);
  Refresh();
}

// Only the format button is enabled again; the other controls keep their state.
void CDlgStep2::ResetButtonsAfterCancel() {
  if (m_btnFormat != nullptr) m_btnFormat->EnableButton(TRUE);
}

void CDlgStep2::CheckDownloadedPackage() {
  ProductRecord* product = CurrentProduct();
  if (g_pMain == nullptr) return;
  g_pMain->m_jobControl.SetPackageReady(product != nullptr && storage_choice::PackageReady(*product, g_pMain->m_strDataPath));
}

void CDlgStep2::OnBnClickedStart() {
  ProductRecord* product = CurrentProduct();
  if (g_pMain == nullptr || product == nullptr) return;
  // The checks run in a fixed order: update offered, description present, drive still present.
  // Each refusal shows its popup and starts nothing.
  if (product->m_bUpdateAllowed == 0) {
    RunPopup(POPUP_NOT_OFFERED_YET);
    return;
  }
  if (product->m_bDescMissing != 0) {
    RunPopup(POPUP_INF_DOWNLOAD_ERROR);
    return;
  }
  // A card row whose drive has disappeared: the user is told, and the list is rebuilt after
  // kListRefreshRebuildMs.
  if (g_pMain->m_pCurDrive == nullptr && m_bHardDiskChosen == 0) {
    RunPopup(POPUP_STORAGE_LIST_RENEWED);
    SetTimer(kTimerRebuildStorage, kListRefreshRebuildMs);
    return;
  }
  // The job follows the button's check state, which overrides whatever m_bFormat held.
  const bool format = m_btnFormat != nullptr && m_btnFormat->m_bChecked;
  product->m_bSendTelv = g_pMain->m_bSendTelv;
  product->m_bFormat = format ? 1 : 0;
  // A card that is formatted keeps the owner's data: the job backs it up
  // first and restores it after the format.
  product->m_bBackup = format && m_bHardDiskChosen == 0 ? 1 : 0;

  // The confirmation popup runs an event loop, so both pointers are tracked; if this step has been
  // deleted, nothing more is touched.
  const QPointer<CDlgStep2> self(this);
  const QPointer<CStartPage> host(Host());
  bool confirmedFormat = false;
  if (format && m_bHardDiskChosen == 0) {
    // ToggleDim flips the dimming, so each path pairs it: cancel undims at once, confirm undims
    // after the progress step is shown.
    if (host) host->ToggleDim();
    const int answer = RunPopup(POPUP_CONFIRM_FORMAT);
    if (self.isNull()) return;
    if (answer != IDOK) {
      if (host) host->ToggleDim();
      return;
    }
    confirmedFormat = true;
  }

  // The progress step is reused between jobs; on reuse only its paused view is cleared.
  if (m_pDlgStep3 == nullptr) {
    m_pDlgStep3 = new CDlgStep3(this);
    m_pDlgStep3->Create();
  } else {
    m_pDlgStep3->m_bPausedView = 0;
  }
  // It covers the lower band of the step, from y 285 down to 490.
  m_pDlgStep3->setGeometry(1, 285, 898, 205);
  m_pDlgStep3->show();
  m_pDlgStep3->raise();

  // From here on SyncControls hides START and previous, paintEvent uses the running header and
  // QuestionLines returns nothing.
  m_bJobStarted = 1;
  if (host) host->ShowJobButtons(false);
  if (m_pListStorage != nullptr) m_pListStorage->setEnabled(false);
  if (m_btnFormat != nullptr) m_btnFormat->EnableButton(FALSE);
  Refresh();
  if (confirmedFormat && host) host->ToggleDim();

  // The package flag is set on the frame's job control before Start reads it.
  CheckDownloadedPackage();
  g_pMain->Start(0);
}

void CDlgStep2::OnBnClickedFormatOption() {
  ProductRecord* product = CurrentProduct();
  if (m_btnFormat == nullptr) return;
  // Switching the format on needs no confirmation. Switching it off asks; OK clears m_bFormat, and
  // cancel checks the box again.
  if (m_btnFormat->m_bChecked) {
    if (product != nullptr) product->m_bFormat = 1;
    return;
  }
  const QPointer<CDlgStep2> self(this);
  const QPointer<CStartPage> host(Host());
  if (host) host->ToggleDim();
  const int answer = RunPopup(POPUP_CANCEL_FORMAT);
  if (host) host->ToggleDim();
  if (self.isNull()) return;
  if (answer == IDOK) {
    if (product != nullptr) product->m_bFormat = 0;
  } else {
    m_btnFormat->SetCheck(TRUE);
    m_btnFormat->update();
  }
}

void CDlgStep2::OnBnClickedHelpPopup() { RunPopup(POPUP_HELP_UPDATE_GUIDE); }

void CDlgStep2::OnBnClickedBack() {
  const QPointer<CStartPage> host(Host());
  // The host is told first, then the step is hidden and the area it covered is repainted.
  if (host) host->OnSettingsBack();
  hide();
  if (host) {
    host->update(10, 40, 890, 490);
    host->ForgetSettingsStep();  // deletes this step once the handler has returned
    // Relogin is queued to the next event-loop turn, so it runs after this handler has returned.
    // Without a host the step destroys itself later instead.
    QTimer::singleShot(0, host.data(), [host] {
      if (host) host->Relogin(FALSE);
    });
  } else {
    DestroyWindowLater();
  }
}

QStringList CDlgStep2::QuestionLines() const {
  // No question while the notes are shown or a job runs; paintEvent then draws none.
  if (m_bNotesShown != 0 || m_bJobStarted != 0) return {};
  if (m_bNewestMapPresent != 0)
    return {QStringLiteral("이미 최신 지도가 있습니다."), QStringLiteral("다시 업데이트하시겠습니까?")};
  return {QStringLiteral("선택하신 차량의 업데이트를 받으시겠습니까?")};
}

void CDlgStep2::Refresh() {
  // The host's BeforeSettingsPaint runs before each repaint of this step.
  if (CStartPage* host = Host()) host->BeforeSettingsPaint();
  SyncControls();
  update();
}

void CDlgStep2::SyncControls() {
  if (m_btnStart == nullptr) return;
  const bool started = m_bJobStarted != 0;
  // START and previous: offered once the notes have made way for the question.
  const bool offer = !started && m_bNotesShown == 0;
  m_btnStart->setVisible(offer);
  m_btnPrev->setVisible(offer);
  m_btnStart->EnableButton(started ? FALSE : TRUE);
  m_btnPrev->EnableButton(started ? FALSE : TRUE);
  // With the hard disk chosen, the format button is greyed and hidden. Once a job runs on a card,
  // the button's visibility is left as it was.
  if (m_bHardDiskChosen != 0) {
    m_btnFormat->EnableButton(FALSE);
    m_btnFormat->hide();
  } else if (!started) {
    m_btnFormat->show();
  }
  // Positions are set again on every sync; the help button ends at x 705, not the 605 of
  // OnInitDialog.
  m_btnFormat->move(605, 113);
  m_btnHelp->move(705, 243);
  m_pListStorage->setGeometry(301, 111, 290, 170);
}

void CDlgStep2::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.drawImage(0, 0, m_imgBackground);

  const bool started = m_bJobStarted != 0;
  p.drawImage(0, 0, started ? m_imgHeaderRunning : m_imgHeaderIdle);
  // This image fills the spot of the hidden format button.
  if (m_bHardDiskChosen != 0) p.drawImage(605, 113, m_imgFormatOff);

  p.setPen(QPen(kLineGrey, 1));
  p.drawLine(300, 105, 899, 105);
  p.drawLine(300, 75, 300, 284);
  p.drawLine(600, 105, 600, 284);

  const QFont fontName = UiFont(14, true);
  const QFont fontQuestion = UiFont(26);
  const QFont fontText = UiFont(14);
  const int near = Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip;
  p.setPen(Qt::black);
  p.setFont(fontName);
  p.drawText(QRect(310, 85, 210, 25), near, QStringLiteral("새 지도 저장 위치"));
  p.drawText(QRect(610, 85, 210, 125), near, QStringLiteral("옵션"));
  p.setFont(fontText);
  p.drawText(QRect(625, 112, 220, 35), near, QStringLiteral("포맷 (권장 사항)"));

  // Either the notes or the question is drawn, never both; during a job neither is drawn.
  if (m_bNotesShown != 0) {
    const QColor notes = ByBrand(BrandCode(), QColor(0x7D, 0xBE, 0xFE), QColor(0xFF, 0x50, 0x50),
                                 QColor(0xB5, 0x87, 0x70));
    p.setPen(notes);
    p.setFont(fontText);
    p.drawText(QRect(70, 312, 410, 100), near, QStringLiteral("업데이트 유의사항"));
    p.setPen(QPen(kLight, 1));
    p.drawLine(70, 338, 560, 338);
    p.setPen(notes);
    p.drawText(QRect(70, 350, 500, 30), near, QStringLiteral("파일 백업을 선택하지 않고 포맷하면 개인 데이터가 삭제됩니다."));
    p.drawText(QRect(70, 375, 410, 30), near, QStringLiteral("DVD 설치 시에는 백업 기능을 지원하지 않습니다."));
    p.drawText(QRect(70, 400, 600, 30), near,
               QStringLiteral("백업 데이터 용량이 2GB를 초과하면 업데이트 시간이 길어질 수 있습니다."));
    p.drawImage(570, 315, m_imgNotes);
  } else if (!started) {
    p.setPen(kLight);
    p.setFont(fontQuestion);
    const QStringList lines = QuestionLines();
    // Two lines come from the newest-map question, one line from the plain question.
    if (lines.size() == 2) {
      p.drawText(QRect(70, 305, 440, 30), near, lines.at(0));
      p.drawText(QRect(70, 352, 440, 30), near, lines.at(1));
    } else if (lines.size() == 1) {
      p.drawText(QRect(70, 305, 600, 30), near, lines.at(0));
    }
    p.drawImage(40, 310, m_imgMarker);
  }

  const ProductRecord* product = CurrentProduct();
  bool twoLines = false;
  QString storage = QStringLiteral("-");
  if (product != nullptr) {
    const QString name = product->m_strCarName;
    // The search starts at index 1, so the name is split at the first later '*': "AB*CD" gives
    // star 2 and the lines "AB" and "CD".
    const int star = name.indexOf(QLatin1Char('*'), 1);
    const int centre = Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip;
    p.setPen(Qt::black);
    p.setFont(fontName);
    if (star > 0) {
      twoLines = true;
      p.drawText(QRect(10, 233, 290, 30), centre, name.left(star));
      p.drawText(QRect(10, 247, 290, 30), centre, name.mid(star + 1));
    } else {
      p.drawText(QRect(10, 233, 290, 30), centre, name);
    }
    // The storage line shows "-" when there is no product or its medium is empty; it drops from y
    // 255 to 263 under a two-line name.
    if (!product->m_strMedium.isEmpty()) storage = product->m_strMedium;
  }
  p.setPen(Qt::black);
  p.setFont(fontText);
  p.drawText(QRect(10, twoLines ? 263 : 255, 290, 30), Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip,
             QStringLiteral("저장 방식 : ") + storage);
}
