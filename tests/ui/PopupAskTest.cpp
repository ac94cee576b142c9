// Questions from a worker thread: the popup runs on the GUI thread, the
// worker gets its result, and a stop ends the wait.
#include "PopupTestSupport.h"

#include "ui/PopupAsk.h"

#include <QThread>

#include <atomic>
#include <thread>

namespace popuptest {

class PopupAskTest : public QObject {
  Q_OBJECT

 private slots:
  void workerGetsThePopupsResult() {
    PopupWorld world;
    QThread* gui = QThread::currentThread();
    std::atomic<bool> ranOnGui{false};
    CDialog::SetModalHook([&](CDialog& d) -> std::optional<int> {
      ranOnGui = QThread::currentThread() == gui;
      auto* popup = qobject_cast<CDlgPopup*>(&d);
      return popup && popup->Mode() == POPUP_CONFIRM_EXIT ? IDOK : IDCANCEL;
    });
    std::atomic<int> answer{-1};
    std::thread worker([&] {
      answer = AskOnGuiThread([] { return CDlgPopup(nullptr, POPUP_CONFIRM_EXIT).DoModal(); }, nullptr);
    });
    QTRY_COMPARE_WITH_TIMEOUT(answer.load(), IDOK, 60000);
    worker.join();
    QVERIFY(ranOnGui.load());
  }

  void stopEndsTheWaitAndDropsTheQuestion() {
    PopupWorld world;
    std::atomic<bool> stop{true};
    std::atomic<int> asked{0};
    int answer = -1;
    // The GUI thread is busy here, so only the stop flag can end the wait.
    std::thread worker([&] {
      answer = AskOnGuiThread(
          [&asked] {
            ++asked;
            return IDOK;
          },
          &stop);
    });
    worker.join();
    QCOMPARE(answer, IDCANCEL);
    QCoreApplication::processEvents();
    QCOMPARE(asked.load(), 0);
  }
};

}  // namespace popuptest

QTEST_MAIN(popuptest::PopupAskTest)
#include "PopupAskTest.moc"
