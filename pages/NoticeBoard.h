#pragma once
// CNoticeBoard: the notice line at the bottom of both start pages (the
// member's vehicle page and the guest start page): the label "공지사항",
// the brand's latest notice title (underlined, cut with an ellipsis at 438
// pixels, white while the pointer is over it), its date, and the notice
// list button (control 1130). A press on the title opens the notice's page,
// the button opens the brand's whole notice list; both open in the user's
// browser, and only http and https addresses.
//
// The page embeds it as a transparent child laid over the strip (0, 557) to
// (page width, 587) of the page; the board follows the page's width. A
// press anywhere on the board other than on button 1130 also goes on to the
// page, so that dragging the page by it still works. Button 1130 reports to
// the board, not to the page.
//
// Threads: everything here runs on the GUI thread. The download and the
// reading run on a worker (server/NoticeFetch.h); the reading comes back as
// a queued call and is dropped when a newer download has started meanwhile.
// The destructor stops the worker and waits for it, so nothing outlives the
// page.
#include "platform/gui/Wnd.h"
#include "server/NoticeFetch.h"
#include "server/NoticeList.h"

#include <QRectF>
#include <optional>

class CPngButton;

class CNoticeBoard : public CWnd {
  Q_OBJECT

 public:
  // page: the start page; the board places itself on it.
  explicit CNoticeBoard(QWidget* page);
  ~CNoticeBoard() override;

  // The brand's images of button 1130 ("OV" 635, "TV" 1157, any other
  // code 726; compared exactly).
  void SetBrand(const QString& brandCode);

  // Downloads the notice list of the frame's current brand (UiFrame's
  // CompanyCur, m_strCompanyCur) afresh; returns at once.
  void StartNoticeDownload();
  // Downloads the list at url (an empty url reads as a failed download).
  void DownloadNotice(const QString& url);

  // The last reading.
  const NoticeInfo& Info() const { return m_info; }
  // The title's box in page coordinates: x 120, y 557, the drawn width (at
  // most 438) and height 15; zero size before the first drawing.
  QRectF TitleRect() const { return m_rcNoticeTitle; }
  // 1 while the pointer is over the title (state 0 only).
  int Hover() const { return m_bNoticeHover; }
  CPngButton* ListButton() const { return m_btnNoticeList; }

  // The brand site hosts; without a call they are read from the profile's
  // settings Brand1Site, Brand2Site and Brand3Site at each download.
  void SetSites(const NoticeSites& sites) { m_sites = sites; }
  // Where the list is kept; default: the application-data folder's
  // "Dravik/ZELO_TorviUpdater+/Data/notice.xml".
  void SetNoticeFile(const QString& path) { m_strFileOverride = path; }

  // The request of the running download.
  QString m_strNoticeUrl;
  QString m_strNoticeFile;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // Where the strip lies on the page, and the line's fixed places in it.
  static constexpr int kTop = 557;
  static constexpr int kHeight = 30;
  static constexpr int kTitleX = 120;
  static constexpr int kTitleMaxWidth = 438;
  static constexpr int kTitleHeight = 15;

 signals:
  // A reading was applied and the board repainted.
  void NoticeRead();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Apply(const NoticeReading& reading);
  // Measures the title, places the list button and repaints.
  void Relayout();
  // The title's hit area in the board's coordinates.
  QRect HitRect() const;
  void SetHover(bool hover);
  NoticeSites Sites() const;
  void OpenNoticeList();

  NoticeInfo m_info;
  QRectF m_rcNoticeTitle{kTitleX, kTop, 0, 0};
  int m_bNoticeHover = 0;
  CPngButton* m_btnNoticeList = nullptr;
  std::optional<NoticeSites> m_sites;
  QString m_strFileOverride;
  NoticeFetch m_fetch;
};
