#pragma once
// The pages' text boxes: a skinned frame around one single-line edit (child
// id 4003), centred vertically, in the program's font with 7-pixel margins,
// over a flat frame or a PNG background. GUI thread only.
//
// To the page (the nearest message-window ancestor, looked up when each
// message goes out) the wrapper stands for the edit itself:
//   WM_COMMAND (MAKEWPARAM(id, EN_UPDATE), handle), then EN_CHANGE, sent
//     for every change of the text (typing and SetText alike);
//   WM_EDIT_FOCUS_LOST (id, 0), sent when the edit loses the focus;
//   Enter: WM_EDIT_ENTER (id, handle) sent, then WM_EDIT_SUBMIT (0, 0) and
//     WM_EDIT_SUBMIT_AFTER (0, 0) posted in that order. The key is consumed
//     (no dialog behind it sees Enter), and while WM_EDIT_ENTER is being
//     handled no EN_* or focus-lost message goes out.
// A page may end the control from inside these handlers with
// DestroyWindowLater (never delete it there).
#include "platform/gui/Wnd.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>

class QLineEdit;

class CEditCtrl : public CWnd {
  Q_OBJECT

 public:
  static constexpr int kEditId = 4003;

  // Gray style: back 0xF0F0F0, frame 0x888888; white style: both white.
  explicit CEditCtrl(BOOL grayStyle = TRUE);
  ~CEditCtrl() override;

  // Makes the control a child of parent at rect with the control id. The
  // edit takes ES_PASSWORD and ES_READONLY from style; without WS_VISIBLE
  // the control starts hidden.
  BOOL Create(DWORD style, const QRect& rect, QWidget* parent, UINT id);
  void SetEditFont(const QFont& font);
  // PNG resource drawn unstretched at (0, 0); what it leaves uncovered is
  // white.
  bool SetBackgroundImage(UINT id);
  // Puts the text into the edit; before Create it does nothing.
  void SetText(const QString& text);
  void ClearHintText() { m_strHint.clear(); }

  // The inner edit (null before Create): pages read its text, focus it and
  // limit its length directly.
  QLineEdit* m_edit = nullptr;
  QColor m_crBack;
  QColor m_crFrame;  // pages may change it after construction
  QColor m_crText = QColor(0, 0, 0);
  QString m_strText;
  QString m_strHint;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Layout();
  void OnTextChanged();
  void OnEnter();
  void SendToParent(UINT message, WPARAM wParam, LPARAM lParam);

  QFont m_font;
  QImage m_backImage;
  UINT m_nID = 0;
  bool m_bSending = false;
};
