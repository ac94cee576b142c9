#pragma once
// Dialogs: a QDialog that is also a message window (GUI thread only).
//
// DoModal runs the dialog in its own event loop and returns the program's
// results, never Qt's: IDOK (1) when OnOK ends it, IDCANCEL (2) when OnCancel
// does, whatever EndDialog was given otherwise. A close by the window system
// (title-bar button, Alt+F4, WM_CLOSE) goes through OnCancel and returns 2;
// a dialog that ends any other way (hidden or deleted by someone else) also
// returns 2. Qt's own 0 never comes back.
//
// Keys: each dialog chooses what Escape and Enter do. Escape either goes
// through OnCancel or is ignored; Enter either goes through OnOK or is
// ignored. By default both act (Escape cancels, Enter confirms).
//
// OnInitDialog runs once, before the dialog is first shown (DoModal or
// Create), with the dialog fully constructed.
//
// Tests never block on a dialog: a modal hook, when set, is asked first by
// every DoModal (after OnInitDialog) and may answer in the user's place.
#include "platform/MessageWindow.h"
#include "platform/gui/Wnd.h"

#include <QDialog>

#include <functional>
#include <optional>

class CDialog : public QDialog, public CMessageWindow {
  Q_OBJECT

 public:
  enum class EscapeKey { Cancels, Ignored };
  enum class EnterKey { Confirms, Ignored };

  explicit CDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CDialog() override;

  // Runs modally; returns IDOK, IDCANCEL or the value given to EndDialog.
  int DoModal();
  // Prepares a modeless dialog (OnInitDialog once); the caller shows it.
  bool Create();
  // Ends the dialog with the result: DoModal returns it; a modeless
  // dialog is hidden.
  void EndDialog(int result);
  // The result DoModal returned or will return (IDCANCEL until ended).
  int ModalResult() const { return m_nResult; }
  // EndDialog ran since DoModal (or Create) began: the dialog is ending,
  // its result is set.
  bool Ended() const { return m_bEnded; }

  void SetKeyPolicy(EscapeKey escape, EnterKey enter) {
    m_escape = escape;
    m_enter = enter;
  }
  void EnableDragAnywhere(bool on) { m_dragAnywhere = on; }

  // WM_CLOSE and WM_COMMAND IDCANCEL go through OnCancel, WM_COMMAND IDOK
  // through OnOK (with a zero notification code, as a button click sends).
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // See CWnd::DestroyWindowLater. A modal loop still running ends with
  // IDCANCEL first.
  void DestroyWindowLater();

  // Test hook: asked by every DoModal after OnInitDialog; an answer ends
  // the dialog at once with that result, without showing it. Empty = none.
  using ModalHook = std::function<std::optional<int>(CDialog& dialog)>;
  static void SetModalHook(ModalHook hook);
  // A hook is installed: modal windows that are not CDialogs (the system's
  // folder chooser) are then not opened either and count as cancelled.
  static bool ModalHookInstalled();

  // The program ends without asking (an end signal): on, every dialog that
  // runs modally ends with IDCANCEL, as its close box would end it (one
  // already ended keeps its result), Qt's own modal dialogs (the folder
  // chooser, platform/gui/FolderDialog.h) are rejected, and every later
  // DoModal returns IDCANCEL at once, unshown, until it is turned off.
  static void SetCancelAllModal(bool on);
  static bool CancelAllModal();

 protected:
  // Layout and initial state; the return value is not used.
  virtual bool OnInitDialog() { return true; }
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }

  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 public:
  // Qt's routes into the dialog's end: accept() is OnOK, reject() OnCancel.
  void accept() override { OnOK(); }
  void reject() override { OnCancel(); }

 private:
  void InitOnce();

  int m_nResult = IDCANCEL;
  bool m_bInitDone = false;
  bool m_bEnded = false;            // EndDialog ran since DoModal/Create began
  bool m_bInModal = false;          // inside DoModal's loop
  bool m_bDeleteAfterModal = false;  // DestroyWindowLater came during the loop
  bool m_dragAnywhere = false;
  EscapeKey m_escape = EscapeKey::Cancels;
  EnterKey m_enter = EnterKey::Confirms;
  WindowDrag m_drag;
};
