/*
 * Shows the borderless wait window. It is built at a fallback 300×200, resized to its brand
 * picture in OnInitDialog, and painted as that picture with two centred lines. No key closes it
 * until SetLeaveRequest installs a callback. After that, OnCancel calls the callback instead of
 * closing. WM_CLOSE always ends the window with IDCANCEL through WindowProc, skipping OnCancel.
 */
#include "DlgPopupLoading.h"

#include "ui/GdiPlusUtil.h"
#include "ui/MemDC2.h"
#include "ui/UiFont.h"
#include "ui/UiFrame.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <utility>

namespace {
constexpr int kFallbackWidth = 300;
constexpr int kFallbackHeight = 200;
const char* const kLine1 = "SD카드 정보를 읽어오는 중입니다.";
const char* const kLine2 = "잠시만 기다려주세요.";
}  // namespace

CDlgPopupLoading::CDlgPopupLoading(QWidget* parent)
    : CDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  // Until a leave request is set, neither Escape nor Enter closes the window.
  SetKeyPolicy(EscapeKey::Ignored, EnterKey::Ignored);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFixedSize(kFallbackWidth, kFallbackHeight);
}

CDlgPopupLoading::~CDlgPopupLoading() = default;

UINT CDlgPopupLoading::BackgroundOf(const QString& brand) {
  if (brand.compare(QLatin1String("TV"), Qt::CaseInsensitive) == 0) return 673;
  if (brand.compare(QLatin1String("OV"), Qt::CaseInsensitive) == 0) return 672;
  return 711;
}

bool CDlgPopupLoading::OnInitDialog() {
  m_nBackground = BackgroundOf(SignInBrand());
  m_background = CGdiPlusUtil::LoadPngFromResource(m_nBackground);
  // Without its picture the window keeps the picture's size; the text
  // still shows.
  if (!m_background.isNull()) setFixedSize(m_background.size());
  return true;
}

void CDlgPopupLoading::CenterWindow() {
  QWidget* owner = parentWidget();
  QRect area;
  // A hidden owner's geometry is not used; the owner's screen is used instead.
  if (owner && owner->isVisible()) {
    area = owner->frameGeometry();
  } else {
    QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen) area = screen->availableGeometry();
  }
  // Example: an area centred at (960,540) and a 300×200 window give a position of (810,440).
  if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
}

void CDlgPopupLoading::SetLeaveRequest(std::function<void()> request) {
  m_leaveRequest = std::move(request);
  // Passing an empty function turns Escape off again.
  SetKeyPolicy(m_leaveRequest ? EscapeKey::Cancels : EscapeKey::Ignored, EnterKey::Ignored);
}

void CDlgPopupLoading::OnCancel() {
  // Escape and the window system's close; the owner decides.
  if (m_leaveRequest) {
    m_leaveRequest();
    return;
  }
  CDialog::OnCancel();
}

LRESULT CDlgPopupLoading::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The owner's close, never a request to leave.
  if (message == WM_CLOSE) {
    // Ends the dialog directly, so the owner's close never reaches OnCancel or the leave request.
    EndDialog(IDCANCEL);
    return 0;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

QStringList CDlgPopupLoading::Lines() const { return {QString::fromUtf8(kLine1), QString::fromUtf8(kLine2)}; }

void CDlgPopupLoading::paintEvent(QPaintEvent*) {
  QPainter paint(this);
  CMemDC2 dc(&paint, rect());
  QPainter& p = dc.Painter();
  if (!m_background.isNull()) p.drawImage(0, 0, m_background);
  p.setFont(UiFont(18));
  p.setPen(Qt::black);
  // The two lines start 89 and 119 pixels from the top, 30 pixels apart, whether or not the
  // picture loaded.
  p.drawText(QRect(0, 89, width(), height() - 89), Qt::AlignHCenter | Qt::AlignTop, QString::fromUtf8(kLine1));
  p.drawText(QRect(0, 119, width(), height() - 119), Qt::AlignHCenter | Qt::AlignTop, QString::fromUtf8(kLine2));
}
