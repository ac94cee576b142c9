#pragma once
// CDlgEnv: the modal settings dialog of both start pages (their settings
// button). The user chooses the folder the map data are downloaded to
// (shown read-only; changed only through the folder chooser), opens the
// personal-data consent, deletes the downloaded packages from the disk and
// switches automatic sign-in on or off; the dialog also shows the B/T ID of
// the navigation unit whose card is attached. OK checks the folder's drive
// (a fixed disk goes on, a removable drive asks, anything else is refused;
// under 16 GB free warns), stores the folder in the frame, turns the
// automatic update on, writes the profile and the sign-in choice and reads
// the version files again. Cancel stores nothing; Escape does nothing.
//
// While a job runs or waits paused (its progress step exists), the folder
// cannot be changed and nothing can be deleted: both buttons are disabled.
//
// Reads and writes the frame (g_pMain); without a frame it shows defaults
// and stores nothing. GUI thread only.
#include "platform/gui/Dialog.h"

#include <QImage>
#include <QString>

class CEditCtrl;
class CPngButton;

class CDlgEnv : public CDialog {
  Q_OBJECT

 public:
  explicit CDlgEnv(QWidget* parent = nullptr);
  ~CDlgEnv() override;

  // Control ids.
  static constexpr int kFolderEdit = 1022;
  static constexpr int kBrowse = 1021;
  static constexpr int kAutoOn = 1104;
  static constexpr int kAutoOff = 1105;
  static constexpr int kConsent = 1165;
  static constexpr int kDeleteTemp = 1169;
  // The one-shot timer that looks for the B/T ID once the dialog is up.
  static constexpr UINT_PTR kTimerBtId = 8888;
  static constexpr UINT kTimerBtIdMs = 50;

  // Writes the automatic sign-in choice: nothing for a guest or a member
  // without an id; ticked: the brand's save and automatic flags on, the
  // member's id and (protected) sign-in data as the remembered and the
  // brand's ones; unticked: only the brand's automatic flag off.
  void SaveLoginSettings();
  // m_dFreeGB for the drive of path (0 when it cannot be read).
  void FormatFreeSpace(const QString& path);
  // Looks for the unit's B/T ID on the card whose root folder is
  // driveFolder; true with m_strBtId set when found.
  bool ReadBluetoothId(const QString& driveFolder);
  // The B/T ID in a card's configuration folder (the folder below
  // root "Data/Common/Configuration", names in any case): the first entry
  // "<x>_<id>_<...>.aaa" whose part after the first "_" has its next "_"
  // after position 16, as the two characters at 0, 3, 6, 9, 12 and 15 of
  // that part, upper-cased and joined by "-". Empty when none.
  static QString BluetoothIdOfCard(const QString& rootFolder);
  // Deletes the product download folders below folder (the data folder
  // when empty), with the wait cursor. 0.
  int DeleteTempFiles(const QString& folder);
  // The folder text: the data folder without its trailing separator,
  // doubled separators made single ("/" stays "/").
  static QString FolderText(const QString& dataPath);

  // Whether a running or paused job keeps the data folder in use.
  static bool JobHoldsDataFolder();

  QString FolderShown() const;
  double m_dFreeGB = 0;
  int m_bBtIdFound = 0;
  QString m_strBtId;

  CEditCtrl* m_pEditFolder = nullptr;
  CPngButton* m_btnBrowse = nullptr;
  CPngButton* m_btnOk = nullptr;
  CPngButton* m_btnCancel = nullptr;
  CPngButton* m_btnAutoOn = nullptr;
  CPngButton* m_btnAutoOff = nullptr;
  CPngButton* m_btnConsent = nullptr;
  CPngButton* m_btnDeleteTemp = nullptr;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void OnTimer(UINT_PTR id);
  void OnBnClickedBrowseFolder();
  void OnBnClickedAutoLogin(bool on);
  void OnBnClickedPrivacyConsent();
  void OnBnClickedDeleteTempFiles();
  void SetFolderText(const QString& text);
  bool IsGuest() const;

  QImage m_pImgBackground;
  QImage m_separators[4];
};
