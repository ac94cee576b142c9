#pragma once
// CDlgSelectCar: page 5, the member's start page: a top-level frameless
// window without a parent (900 x 600), made with Create by the frame.
//
// Face: the brand's buttons on the title strip (change member 1078,
// settings 3, start guide 1058, minimise 4, close 2), the member line
// ("%s 회원님"), the member's vehicle list (a CListWnd over m_pListRows,
// tag 0), the chosen vehicle's picture (control 1132, two pictures in turn)
// and storage line, NEXT (1115) while a vehicle is chosen, my-car (1114)
// and refresh (1113) for brand 2 only, and the brand's notice line.
//
// Flow: NEXT takes the chosen vehicle (a vehicle the member server has not
// released yet gets popup 0x21) into the settings step, a child window at
// (0, 40), 900 x 490; the finish step follows at the end of a job. A member
// with a single vehicle goes straight to the settings step while
// m_bAutoNext is set (at creation and after a change of member).
//
// Timers: 1005 (1 s) starts the notice download on its first tick once the
// list exists; 3000 (30 s) allows the next refresh; 3001 (500 ms) ends the
// dim flash of a refused refresh.
//
// Threads: everything here runs on the user-interface thread. The member
// refresh runs on the frame's worker; its answer comes back to this thread.
#include "model/StorageMedium.h"
#include "wizard/StartPage.h"

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QStringList>

class CListWnd;
class CNoticeBoard;
class CPictureWnd;
class CPngButton;
class ProductRecord;

class CDlgSelectCar : public CStartPage {
  Q_OBJECT

 public:
  // Control ids.
  enum : int {
    kIdRefresh = 1113,
    kIdMyCar = 1114,
    kIdNext = 1115,
    kIdNoticeList = 1130,
    kIdPicture = 1132,
  };
  static constexpr UINT_PTR kTimerNotice = 1005;
  static constexpr UINT_PTR kTimerRefreshAllowed = 3000;
  static constexpr UINT_PTR kTimerFlash = 3001;
  static constexpr UINT kNoticeDelayMs = 1000;
  static constexpr UINT kRefreshThrottleMs = 30000;
  static constexpr UINT kFlashMs = 500;

  CDlgSelectCar();
  ~CDlgSelectCar() override;

  // ---- Entry points of the frame and the wizard steps ----
  // Re-reads the signed-in member into the page; with a single vehicle and
  // m_bAutoNext, goes on to the settings step.
  void RefreshPage();
  // A fresh settings step in place of the finish step.
  void ShowSettingsPage();
  // The finish step over the hidden settings step, the drive watcher
  // scanning again, the unit's guide and popup 0x11.
  void ShowFinishPage();
  // Refills the list, selects the frame's current product and presses NEXT.
  void SelectCurrentAndNext() override;
  // The wait window of a card match, with the page dimmed / closed and
  // undimmed.
  // Change of member (TRUE: the sign-in dialog) or the settings step's Back
  // (FALSE). Both end with the frame's reload after a sign-in.
  void Relogin(BOOL bShowLogin) override;
  // The brand's logo, list colour and button images.
  void UpdateBrandHeader(const QString& brand);
  // What the settings step asks of its host: before it paints, the picture
  // window moves up beside it (56, 139); its Back shows the picture again,
  // the list for brand 2 only with no selection, and leaves m_bAutoNext
  // cleared (Relogin(FALSE) follows); the finish step's Home clears the
  // choice before the page is made again.
  void BeforeSettingsPaint() override;
  void OnSettingsBack() override;
  void ClearChoices() override;

  // ---- Handlers (also reached through WM_COMMAND) ----
  void OnBnClickedNext();
  void OnBnClickedRefreshVehicles();
  void OnBnClickedMyCarPage();
  void OnBnClickedStartGuide() override;

  bool OnPageButton(int id) override;

  // ---- Fields the frame and the steps read or reset ----
  CListWnd* m_pListVehicle = nullptr;
  QStringList* m_pListRows = nullptr;   // the rows m_pListVehicle shows (owned)
  CPictureWnd* m_wndPicture = nullptr;  // control 1132
  CPngButton* m_btnNext = nullptr;
  CPngButton* m_btnRefresh = nullptr;
  CPngButton* m_btnMyCar = nullptr;
  CNoticeBoard* m_pNotice = nullptr;    // the notice line (it owns button 1130)
  QString m_strPictureA, m_strPictureB;  // the picture window's two files
  QString m_strMemberText;               // "%s 회원님"
  QString m_strStorage;                  // storage of the chosen vehicle ("-" when none)
  QString m_strBrandLogo;                // "Info/ci_....jpg" of the brand
  int m_bVehicleChosen = 0;              // a current vehicle is set and shown
  // m_bHddOnly (StartPage.h) is the vehicle's "DVD(하드디스크)" storage flag.
  int m_bRefreshBusy = 0;                // the member refresh runs
  int m_bAutoNext = 1;                   // a single vehicle goes on to the settings step
  int m_bRefreshAllowed = 1;             // 0 for 30 s after a refresh

  // The storage text of a vehicle whose map lives on the unit's hard disk.
  static inline const QString& kDvdStorage = ::kDvdStorage;

 protected:
  bool OnInitDialog() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void FillVehicleList();
  void SelectFirstRow();
  void OnListRefresh(WPARAM tag) override;
  void ShowCurrentVehiclePicture();
  // The picture window shows the product's pictures (the brand logo in
  // place of a missing first one).
  void ShowPicturesOf(const ProductRecord& product);
  void ShowBrandLogo();
  void SetMemberText();
  void SetBrandLogo();
  void ShowBrandButtons();
  void HideListControls();
  // The picture window above the settings step.
  void RaisePicture();
  // NEXT shown while a vehicle is chosen and no step is up; repaint.
  void UpdateControls();
  // The member refresh has ended: ok, or a failure (asked: the server was
  // asked, so the user is told why).
  void OnRefreshDone(bool ok, bool asked);
  void StartNoticeDownload();
  void OnTimer(UINT_PTR id) override;
  // Brand of the page ("OV", "TV", anything else brand 3).
  QString Brand() const;

  QImage m_pImgBackground;
  QImage m_pImgHeader;
  QImage m_pImgChosen;
  bool m_bFlashing = false;  // the dim flash of a refused refresh runs
  QStringList m_rows;
  QFont m_fontPrompt, m_fontStorage, m_fontBold14;
};
