#pragma once
// CDlgStep4: the wizard's finish step, a child window of a start page (its
// host) at (0, 40), 900 x 490, shown over the hidden settings step when a
// job has ended: links to the USB/DVD requirements and the install guide,
// the folder of the new map, the SD-card prompts (only when the map went to
// the hard disk for a vehicle that takes a card), Home (the start page built
// anew) and Close. It also chooses the system-update guide the host shows.
// Enter and Space do nothing, nor does Escape. GUI thread only.
#include "platform/gui/Dialog.h"

#include <QImage>

class CPngButton;
class CStartPage;

class CDlgStep4 : public CDialog {
  Q_OBJECT

 public:
  static constexpr int kIdClose = 2;
  static constexpr int kIdRequirements = 1121;
  static constexpr int kIdInstallGuide = 1122;
  static constexpr int kIdHome = 1133;
  static constexpr int kIdOpenFolder = 1160;
  static constexpr int kIdSdInserted = 1162;

  explicit CDlgStep4(QWidget* parent);
  ~CDlgStep4() override;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // The guide type for the unit: 3 to 6 SD-card units, 7 and 8 USB units,
  // -1 none (texts compared without case).
  static int GetSystemUpdateGuideType(int platform, const QString& storage, const QString& brand);
  // Shows the guide (modal CDlgPopupNotice over parent) when the current
  // product's unit needs one.
  void ShowSystemUpdateGuide(QWidget* parent);

  void OnBnClickedRequirements();
  void OnBnClickedInstallGuide(QWidget* clicked = nullptr);
  // Home: the host's choices cleared, then (from the event loop) the start
  // page destroyed with its steps, this one included, and built anew.
  void OnBnClickedHome();
  // The drive's card folder, else the product's download folder; a desktop
  // without a file manager is told in a popup naming the folder.
  void OnBnClickedOpenFolder();
  QString MapFolder() const;
  // The SD-card prompts; with a drive the settings step comes back.
  void OnBnClickedSdInserted();
  void WaitForSdCard();
  // Where a link text is drawn (kIdRequirements, kIdInstallGuide); a press
  // and release on it is a click of the link's button.
  QRect LinkRect(int id) const;

  int m_bCardCopyNeeded = 0;  // the map went to the hard disk and still has to go to a card
  CPngButton* m_btnClose = nullptr;
  CPngButton* m_btnRequirements = nullptr;
  CPngButton* m_btnInstallGuide = nullptr;
  CPngButton* m_btnHome = nullptr;
  CPngButton* m_btnOpenFolder = nullptr;
  CPngButton* m_btnSdInserted = nullptr;

 protected:
  bool OnInitDialog() override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  int LinkAt(const QPoint& at) const;
  CStartPage* Host() const;
  void PlaceButtons();

  QImage m_imgBackground;
  QImage m_imgHeader;
  QImage m_imgDone;
  int m_nPressedLink = 0;  // the link text a press began on, 0 none
};
