#pragma once
// CDlgPopup: the program's one modal message box, chosen by its mode
// (PopupMode, ui/PopupMode.h). Callers build it on their stack with
// (parent or none, mode, first text, value, second text), may set texts
// (SetMessage for L0, SetValueText for mode 0x0c, m_strLine[] directly,
// m_nDetail for mode 0x2f), run DoModal and act on the result: IDOK (1) for
// OK, IDCANCEL (2) for the second button or the close button. The object
// lives on after DoModal, so callers of mode 7 read IsOptionTicked().
//
// The mode's row fixes the size, the brand skin (from the frame, see
// ui/UiFrame.h), the lines and the buttons; OK and the other controls act
// through the frame (ui/PopupFrame.h): choosing the download folder (0x0b),
// the vehicle-log consent (0x1b), "don't show again" (0x1f), deleting the
// downloaded files (0x11), the frame's timer 10040 (0xc8), the progress
// phase (0x18), folders and web pages.
//
// Keys: Escape closes no popup; Enter presses OK, except in mode 0x1b. A
// close by the window system is the second button (2), except in mode 0x29
// with the format choice, where it is "닫기" (1): closing never formats.
// A press anywhere off the controls drags the window.
//
// Paths and addresses: every line that can name a file, a folder or an
// address (the cause line, mode 0x0a's data folder, mode 0xc8's file, mode
// 0x04's card folder) shows in a borderless read-only text box in the
// line's place, font and colour instead of being drawn: the owner selects
// its text with the mouse (a press there selects, it does not drag the
// window) and copies it with Ctrl+C. A text broken into rows is broken on
// the screen only, so a copy is the path itself (only a card folder too
// long for its one row stays cut in the middle, as it is drawn). The path
// boxes of modes 0x08, 0x0b and 0x11 are read-only edit boxes, selectable
// as well.
//
// GUI thread only: a worker that needs an answer posts its question to the
// GUI thread and waits there for the answer or its stop flag.
#include "platform/gui/Dialog.h"
#include "ui/PopupMode.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

class CPngButton;
class PopupWebPane;
class QLabel;
class CEditCtrl;

// One line as the popup draws it.
struct PopupDrawnLine {
  QString text;
  // The text as drawn when the popup breaks it into rows itself (the cause
  // line); empty: text.
  QString wrapped;
  QRect rect;  // the rectangle the text is placed in
  int px = 18;
  int flags = 0;  // Qt alignment and wrap flags
  bool grey = false;
  bool boxed = false;  // shown by a selectable text box, not drawn
};

class CDlgPopup : public CDialog {
  Q_OBJECT

 public:
  CDlgPopup(QWidget* parent, int mode, const QString& text1 = {}, int value = -1, const QString& text2 = {});
  ~CDlgPopup() override;

  int Mode() const { return m_nMode; }
  const QString& Text1() const { return m_strText1; }
  const QString& Text2() const { return m_strText2; }
  int Value() const { return m_nValue; }

  // L0 = text (modes whose text the caller gives: 0x29, 0x1e, 0xd5).
  void SetMessage(const QString& text) { m_strLine[0] = text; }
  // Mode 0x0c: the missing space, e.g. "3.20 GBytes".
  void SetValueText(const QString& text) { m_strValueText = text; }
  // One more line under the mode's own lines: what the engine knows of the
  // cause (a file, a folder, an address, a server's status, a drive).
  // Empty: none. It is selectable text (see "Paths and addresses" above).
  void SetCauseLine(const QString& text) { m_strCause = text; }
  const QString& ValueText() const { return m_strValueText; }
  // Whether the option box (control 11) was ticked: mode 7's "7일간 다시
  // 표시하지 않기.", mode 0x1f's "다시 보지 않기".
  bool IsOptionTicked() const;

  // The lines the popup shows now (after OnInitDialog), in drawing order,
  // empty lines left out.
  QStringList Lines() const;
  QList<PopupDrawnLine> DrawnLines() const;
  // The text of the path box (modes 0x08, 0x0b, 0x11).
  QString PathBoxText() const;
  // Mode 0x29: true when the text carried the format marker.
  bool FormatChoice() const { return m_bNeedFormat; }
  // The skin (1, 2, 3) of the background; 0 before OnInitDialog or
  // without a background.
  int BackgroundSkin() const { return m_nBackSkin; }
  const QString& HelpUrl() const { return m_strHelpUrl; }

  // The text of mode 0x29 for a job error without a message of its own:
  // "지도 설치에 실패하였습니다.\n[기타 오류 <code> <detail>]\n".
  static QString UnknownJobErrorText(int code, int detail);

  // Mode 0x11: deletes the product's download folder below the data folder
  // (and everything in it) under a wait cursor. Refused (false, nothing
  // deleted) unless code is a plain name (letters, digits, ".", "_", "-";
  // not "." or "..") and the folder, with links resolved, is a strict
  // sub-folder of the data folder and no volume's root.
  static bool DeleteDownloadFolder(const QString& dataPath, const QString& productCode);

  // Callers may set the lines directly before DoModal (L0 of 0x1e, 0xd5;
  // L1 of 0x10).
  QString m_strLine[8];
  // Mode 0x2f: the download error's detail code.
  int m_nDetail = 0;

  // Mode 0x1b: ticks the options from a choice (0 agree 1, 1 disagree 1,
  // 2 agree 2, 3 disagree 2, 4 the stored consent) and stores the consent.
  void SetConsentChoice(int choice);

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  CPngButton* MakeButton(int id, UINT image, int frames = 4);
  void LayOut();
  void LayOutHelp();
  void LayOutAgreement();
  void LayOutJobError();
  void ShowPathBox(const QString& path, const QRect& where);
  void SetPathBoxText(const QString& path);
  void FillLines();
  PopupDrawnLine CauseLine(const QString& cause) const;
  void ShowTextBoxes();
  void CloseByWindowSystem();
  bool AcceptDownloadFolder();  // mode 0x0b's OK: true when the popup may close
  void OnChangeFolder();
  void OnOpenFolder();
  void OnFindPassword();
  void OnCustomerLink();
  void OnHelp();
  void OnDeleteTempClicked();
  void OpenUrl(const QUrl& url);
  void OpenExistingFolder(const QString& folder);

  int m_nMode;
  QString m_strText1;
  int m_nValue;
  QString m_strText2;
  QString m_strValueText;
  QString m_strCause;
  PopupSpec m_spec;
  QImage m_background;
  int m_nBackSkin = 0;
  bool m_bNeedFormat = false;
  bool m_bMarkerDone = false;
  QString m_strHelpUrl;
  QList<PopupDrawnLine> m_lines;

  CPngButton* m_btnOK = nullptr;
  CPngButton* m_btnCancel = nullptr;
  CPngButton* m_btnChangeFolder = nullptr;
  CPngButton* m_btnOpenFolder = nullptr;
  CPngButton* m_btnHelp = nullptr;
  CPngButton* m_btnFindPw = nullptr;
  CPngButton* m_btnClose = nullptr;
  CPngButton* m_chkDeleteTemp = nullptr;
  CPngButton* m_chkOption = nullptr;
  CPngButton* m_optAgree1 = nullptr;
  CPngButton* m_optDisagree1 = nullptr;
  CPngButton* m_optAgree2 = nullptr;
  CPngButton* m_optDisagree2 = nullptr;
  QLabel* m_stcLink = nullptr;
  CEditCtrl* m_pEdit = nullptr;
  PopupWebPane* m_web1 = nullptr;
  PopupWebPane* m_web2 = nullptr;
  QWidget* m_helpClip = nullptr;
};

// The size a popup keeps when its mode has no layout (the dialog template's).
constexpr int kPopupTemplateWidth = 546;
constexpr int kPopupTemplateHeight = 354;
