#pragma once
// CDlgPopup: the program's modal message box, chosen by its mode number.
// Built on the caller's stack with (parent or none, mode, first text, value,
// second text) and run with DoModal, which returns 1 (OK / yes) or 2 (the
// second button, or a close by the window system).
//
// This is the popup's small form: it keeps what the caller gave it, shows
// the texts of the modes it knows (9, 0x13) or else the first text, and has
// the side effects the frame relies on:
// - constructing a popup clears the frame's m_bRetryUpgrade;
// - mode 9 (the program already runs) carries the window title
//   "QRD_ALREADY_RUNNING" and is a window of its own on the task bar;
// - OK of mode 0xc8 (the copy-error notice) arms the frame's timer 10040
//   (500 ms).
// GUI thread only.
#include "platform/gui/Dialog.h"

#include <QString>

class QLabel;

class CDlgPopup : public CDialog {
  Q_OBJECT

 public:
  CDlgPopup(QWidget* parent, int mode, const QString& text1 = {}, int value = -1, const QString& text2 = {});
  ~CDlgPopup() override;

  int Mode() const { return m_nMode; }
  const QString& Text1() const { return m_strText1; }
  const QString& Text2() const { return m_strText2; }
  int Value() const { return m_nValue; }
  // The value text that mode 0x0c shows.
  void SetValueText(const QString& text) { m_strValueText = text; }
  const QString& ValueText() const { return m_strValueText; }
  // The lines the popup shows.
  QStringList Lines() const;

  // Mode 0x2f: the engine's detail code, stored by the caller before DoModal.
  int m_nDetail = 0;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  int m_nMode;
  QString m_strText1;
  int m_nValue;
  QString m_strText2;
  QString m_strValueText;
};

// The popup modes the frame and the start-up show by number.
enum PopupMode : int {
  POPUP_EXIT_CONFIRM = 0,
  POPUP_ALREADY_RUNNING = 9,
  POPUP_DOWNLOAD_DONE_EXIT = 0x13,
  POPUP_COPY_ERROR = 0xc8,
};
