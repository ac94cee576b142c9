// The dimming overlay: its colour over a page, clicks under it, the wait
// cursor, following the page, and the page's dim flag.
#include "ui/PngButton.h"
#include "ui/PopupOpaqueWnd.h"

#include "UiTestSupport.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

namespace {

// A white page with one button.
class Page : public CWnd {
 public:
  Page() {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    resize(400, 300);
    button = new CPngButton(this, 1);
    button->SetImage(557);
    button->MoveTo(150, 135);
  }
  CPngButton* button;
};

}  // namespace

class PopupOpaqueWndTest : public QObject {
  Q_OBJECT

 private slots:
  void dimsThePageAndSwallowsClicks() {
    Page page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QSignalSpy clicks(page.button, &QAbstractButton::clicked);
    QPointer<CPopupOpaqueWnd> overlay;
    SetPageDim(&page, overlay, true);
    QVERIFY(overlay);
    QCOMPARE(overlay->geometry(), page.rect());
    QCOMPARE(overlay->m_nAlpha, 90);

    const QImage shot = uitest::Grab(&page);
    QVERIFY2(uitest::Near(shot.pixelColor(10, 10), QColor(179, 181, 188)),
             qPrintable(shot.pixelColor(10, 10).name()));
    uitest::SaveShot(&page, "overlay-dimmed");

    // Through the window, as a user's click arrives.
    const QPoint centre = page.button->geometry().center();
    QTest::mouseClick(page.windowHandle(), Qt::LeftButton, {}, centre);
    QCOMPARE(clicks.count(), 0);
    QCOMPARE(QApplication::widgetAt(page.mapToGlobal(centre)), overlay.data());
    QVERIFY(!overlay->hasFocus());

    // Undimmed, the page is white again and the button clicks.
    SetPageDim(&page, overlay, false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(overlay.isNull());
    QCOMPARE(uitest::Grab(&page).pixelColor(10, 10), QColor(Qt::white));
    QTest::mouseClick(page.windowHandle(), Qt::LeftButton, {}, centre, 1000);
    QCOMPARE(clicks.count(), 1);
  }

  void waitCursorOnAndOff() {
    Page page;
    QPointer<CPopupOpaqueWnd> overlay;
    SetPageDim(&page, overlay, true, true);
    QVERIFY(overlay->testAttribute(Qt::WA_SetCursor));
    QCOMPARE(overlay->cursor().shape(), Qt::WaitCursor);
    overlay->SetWaitCursor(FALSE);
    QVERIFY(!overlay->testAttribute(Qt::WA_SetCursor));
  }

  // Repeated flips keep exactly one overlay while dimmed and none after.
  void repeatedDimFlips() {
    Page page;
    QPointer<CPopupOpaqueWnd> overlay;
    SetPageDim(&page, overlay, true);
    CPopupOpaqueWnd* first = overlay;
    SetPageDim(&page, overlay, true);
    QCOMPARE(overlay.data(), first);
    QCOMPARE(page.findChildren<CPopupOpaqueWnd*>().size(), 1);
    SetPageDim(&page, overlay, false);
    SetPageDim(&page, overlay, false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(page.findChildren<CPopupOpaqueWnd*>().size(), 0);
  }

  // A step the page adds while dimmed stays under the overlay, and the
  // overlay follows the page's size.
  void staysOverLaterStepsAndFollowsThePage() {
    Page page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QPointer<CPopupOpaqueWnd> overlay;
    SetPageDim(&page, overlay, true);
    auto* step = new QWidget(&page);
    step->setGeometry(0, 40, 400, 200);
    step->show();
    QCoreApplication::processEvents();
    QCOMPARE(page.childAt(50, 100), overlay.data());
    page.resize(500, 350);
    QCOMPARE(overlay->geometry(), QRect(0, 0, 500, 350));
  }
};

QTEST_MAIN(PopupOpaqueWndTest)
#include "PopupOpaqueWndTest.moc"
