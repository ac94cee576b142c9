// Picture windows: loading the pictures, the blink cycle of two pictures,
// the fill and the excluded rectangle of the base.
#include "ui/NoFlickerWnd.h"

#include "UiTestSupport.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Grey that the window shows where no picture or subclass drawing covers it: the centre after a
// failed SetImages, and the right half of RedWnd.
const QColor kFace(0xF0, 0xF0, 0xF0);
// Red and blue lie far apart, so a tolerance of 3 in uitest::Near tells picture A from picture B
// even after JPG decoding.
const QColor kRed(220, 30, 30);
const QColor kBlue(30, 30, 220);

// The colour at the centre of the window.
QColor Centre(QWidget* w) {
  // Grabs the whole window and samples its middle pixel; for the 198x135 windows used here that is
  // (99, 67), well inside any stretched picture.
  const QImage shot = uitest::Grab(w);
  return shot.pixelColor(shot.width() / 2, shot.height() / 2);
}

// A base window whose subclass draws red everywhere.
class RedWnd : public CNoFlickerWnd {
 public:
  using CNoFlickerWnd::CNoFlickerWnd;

 protected:
  // Paints only the left half, so the right half shows whatever the base puts there: its fill
  // colour, or the page beneath when filling is off.
  void OnDraw(QPainter& p) override { p.fillRect(QRect(0, 0, width() / 2, height()), kRed); }
};

}  // namespace

// initTestCase writes the three picture files into a temporary directory once; the data functions
// and tests then read their paths from the members.
class PictureWndTest : public QObject {
  Q_OBJECT

  QTemporaryDir m_dir;
  // Full paths set in initTestCase; setImages_data uses them, so it relies on initTestCase having
  // run first.
  QString m_a, m_b, m_broken;

  QString Path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }

 private slots:
  void initTestCase() {
    QVERIFY(m_dir.isValid());
    QImage a(40, 30, QImage::Format_RGB32);
    a.fill(kRed);
    // A non-ASCII name with a space checks that such paths load.
    m_a = Path(QStringLiteral("차량 A.png"));
    QVERIFY(a.save(m_a));
    QImage b(60, 40, QImage::Format_RGB32);
    b.fill(kBlue);
    m_b = Path(QStringLiteral("b.jpg"));
    // Quality 100 keeps the decoded blue close enough to kBlue for the tolerance of 3 used in the
    // comparisons.
    QVERIFY(b.save(m_b, "JPG", 100));
    m_broken = Path(QStringLiteral("broken.png"));
    QFile broken(m_broken);
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // An existing file whose bytes are not an image: it opens but cannot be decoded.
    broken.write("not a picture");
  }

  void setImages_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("blink");
    QTest::addColumn<QColor>("shown");
    // SetImages succeeds only when A loads, blinks only when B loads as well, and the centre shows
    // A's red or, on failure, the plain fill.
    QTest::newRow("both pictures") << m_a << m_b << true << true << kRed;
    QTest::newRow("A alone: no blinking") << m_a << QString() << true << false << kRed;
    QTest::newRow("B does not load: A alone") << m_a << Path("missing.png") << true << false << kRed;
    QTest::newRow("B does not decode") << m_a << m_broken << true << false << kRed;
    QTest::newRow("no A: only the fill") << QString() << m_b << false << false << kFace;
    QTest::newRow("A missing") << Path("missing.png") << m_b << false << false << kFace;
    QTest::newRow("A does not decode") << m_broken << m_b << false << false << kFace;
    QString windows = m_a;
    // Each '/' becomes two backslash characters; the row expects the window to find the file all
    // the same.
    windows.replace(QLatin1Char('/'), QStringLiteral("\\\\"));
    QTest::newRow("Windows separators") << windows << m_b << true << true << kRed;
  }
  void setImages() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, result);
    QFETCH(bool, blink);
    QFETCH(QColor, shown);
    CPictureWnd wnd;
    wnd.resize(198, 135);
    QCOMPARE(bool(wnd.SetImages(a, b)), result);
    QCOMPARE(wnd.BlinkRunning(), blink);
    // Whatever the outcome, the cycle starts at phase 0, showing A.
    QCOMPARE(wnd.Phase(), 0);
    QVERIFY(uitest::Near(Centre(&wnd), shown, 3));
  }

  // A failed call forgets the pictures shown before it.
  void failedCallClearsThePicture() {
    CPictureWnd wnd;
    wnd.resize(198, 135);
    QVERIFY(wnd.SetImages(m_a, m_b));
    // No A: the call fails, the blink stops and the earlier pictures are no longer drawn.
    QVERIFY(!wnd.SetImages(QString(), m_b));
    QVERIFY(!wnd.BlinkRunning());
    QCOMPARE(Centre(&wnd), kFace);
  }

  // A for four ticks, B for three, over and over; a new call starts on A.
  void blinkCycle() {
    CPictureWnd wnd;
    wnd.resize(198, 135);
    QVERIFY(wnd.SetImages(m_a, m_b));
    // Seven ticks a cycle, four of A and three of B, run three times over.
    const QString expected = QStringLiteral("AAAABBBAAAABBBAAAABBB");
    QString seen;
    for (int tick = 0; tick < expected.size(); ++tick) {
      // The timer message is sent by hand so that each tick is counted exactly, without waiting
      // for the real timer.
      wnd.SendMessage(WM_TIMER, CPictureWnd::kBlinkTimer, 0);
      const QColor centre = Centre(&wnd);
      seen += uitest::Near(centre, kRed, 3) ? QLatin1Char('A') : (uitest::Near(centre, kBlue, 3) ? QLatin1Char('B') : QLatin1Char('?'));
    }
    QCOMPARE(seen, expected);
    uitest::SaveShot(&wnd, QStringLiteral("picture_b"));
    // After 21 ticks the cycle is back at its start; four more ticks show A and the fifth turns to
    // B, so the phase reads 1.
    for (int tick = 0; tick < 5; ++tick) wnd.SendMessage(WM_TIMER, CPictureWnd::kBlinkTimer, 0);
    QCOMPARE(wnd.Phase(), 1);
    // A repeated call restarts the cycle at A even in the middle of B.
    QVERIFY(wnd.SetImages(m_a, m_b));
    QCOMPARE(wnd.Phase(), 0);
    for (int tick = 0; tick < 4; ++tick) wnd.SendMessage(WM_TIMER, CPictureWnd::kBlinkTimer, 0);
    QCOMPARE(wnd.Phase(), 0);
    wnd.SendMessage(WM_TIMER, CPictureWnd::kBlinkTimer, 0);
    QCOMPARE(wnd.Phase(), 1);
  }

  // The window's own timer turns the cycle (B after about five seconds).
  void timerTurnsTheCycle() {
    CPictureWnd wnd;
    wnd.resize(198, 135);
    QVERIFY(wnd.SetImages(m_a, m_b));
    // Waits for the window's real timer; the generous timeout covers the roughly five seconds
    // before B appears.
    QTRY_COMPARE_WITH_TIMEOUT(wnd.Phase(), 1, 30000);
  }

  // The picture is stretched over the whole window.
  void pictureFillsTheWindow() {
    CPictureWnd wnd;
    wnd.resize(198, 135);
    QVERIFY(wnd.SetImages(m_a, QString()));
    const QImage shot = uitest::Grab(&wnd);
    // Each of the four corner pixels of a 198x135 window must be red, proving the 40x30 picture is
    // stretched to the edges.
    for (const QPoint& at : {QPoint(0, 0), QPoint(197, 0), QPoint(0, 134), QPoint(197, 134)})
      QVERIFY2(uitest::Near(shot.pixelColor(at), kRed, 3), qPrintable(QStringLiteral("%1,%2").arg(at.x()).arg(at.y())));
    uitest::SaveShot(&wnd, QStringLiteral("picture_a"));
    QVERIFY(wnd.SetImages(QStringLiteral(KV_PROGRAM_DIR "/Info/DefProduct.jpg"), QString()));
    uitest::SaveShot(&wnd, QStringLiteral("picture_default_vehicle"));
  }

  void createNamesTheWindow() {
    QWidget page;
    CPictureWnd wnd;
    // The ID given before Create makes the window findable as a dialog item of its parent.
    wnd.m_nID = 1132;
    QVERIFY(wnd.Create(&page));
    QCOMPARE(wnd.objectName(), QStringLiteral("CPictureWnd"));
    QCOMPARE(GetDlgItem(&page, 1132), &wnd);
    QVERIFY(wnd.isVisibleTo(&page));
    wnd.setParent(nullptr);
  }

  // The fill, the subclass's drawing, and the excluded rectangle showing
  // what lies beneath.
  void fillAndExclude() {
    QWidget page;
    page.resize(100, 60);
    // A green page background that shows through wherever the window leaves pixels unpainted.
    page.setAutoFillBackground(true);
    QPalette green;
    green.setColor(QPalette::Window, QColor(0, 160, 0));
    page.setPalette(green);
    auto* wnd = new RedWnd(&page);
    wnd->setGeometry(0, 0, 100, 60);
    QImage shot = uitest::Grab(&page);
    QCOMPARE(shot.pixelColor(10, 30), kRed);
    // Default state: the base fills the window with kFace before the subclass draws its red half.
    QCOMPARE(shot.pixelColor(90, 30), kFace);
    wnd->m_crBack = QColor(250, 250, 200);
    wnd->m_bExclude = TRUE;
    // The rectangle covers 5..14 on both axes, so (10, 10) shows the page's green instead of the
    // red drawing.
    wnd->m_rcExclude = QRect(5, 5, 10, 10);
    shot = uitest::Grab(&page);
    QCOMPARE(shot.pixelColor(10, 10), QColor(0, 160, 0));
    QCOMPARE(shot.pixelColor(10, 30), kRed);
    // m_crBack replaces the default fill colour.
    QCOMPARE(shot.pixelColor(90, 30), QColor(250, 250, 200));
    wnd->m_bExclude = FALSE;
    wnd->m_bFill = FALSE;
    shot = uitest::Grab(&page);
    // With exclusion off the red drawing covers (10, 10) again, and with filling off the right
    // half shows the page.
    QCOMPARE(shot.pixelColor(10, 10), kRed);
    QCOMPARE(shot.pixelColor(90, 30), QColor(0, 160, 0));
  }
};

QTEST_MAIN(PictureWndTest)
#include "PictureWndTest.moc"
