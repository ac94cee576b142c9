#pragma once
// The program's plain message box: a text and an OK button (or yes and
// no), with the application's name as its caption. The text is selectable
// with the mouse (a file or an address in it can be copied). A modal
// dialog like the others (tests answer it through the dialogs' hook). GUI
// thread only.
#include "platform/gui/Dialog.h"

#include <QString>

class CMessageBoxDlg : public CDialog {
  Q_OBJECT

 public:
  enum class Buttons { Ok, YesNo };  // YesNo: yes is IDOK, no IDCANCEL
  CMessageBoxDlg(QWidget* owner, const QString& text, const QString& caption = {}, Buttons buttons = Buttons::Ok);
  const QString& Text() const { return m_strText; }

 protected:
  bool OnInitDialog() override;

 private:
  QString m_strText;
  Buttons m_buttons;
};

// Shows text modally; returns IDOK (or IDCANCEL when closed otherwise).
int AfxMessageBox(const QString& text, QWidget* owner = nullptr);
