/*
 * Builds the box when the dialog initialises: the text as a mouse-selectable label, one button
 * that closes through OnOK, and for YesNo a second button that closes through OnCancel.
 * AfxMessageBox shows a box with the default caption and OK button and returns DoModal's result.
 */
#include "ui/MessageBox.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CMessageBoxDlg::CMessageBoxDlg(QWidget* owner, const QString& text, const QString& caption, Buttons buttons)
    : CDialog(owner), m_strText(text), m_buttons(buttons) {
  setWindowTitle(caption.isEmpty() ? QCoreApplication::applicationName() : caption);
}

bool CMessageBoxDlg::OnInitDialog() {
  auto* layout = new QVBoxLayout(this);
  // The text may name a file or an address: the owner selects and copies it.
  auto* text = new QLabel(m_strText, this);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(text);
  // The first button is labelled as yes for YesNo and as OK otherwise, and in both cases it ends
  // the dialog through OnOK.
  auto* ok = new QPushButton(m_buttons == Buttons::YesNo ? QStringLiteral("예") : QStringLiteral("확인"), this);
  connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
  layout->addWidget(ok);
  if (m_buttons == Buttons::YesNo) {
    auto* no = new QPushButton(QStringLiteral("아니오"), this);
    connect(no, &QPushButton::clicked, this, [this] { OnCancel(); });
    layout->addWidget(no);
  }
  return true;
}

int AfxMessageBox(const QString& text, QWidget* owner) {
  CMessageBoxDlg box(owner, text);
  return box.DoModal();
}
