#pragma once
// CDlgStep2: the wizard's update-settings step, a child window of a start
// page (its host, wizard/StartPage.h) at (0, 40), 900 x 490. The user
// chooses where the new map goes (the hard disk or one of the analysed
// drives), sees whether that place already holds the newest map, sets the
// format option and presses START, which puts the progress step (CDlgStep3)
// into the lower part of the step and starts the job through the frame.
//
// Messages: WM_STORAGE_CHANGED (0, 0) from the frame rebuilds the storage
// rows (the frame then calls ReselectStorage); WM_LIST_REFRESH (a click in
// the storage list, or posted by the step itself) applies the chosen row
// and checks the place; timer 13579 (one-shot) rebuilds the rows. Escape
// and Enter do nothing. GUI thread only.
#include "platform/gui/Dialog.h"

#include <QImage>
#include <QStringList>

class CDlgStep3;
class CListWnd;
class CPngButton;
class CStartPage;
class QAbstractButton;

class CDlgStep2 : public CDialog {
  Q_OBJECT

 public:
  static constexpr UINT_PTR kTimerRebuildStorage = 13579;
  // Control ids.
  static constexpr int kIdFormat = 16;
  static constexpr int kIdStart = 1093;
  static constexpr int kIdPrev = 1094;
  static constexpr int kIdHelp = 1159;

  explicit CDlgStep2(QWidget* parent);
  ~CDlgStep2() override;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // START: the guards (not offered 0x21, description missing 0x33, no
  // usable target 0x34), the choices into the product (a card to format
  // is backed up first and restored after), the format confirmation
  // (mode 4), the progress step and CMainFrame::Start(0).
  // Nothing happens without a current product.
  void OnBnClickedStart();
  // The format box has toggled: checked sets the product's format flag;
  // unchecked asks (mode 2) and, unless confirmed, checks it again.
  void OnBnClickedFormatOption();
  // The update guide popup (mode 104).
  void OnBnClickedHelpPopup();
  // Previous: the host returns to its start state and the step goes.
  void OnBnClickedBack();
  // The frame's current drive from the chosen row; repaints.
  void ReselectStorage();
  // WM_LIST_REFRESH: the chosen row applied, the current drive set, the
  // card's versions read, the update mode and the newest-map check.
  void OnListRefresh();
  // WM_STORAGE_CHANGED and timer 13579: the rows rebuilt and one chosen.
  void OnStorageChanged();
  // The progress step's cancel: the format box usable again.
  void ResetButtonsAfterCancel();
  // The PC download folder's check into the job control (the package-ready
  // flag), just before the job starts.
  void CheckDownloadedPackage();
  // The controls follow the step's state, then a repaint.
  void Refresh();
  // The page hosting the step (its parent), or null.
  CStartPage* Host() const;
  // The rows of the storage list, and the chosen one.
  const QStringList& StorageRows() const { return m_rows; }
  QString SelectedRow() const;
  // The question shown in the lower part ("" while the notes show or a job
  // has started), for tests and the paint.
  QStringList QuestionLines() const;

  CDlgStep3* m_pDlgStep3 = nullptr;    // the progress step, or null
  int m_bJobStarted = 0;               // START (or a restart) has put the progress step up
  int m_bNotesShown = 1;               // until the first refresh with a product
  int m_bNewestMapPresent = 0;         // the chosen place holds every file at its size
  int m_bHardDiskChosen = 0;           // the hard disk is the chosen place
  CListWnd* m_pListStorage = nullptr;  // the storage list
  CPngButton* m_btnFormat = nullptr;   // the format check box
  CPngButton* m_btnStart = nullptr;
  CPngButton* m_btnPrev = nullptr;
  CPngButton* m_btnHelp = nullptr;
  int m_nStorageRebuilds = 0;          // rebuilds asked by WM_STORAGE_CHANGED or timer 13579

 protected:
  bool OnInitDialog() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void BuildStorageList();
  void FillStorageList();
  void OnStorageSelected(const QString& row);
  void SetFormatBox(bool checked, bool enabled);
  void SyncControls();
  int RunPopup(int mode);

  QStringList m_rows;
  QImage m_imgBackground;
  QImage m_imgHeaderIdle;
  QImage m_imgHeaderRunning;
  QImage m_imgFormatOff;
  QImage m_imgNotes;
  QImage m_imgMarker;
};
