/*
 * Shows the download-complete notice with a rotating update guide. The constructor fixes six text
 * lines, the page count, the wide layout and the picture ids from the guide type and brand.
 * OnInitDialog makes the buttons, loads the background and pictures and starts the turn timer. The
 * timer and the previous/next buttons move m_nPage cyclically through Turn, and paintEvent draws
 * the lines, the current page's picture and its caption. OK and Cancel stop the timer before
 * closing.
 */
#include "ui/DlgPopupNotice.h"

#include <QPainter>

#include "ui/GdiPlusUtil.h"
#include "ui/PngButton.h"
#include "ui/UiFont.h"
#include "ui/UiFrame.h"

namespace {

// Three-way brand split that picks the pictures, the OK button image and the background.
enum class Brand { OV, TV, Other };

Brand BrandOf(const QString& code) { return ByBrand(code, Brand::OV, Brand::TV, Brand::Other, Qt::CaseInsensitive); }

// First picture id and count per guide type and brand (0: none).
struct Pictures {
  UINT first;
  int count;
};
// Only types 3–8 have entries, and {0,0} means no pictures. For example, type 4 with TV gives ids
// 767–770. The special flag matters only for type 8: Other then gets 895–897, and OV and TV get
// none.
Pictures PicturesOf(int type, Brand brand, bool special) {
  const auto pick = [brand](Pictures ov, Pictures tv, Pictures other) {
    return brand == Brand::OV ? ov : brand == Brand::TV ? tv : other;
  };
  switch (type) {
    case 3: return pick({756, 4}, {880, 4}, {0, 0});
    case 4: return pick({763, 4}, {767, 4}, {887, 4});
    case 5: return pick({771, 4}, {775, 4}, {891, 4});
    case 6: return pick({779, 3}, {785, 3}, {782, 3});
    case 7: return pick({797, 3}, {800, 3}, {0, 0});
    case 8: return special ? pick({0, 0}, {0, 0}, {895, 3}) : pick({788, 3}, {794, 3}, {791, 3});
    default: return {0, 0};
  }
}

// Captions are chosen by type only, not brand. Each list has as many entries as the type's page
// count (4 for types 3–5, 3 for types 6–8); other types get an empty list.
const QStringList& CaptionsOf(int type, bool special) {
  static const QStringList a{QStringLiteral("1. 홈 화면에서 \"전체 메뉴\"를 선택해주세요"),
                             QStringLiteral("2. 전체 메뉴 화면에서 \"환경 설정\"을 선택해주세요"),
                             QStringLiteral("3. 환경 설정 화면에서 \"시스템 정보\"를 선택해주세요"),
                             QStringLiteral("4. 시스템 정보 화면에서 \"업데이트\"를 선택하면 업데이트가 진행됩니다")};
  static const QStringList b{QStringLiteral("1. 홈 화면에서 \"설정\"을 선택해주세요"),
                             QStringLiteral("2. 설정 화면에서 \"시스템 정보\"를 선택해주세요"),
                             QStringLiteral("3. 시스템 정보 화면에서 \"업데이트\"를 선택하면 업데이트가 진행됩니다")};
  static const QStringList c{QStringLiteral("1. 전체 메뉴 화면에서 \"설정\"을 선택해주세요"),
                             QStringLiteral("2. 설정 화면에서 \"일반\"을 선택해주세요"),
                             QStringLiteral("3. 일반 설정 화면에서 \"업데이트\"를 선택하면 업데이트가 진행됩니다")};
  // Page 3 of sequence D has two lines, split at '\n'.
  static const QStringList d{QStringLiteral("1. 전체 메뉴 화면에서 \"환경 설정\"을 선택해주세요"),
                             QStringLiteral("2. 환경 설정 화면에서 \"일반\"을 선택해주세요"),
                             QStringLiteral("3. 일반 설정 화면에서 \"SW 정보/업데이트\"탭을 선택하고,\n"
                                            "업데이트를 선택하면 업데이트가 진행됩니다")};
  static const QStringList e{QStringLiteral("1. 전체 메뉴 화면에서 \"설정\"을 선택해주세요"),
                             QStringLiteral("2. 설정 화면에서 \"시스템 정보\"를 선택해주세요"),
                             QStringLiteral("3. 시스템 정보 화면에서 \"업데이트\"를 선택하면 업데이트가 진행됩니다")};
  static const QStringList none;
  switch (type) {
    case 3:
    case 4:
    case 5: return a;
    case 6: return b;
    case 7: return d;
    case 8: return special ? c : e;
    default: return none;
  }
}

}  // namespace

CDlgPopupNotice::CDlgPopupNotice(QWidget* parent, const QString& brand, int guideType, bool specialModel)
    : CDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_strBrand(brand),
      m_nType(guideType),
      m_bSpecial(specialModel && guideType == 8) {
  EnableDragAnywhere(true);
  SetKeyPolicy(EscapeKey::Cancels, EnterKey::Confirms);
  // Types 7 and 8 tell the user to connect USB memory; all other types say insert the SD card.
  const bool usb = m_nType == 7 || m_nType == 8;
  m_lines = QStringList{QStringLiteral("다운로드가 완료되었습니다."),
                        usb ? QStringLiteral("현재 선택하신 차종은 신규 기능을 사용하기 위하여 ")
                            : QStringLiteral("현재 선택하신 차종은 신규 기능을 사용하기 위하여"),
                        QStringLiteral("시스템 업데이트 필요합니다."),
                        usb ? QStringLiteral("차량에 USB 메모리를 연결하신 후") : QStringLiteral("차량에 SD카드를 삽입하신 후"),
                        QStringLiteral("시스템 업데이트를 진행해주시기 바랍니다."),
                        QStringLiteral("[시스템 업데이트 방법 안내]")};
  // Types 3–5 have 4 pages and types 6–8 have 3. Any other type has 0, which makes Turn do
  // nothing.
  m_nPageCount = m_nType >= 3 && m_nType <= 5 ? 4 : m_nType >= 6 && m_nType <= 8 ? 3 : 0;
  const Brand b = BrandOf(m_strBrand);
  // The 745-pixel layout is used for type 7, and for type 8 unless the brand is Other and the
  // model is not special.
  m_bWide = m_nType == 7 || (m_nType == 8 && (b != Brand::Other || m_bSpecial));
  const Pictures pictures = PicturesOf(m_nType, b, m_bSpecial);
  // Ids are consecutive from the first: {779,3} gives 779, 780 and 781.
  for (int i = 0; i < pictures.count; ++i) m_pictureIds.push_back(pictures.first + UINT(i));
}

CDlgPopupNotice::~CDlgPopupNotice() = default;

QStringList CDlgPopupNotice::Caption(int page) const {
  const QStringList& captions = CaptionsOf(m_nType, m_bSpecial);
  // A page outside the caption list yields no rows, so nothing is drawn under the picture.
  if (page < 0 || page >= captions.size()) return {};
  return captions.at(page).split(QLatin1Char('\n'));
}

bool CDlgPopupNotice::OnInitDialog() {
  const Brand b = BrandOf(m_strBrand);
  m_btnOk = new CPngButton(this, IDOK);
  m_btnOk->SetImage(b == Brand::OV ? 557 : b == Brand::TV ? 1136 : 737);
  m_btnCancel = new CPngButton(this, IDCANCEL);
  m_btnCancel->SetImage(645);
  // The Cancel button is made but hidden; Escape still cancels through the key policy.
  m_btnCancel->hide();
  m_btnPrev = new CPngButton(this, kIdPrev);
  m_btnPrev->SetImage(680);
  m_btnNext = new CPngButton(this, kIdNext);
  m_btnNext->SetImage(681);

  // The wide layout places OK and Next 245 pixels further right (390→635, 454→699) to match the
  // wider background.
  if (m_bWide) {
    m_background = CGdiPlusUtil::LoadPngFromResource(b == Brand::OV ? 886 : b == Brand::TV ? 885 : 884);
    m_btnOk->MoveTo(635, 524);
    m_btnNext->MoveTo(699, 310);
  } else {
    m_background = CGdiPlusUtil::LoadPngFromResource(b == Brand::OV ? 678 : b == Brand::TV ? 679 : 716);
    m_btnOk->MoveTo(390, 524);
    m_btnNext->MoveTo(454, 310);
  }
  m_btnPrev->MoveTo(0, 310);
  m_btnPrev->show();
  m_btnNext->show();
  for (const UINT id : m_pictureIds) m_pictures.push_back(CGdiPlusUtil::LoadPngFromResource(id));
  SetTimer(kTimerTurn, kTurnMs);
  // If the background fails to load, the window still gets a size that fits its layout.
  const QSize size = m_background.isNull() ? QSize(m_bWide ? 745 : 500, 560) : m_background.size();
  setFixedSize(size);
  return true;
}

LRESULT CDlgPopupNotice::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) {
    OnTimer(wParam);
    return 0;
  }
  // Only previous/next clicks are handled here; OK and Cancel go on to CDialog.
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    if (LOWORD(wParam) == kIdNext) {
      OnBnClickedNextPage();
      return 0;
    }
    if (LOWORD(wParam) == kIdPrev) {
      OnBnClickedPrevPage();
      return 0;
    }
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

void CDlgPopupNotice::Turn(int delta) {
  if (m_nPageCount <= 0) return;
  // The double modulo keeps the page in range after a step back. With page 0, delta −1 and 3
  // pages: −1 % 3 = −1, plus 3 = 2, then 2 % 3 = 2.
  m_nPage = ((m_nPage + delta) % m_nPageCount + m_nPageCount) % m_nPageCount;
  // Repaints only the band from y 198 to 508, which holds the picture and caption.
  update(0, 198, m_bWide ? 745 : 500, 508 - 198);
}

void CDlgPopupNotice::OnBnClickedNextPage() {
  // Re-arming the timer restarts its interval, so a manual turn is followed by a full wait before
  // the next automatic one.
  SetTimer(kTimerTurn, kTurnMs);
  Turn(+1);
}

void CDlgPopupNotice::OnBnClickedPrevPage() {
  SetTimer(kTimerTurn, kTurnMs);
  Turn(-1);
}

void CDlgPopupNotice::OnTimer(UINT_PTR id) {
  if (id == kTimerTurn) Turn(+1);
}

void CDlgPopupNotice::OnOK() {
  // The timer is stopped first so no turn fires while the dialog is closing.
  KillTimer(kTimerTurn);
  update();
  CDialog::OnOK();
}

void CDlgPopupNotice::OnCancel() {
  KillTimer(kTimerTurn);
  update();
  CDialog::OnCancel();
}

void CDlgPopupNotice::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.drawImage(0, 0, m_background);
  const QFont regular = UiFont(14);
  const QFont bold = UiFont(14, true);
  p.setPen(QColor(0, 0, 0));
  const int ys[6] = {35, 65, 95, 125, 155, 185};
  for (int i = 0; i < m_lines.size() && i < 6; ++i) {
    p.setFont(i == 5 ? bold : regular);
    p.drawText(QRect(0, ys[i], width(), height() - ys[i]), Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip,
               m_lines.at(i));
  }
  // With no loaded picture for this page, only the text lines are drawn; a picture that failed to
  // load also skips its caption.
  if (m_nPage < 0 || m_nPage >= static_cast<int>(m_pictures.size())) return;
  const QImage& picture = m_pictures.at(static_cast<size_t>(m_nPage));
  if (picture.isNull()) return;
  // The white box covers the previous page's picture and caption; its height of picture plus 60
  // reaches down to the caption rows.
  p.fillRect(QRect(1, 200, m_bWide ? 743 : 498, picture.height() + 60), Qt::white);
  p.drawImage(46, 213, picture);
  p.setFont(bold);
  const QStringList caption = Caption(m_nPage);
  for (int i = 0; i < caption.size(); ++i) {
    // The first caption row is at 467 and any further row at 487; only type 7's third page has two
    // rows.
    const int y = i == 0 ? 467 : 487;
    p.drawText(QRect(0, y, width(), 30), Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, caption.at(i));
  }
}
