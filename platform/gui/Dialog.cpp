/*
 * Gives QDialog the program's modal protocol. DoModal runs OnInitDialog once, then answers
 * IDCANCEL at once while cancel-all is on, lets an installed test hook answer without showing the
 * dialog, and only otherwise runs exec(). It returns m_nResult, which only EndDialog sets. Window
 * messages, Qt's accept and reject, and the Escape and Enter keys all lead to OnOK or OnCancel.
 * DestroyWindowLater holds back deletion until DoModal's loop has returned. The hook and the
 * cancel-all flag are function-local statics that every dialog shares.
 */
#include "Dialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <utility>

namespace {
CDialog::ModalHook& Hook() {
  static CDialog::ModalHook hook;
  return hook;
}
}  // namespace

void CDialog::SetModalHook(ModalHook hook) { Hook() = std::move(hook); }

bool CDialog::ModalHookInstalled() { return static_cast<bool>(Hook()); }

namespace {
bool& CancelAllFlag() {
  static bool on = false;
  return on;
}
}  // namespace

void CDialog::SetCancelAllModal(bool on) {
  CancelAllFlag() = on;
  if (!on) return;
  // Only widgets that exist now are reached; dialogs opened later are stopped by the flag itself,
  // in DoModal and ChooseFolder.
  for (QWidget* widget : QApplication::allWidgets()) {
    if (auto* dialog = qobject_cast<CDialog*>(widget)) {
      if (dialog->m_bInModal && !dialog->m_bEnded) dialog->EndDialog(IDCANCEL);
    } else if (auto* qtDialog = qobject_cast<QDialog*>(widget)) {
      // Qt's own dialogs (the folder chooser) open modally: rejected, as
      // their close box would.
      if (qtDialog->isVisible() && qtDialog->isModal()) qtDialog->reject();
    }
  }
}

bool CDialog::CancelAllModal() { return CancelAllFlag(); }

CDialog::CDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {}

CDialog::~CDialog() { CMessageWindow::DestroyWindow(); }

void CDialog::InitOnce() {
  if (m_bInitDone) return;
  m_bInitDone = true;
  OnInitDialog();
}

int CDialog::DoModal() {
  // Reset on each run, so a dialog reused after an earlier EndDialog starts unended, with IDCANCEL
  // as its default answer.
  m_nResult = IDCANCEL;
  m_bEnded = false;
  InitOnce();
  if (m_bEnded) return m_nResult;  // ended by its own initialisation
  if (CancelAllFlag()) return m_nResult;
  // The hook is copied before the call, so a hook that replaces itself while answering still runs
  // to its end.
  if (const ModalHook hook = Hook()) {
    if (const std::optional<int> answer = hook(*this)) {
      m_nResult = *answer;
      return m_nResult;
    }
  }
  // exec() returns Qt's code; ours is m_nResult, which only EndDialog sets.
  m_bInModal = true;
  exec();
  m_bInModal = false;
  const int result = m_nResult;
  if (m_bDeleteAfterModal) deleteLater();
  return result;
}

bool CDialog::Create() {
  m_nResult = IDCANCEL;
  m_bEnded = false;
  InitOnce();
  return true;
}

void CDialog::EndDialog(int result) {
  m_nResult = result;
  m_bEnded = true;
  QDialog::done(result);
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_CLOSE) {
    OnCancel();
  } else if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    if (LOWORD(wParam) == IDOK) OnOK();
    if (LOWORD(wParam) == IDCANCEL) OnCancel();
  }
  return 0;
}

void CDialog::DestroyWindowLater() {
  if (m_bInModal && !m_bEnded) EndDialog(IDCANCEL);
  hide();
  CMessageWindow::DestroyWindow();
  // Inside the modal loop the object is still needed by DoModal, which
  // hands it to deleteLater once the loop has returned.
  if (m_bInModal)
    m_bDeleteAfterModal = true;
  else
    deleteLater();
}

void CDialog::keyPressEvent(QKeyEvent* event) {
  // Keypad Enter carries KeypadModifier, so it still counts as plain; any other modifier sends the
  // key on to QDialog.
  const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
  if (plain && event->key() == Qt::Key_Escape) {
    event->accept();
    if (m_escape == EscapeKey::Cancels) OnCancel();
    return;
  }
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    event->accept();
    if (m_enter == EnterKey::Confirms) OnOK();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CDialog::mousePressEvent(QMouseEvent* event) {
  // Press is asked only while dragging is on; Move and Release act only while Press's fallback
  // drag holds a window.
  if (m_dragAnywhere && m_drag.Press(this, event)) {
    event->accept();
    return;
  }
  QDialog::mousePressEvent(event);
}

void CDialog::mouseMoveEvent(QMouseEvent* event) {
  if (m_drag.Move(event)) return;
  QDialog::mouseMoveEvent(event);
}

void CDialog::mouseReleaseEvent(QMouseEvent* event) {
  if (m_drag.Release(event)) return;
  QDialog::mouseReleaseEvent(event);
}
