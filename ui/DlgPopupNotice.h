#pragma once
// CDlgPopupNotice: the system-update guide. Shown modally by the wizard's
// finish step when the unit needs a software update before the new map
// works: six lines of text, then three or four picture pages of the unit's
// own menus with captions, turning every 5 s (timer 1004) or with the
// arrows, wrapping both ways. Guide types 3 to 6 are units updated from an
// SD card, 7 and 8 units updated from a USB stick; the brand code ("OV",
// "TV", other) and, for type 8, the special model choose the layout and the
// pictures. A type outside 3..8 shows the lines and no pages. Escape
// cancels; the window is a topmost tool window dragged by any point.
// GUI thread only.
#include "platform/gui/Dialog.h"

#include <QImage>
#include <QStringList>

#include <vector>

class CPngButton;

class CDlgPopupNotice : public CDialog {
  Q_OBJECT

 public:
  static constexpr UINT_PTR kTimerTurn = 1004;
  static constexpr UINT kTurnMs = 5000;
  static constexpr int kIdPrev = 1163;
  static constexpr int kIdNext = 1164;

  // specialModel: the current product's model is the brand-3 special model.
  CDlgPopupNotice(QWidget* parent, const QString& brand, int guideType, bool specialModel = false);
  ~CDlgPopupNotice() override;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  void OnBnClickedNextPage();
  void OnBnClickedPrevPage();
  // Timer 1004 turns the page; other ids are ignored.
  void OnTimer(UINT_PTR id);

  int PageIndex() const { return m_nPage; }
  int PageCount() const { return m_nPageCount; }
  bool IsWide() const { return m_bWide; }
  QStringList Lines() const { return m_lines; }
  // The picture ids of the pages (empty when the brand has none).
  std::vector<UINT> PictureIds() const { return m_pictureIds; }
  // The caption lines of a page.
  QStringList Caption(int page) const;
  CPngButton* OkButton() const { return m_btnOk; }
  CPngButton* NextButton() const { return m_btnNext; }
  CPngButton* PrevButton() const { return m_btnPrev; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Turn(int delta);

  QString m_strBrand;
  int m_nType;
  bool m_bSpecial;
  bool m_bWide = false;
  int m_nPage = 0;
  int m_nPageCount = 0;
  QStringList m_lines;
  std::vector<UINT> m_pictureIds;
  std::vector<QImage> m_pictures;
  QImage m_background;
  CPngButton* m_btnOk = nullptr;
  CPngButton* m_btnCancel = nullptr;
  CPngButton* m_btnPrev = nullptr;
  CPngButton* m_btnNext = nullptr;
};
