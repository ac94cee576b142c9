// The job control's questions and notices, answered with the program's
// popups over the start page (dimmed while a popup is open).
#include <QChar>

#include "frame/MainFrame.h"
#include "engine/JobMessages.h"
#include "pages/DlgAlert.h"
#include "pages/DlgHidden.h"
#include "pages/DlgMain.h"
#include "wizard/DlgSelectCar.h"
#include "ui/DlgPopup.h"
#include "ui/MessageBox.h"
#include "wizard/DlgEasy.h"
#include "wizard/DlgEasy22.h"

namespace {

// Popup modes of the job's questions and notices.
constexpr int kPopupLargeBackup = 5;
constexpr int kPopupDataFolderInvalid = 0x0a;
constexpr int kPopupDownloadLocation = 0x0b;
constexpr int kPopupNotEnoughSpace = 0x0c;
constexpr int kPopupOwnText = 0xd5;
constexpr int kPopupOwnError = 0x29;  // the caller's error text

// A job error's popup: mode and value.
struct JobErrorPopup {
  int code;
  int mode;
  int value;
};
constexpr JobErrorPopup kJobErrorPopups[] = {
    {3, 0x2a, -1},    // restore failed
    {102, 0x2d, -1},  // not enough room for the download
    {103, 0x2c, -1},  // backup failed
    {201, 0x2e, -1},  // format failed
    {301, 0x2f, -1},  // download or extraction; the detail goes into the popup
    {401, 0xc8, 201},  // copy failed
    {402, 0xc8, 202},  // size check failed
    {403, 0xc8, 203},  // CRC check failed
};

}  // namespace

CStartPage* CMainFrame::StartPage() const {
  if (m_pDlgEasy22 != nullptr) return m_pDlgEasy22;
  return m_pDlgSelectCar;
}

int CMainFrame::RunPopup(CDlgPopup& popup) {
  BusyScope busy(*this);
  CStartPage* page = StartPage();
  if (page != nullptr) page->ToggleDim();
  const int result = popup.DoModal();
  if (page != nullptr) page->ToggleDim();
  return result;
}

bool CMainFrame::ConfirmDownloadLocation() {
  CDlgPopup popup(StartPage(), kPopupDownloadLocation);
  return RunPopup(popup) == IDOK;
}

void CMainFrame::ShowUpdateDenied(const QString& message) {
  BusyScope busy(*this);
  CStartPage* page = StartPage();
  if (page == nullptr) return;  // no page to own the message
  CMessageBoxDlg box(page, message, QStringLiteral("Torvi Updater Plus"));
  box.DoModal();
}

bool CMainFrame::ConfirmNotice(const QString& url) {
  BusyScope busy(*this);
  CDlgAlert alert(StartPage());
  alert.m_strUrl = url;
  m_pDlgAlert = &alert;
  const int result = alert.DoModal();
  m_pDlgAlert = nullptr;
  return result == IDOK;
}

bool CMainFrame::AskCameraOnly() {
  BusyScope busy(*this);
  // Asked on the install page, the page-2 movie or the guest page; without
  // any of them the format stays.
  QWidget* owner = m_pDlgMain != nullptr ? static_cast<QWidget*>(m_pDlgMain)
                   : m_pDlgEasy2 != nullptr ? static_cast<QWidget*>(m_pDlgEasy2)
                                            : static_cast<QWidget*>(m_pDlgEasy22);
  if (owner == nullptr) return false;
  const QString text =
      QStringLiteral("\n카메라 정보 파일만 업데이트 되었습니다\n\n포맷체크 상태로 진행하시면 설치시간이 길어집니다.\n\n"
                     "포맷하기 체크를 해제하시겠습니까?\n\n\"예\"를 누르시면 포맷없이 해당 파일만 복사되고\n\n"
                     "\"아니오\"를 누르시면 포맷부터 진행하게 됩니다.");
  CMessageBoxDlg box(owner, text, QStringLiteral("포맷 확인"), CMessageBoxDlg::Buttons::YesNo);
  return box.DoModal() == IDOK;
}

void CMainFrame::ShowDataFolderMissing(const QString& folder) {
  CDlgPopup popup(StartPage(), kPopupDataFolderInvalid, {}, -1, folder);
  RunPopup(popup);
}

void CMainFrame::ShowDataFolderNotWritable(const QString& folder) {
  CDlgPopup popup(StartPage(), kPopupDataFolderInvalid, {}, -1, folder);
  popup.SetCauseLine(QStringLiteral("다운로드 폴더에 파일을 쓸 수 없습니다. 폴더의 쓰기 권한을 확인해 주세요."));
  RunPopup(popup);
}

void CMainFrame::ShowDriveOverlapsDataFolder(QChar letter, const QString& dataFolder, DataFolderOverlap how) {
  const QString text =
      how == DataFolderOverlap::kSame
          ? QStringLiteral("선택하신 %1 드라이브는 다운로드 폴더와 같은 폴더입니다.\r\n다른 드라이브를 선택해 주세요.")
      : how == DataFolderOverlap::kDriveHoldsData
          ? QStringLiteral("선택하신 %1 드라이브 안에 다운로드 폴더가 있습니다.\r\n다른 드라이브를 선택해 주세요.")
          : QStringLiteral("선택하신 %1 드라이브가 다운로드 폴더 안에 있습니다.\r\n다른 드라이브를 선택해 주세요.");
  CDlgPopup popup(StartPage(), kPopupOwnText);
  popup.m_strLine[0] = text.arg(letter);
  popup.SetCauseLine(QStringLiteral("다운로드 폴더: ") + dataFolder);
  RunPopup(popup);
}

void CMainFrame::ShowNotEnoughSpace(const QString& shortfall) {
  CDlgPopup popup(StartPage(), kPopupNotEnoughSpace);
  popup.SetValueText(shortfall);
  RunPopup(popup);
}

void CMainFrame::ShowCardTooSmall(QChar letter, double freeGb, double neededGb) {
  const QString text = QStringLiteral("선택하신 %1 드라이브의 용량이 부족합니다.\r\n(잔여용량 %2GB, %3GB 필요)")
                           .arg(letter)
                           .arg(freeGb, 0, 'f', 2)
                           .arg(neededGb, 0, 'f', 2);
  CDlgPopup popup(StartPage(), kPopupOwnText);
  popup.m_strLine[0] = text;
  RunPopup(popup);
}

bool CMainFrame::ConfirmLargeBackup(double) {
  CDlgPopup popup(StartPage(), kPopupLargeBackup);
  const bool yes = RunPopup(popup) == IDOK;
  // The program is closing without asking: the owner said nothing, so the
  // backup stays (and the start, which sees the close, goes no further).
  return yes || m_bCloseUnasked;
}

bool CMainFrame::ConfirmStrayBackup(const QDateTime& made, QChar letter) {
  BusyScope busy(*this);
  CStartPage* page = StartPage();
  QWidget* owner = page != nullptr ? static_cast<QWidget*>(page) : m_pCurPageWnd;
  const QString text =
      QStringLiteral("\n%1에 백업한 고객님의 데이터가 PC에 보관되어 있습니다.\n\n"
                     "이 데이터를 백업한 메모리카드는 포맷 후 다시 확인되지 않았습니다.\n\n"
                     "%2 드라이브의 메모리카드에 이 데이터를 되돌려 놓으시겠습니까?\n\n"
                     "\"예\"를 누르시면 백업한 데이터가 이 메모리카드에 복사되고\n\n"
                     "\"아니오\"를 누르시면 데이터는 PC에 그대로 보관되고 업데이트를 진행하게 됩니다.\n\n"
                     "백업한 메모리카드가 아니라면 \"아니오\"를 눌러 주십시오.")
          .arg(made.toString(QStringLiteral("yyyy년 M월 d일 HH:mm:ss")), QString(letter));
  CMessageBoxDlg box(owner, text, QStringLiteral("백업 데이터 확인"), CMessageBoxDlg::Buttons::YesNo);
  return box.DoModal() == IDOK;
}

JobErrorAnswer CMainFrame::AnswerJobError(const JobErrorReport& error) {
  // The service menu's run goes on unattended: its failures are listed
  // when the run is over.
  if (m_pDlgHidden != nullptr && m_pDlgHidden->IsRunning()) return JobErrorAnswer::kSecond;
  const JobErrorPopup* known = nullptr;
  for (const JobErrorPopup& entry : kJobErrorPopups) {
    if (entry.code == error.code) known = &entry;
  }
  const bool copyError = IsCopyError(error.code);
  if (copyError) m_strJobError = error.text;
  if (error.code == kJobErrorPackage) m_bDownloadErrorPopup = 0;
  int result = IDCANCEL;
  if (known == nullptr) {
    // A code of no engine: the generic error with the code and its detail.
    CDlgPopup popup(StartPage(), kPopupOwnError);
    popup.SetMessage(CDlgPopup::UnknownJobErrorText(error.code, error.detail) + error.text);
    result = RunPopup(popup);
  } else {
    CDlgPopup popup(StartPage(), known->mode, copyError ? m_strJobError : QString(), known->value);
    popup.m_nDetail = error.detail;
    // The copy errors carry their file in their own line; the others get
    // what the engine knows as one more line.
    if (!copyError) popup.SetCauseLine(error.text);
    result = RunPopup(popup);
  }
  if (result != IDOK) return JobErrorAnswer::kSecond;
  // OK of a copy error has armed the frame's timer 10040, whose handler lets
  // the copy thread try the same file again.
  return copyError ? JobErrorAnswer::kOkRetryArmed : JobErrorAnswer::kOk;
}

void CMainFrame::ShowStartFailed(const QString& cause) {
  // The failed install's text with what failed in brackets, and the
  // engine's cause under it (never the generic "기타 오류" of no code).
  CDlgPopup popup(StartPage(), kPopupOwnError);
  popup.SetMessage(QStringLiteral("지도 설치에 실패하였습니다.\n[작업을 시작하지 못했습니다]\n"));
  popup.SetCauseLine(cause);
  RunPopup(popup);
}

void CMainFrame::ShowFinished() {
  // The service menu's run shows no finish step.
  if (m_pDlgHidden != nullptr && m_pDlgHidden->m_bUnlocked != 0) return;
  if (m_pDlgEasy22 != nullptr)
    m_pDlgEasy22->ShowFinishPage();
  else if (m_pDlgSelectCar != nullptr)
    m_pDlgSelectCar->ShowFinishPage();
}
