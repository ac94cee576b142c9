#pragma once
// CDlgHidden: the service menu, made on the heap with a parent page and run
// modally by the frame. Locked it is a small window (300 x 150) asking for
// the service password (Settings "ServicePassword", default "vobrik",
// compared without regard to ASCII letter case; never traced). The right
// password unlocks it: the version files are read from the "Hidden/" folder
// from then on (the frame's m_bServiceDownloadDone) and the start button
// shows. Start checks the room on the data folder's disk (popup 0x0c when
// short) and then downloads the package of every product of the frame's
// list, one after the other, into data folder + "Hidden/" + product code +
// "/", through the frame's job control (no card, no questions).
//
// The run has no thread of its own: each product's download is started on
// the user-interface thread once the previous one has ended (the job
// control's JobEnded, passed on by the frame as WM_SERVICE_PACKAGE_END with
// wParam = the product's number). A failed product is recorded and the run
// goes on. After the last product the run's outcome goes to the frame: a
// complete run ends the dialog (IDCANCEL) and closes the program, whose
// close notice then says the download is complete (0x13); a run with
// failures names the failed products and leaves the program open. Closing
// the dialog while a download runs stops it (the engine's stop flag) and
// ends the run as incomplete.
//
// Messages: WM_EDIT_SUBMIT (Enter in the password edit) checks the password;
// WM_COMMAND 1086 checks it, 1087 starts; WM_SERVICE_PACKAGE_END (wParam =
// product number, from 1) one product's download has ended;
// WM_SERVICE_DOWNLOAD_DONE (0, 0) the run is over; timer 1 (100 ms)
// refreshes the running download's speed, size, model and bar. The frame
// writes m_strDoneMB from its download progress. GUI thread only.
#include "platform/gui/Dialog.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class CEditCtrl;
class CPngButton;
class CPngProgress;
class ProductRecord;

constexpr UINT WM_SERVICE_PACKAGE_END = WM_USER + 1292;

class CDlgHidden : public CDialog {
  Q_OBJECT

 public:
  explicit CDlgHidden(QWidget* parent);
  ~CDlgHidden() override;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  void OnBnClickedCheckPassword();
  void OnBnClickedStartDownload();
  // A run is going on (between Start and its end).
  bool IsRunning() const { return m_bRunning; }

  // The service password of the profile: Settings "ServicePassword", or
  // "vobrik" when it is not set.
  static QString ServicePassword();
  // typed equals password without regard to the case of ASCII letters.
  static bool PasswordMatches(const QString& typed, const QString& password);
  // The popup 0x0c text of the missing room: "%.2f GBytes" of
  // (needed - free) / 2^30, never below 0.
  static QString ShortfallText(double neededBytes, double freeBytes);

  // Free bytes on the disk of a folder; default: the volume table's.
  // Tests replace it; an empty function restores the default.
  using FreeSpaceQuery = std::function<bool(const QString& folder, std::uint64_t* freeBytes)>;
  static void SetFreeSpaceQuery(FreeSpaceQuery query);

  // ---- Members ----
  QString m_strPassword;    // the service password (from the profile)
  QString m_strTotalCount;  // "%d" of the number of products
  QString m_strDoneMB;      // MB of the running package received so far (written by the frame)
  QString m_strTotalMB;     // "%d" of the running package's size in MB
  QString m_strSpeed;       // "속도\t: %7.2f KB/sec"
  QString m_strModel;       // "모델\t: %s"
  CEditCtrl* m_pEditPassword = nullptr;
  CPngButton* m_btnCheck = nullptr;
  CPngButton* m_btnStart = nullptr;
  QImage m_pImgBackground;  // PNG 484: the unlocked dialog
  CPngProgress* m_pProgress = nullptr;
  int m_bUnlocked = 0;      // the password was accepted
  int m_nCurrent = 1;       // number (from 1) of the product being downloaded
  double m_dTotalBytes = 0;  // sum of the download sizes of every file of every product
  QStringList m_listFailed;  // the products of this run that failed, each with its reason

 protected:
  bool OnInitDialog() override;
  void OnCancel() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void UpdateProgressText();
  void StartNext();
  void OnPackageEnd(int number);
  void EndRun();
  void StopRun();
  ProductRecord* Product(int number) const;

  bool m_bRunning = false;
  bool m_bEnded = false;            // the run is over (complete or not)
  ProductRecord* m_pKeptProduct = nullptr;  // the frame's current product before the run
};
