/*
 * Qt Test suite for the Win32-style window and dialog layer built on Qt widgets. It covers
 * CDialog's modal loop, key policy, modal hook and cancel-all switch, the folder chooser, and CWnd
 * message posting, timers, ending a window from inside its own handler, control ids and dragging.
 * RunModal drives a dialog from inside its own modal loop with zero-delay timers and ends anything
 * still open with kStillOpen, so every action yields a result code. The cleanup slot resets the
 * static modal hook and cancel-all flag after each test, because those settings are shared by all
 * dialogs.
 */
#include "platform/gui/Dialog.h"
#include "platform/gui/FolderDialog.h"
#include "platform/gui/Wnd.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr UINT WM_TEST = WM_USER + 1;
constexpr UINT WM_TEST_DESTROY = WM_USER + 2;
// A result outside IDOK, IDCANCEL and 7, so a dialog the action left open is told apart from one
// it ended.
constexpr int kStillOpen = 99;

// Records its messages; WM_TEST_DESTROY ends the window from inside its
// own handler.
class RecordingWnd : public CWnd {
 public:
  // Records before handling, so the message that destroys the window is itself recorded. The base
  // handler still runs after DestroyWindowLater.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    received.push_back({message, wParam, lParam});
    if (message == WM_TEST_DESTROY) DestroyWindowLater();
    return CWnd::WindowProc(message, wParam, lParam);
  }
  struct Msg {
    UINT msg;
    WPARAM w;
    LPARAM l;
  };
  std::vector<Msg> received;
};

class TestDialog : public CDialog {
 public:
  int initCalls = 0;
  int endInInit = 0;  // non-zero: OnInitDialog ends the dialog with it
  bool destroyOnCancel = false;

 protected:
  bool OnInitDialog() override {
    ++initCalls;
    // Setting endInInit tests ending the dialog from inside OnInitDialog, before the modal loop
    // has run.
    if (endInInit) EndDialog(endInInit);
    return true;
  }
  // destroyOnCancel replaces the default cancel with destroying the window from inside its own
  // handler.
  void OnCancel() override {
    if (destroyOnCancel)
      DestroyWindowLater();
    else
      CDialog::OnCancel();
  }
};

// Runs dialog.DoModal() while `act` works on the shown dialog from inside
// its loop. A dialog still open after the action is ended with kStillOpen,
// so a key that should do nothing shows up as kStillOpen.
int RunModal(CDialog& dialog, const std::function<void(CDialog&)>& act) {
  // The outer timer fires once DoModal's loop is running. The inner one is queued behind whatever
  // the action posted, so the dialog is only checked after the loop has handled that.
  QTimer::singleShot(0, &dialog, [&dialog, act] {
    act(dialog);
    QTimer::singleShot(0, &dialog, [&dialog] {
      if (dialog.isVisible()) dialog.EndDialog(kStillOpen);
    });
  });
  return dialog.DoModal();
}

class DialogTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls cleanup after each test function, so a test that fails midway cannot leave the
  // hook or the flag set for the next test.
  void cleanup() {
    CDialog::SetModalHook({});
    CDialog::SetCancelAllModal(false);
  }

  void resultsTable_data() {
    QTest::addColumn<int>("escape");  // 0 cancels, 1 ignored
    QTest::addColumn<int>("enter");   // 0 confirms, 1 ignored
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("expected");
    // The enum values 0 to 8 are the case labels of the switch in resultsTable.
    enum { kEsc, kEnter, kKeypadEnter, kClose, kWmClose, kCmdOk, kCmdCancel, kEnd7, kHide };
    QTest::newRow("Escape cancels") << 0 << 0 << int(kEsc) << IDCANCEL;
    QTest::newRow("Escape ignored") << 1 << 0 << int(kEsc) << kStillOpen;
    QTest::newRow("Enter confirms") << 0 << 0 << int(kEnter) << IDOK;
    QTest::newRow("keypad Enter confirms") << 0 << 0 << int(kKeypadEnter) << IDOK;
    QTest::newRow("Enter ignored") << 0 << 1 << int(kEnter) << kStillOpen;
    // With both keys ignored, closing from the window system or by WM_CLOSE still ends the dialog
    // with IDCANCEL.
    QTest::newRow("window-system close") << 1 << 1 << int(kClose) << IDCANCEL;
    QTest::newRow("posted WM_CLOSE") << 1 << 1 << int(kWmClose) << IDCANCEL;
    QTest::newRow("WM_COMMAND IDOK") << 1 << 1 << int(kCmdOk) << IDOK;
    QTest::newRow("WM_COMMAND IDCANCEL") << 1 << 1 << int(kCmdCancel) << IDCANCEL;
    QTest::newRow("EndDialog 7") << 0 << 0 << int(kEnd7) << 7;
    // A dialog hidden from outside ends its modal run with IDCANCEL.
    QTest::newRow("hidden by someone else") << 0 << 0 << int(kHide) << IDCANCEL;
  }
  void resultsTable() {
    QFETCH(int, escape);
    QFETCH(int, enter);
    QFETCH(int, action);
    QFETCH(int, expected);
    TestDialog dialog;
    dialog.SetKeyPolicy(escape ? CDialog::EscapeKey::Ignored : CDialog::EscapeKey::Cancels,
                        enter ? CDialog::EnterKey::Ignored : CDialog::EnterKey::Confirms);
    const int result = RunModal(dialog, [action](CDialog& d) {
      switch (action) {
        case 0: QTest::keyClick(&d, Qt::Key_Escape); break;
        case 1: QTest::keyClick(&d, Qt::Key_Return); break;
        case 2: QTest::keyClick(&d, Qt::Key_Enter, Qt::KeypadModifier); break;
        case 3: d.close(); break;
        // sendPostedEvents delivers the posted WM_CLOSE before the check timer runs.
        case 4: d.PostMessage(WM_CLOSE, 0, 0); QCoreApplication::sendPostedEvents(); break;
        // MAKEWPARAM puts the control id in the low word and the notification code in the high
        // word, as a button click sends it.
        case 5: d.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); break;
        case 6: d.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); break;
        case 7: d.EndDialog(7); break;
        case 8: d.hide(); break;
      }
    });
    QCOMPARE(result, expected);
    // OnInitDialog runs exactly once per DoModal in every row, including rows where the dialog
    // stays open.
    QCOMPARE(dialog.initCalls, 1);
  }

  void secondRunInitialisesOnce() {
    TestDialog dialog;
    QCOMPARE(RunModal(dialog, [](CDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }), IDOK);
    QCOMPARE(RunModal(dialog, [](CDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }), IDCANCEL);
    // The second DoModal on the same object does not call OnInitDialog again.
    QCOMPARE(dialog.initCalls, 1);
  }

  void endedDuringInitReturnsAtOnce() {
    TestDialog dialog;
    dialog.endInInit = IDOK;
    // DoModal returns the result set during init without running its loop, and the dialog is never
    // left visible.
    QCOMPARE(dialog.DoModal(), IDOK);
    QVERIFY(!dialog.isVisible());
  }

  void modalHookAnswersWithoutShowing() {
    std::vector<int> seen;
    // The hook sees the dialog after OnInitDialog, and an answer from it ends DoModal without
    // showing the dialog.
    CDialog::SetModalHook([&seen](CDialog& d) -> std::optional<int> {
      seen.push_back(static_cast<TestDialog&>(d).initCalls);
      return IDOK;
    });
    TestDialog dialog;
    QCOMPARE(dialog.DoModal(), IDOK);
    QCOMPARE(seen, std::vector<int>{1});  // asked after OnInitDialog
    QVERIFY(!dialog.isVisible());
    CDialog::SetModalHook([](CDialog&) { return std::optional<int>(); });  // no answer: runs normally
    QCOMPARE(RunModal(dialog, [](CDialog& d) { d.EndDialog(IDCANCEL); }), IDCANCEL);
  }

  // The program ends without asking: both dialogs running modally (one
  // inside the other) end with IDCANCEL, one already ended keeps its result,
  // and a later one is not shown; off again, dialogs run as before.
  void cancelAllModalEndsRunningAndLaterDialogs() {
    // ended runs inside inner, which runs inside outer. Switching cancel-all on after ended
    // already has IDOK lets ended keep IDOK while both enclosing loops end with IDCANCEL.
    TestDialog outer;
    TestDialog inner;
    TestDialog ended;
    TestDialog later;
    int innerResult = 0;
    int endedResult = 0;
    const int outerResult = RunModal(outer, [&](CDialog&) {
      innerResult = RunModal(inner, [&](CDialog&) {
        endedResult = RunModal(ended, [&](CDialog& d) {
          d.EndDialog(IDOK);
          CDialog::SetCancelAllModal(true);
        });
      });
    });
    QCOMPARE(endedResult, IDOK);
    QCOMPARE(innerResult, IDCANCEL);
    QCOMPARE(outerResult, IDCANCEL);
    // While the switch is on, a new DoModal returns IDCANCEL without showing the dialog.
    QCOMPARE(later.DoModal(), IDCANCEL);
    QVERIFY(!later.isVisible());
    CDialog::SetCancelAllModal(false);
    QCOMPARE(RunModal(later, [](CDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }), IDOK);
  }

  // The program ends without asking while the folder chooser is open over
  // a dialog (the settings dialog's "변경"): the chooser, Qt's own, closes
  // as cancelled, the dialog under it ends with IDCANCEL, and a later
  // chooser is not opened. A chooser the end leaves open is closed by the
  // test and counted.
  void cancelAllModalClosesTheFolderChooser() {
    int leftOpen = 0;
    // Checks on the next event-loop pass for a file dialog still modal, counts it and rejects it,
    // so a chooser the switch failed to close cannot hang the test.
    const auto closeLeftChooser = [&leftOpen] {
      QTimer::singleShot(0, [&leftOpen] {
        if (auto* left = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
          ++leftOpen;
          left->reject();
        }
      });
    };
    TestDialog settings;
    bool ownChooser = false;
    QString chosen = QStringLiteral("unset");
    const int result = RunModal(settings, [&](CDialog&) {
      QTimer::singleShot(0, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Only a visible, non-native QFileDialog is a Qt widget the switch can reach and close.
        ownChooser = chooser != nullptr && chooser->isVisible() && chooser->testOption(QFileDialog::DontUseNativeDialog);
        CDialog::SetCancelAllModal(true);
        closeLeftChooser();
      });
      // An empty string is the cancelled result, so the "unset" start value shows whether
      // ChooseFolder returned at all.
      chosen = ChooseFolder(&settings, QStringLiteral("디렉토리를 선택하세요"), QDir::tempPath());
    });
    QVERIFY(ownChooser);
    QCOMPARE(leftOpen, 0);
    QVERIFY(chosen.isEmpty());
    QCOMPARE(result, IDCANCEL);
    // The switch is still on here, so ChooseFolder must return empty without opening a chooser,
    // which leaves nothing to count.
    closeLeftChooser();
    QVERIFY(ChooseFolder(nullptr, QStringLiteral("디렉토리를 선택하세요"), QDir::tempPath()).isEmpty());
    QCOMPARE(leftOpen, 0);
  }

  void dialogDestroyedInsideItsOwnHandler() {
    QPointer<TestDialog> dialog = new TestDialog;
    dialog->destroyOnCancel = true;
    const int result = RunModal(*dialog, [](CDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); });
    QCOMPARE(result, IDCANCEL);
    // The QObject survives DoModal's return, because deletion is deferred while the dialog is
    // still in its own handler.
    QVERIFY(dialog);  // still there while DoModal returned
    QVERIFY(!IsWindow(dialog.data()));
    // Only delivering the DeferredDelete event actually frees the dialog, which QPointer then
    // shows as null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(dialog.isNull());
  }

  void widgetReceivesMessagesAndTimers() {
    RecordingWnd wnd;
    const HWND target = &wnd;  // the handle, not the file-private type, goes to the thread
    // The message is posted from another thread, and join makes sure it is queued before the timer
    // starts.
    std::thread poster([target] { PostMessageA(target, WM_TEST, 5, 6); });
    poster.join();
    wnd.SetTimer(42, 10);
    // QTRY_VERIFY_WITH_TIMEOUT keeps running the event loop for up to 10 s, so both the posted
    // message and the first timer tick are delivered.
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(wnd.received.begin(), wnd.received.end(),
                                         [](const auto& m) { return m.msg == WM_TIMER && m.w == 42; }),
                             10000);
    wnd.KillTimer(42);
    QVERIFY(std::any_of(wnd.received.begin(), wnd.received.end(),
                        [](const auto& m) { return m.msg == WM_TEST && m.w == 5 && m.l == 6; }));
  }

  void widgetDestroyedInsideItsOwnHandler() {
    QPointer<RecordingWnd> wnd = new RecordingWnd;
    wnd->show();
    wnd->PostMessage(WM_TEST_DESTROY, 0, 0);
    wnd->PostMessage(WM_TEST, 1, 0);  // queued behind: never handled
    QCoreApplication::sendPostedEvents();
    QVERIFY(wnd);
    QVERIFY(!wnd->isVisible());
    // Only WM_TEST_DESTROY was handled; the queued WM_TEST after it was dropped.
    QCOMPARE(wnd->received.size(), size_t(1));
    // Posting to a window that is destroyed but not yet deleted fails.
    QVERIFY(!PostMessageA(wnd.data(), WM_TEST, 2, 0));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(wnd.isNull());
  }

  void wmCloseClosesAWidget() {
    RecordingWnd wnd;
    wnd.show();
    wnd.SendMessage(WM_CLOSE, 0, 0);
    QVERIFY(!wnd.isVisible());
  }

  // GetDlgItem finds a control below an intermediate widget. FindMessageParent returns the nearest
  // message-window ancestor, and null for a window with none above it.
  void controlIdsAndMessageParent() {
    RecordingWnd page;
    QWidget holder(&page);
    QWidget control(&holder);
    SetDlgCtrlID(&control, 1163);
    QCOMPARE(GetDlgCtrlID(&control), 1163);
    QCOMPARE(GetDlgItem(&page, 1163), &control);
    QCOMPARE(GetDlgItem(&page, 1164), nullptr);
    QCOMPARE(FindMessageParent(&control), static_cast<CMessageWindow*>(&page));
    QCOMPARE(FindMessageParent(&page), nullptr);
  }

  // A frameless dialog with drag-anywhere follows a left-button press, move and release: the
  // pointer moves by (30, 15), and so must the window.
  void pressAnywhereDragsTheWindow() {
    TestDialog dialog;
    dialog.setWindowFlag(Qt::FramelessWindowHint);
    dialog.EnableDragAnywhere(true);
    dialog.resize(200, 100);
    dialog.move(100, 100);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QPoint start = dialog.pos();
    const QPoint local(20, 20);
    const QPoint global = dialog.mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &press);
    const QPoint moved = global + QPoint(30, 15);
    // During the move no button changes, but the left button is held in the buttons state, which
    // is what makes this a drag.
    QMouseEvent move(QEvent::MouseMove, dialog.mapFromGlobal(moved), moved, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&dialog, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, dialog.mapFromGlobal(moved), moved, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &release);
    QCOMPARE(dialog.pos(), start + QPoint(30, 15));
  }
};

}  // namespace

// QTEST_MAIN creates the QApplication. The moc include is needed because Q_OBJECT is declared in
// this source file.
QTEST_MAIN(DialogTest)
#include "DialogTest.moc"
