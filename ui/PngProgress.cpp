#include "PngProgress.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <memory>

#include "GdiPlusUtil.h"
#include "MemDC2.h"

namespace {

struct PieceIds {
  UINT trackLeft, trackMid, trackRight, barLeft, barMid, barRight;
};
constexpr PieceIds kStyle0 = {599, 600, 601, 597, 596, 598};
constexpr PieceIds kStyle1 = {663, 662, 664, 660, 659, 661};
constexpr UINT kUpgradeLeft = 655, kUpgradeMid = 656, kUpgradeRight = 657;

// Where the bar's pieces go: the left cap at (capX, y) for x below midFrom,
// middle columns at x up to midTo, the right cap at (midTo, y) beyond.
struct BarLayout {
  int capX, y, midFrom, midTo;
};
constexpr BarLayout kStyledBar = {6, 5, 11, 427};
constexpr BarLayout kUpgradeBar = {2, 0, 7, 261};

QImage Png(UINT id) { return CGdiPlusUtil::LoadPngFromResource(id); }

}  // namespace

CPngProgress::CPngProgress(int style, QWidget* parent) : CWnd(parent), m_nStyle(style) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::ClickFocus);
  const PieceIds* ids = style == 0 ? &kStyle0 : (style == 1 ? &kStyle1 : nullptr);
  if (!ids) return;  // an unknown style draws nothing but its ground
  m_backLeft = Png(ids->trackLeft);
  m_backMid = Png(ids->trackMid);
  m_backRight = Png(ids->trackRight);
  m_barLeft = Png(ids->barLeft);
  m_barMid = Png(ids->barMid);
  m_barRight = Png(ids->barRight);
}

void CPngProgress::SetPos(int pos) {
  m_nPos = std::clamp(pos, 0, std::max(m_nMax, 0));
  update();
}

void CPngProgress::LoadUpgradeImages() {
  m_bUpgrade = TRUE;
  m_backLeft = m_backMid = m_backRight = QImage();
  m_barLeft = Png(kUpgradeLeft);
  m_barMid = Png(kUpgradeMid);
  m_barRight = Png(kUpgradeRight);
  update();
}

int CPngProgress::FilledWidth() const {
  if (m_nMax <= 0) return 0;
  if (m_nPos >= m_nMax) return width() - 1;
  return static_cast<int>(static_cast<float>(width()) / static_cast<float>(m_nMax) * static_cast<float>(m_nPos));
}

void CPngProgress::AskBackground() {
  CMessageWindow* parent = FindMessageParent(this);
  if (!parent) return;
  const LRESULT answer = parent->SendMessage(WM_GET_PROGRESS_BACKGROUND, reinterpret_cast<WPARAM>(GetSafeHwnd()), 0);
  if (answer == 0) return;
  const std::unique_ptr<QImage> picture(reinterpret_cast<QImage*>(answer));
  m_bmpBack = *picture;
}

void CPngProgress::paintEvent(QPaintEvent*) {
  QPainter paint(this);
  CMemDC2 dc(&paint, rect(), Qt::white);
  QPainter& p = dc.Painter();
  const int W = width();
  const int H = height();

  if (m_bUpgrade) {
    p.fillRect(rect(), Qt::white);
  } else {
    if (m_nBackMode == 2) {
      p.fillRect(rect(), m_crBack);
    } else if (m_nBackMode == 1) {
      if (!m_bmpBack.isNull() && m_bmpBack.size() != size()) m_bmpBack = QImage();
      if (m_bmpBack.isNull()) AskBackground();
      if (!m_bmpBack.isNull()) p.drawImage(QPoint(0, 0), m_bmpBack, QRect(0, 0, W, H));
    }
    // The track: both caps at their own size, the middle's first column
    // stretched between them.
    if (!m_backLeft.isNull()) p.drawImage(QPoint(0, 0), m_backLeft);
    if (!m_backMid.isNull()) {
      const int left = m_backLeft.width();
      const QRect target(left, 0, W - left - m_backMid.width(), m_backMid.height());
      if (target.width() > 0) p.drawImage(target, m_backMid, QRect(0, 0, 1, m_backMid.height()));
    }
    if (!m_backRight.isNull()) p.drawImage(QPoint(W - m_backRight.width(), 0), m_backRight);
  }

  // The bar, one column step at a time; the caps grow column by column.
  const BarLayout& bar = m_bUpgrade ? kUpgradeBar : kStyledBar;
  const int filled = FilledWidth();
  for (int x = 1; x < filled; ++x) {
    if (x < bar.midFrom) {
      if (!m_barLeft.isNull())
        p.drawImage(QPoint(bar.capX, bar.y), m_barLeft, QRect(0, 0, std::min(x, m_barLeft.width()), m_barLeft.height()));
    } else if (x <= bar.midTo) {
      if (!m_barMid.isNull()) p.drawImage(QPoint(x, bar.y), m_barMid, QRect(0, 0, 1, m_barMid.height()));
    } else if (!m_barRight.isNull()) {
      p.drawImage(QPoint(bar.midTo, bar.y), m_barRight);
    }
  }
}

void CPngProgress::mousePressEvent(QMouseEvent* event) {
  setFocus();
  event->accept();  // a press on the bar never drags the page
}
