/*
 * Shows a one-line notice strip on its parent page: a label, the notice title drawn as an
 * underlined link, and, once a notice is read, its date and a button to the notice list.
 * DownloadNotice starts a fetch whose worker result is queued back to Apply on the board's thread.
 * Apply drops stale generations, keeps changed info and calls Relayout, which sizes the title,
 * places the button and repaints. Mouse events only set the hover state and are then ignored, so
 * the page still receives them.
 */
#include "pages/NoticeBoard.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "platform/CrashReport.h"
#include "ui/OpenOrTell.h"
#include "ui/PngButton.h"
#include "ui/PopupFrame.h"
#include "ui/PopupLinks.h"
#include "ui/UiFont.h"
#include "ui/UiFrame.h"

namespace {
constexpr int kListButtonId = 1130;
const QColor kGrey(136, 136, 136);
const QColor kTitle(187, 187, 187);
}  // namespace

// With a parent page, the board spans the page's width at kTop, and the filter on the page keeps
// that width after resizes; without a page it is not positioned here.
CNoticeBoard::CNoticeBoard(QWidget* page) : CWnd(page) {
  setObjectName(QStringLiteral("CNoticeBoard"));
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  m_btnNoticeList = new CPngButton(this, kListButtonId);
  m_btnNoticeList->setCursor(Qt::PointingHandCursor);
  // Stays hidden until Relayout finds a read notice.
  m_btnNoticeList->hide();
  SetBrand(UiFrame().CompanyCur());
  if (page) {
    setGeometry(0, kTop, page->width(), kHeight);
    page->installEventFilter(this);
  }
  show();
}

CNoticeBoard::~CNoticeBoard() {
  // No worker may post to a board that is going.
  m_fetch.StopAll();
}

void CNoticeBoard::SetBrand(const QString& brandCode) {
  // ByBrand picks one of three image resources for the brand code; Relayout follows so the button
  // is placed again.
  m_btnNoticeList->SetImage(ByBrand<UINT>(brandCode, 635, 1157, 726));
  Relayout();
}

NoticeSites CNoticeBoard::Sites() const {
  // An override in m_sites wins; otherwise the three brand sites are loaded from the popup link
  // settings on each call.
  if (m_sites) return *m_sites;
  const PopupLinkSettings s = PopupLinkSettings::Load(PopupFrame().Profile());
  return NoticeSites{s.brand1Site, s.brand2Site, s.brand3Site};
}

void CNoticeBoard::StartNoticeDownload() { DownloadNotice(NoticeListAddress(UiFrame().CompanyCur(), Sites())); }

void CNoticeBoard::DownloadNotice(const QString& url) {
  m_strNoticeUrl.clear();
  m_strNoticeFile.clear();
  // The target is m_strFileOverride when set, else the notice file under the app data folder.
  const QString file = m_strFileOverride.isEmpty() ? NoticeFilePath(AppDataFolder()) : m_strFileOverride;
  m_strNoticeUrl = url;
  m_strNoticeFile = file;
  m_fetch.Start(url, file, m_info, [this](const NoticeReading& reading) {
    // Worker thread: hand the reading to the board's thread. The board
    // joins its workers before it goes, so it is still there.
    QMetaObject::invokeMethod(this, [this, reading] { Apply(reading); }, Qt::QueuedConnection);
  });
}

void CNoticeBoard::Apply(const NoticeReading& reading) {
  if (reading.generation != m_fetch.Generation()) return;  // a newer download runs
  // An unchanged reading keeps m_info but still relayouts and emits NoticeRead.
  if (reading.changed) m_info = reading.info;
  Relayout();
  emit NoticeRead();
}

void CNoticeBoard::Relayout() {
  const QFontMetricsF bold(UiFont(12, true));
  const qreal measured = bold.boundingRect(QRectF(140, 0, width(), height()), Qt::AlignLeft | Qt::TextSingleLine,
                                           m_info.m_strText)
                             .width();
  // Ceiling, then cap: a measured 87.3 gives 88, and wider text is held to kTitleMaxWidth;
  // paintEvent elides the title to this width.
  const qreal w = std::min<qreal>(std::ceil(measured), kTitleMaxWidth);
  m_rcNoticeTitle = QRectF(kTitleX, kTop, w, kTitleHeight);
  if (m_info.m_nState == NOTICE_READ) {
    // The button sits 240 past the title width, so an 88-wide title puts it at x 328, leaving room
    // for the date drawn 140 past.
    m_btnNoticeList->MoveTo(int(w) + 240, 0);
    m_btnNoticeList->show();
  } else {
    m_btnNoticeList->hide();
    // Clearing hover here resets the cursor once the notice is no longer clickable.
    SetHover(false);
  }
  update();
}

QRect CNoticeBoard::HitRect() const {
  // Covers the full board height from y 0, not from kTop, but only the title's width.
  return QRect(kTitleX, 0, int(m_rcNoticeTitle.width()), kHeight);
}

void CNoticeBoard::SetHover(bool hover) {
  // Returning on no change avoids a repaint and a cursor reset on every mouse move.
  if (m_bNoticeHover == int(hover)) return;
  m_bNoticeHover = hover ? 1 : 0;
  if (hover)
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
  update();
}

void CNoticeBoard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
  p.setFont(UiFont(12, true));
  p.setPen(kGrey);
  p.drawText(QRectF(40, 0, 140, kHeight), flags, QStringLiteral("공지사항"));

  QFont underline = UiFont(12);
  underline.setUnderline(true);
  p.setFont(underline);
  p.setPen(m_bNoticeHover ? QColor(Qt::white) : kTitle);
  const qreal w = m_rcNoticeTitle.width();
  const QString shown = QFontMetricsF(underline).elidedText(m_info.m_strText, Qt::ElideRight, w);
  p.drawText(QRectF(kTitleX, 0, w, kTitleHeight), flags, shown);

  // The date shows only for a read notice.
  if (m_info.m_nState == NOTICE_READ) {
    p.setFont(UiFont(12));
    p.setPen(kGrey);
    p.drawText(QRectF(w + 140, 0, 100, kTitleHeight), flags, m_info.m_strDate);
  }
}

void CNoticeBoard::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && m_info.m_nState == NOTICE_READ &&
      HitRect().contains(event->position().toPoint())) {
    QUrl url;
    // A desktop without a browser is told once the press has gone on to
    // the page.
    if (IsOpenableNoticeUrl(m_info.m_strUrl, &url)) OpenUrlOrTellLater(window(), url);
  }
  // The press goes on to the page (dragging the page by the notice line).
  event->ignore();
}

// Releases also pass on to the page, matching the presses it uses for dragging.
void CNoticeBoard::mouseReleaseEvent(QMouseEvent* event) { event->ignore(); }

void CNoticeBoard::mouseMoveEvent(QMouseEvent* event) {
  // Hover needs a read notice and the pointer inside HitRect.
  SetHover(m_info.m_nState == NOTICE_READ && HitRect().contains(event->position().toPoint()));
  event->ignore();
}

void CNoticeBoard::leaveEvent(QEvent* event) {
  SetHover(false);
  CWnd::leaveEvent(event);
}

bool CNoticeBoard::eventFilter(QObject* watched, QEvent* event) {
  // Only resizes of the parent page move the board; the event still goes on.
  if (watched == parentWidget() && event->type() == QEvent::Resize)
    setGeometry(0, kTop, parentWidget()->width(), kHeight);
  return CWnd::eventFilter(watched, event);
}

void CNoticeBoard::OpenNoticeList() {
  const QUrl page = NoticeListPage(UiFrame().CompanyCur(), Sites());
  // An invalid or empty list address opens nothing.
  if (page.isValid() && !page.isEmpty()) OpenUrlOrTell(window(), page);
}

LRESULT CNoticeBoard::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The list button reports clicks as WM_COMMAND, with its id in the low word and BN_CLICKED in
  // the high word.
  if (message == WM_COMMAND && LOWORD(wParam) == kListButtonId && HIWORD(wParam) == BN_CLICKED) {
    OpenNoticeList();
    return 0;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}
