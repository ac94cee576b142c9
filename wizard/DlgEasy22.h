#pragma once
// CDlgEasy22: page 22, the guest start page: a top-level frameless window
// without a parent (900 x 600), made with Create by the frame.
//
// Panels: start (two choices, "find by vehicle" 1089 and "find by software
// version" 1090, with the explanation picture 1131 under the hovered one),
// vehicle (model-group list, tag 0, and vehicle list, tag 1; the chosen
// vehicle's picture 1128 and storage line; select 1111 and reset 1112) and
// version (the edit 1015, search 1123 and its help 1124). Select takes the
// vehicle into the settings step, a child window at (0, 40), 900 x 490; the
// finish step follows at the end of a job. The brand's notice line lies at
// the bottom.
//
// Timer 1004 (1 s) starts the notice download on its first tick that finds
// the model list; ResetPage arms it again.
//
// Ctrl+Shift+F5 sends WM_OPEN_SERVICE_MENU to the frame while no settings
// step is shown.
//
// Threads: everything here runs on the user-interface thread.
#include "wizard/StartPage.h"

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QStringList>

#include "model/ProductRecord.h"
#include "model/StorageMedium.h"

class CEditCtrl;
class CListWnd;
class CNoticeBoard;
class CPictureWnd;
class CPngButton;
struct StorageDrive;

class CDlgEasy22 : public CStartPage {
  Q_OBJECT

 public:
  enum : int {
    kIdVersionEdit = 1015,
    kIdFindByVehicle = 1089,
    kIdFindByVersion = 1090,
    kIdSelectVehicle = 1111,
    kIdResetSearch = 1112,
    kIdSearch = 1123,
    kIdVersionHelp = 1124,
    kIdPicture = 1128,
    kIdHint = 1131,
  };
  static constexpr UINT_PTR kTimerNotice = 1004;
  static constexpr UINT kNoticeDelayMs = 1000;

  CDlgEasy22();
  ~CDlgEasy22() override;

  // ---- Entry points of the frame and the wizard steps ----
  // Back to the start panel: choices cleared, settings step destroyed,
  // model list filled again, notice timer armed again.
  void ResetPage();
  // Flips the dim flag and repaints (the overlay follows).
  void ToggleBlink() { ToggleDim(); }
  // Checks 1089, opens the vehicle panel, takes the frame's current product
  // (kept when a card matched it) into the settings step, and shows its
  // pictures.
  void SelectCurrentAndNext() override;
  // A fresh settings step (the finish step hidden) / the finish step.
  void ShowSettingsPage();
  void ShowFinishPage();
  // Change of member (TRUE: the sign-in dialog) or the settings step's
  // Back (FALSE: back to the start panel).
  void Relogin(BOOL bShowLogin) override;
  void BeforeSettingsPaint() override;
  void OnSettingsBack() override;
  void ClearChoices() override;
  int PageId() const override { return 22; }
  // The brand's images of the title strip, the search buttons, select and
  // the notice list, and the lists' colours.
  void ApplyBrandSkin(const QString& brand);
  // The current product's pictures (the brand logo in place of a missing
  // first picture).
  void ShowProductImage();

  // ---- Handlers (also reached through WM_COMMAND) ----
  void OnBnClickedFindByVehicle();
  void OnBnClickedFindByVersion();
  void OnBnClickedSearchVersion();
  void OnBnClickedHelpPopup();
  void OnBnClickedSelectVehicle();
  void OnBnClickedResetSearch();
  void OnBnClickedStartGuide() override;

  // The card of the frame's current drive against the current product:
  // reads the card's state into the product and answers TRUE when the card
  // already holds this product's data, complete (a reinstall is what is left
  // to offer). FALSE without a drive or a product.
  BOOL OnCbnSelchangeDrive();
  // The comparison itself: product name, map and camera versions of the
  // card's version-file header equal the product's, complete flag 1.
  static bool CardHoldsProduct(const StorageDrive& drive, const ProductRecord& product);

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  bool OnPageButton(int id) override;

  // ---- Fields the frame and the tests read ----
  CListWnd* m_pListModel = nullptr;
  CListWnd* m_pListVehicle = nullptr;
  QStringList* m_pRowsModel = nullptr;    // owned (points into the page)
  QStringList* m_pRowsVehicle = nullptr;  // owned (points into the page)
  CEditCtrl* m_pEditVersion = nullptr;
  CPictureWnd* m_wndPicture = nullptr;    // control 1128
  CPngButton* m_btnHint = nullptr;
  CPngButton* m_btnFindByVehicle = nullptr;
  CPngButton* m_btnFindByVersion = nullptr;
  CPngButton* m_btnSelectVehicle = nullptr;
  CPngButton* m_btnResetSearch = nullptr;
  CPngButton* m_btnSearch = nullptr;
  CPngButton* m_btnVersionHelp = nullptr;
  CNoticeBoard* m_pNotice = nullptr;      // the notice line (it owns button 1130)
  QWidget* m_pExplainPanel = nullptr;     // the explanation picture (m_btnHint)
  ProductList m_listFound;                // copies found by the last version search
  QString m_strPictureA, m_strPictureB;
  QString m_strBrandLogo;
  int m_bVehicleShown = 0;                // a vehicle of the list is chosen
  int m_bListMode = 0;                    // the lists are in use
  // m_bHddOnly (StartPage.h) is the chosen vehicle's "DVD(하드디스크)" flag.
  int m_nSearchUsed1 = 0;                 // 1089 / 1090 were used (cleared by ResetPage)
  int m_nSearchUsed2 = 0;

  static inline const QString& kDvdStorage = ::kDvdStorage;

 protected:
  bool OnInitDialog() override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Panel { kStart, kVersion, kVehicle };
  Panel CurrentPanel() const;
  // Shows, hides and places the controls of the current panel, then
  // repaints (never from inside paintEvent).
  void UpdatePanels();
  void FillModelList();
  void FillProductLists(const QString& group);
  void OnListRefresh(WPARAM tag) override;
  void ShowPicturesOf(const ProductRecord* product);
  void HideSearchControls();
  void OnTimer(UINT_PTR id) override;
  bool StepShown() const;
  QString Brand() const;
  QString Company() const;

  QImage m_pImgBackground;
  QImage m_pImgHeader;
  QImage m_pImgStartIcon;
  QImage m_pImgVersionPanel;
  QImage m_pImgVehiclePanel;
  QStringList m_rowsModel, m_rowsVehicle;
  QFont m_pFont18, m_pFont14, m_pFont14Bold, m_pFont26;
};
