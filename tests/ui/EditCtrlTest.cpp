// The edit control wrapper: its messages to the page, Enter, layout and
// backgrounds.
#include "ui/EditCtrl.h"
#include "ui/UiMessages.h"

#include "platform/gui/Dialog.h"

#include "UiTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <vector>

namespace {

struct Message {
  UINT msg;
  WPARAM w;
  LPARAM l;
  bool duringEnter;  // arrived while WM_EDIT_ENTER was being handled
  bool operator==(const Message&) const = default;
};

// A dialog page that records every message from its controls. onEnter
// runs inside WM_EDIT_ENTER.
class Page : public CDialog {
 public:
  Page() { resize(500, 200); }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_COMMAND || (message >= WM_EDIT_FOCUS_LOST && message <= WM_EDIT_SUBMIT_AFTER))
      messages.push_back({message, wParam, lParam, inEnter});
    if (message == WM_EDIT_ENTER && onEnter) {
      inEnter = true;
      onEnter();
      inEnter = false;
    }
    return CDialog::WindowProc(message, wParam, lParam);
  }
  std::vector<UINT> Numbers() const {
    std::vector<UINT> out;
    for (const Message& m : messages) out.push_back(m.msg == WM_COMMAND ? HIWORD(m.w) : m.msg);
    return out;
  }
  std::vector<Message> messages;
  std::function<void()> onEnter;
  bool inEnter = false;
};

constexpr DWORD kStyle = WS_VISIBLE | ES_AUTOHSCROLL;

class EditCtrlTest : public QObject {
  Q_OBJECT

 private slots:
  // Enter: ENTER sent, then SUBMIT and SUBMIT_AFTER posted; inside ENTER
  // neither a text change nor a focus change is forwarded; the key never
  // reaches the edit or the dialog, which stays open.
  void enterSequence() {
    Page page;
    page.SetKeyPolicy(CDialog::EscapeKey::Cancels, CDialog::EnterKey::Confirms);
    auto* edit = new CEditCtrl(FALSE);
    QVERIFY(edit->Create(kStyle, QRect(10, 10, 380, 30), &page, 1022));
    auto* other = new QPushButton(QStringLiteral("다른 곳"), &page);
    other->move(10, 60);
    std::vector<size_t> seenAtPosts;
    page.onEnter = [&] {
      edit->SetText(QStringLiteral("바뀜"));  // would be EN_UPDATE/EN_CHANGE
      other->setFocus();                     // would be WM_EDIT_FOCUS_LOST
    };
    int afterKeyCount = -1;
    const int result = [&] {
      QTimer::singleShot(0, &page, [&] {
        edit->m_edit->setFocus();
        edit->SetText(QStringLiteral("홍길동"));
        page.messages.clear();
        QTest::keyClick(edit->m_edit, Qt::Key_Return);
        afterKeyCount = static_cast<int>(page.messages.size());  // only what was sent
        QTimer::singleShot(0, &page, [&] {
          if (page.isVisible()) page.EndDialog(99);
        });
      });
      return page.DoModal();
    }();
    QCOMPARE(result, 99);  // still open: Enter never reached the dialog
    QCOMPARE(afterKeyCount, 1);
    QCOMPARE(page.Numbers(), (std::vector<UINT>{WM_EDIT_ENTER, WM_EDIT_SUBMIT, WM_EDIT_SUBMIT_AFTER}));
    QCOMPARE(page.messages[0].w, WPARAM(1022));
    QCOMPARE(page.messages[0].l, HandleParam(edit));
    QCOMPARE(page.messages[1].w, WPARAM(0));
    QCOMPARE(edit->m_edit->text(), QStringLiteral("바뀜"));  // no newline, nothing else typed
    // After the sequence, changes are forwarded again.
    page.messages.clear();
    edit->SetText(QStringLiteral("다시"));
    QCOMPARE(page.Numbers(), (std::vector<UINT>{EN_UPDATE, EN_CHANGE}));
  }

  void keypadEnterIsEnterToo() {
    Page page;
    auto* edit = new CEditCtrl;
    edit->Create(kStyle, QRect(0, 0, 185, 30), &page, 7);
    QTest::keyClick(edit->m_edit, Qt::Key_Enter, Qt::KeypadModifier);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(page.Numbers(), (std::vector<UINT>{WM_EDIT_ENTER, WM_EDIT_SUBMIT, WM_EDIT_SUBMIT_AFTER}));
  }

  void oneTypedCharacterOneChange() {
    Page page;
    auto* edit = new CEditCtrl;
    edit->Create(kStyle, QRect(0, 0, 185, 30), &page, 1051);
    QTest::keyClick(edit->m_edit, Qt::Key_A);
    QCOMPARE(page.Numbers(), (std::vector<UINT>{EN_UPDATE, EN_CHANGE}));
    for (const Message& m : page.messages) {
      QCOMPARE(LOWORD(m.w), 1051u);  // under the wrapper's id and handle
      QCOMPARE(m.l, HandleParam(edit));
    }
    QCOMPARE(edit->m_edit->text(), QStringLiteral("a"));
  }

  void focusLossIsReported() {
    Page page;
    auto* edit = new CEditCtrl;
    edit->Create(kStyle, QRect(0, 0, 185, 30), &page, 1060);
    auto* other = new QPushButton(&page);
    other->move(0, 50);
    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    edit->m_edit->setFocus();
    QTRY_VERIFY(edit->m_edit->hasFocus());
    page.messages.clear();
    other->setFocus();
    QTRY_COMPARE(page.Numbers(), std::vector<UINT>{WM_EDIT_FOCUS_LOST});
    QCOMPARE(page.messages[0].w, WPARAM(1060));
    QCOMPARE(page.messages[0].l, LPARAM(0));
    // A click on the wrapper's frame brings the edit back.
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(1, 1));
    QTRY_VERIFY(edit->m_edit->hasFocus());
  }

  void layoutCentresOneLine_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("editRect");
    QTest::newRow("380 x 30") << QSize(380, 30) << QRect(2, 8, 376, 16);
    QTest::newRow("185 x 30") << QSize(185, 30) << QRect(2, 8, 181, 16);
  }
  void layoutCentresOneLine() {
    QFETCH(QSize, size);
    QFETCH(QRect, editRect);
    Page page;
    auto* edit = new CEditCtrl;
    edit->Create(kStyle, QRect(QPoint(5, 5), size), &page, 1);
    QCOMPARE(QFontMetrics(edit->m_edit->font()).height(), 14);  // the font's cell height
    QCOMPARE(edit->m_edit->geometry(), editRect);
    QCOMPARE(edit->m_edit->font().family(), QStringLiteral("나눔고딕"));
    QCOMPARE(edit->m_edit->textMargins(), QMargins(7, 0, 7, 0));
  }

  void setTextBeforeCreateDoesNothing() {
    Page page;
    auto* edit = new CEditCtrl;
    edit->SetText(QStringLiteral("미리"));
    edit->Create(kStyle, QRect(0, 0, 185, 30), &page, 1);
    QCOMPARE(edit->m_edit->text(), QString());
  }

  void stylesReachTheEdit() {
    Page page;
    auto* password = new CEditCtrl;
    password->Create(kStyle | ES_PASSWORD, QRect(0, 0, 185, 30), &page, 1);
    QCOMPARE(password->m_edit->echoMode(), QLineEdit::Password);
    auto* readOnly = new CEditCtrl;
    readOnly->Create(ES_READONLY, QRect(0, 40, 185, 30), &page, 2);
    QVERIFY(readOnly->m_edit->isReadOnly());
    QVERIFY(readOnly->isHidden());  // created without WS_VISIBLE
  }

  void backgrounds() {
    Page page;
    auto* gray = new CEditCtrl(TRUE);
    gray->Create(kStyle, QRect(0, 0, 185, 30), &page, 1);
    QImage shot = uitest::Grab(gray);
    QCOMPARE(shot.pixelColor(0, 0), QColor(0x88, 0x88, 0x88));  // frame
    QCOMPARE(shot.pixelColor(1, 1), QColor(0xF0, 0xF0, 0xF0));  // back
    // A PNG smaller than the control: the rest is white, not the back colour.
    auto* skinned = new CEditCtrl(TRUE);
    skinned->Create(kStyle, QRect(0, 40, 200, 40), &page, 2);
    QVERIFY(skinned->SetBackgroundImage(751));  // 185 x 30
    shot = uitest::Grab(skinned);
    QCOMPARE(shot.pixelColor(195, 35), QColor(Qt::white));
    QCOMPARE(shot.pixelColor(0, 15), QColor(0xB8, 0xBC, 0xC6));  // the PNG's border
  }

  // The page ends the control from inside WM_EDIT_ENTER: the sequence
  // still completes and nothing touches the gone control.
  void controlEndedInsideEnter() {
    Page page;
    QPointer<CEditCtrl> edit = new CEditCtrl;
    edit->Create(kStyle, QRect(0, 0, 185, 30), &page, 1);
    page.onEnter = [&] { edit->DestroyWindowLater(); };
    QTest::keyClick(edit->m_edit, Qt::Key_Return);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(edit.isNull());
    QCOMPARE(page.Numbers(), (std::vector<UINT>{WM_EDIT_ENTER, WM_EDIT_SUBMIT, WM_EDIT_SUBMIT_AFTER}));
  }

  void screenshots() {
    Page page;
    page.setStyleSheet(QString());
    auto* id = new CEditCtrl(FALSE);
    id->Create(kStyle, QRect(10, 10, 380, 30), &page, 1);
    id->SetBackgroundImage(623);
    id->SetText(QStringLiteral("회원 아이디 홍길동"));
    auto* pw = new CEditCtrl(FALSE);
    pw->Create(kStyle | ES_PASSWORD, QRect(10, 50, 185, 30), &page, 2);
    pw->SetBackgroundImage(571);
    pw->SetText(QStringLiteral("secret"));
    auto* path = new CEditCtrl(TRUE);
    path->Create(kStyle | ES_READONLY, QRect(10, 90, 459, 30), &page, 3);
    path->SetText(QStringLiteral("C:\\Users\\운전자\\Documents\\지도 데이터\\"));
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    uitest::SaveShot(&page, "edit-controls");
  }
};

}  // namespace

QTEST_MAIN(EditCtrlTest)
#include "EditCtrlTest.moc"
