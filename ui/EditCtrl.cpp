#include "EditCtrl.h"

#include "GdiPlusUtil.h"
#include "MemDC2.h"
#include "UiFont.h"
#include "UiMessages.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

CEditCtrl::CEditCtrl(BOOL grayStyle)
    : m_crBack(grayStyle ? QColor(0xF0, 0xF0, 0xF0) : QColor(0xFF, 0xFF, 0xFF)),
      m_crFrame(grayStyle ? QColor(0x88, 0x88, 0x88) : QColor(0xFF, 0xFF, 0xFF)),
      m_font(UiCellFont(14)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

CEditCtrl::~CEditCtrl() {
  // The edit's signals must not reach a half-destroyed wrapper.
  if (m_edit) m_edit->disconnect(this);
}

BOOL CEditCtrl::Create(DWORD style, const QRect& rect, QWidget* parent, UINT id) {
  if (m_edit) return FALSE;
  setParent(parent);
  m_nID = id;
  SetDlgCtrlID(this, static_cast<int>(id));

  m_edit = new QLineEdit(this);
  SetDlgCtrlID(m_edit, kEditId);
  m_edit->setFrame(false);
  m_edit->setFont(m_font);
  m_edit->setTextMargins(7, 0, 7, 0);
  m_edit->setEchoMode((style & ES_PASSWORD) ? QLineEdit::Password : QLineEdit::Normal);
  m_edit->setReadOnly((style & ES_READONLY) != 0);
  QPalette palette = m_edit->palette();
  palette.setColor(QPalette::Base, m_crBack);
  palette.setColor(QPalette::Window, m_crBack);
  palette.setColor(QPalette::Text, m_crText);
  m_edit->setPalette(palette);
  m_edit->setAutoFillBackground(true);
  m_edit->setText(m_strText);
  m_edit->installEventFilter(this);
  // Tab and focus requests on the wrapper land in the edit.
  setFocusProxy(m_edit);
  connect(m_edit, &QLineEdit::textChanged, this, &CEditCtrl::OnTextChanged);

  setGeometry(rect);
  Layout();
  setVisible((style & WS_VISIBLE) != 0);
  return TRUE;
}

void CEditCtrl::SetEditFont(const QFont& font) {
  m_font = font;
  if (!m_edit) return;
  m_edit->setFont(m_font);
  Layout();
}

bool CEditCtrl::SetBackgroundImage(UINT id) {
  m_backImage = CGdiPlusUtil::LoadPngFromResource(id);
  update();
  return !m_backImage.isNull();
}

void CEditCtrl::SetText(const QString& text) {
  if (!m_edit) return;
  m_strText = text;
  m_edit->setText(text);
}

void CEditCtrl::Layout() {
  if (!m_edit || width() <= 0 || height() <= 0) return;
  m_strText = m_edit->text();
  // A text's measured height is the font's line height, whatever the text
  // (an empty one counts as a Korean syllable): the edit is one line high.
  const int h = QFontMetrics(m_font).height();
  const int y = (height() - h) / 2;
  m_edit->setGeometry(2, y, width() - 4, height() - 2 * y + 2);
  m_edit->end(false);
}

void CEditCtrl::paintEvent(QPaintEvent*) {
  QPainter paint(this);
  CMemDC2 dc(&paint, rect());
  if (!m_backImage.isNull()) {
    dc->drawImage(0, 0, m_backImage);
    return;
  }
  dc->fillRect(rect(), m_crBack);
  dc->setPen(m_crFrame);
  dc->setBrush(Qt::NoBrush);
  dc->drawRect(rect().adjusted(0, 0, -1, -1));
}

void CEditCtrl::resizeEvent(QResizeEvent* event) {
  CWnd::resizeEvent(event);
  Layout();
}

void CEditCtrl::mousePressEvent(QMouseEvent* event) {
  if (m_edit && event->button() == Qt::LeftButton) {
    m_edit->show();
    m_edit->setFocus(Qt::MouseFocusReason);
  }
  CWnd::mousePressEvent(event);
}

bool CEditCtrl::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_edit) return CWnd::eventFilter(watched, event);
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      OnEnter();
      return true;  // consumed: neither the edit nor a dialog behind it sees Enter
    }
  } else if (event->type() == QEvent::FocusOut) {
    // The edit's own context menu takes the focus only for a moment.
    const bool ownMenu = static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason;
    if (!m_bSending && !ownMenu) SendToParent(WM_EDIT_FOCUS_LOST, m_nID, 0);
  }
  return false;
}

void CEditCtrl::OnTextChanged() {
  if (m_bSending) return;
  SendToParent(WM_COMMAND, MAKEWPARAM(m_nID, EN_UPDATE), HandleParam(this));
  SendToParent(WM_COMMAND, MAKEWPARAM(m_nID, EN_CHANGE), HandleParam(this));
}

void CEditCtrl::OnEnter() {
  CMessageWindow* parent = FindMessageParent(this);
  const UINT id = m_nID;
  const LPARAM handle = HandleParam(this);
  QPointer<CEditCtrl> self(this);
  m_bSending = true;
  if (parent) parent->SendMessage(WM_EDIT_ENTER, id, handle);
  // The page may have ended the control meanwhile; the parent's handle
  // refuses the posts itself when the page is gone.
  if (parent) {
    PostMessageA(parent, WM_EDIT_SUBMIT, 0, 0);
    PostMessageA(parent, WM_EDIT_SUBMIT_AFTER, 0, 0);
  }
  if (self) m_bSending = false;
}

void CEditCtrl::SendToParent(UINT message, WPARAM wParam, LPARAM lParam) {
  if (CMessageWindow* parent = FindMessageParent(this)) parent->SendMessage(message, wParam, lParam);
}
