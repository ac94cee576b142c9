/*
 * Runs the service menu as a small state machine: locked, unlocked, running, then ended. The
 * password check unlocks it and resizes it to the background image. Start checks free space and
 * downloads the products of g_pMain's list one at a time by number: StartNext starts product
 * m_nCurrent, OnPackageEnd records a failure and moves on, and the end message reaches EndRun.
 * m_bRunning and m_bEnded keep a run from starting twice or ending twice. StopRun, called by
 * Cancel and the destructor, cuts a running download short. A 100 ms timer copies the current
 * product's progress into the text fields that paintEvent draws.
 */
#include "pages/DlgHidden.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>

#include <iterator>

#include "frame/MainFrame.h"
#include "frame/MainFrameMessages.h"
#include "platform/Profile.h"
#include "platform/VolumeTable.h"
#include "ui/DlgPopup.h"
#include "ui/EditCtrl.h"
#include "ui/GdiPlusUtil.h"
#include "ui/MemDC2.h"
#include "ui/PngButton.h"
#include "ui/PngProgress.h"
#include "ui/UiFont.h"
#include "ui/UiFrame.h"
#include "ui/UiMessages.h"

namespace {

constexpr int kEditId = 1016;
constexpr int kCheckId = 1086;
constexpr int kStartId = 1087;
constexpr int kProgressId = 316;
constexpr UINT kBackgroundPng = 484;
constexpr UINT_PTR kTimerRefresh = 1;
constexpr int kRefreshMs = 100;
const QSize kLockedSize(300, 150);
// The working margin the download needs on top of the packages.
constexpr double kMarginBytes = 2048000.0;

const QString kLockedText = QStringLiteral("QRD Hidden Menu 입니다.\n비밀번호를 입력하세요.");
const QString kDescription = QStringLiteral(
    "본 모드는 로그인 한 사용자의 등록된 차량을\n\n모두 HDD에 다운로드 하는 기능을 제공합니다.\n\n"
    "저장 공간을 충분히 확보 한 후 다운로드를 시작하여 주십시오.\n\n"
    "다운로드 중 일시정지 / 취소 기능은 제공되지 않습니다.");

// A function-local static, so the replacement query set by SetFreeSpaceQuery is shared by every
// dialog.
CDlgHidden::FreeSpaceQuery& TheFreeSpaceQuery() {
  static CDlgHidden::FreeSpaceQuery query;
  return query;
}

bool FreeBytes(const QString& folder, std::uint64_t* bytes) {
  // A non-empty query replaces the volume table entirely, including its result.
  if (const CDlgHidden::FreeSpaceQuery& query = TheFreeSpaceQuery()) return query(folder, bytes);
  DiskSpace space;
  if (!VolumeTable::Instance().DiskFreeSpace(folder, &space)) return false;
  *bytes = space.totalFree;
  return true;
}

// Only A-Z are folded, so the comparison ignores letter case for ASCII only and compares every
// other character exactly.
QChar AsciiLower(QChar c) { return c >= u'A' && c <= u'Z' ? QChar(c.unicode() + (u'a' - u'A')) : c; }

}  // namespace

void CDlgHidden::SetFreeSpaceQuery(FreeSpaceQuery query) { TheFreeSpaceQuery() = std::move(query); }

QString CDlgHidden::ServicePassword() {
  const QString value = CProfile().GetString(QStringLiteral("Settings"), QStringLiteral("ServicePassword"));
  return value.isEmpty() ? QStringLiteral("vobrik") : value;
}

bool CDlgHidden::PasswordMatches(const QString& typed, const QString& password) {
  // Different lengths never match, and neither does an empty password, even against an empty typed
  // text.
  if (typed.size() != password.size() || password.isEmpty()) return false;
  for (qsizetype i = 0; i < typed.size(); ++i) {
    if (AsciiLower(typed.at(i)) != AsciiLower(password.at(i))) return false;
  }
  return true;
}

QString CDlgHidden::ShortfallText(double neededBytes, double freeBytes) {
  const double missing = neededBytes > freeBytes ? neededBytes - freeBytes : 0.0;
  // Example: needed 3,221,225,472 bytes and free 1,073,741,824 give "2.00 GBytes"; when free is at
  // least needed, it gives "0.00 GBytes".
  return QString::asprintf("%.2f GBytes", missing / 1073741824.0);
}

CDlgHidden::CDlgHidden(QWidget* parent) : CDialog(parent, Qt::FramelessWindowHint) {
  EnableDragAnywhere(true);
  // Enter belongs to the password edit; Escape closes the menu.
  SetKeyPolicy(EscapeKey::Cancels, EnterKey::Ignored);
}

CDlgHidden::~CDlgHidden() {
  KillTimer(kTimerRefresh);
  // Closing the dialog in the middle of a run stops the download and records the run as
  // incomplete.
  StopRun();
}

ProductRecord* CDlgHidden::Product(int number) const {
  if (g_pMain == nullptr || number < 1 || number > static_cast<int>(g_pMain->m_listProduct.size())) return nullptr;
  // number counts from 1. std::next walks the list, so the cost grows with the number.
  return &*std::next(g_pMain->m_listProduct.begin(), number - 1);
}

bool CDlgHidden::OnInitDialog() {
  m_strPassword = ServicePassword();
  m_pImgBackground = CGdiPlusUtil::LoadPngFromResource(kBackgroundPng);

  m_pEditPassword = new CEditCtrl(TRUE);
  m_pEditPassword->Create(WS_VISIBLE | ES_PASSWORD | ES_AUTOHSCROLL, QRect(20, 80, 150, 30), this, kEditId);
  resize(kLockedSize);
  // Fixed at the locked size until the password is accepted.
  setFixedSize(kLockedSize);

  const QString brand = g_pMain != nullptr ? g_pMain->m_strCompany : QString();
  m_btnCheck = new CPngButton(this, kCheckId);
  m_btnCheck->SetImage(ByBrand<UINT>(brand, 557, 1136, 737));
  m_btnCheck->MoveTo(190, 80);
  m_btnStart = new CPngButton(this, kStartId);
  m_btnStart->SetImage(ByBrand<UINT>(brand, 614, 1139, 734));
  m_btnStart->MoveTo(355, 285);
  m_btnStart->hide();

  m_pProgress = new CPngProgress(1, this);
  SetDlgCtrlID(m_pProgress, kProgressId);
  m_pProgress->m_nMax = 100;
  m_pProgress->SetPos(0);
  m_pProgress->setGeometry(30, 240, 390, 30);
  // Hidden while locked; OnBnClickedCheckPassword shows it together with the start button.
  m_pProgress->hide();  // shown once unlocked

  const int count = g_pMain != nullptr ? static_cast<int>(g_pMain->m_listProduct.size()) : 0;
  m_strTotalCount = QString::number(count);
  SetTimer(kTimerRefresh, kRefreshMs);

  m_dTotalBytes = 0;
  if (g_pMain != nullptr) {
    for (const ProductRecord& record : g_pMain->m_listProduct) {
      // Each product's file list is read under that product's lock.
      const auto lock = record.Lock();
      for (const PackageFile& file : record.m_listFile) m_dTotalBytes += static_cast<double>(file.DownloadSize());
    }
  }
  if (m_pEditPassword->m_edit != nullptr) m_pEditPassword->m_edit->setFocus();
  return true;
}

void CDlgHidden::OnBnClickedCheckPassword() {
  // After unlocking, further submits do nothing.
  if (m_bUnlocked != 0 || m_pEditPassword == nullptr || m_pEditPassword->m_edit == nullptr) return;
  const QString typed = m_pEditPassword->m_edit->text();
  if (!PasswordMatches(typed, m_strPassword)) {
    // A wrong password clears the frame's flag and the edit, so any earlier unlock through another
    // path is undone as well.
    if (g_pMain != nullptr) g_pMain->m_bServiceDownloadDone = 0;
    m_bUnlocked = 0;
    m_pEditPassword->m_edit->clear();
    return;
  }
  // From now on the version files are read from the "Hidden/" folder.
  if (g_pMain != nullptr) g_pMain->m_bServiceDownloadDone = 1;
  m_bUnlocked = 1;
  // Takes the background image's size, or 500 x 400 when it did not load, and centres the window
  // on its screen's available area.
  const QSize size = m_pImgBackground.isNull() ? QSize(500, 400) : m_pImgBackground.size();
  setFixedSize(size);
  const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) move(screen->availableGeometry().center() - QPoint(size.width() / 2, size.height() / 2));
  m_pEditPassword->m_edit->clear();
  m_pEditPassword->hide();
  m_pEditPassword->setEnabled(false);
  m_btnCheck->EnableButton(FALSE);
  m_btnCheck->hide();
  m_pProgress->setGeometry(30, 240, 390, 30);
  m_pProgress->show();
  m_btnStart->show();
  update();
}

void CDlgHidden::OnBnClickedStartDownload() {
  // A finished run cannot be restarted from this dialog because m_bEnded stays set.
  if (m_bUnlocked == 0 || m_bRunning || m_bEnded || g_pMain == nullptr) return;
  std::uint64_t freeBytes = 0;
  // If the free space cannot be read, it counts as 0, so needed (never below the margin) is always
  // short and the run is refused.
  if (!FreeBytes(g_pMain->m_strDataPath, &freeBytes)) freeBytes = 0;
  const double needed = m_dTotalBytes + kMarginBytes;
  if (needed >= static_cast<double>(freeBytes)) {
    CDlgPopup popup(this, POPUP_HDD_SPACE_SHORT);
    popup.SetValueText(ShortfallText(needed, static_cast<double>(freeBytes)));
    popup.DoModal();
    return;
  }
  // Reloaded now that the frame's flag points reading at the "Hidden/" folder.
  g_pMain->ReloadVersionFiles();
  m_bRunning = true;
  m_listFailed.clear();
  // The frame's current product is kept so that EndServiceDownloads can be given it when the run
  // ends.
  m_pKeptProduct = g_pMain->m_pCurProduct;
  m_nCurrent = 1;
  m_btnStart->hide();
  StartNext();
}

// Starts the download of product m_nCurrent; past the last one the run ends.
void CDlgHidden::StartNext() {
  if (!m_bRunning || g_pMain == nullptr) return;
  ProductRecord* record = Product(m_nCurrent);
  if (record == nullptr) {
    // Posted rather than called, so the run ends through WindowProc once this call has returned.
    PostMessage(WM_SERVICE_DOWNLOAD_DONE, 0, 0);
    return;
  }
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  record->m_bFormat = 0;
  record->m_bBackup = 0;
  // Neither the format nor the backup flag is set before the product is handed to the frame.
  const int started = g_pMain->StartServiceDownload(record);
  QGuiApplication::restoreOverrideCursor();
  // A download that did not start ends here; one that started ends with the
  // job control's report (WM_SERVICE_PACKAGE_END from the frame).
  if (started != 1) PostMessage(WM_SERVICE_PACKAGE_END, static_cast<WPARAM>(m_nCurrent), 0);
}

void CDlgHidden::OnPackageEnd(int number) {
  // Each product ends once; a second report of the same product is dropped.
  if (!m_bRunning || number != m_nCurrent || g_pMain == nullptr) return;
  const JobOutcome& outcome = g_pMain->m_jobControl.Outcome();
  if (outcome.result != JobResult::kCompleted) {
    const ProductRecord* record = Product(number);
    QString name = record != nullptr ? record->m_strCarName : QString();
    // A product with no car name is listed by its product code.
    if (record != nullptr && name.isEmpty()) name = record->m_strProductCode;
    QString reason = outcome.errorText;
    if (outcome.errorCode != 0) {
      const QString code = QStringLiteral("오류코드:%1 %2").arg(outcome.errorCode).arg(outcome.errorDetail);
      // Example: code 5, detail "x" and text "t" give the error-code prefix with "5 x", then ",
      // t". Without a code only the text is used; without either only the name.
      reason = reason.isEmpty() ? code : code + QStringLiteral(", ") + reason;
    }
    m_listFailed << (reason.isEmpty() ? name : name + QStringLiteral(" (") + reason + u')');
  }
  ++m_nCurrent;
  StartNext();
}

// The run is over: its outcome goes to the frame.
void CDlgHidden::EndRun() {
  if (!m_bRunning) return;
  m_bRunning = false;
  m_bEnded = true;
  if (g_pMain == nullptr) {
    EndDialog(IDCANCEL);
    return;
  }
  // false here, unlike true in StopRun, marks a run that reached its end rather than one that was
  // stopped.
  g_pMain->EndServiceDownloads(m_pKeptProduct, false);
  g_pMain->m_bServiceDownloadDone = 1;
  g_pMain->m_listServiceFailed = m_listFailed;
  if (m_listFailed.isEmpty()) {
    g_pMain->m_bServiceRunComplete = 1;
    EndDialog(IDCANCEL);
    // EndDialog comes first; the frame's close is posted, so it arrives after this dialog has
    // returned.
    g_pMain->PostMessage(WM_CLOSE, 0, 0);
    return;
  }
  g_pMain->m_bServiceRunComplete = 0;
  // The program's own popup for a text of its own; the vehicles under it.
  CDlgPopup popup(this, POPUP_DRIVE_SPACE_SHORT);
  popup.m_strLine[0] = QStringLiteral("다음 차량의 다운로드에 실패하였습니다.");
  popup.SetCauseLine(m_listFailed.join(QStringLiteral(", ")));
  popup.DoModal();
  EndDialog(IDCANCEL);
}

// A run cut short (the dialog closes while a download runs): the download
// stops and the run counts as incomplete.
void CDlgHidden::StopRun() {
  if (!m_bRunning) return;
  m_bRunning = false;
  m_bEnded = true;
  if (g_pMain == nullptr) return;
  g_pMain->EndServiceDownloads(m_pKeptProduct, true);
  // Appending the marker guarantees the frame sees a non-empty failure list for a stopped run.
  g_pMain->m_bServiceRunComplete = 0;
  m_listFailed << QStringLiteral("(중단됨)");
  g_pMain->m_listServiceFailed = m_listFailed;
}

void CDlgHidden::OnCancel() {
  StopRun();
  EndDialog(IDCANCEL);
}

void CDlgHidden::UpdateProgressText() {
  // Fields are refreshed only while a run has a current product; afterwards they keep their last
  // values.
  const ProductRecord* record = m_bRunning ? Product(m_nCurrent) : nullptr;
  if (record == nullptr) return;
  m_strSpeed = QString::asprintf("속도\t: %7.2f KB/sec", static_cast<double>(record->m_dDownloadRate));
  // Whole MB by integer division: 5,767,168 bytes give "5".
  m_strTotalMB = QString::number(static_cast<std::uint64_t>(record->m_nDownloadTotal) / 1024 / 1024);
  {
    const auto lock = record->Lock();
    m_strModel = QStringLiteral("모델\t: ") + record->m_strCarName;
  }
  m_pProgress->SetPos(record->m_wDownloadPercent);
  update();
}

LRESULT CDlgHidden::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kCheckId) {
        OnBnClickedCheckPassword();
        return 0;
      }
      if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kStartId) {
        OnBnClickedStartDownload();
        return 0;
      }
      break;
    case WM_EDIT_SUBMIT:
      OnBnClickedCheckPassword();
      return 0;
    case WM_TIMER:
      // The timer ID is checked, but every WM_TIMER is consumed here.
      if (wParam == kTimerRefresh) UpdateProgressText();
      return 0;
    case WM_SERVICE_PACKAGE_END:
      OnPackageEnd(static_cast<int>(wParam));
      return 0;
    case WM_SERVICE_DOWNLOAD_DONE:
      // The end message from this dialog's own run ends it normally. If it arrives before any run,
      // a run is marked started so that EndRun takes its complete path with an empty failure list.
      // After the end it is ignored.
      if (m_bRunning) {
        EndRun();
      } else if (!m_bEnded) {
        // Done without a run of this dialog: nothing failed here.
        m_bRunning = true;
        m_pKeptProduct = g_pMain != nullptr ? g_pMain->m_pCurProduct : nullptr;
        EndRun();
      }
      return 0;
    default:
      break;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

void CDlgHidden::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  CMemDC2 dc(&painter, rect());
  QPainter& p = dc.Painter();
  p.setFont(UiFont(14));
  p.setPen(Qt::black);
  // TextExpandTabs turns the tabs of the speed, size and model texts into aligned columns.
  const auto text = [&p, this](int x, int y, const QString& s) {
    p.drawText(QRect(x, y, width() - x, height() - y), Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs, s);
  };
  if (m_bUnlocked == 0) {
    // While locked, only the prompt is drawn, on top of whatever CMemDC2 prepared; the background
    // is not drawn.
    text(10, 10, kLockedText);
    return;
  }
  if (!m_pImgBackground.isNull()) p.drawImage(0, 0, m_pImgBackground);
  // Shows the current product number over the total. After a run it can read one past the total,
  // because OnPackageEnd increments before the end is detected.
  text(440, 240, QStringLiteral("%1 / %2").arg(m_nCurrent).arg(m_strTotalCount));
  text(30, 75, kDescription);
  if (m_bRunning) {
    text(30, 270, QStringLiteral("용량\t: %1 / %2 (MB)").arg(m_strDoneMB, m_strTotalMB));
    text(30, 290, m_strSpeed);
    text(30, 310, m_strModel);
  }
}
