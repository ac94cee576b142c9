// Skinned buttons: sizes, the face of every state, clicks, check boxes and
// the notification to the page.
#include "ui/GdiPlusUtil.h"
#include "ui/PngButton.h"

#include "platform/gui/Wnd.h"

#include "UiTestSupport.h"

#include <QApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <vector>

namespace {

// One colour per face, so that a grab tells which face shows.
const QColor kFaceColours[] = {QColor(200, 0, 0),   QColor(0, 200, 0),   QColor(0, 0, 200),   QColor(200, 200, 0),
                               QColor(0, 200, 200), QColor(200, 0, 200), QColor(100, 50, 0),  QColor(50, 0, 100)};

// Builds a vertical strip of frames faces, each faceHeight tall and filled with kFaceColours[i];
// frames must not exceed the eight colours.
QImage ColourStrip(int width, int faceHeight, int frames) {
  QImage strip(width, faceHeight * frames, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&strip);
  for (int i = 0; i < frames; ++i) p.fillRect(0, i * faceHeight, width, faceHeight, kFaceColours[i]);
  return strip;
}

// The face a grab shows, by its centre colour; -1 when none matches.
int ShownFace(CPngButton& button) {
  const QImage shot = uitest::Grab(&button);
  // The centre pixel lies well inside the face, away from any edge blending.
  const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 2);
  for (int i = 0; i < 8; ++i)
    if (centre == kFaceColours[i]) return i;
  return -1;
}

// True when the grab shows the skin's face wherever the face is opaque.
bool ShowsSkinFace(CPngButton& button, const QImage& strip, int frames, int face) {
  // The face height is the strip height divided by the frame count, so the strip must hold exactly
  // frames faces.
  const int fh = strip.height() / frames;
  const QImage expected = strip.copy(0, face * fh, strip.width(), fh).convertToFormat(QImage::Format_ARGB32);
  const QImage shot = uitest::Grab(&button);
  if (shot.size() != expected.size()) return false;
  for (int y = 0; y < fh; ++y)
    for (int x = 0; x < expected.width(); ++x)
      if (qAlpha(expected.pixel(x, y)) == 255 && shot.pixel(x, y) != expected.pixel(x, y)) return false;
  return true;
}

// A page that records the buttons' notifications.
class Page : public CWnd {
 public:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    // The id travels in the low word of wParam, the notification code in the high word, and the
    // button's handle in lParam.
    if (message == WM_COMMAND) commands.push_back({LOWORD(wParam), HIWORD(wParam), lParam});
    return CWnd::WindowProc(message, wParam, lParam);
  }
  struct Command {
    UINT id;
    UINT code;
    LPARAM handle;
  };
  std::vector<Command> commands;
};

}  // namespace

class PngButtonTest : public QObject {
  Q_OBJECT

 private slots:
  void sizeIsOneFace_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("checkable");
    // The button takes one face as its size: 120 / 4 = 30 high; a strip of 7 or 8 faces makes the
    // button checkable.
    QTest::newRow("4 faces 100x120") << 100 << 120 << 4 << QSize(100, 30) << false;
    QTest::newRow("7 faces 15x105") << 15 << 105 << 7 << QSize(15, 15) << true;
    QTest::newRow("8 faces 15x120") << 15 << 120 << 8 << QSize(15, 15) << true;
  }
  void sizeIsOneFace() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, frames);
    QFETCH(QSize, size);
    QFETCH(bool, checkable);
    CPngButton button;
    button.m_nFrames = frames;
    // Each face height is height / frames, e.g. 105 / 7 = 15.
    QVERIFY(button.SetImage(ColourStrip(width, height / frames, frames)));
    QCOMPARE(button.size(), size);
    QCOMPARE(bool(button.m_bCheckable), checkable);
  }

  void failedLoadKeepsTheSize() {
    CPngButton button;
    QVERIFY(button.SetImage(557));
    // Resource 557 loads to a 100x30 button; the failing 4242 leaves that size unchanged.
    QCOMPARE(button.size(), QSize(100, 30));
    QVERIFY(!button.SetImage(4242));
    QCOMPARE(button.size(), QSize(100, 30));
  }

  // The face of every state, by a grab of a colour-coded strip.
  void faceTable_data() {
    QTest::addColumn<int>("frames");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("hover");
    QTest::addColumn<bool>("pressed");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("face");
    // A four-face button orders its faces normal, pressed, hover, disabled, and pressing beats
    // hovering.
    QTest::newRow("plain normal") << 4 << false << false << false << true << 0;
    QTest::newRow("plain pressed") << 4 << false << false << true << true << 1;
    QTest::newRow("plain hover") << 4 << false << true << false << true << 2;
    QTest::newRow("plain pressed wins over hover") << 4 << false << true << true << true << 1;
    QTest::newRow("plain disabled") << 4 << false << false << false << false << 3;
    // A check box orders them normal, hover, pressed, disabled, then checked, checked hover,
    // checked pressed, and hovering beats pressing.
    QTest::newRow("box normal") << 7 << false << false << false << true << 0;
    QTest::newRow("box hover") << 7 << false << true << false << true << 1;
    QTest::newRow("box pressed") << 7 << false << false << true << true << 2;
    QTest::newRow("box hover wins over pressed") << 7 << false << true << true << true << 1;
    QTest::newRow("box disabled") << 7 << false << false << false << false << 3;
    QTest::newRow("checked") << 7 << true << false << false << true << 4;
    QTest::newRow("checked hover") << 7 << true << true << false << true << 5;
    QTest::newRow("checked pressed") << 7 << true << false << true << true << 6;
    // With only seven faces a checked disabled box shows the checked pressed face; with eight it
    // shows face 3.
    QTest::newRow("checked disabled, 7 faces") << 7 << true << false << false << false << 6;
    QTest::newRow("checked disabled, 8 faces") << 8 << true << false << false << false << 3;
  }
  void faceTable() {
    QFETCH(int, frames);
    QFETCH(bool, checked);
    QFETCH(bool, hover);
    QFETCH(bool, pressed);
    QFETCH(bool, enabled);
    QFETCH(int, face);
    CPngButton button;
    button.m_nFrames = frames;
    button.SetImage(ColourStrip(20, 20, frames));
    button.m_bChecked = checked;
    button.m_bHover = hover;
    button.m_bPressed = pressed;
    button.m_bEnabled = enabled;
    // Face() gives the index and the grab confirms the painted face is the same one.
    QCOMPARE(button.Face(), face);
    QCOMPARE(ShownFace(button), face);
  }

  // A real skin through hover, press, release, leave and disabled; the
  // page hears one click.
  void skinFacesThroughAClick() {
    Page page;
    page.resize(300, 100);
    CPngButton button(&page, 1);
    QVERIFY(button.SetImage(557));
    button.MoveTo(20, 20);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const QImage skin = CGdiPlusUtil::LoadPngFromResource(557);
    QSignalSpy clicks(&button, &QAbstractButton::clicked);

    QVERIFY(ShowsSkinFace(button, skin, 4, 0));
    uitest::SaveShot(&button, "button-557-normal");
    QTest::mouseMove(&button, QPoint(50, 15));
    // QTRY_VERIFY retries until the hover flag is set by the event loop before the face is
    // checked.
    QTRY_VERIFY(button.m_bHover);
    QVERIFY(ShowsSkinFace(button, skin, 4, 2));
    uitest::SaveShot(&button, "button-557-hover");
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(50, 15));
    QVERIFY(ShowsSkinFace(button, skin, 4, 1));
    uitest::SaveShot(&button, "button-557-pressed");
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(50, 15));
    // After release the pointer is still over the button, so the hover face returns, and exactly
    // one click reaches both the signal and the page.
    QVERIFY(ShowsSkinFace(button, skin, 4, 2));
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(page.commands.size(), size_t(1));
    QCOMPARE(page.commands[0].id, 1u);
    QCOMPARE(page.commands[0].code, BN_CLICKED);
    // The page's lParam identifies the sending button by its handle.
    QCOMPARE(page.commands[0].handle, HandleParam(&button));
    QTest::mouseMove(&page, QPoint(250, 90));
    // Moving the pointer far into the page clears hover and brings back the normal face.
    QTRY_VERIFY(!button.m_bHover);
    QVERIFY(ShowsSkinFace(button, skin, 4, 0));
    button.EnableButton(FALSE);
    QVERIFY(!button.isEnabled());
    QVERIFY(ShowsSkinFace(button, skin, 4, 3));
    uitest::SaveShot(&button, "button-557-disabled");
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(50, 15));
    QCOMPARE(clicks.count(), 1);  // a disabled button does not click
  }

  void checkBoxClicks() {
    Page page;
    page.resize(100, 100);
    // 1170 is the id the page receives in its WM_COMMAND.
    CPngButton box(&page, 1170);
    box.m_nFrames = 7;
    QVERIFY(box.SetImage(586));
    box.MoveTo(10, 10);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    std::vector<bool> seenInHandler;
    // Records the checked state as seen inside the clicked handler, showing whether the flip
    // precedes the signal.
    connect(&box, &QAbstractButton::clicked, this, [&] { seenInHandler.push_back(box.m_bChecked); });

    // Released outside: no flip, no click.
    QTest::mousePress(&box, Qt::LeftButton, {}, QPoint(7, 7));
    // Released outside the box: neither the checked state nor the page changes.
    QTest::mouseRelease(&box, Qt::LeftButton, {}, QPoint(60, 60));
    QVERIFY(!box.m_bChecked);
    QVERIFY(seenInHandler.empty());
    // Released inside: flipped before the handler runs.
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(7, 7));
    QVERIFY(box.m_bChecked);
    QCOMPARE(seenInHandler, std::vector<bool>{true});
    QCOMPARE(page.commands.size(), size_t(1));
    QCOMPARE(page.commands[0].id, 1170u);
    uitest::SaveShot(&box, "check-586-checked-hover");
    // Space on the focused box and click() flip it the same way.
    box.setFocus();
    // Space on the focused box and a programmatic click each flip the state and each send one
    // command, three in all with the earlier click.
    QTest::keyClick(&box, Qt::Key_Space);
    QVERIFY(!box.m_bChecked);
    box.click();
    QVERIFY(box.m_bChecked);
    QCOMPARE(seenInHandler, (std::vector<bool>{true, false, true}));
    QCOMPARE(page.commands.size(), size_t(3));
    // SetImage unchecks.
    QVERIFY(box.SetImage(586));
    QVERIFY(!box.m_bChecked);
  }

  void doubleClickIsOneClick_data() {
    QTest::addColumn<int>("frames");
    QTest::addColumn<bool>("checkedAfter");
    QTest::newRow("plain button") << 4 << false;
    QTest::newRow("check box") << 7 << true;
  }
  void doubleClickIsOneClick() {
    QFETCH(int, frames);
    QFETCH(bool, checkedAfter);
    Page page;
    page.resize(100, 100);
    CPngButton button(&page, 5);
    button.m_nFrames = frames;
    button.SetImage(ColourStrip(30, 20, frames));
    button.MoveTo(10, 10);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    // Through the window, as the window system delivers it: press, release,
    // press, release in quick succession; Qt makes the second a double click.
    const QPoint at = button.mapTo(&page, QPoint(10, 10));
    // Sent to the top-level window so Qt turns the second press into a double click; only one
    // click and one command result.
    QTest::mouseDClick(page.windowHandle(), Qt::LeftButton, {}, at);
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(page.commands.size(), size_t(1));
    // The check box flips once, ending checked; a plain button has no state to check.
    if (button.m_bCheckable) QCOMPARE(bool(button.m_bChecked), checkedAfter);
    // A click well after the double click counts again.
    QTest::mouseClick(page.windowHandle(), Qt::LeftButton, {}, at, QApplication::doubleClickInterval() + 100);
    QCOMPARE(clicks.count(), 2);
  }

  // Made wider than its strip, the button keeps both ends of the face and
  // stretches the middle column between them.
  void widenedButtonKeepsBothEdges() {
    // Each 20x10 face has red columns 0-2, green 3-16 and blue 17-19, so the edges and middle are
    // told apart.
    QImage strip(20, 40, QImage::Format_ARGB32_Premultiplied);
    for (int f = 0; f < 4; ++f) {
      for (int x = 0; x < 20; ++x) {
        const QColor c = x < 3 ? QColor(255, 0, 0) : (x >= 17 ? QColor(0, 0, 255) : QColor(0, 255, 0));
        for (int y = 0; y < 10; ++y) strip.setPixelColor(x, f * 10 + y, c);
      }
    }
    CPngButton button;
    button.SetImage(strip);
    button.resize(60, 10);
    button.show();
    QCOMPARE(button.m_cx, 60);
    const QImage shot = uitest::Grab(&button);
    // At width 60 the three left and three right columns keep their colours (0-2 red, 57-59 blue),
    // and the middle is stretched green.
    QCOMPARE(shot.pixelColor(0, 5), QColor(255, 0, 0));
    QCOMPARE(shot.pixelColor(2, 5), QColor(255, 0, 0));
    QCOMPARE(shot.pixelColor(30, 5), QColor(0, 255, 0));
    QCOMPARE(shot.pixelColor(57, 5), QColor(0, 0, 255));
    QCOMPARE(shot.pixelColor(59, 5), QColor(0, 0, 255));
    // Shrinking below 60 leaves m_cx at 60.
    button.resize(40, 10);  // the face width never shrinks
    QCOMPARE(button.m_cx, 60);
  }

  void mirroredStrip() {
    CPngButton button;
    button.m_bMirror = TRUE;
    QVERIFY(button.SetImage(680));
    // The expected faces are the resource strip flipped left to right.
    const QImage mirrored = CGdiPlusUtil::LoadPngFromResource(680).mirrored(true, false);
    QVERIFY(ShowsSkinFace(button, mirrored, 4, 0));
  }

  // Screenshots of the skinned buttons, to look at.
  void screenshots() {
    struct Shot {
      UINT id;
      int frames;
      const char* name;
    };
    // Resource ids with their face counts; the names label the failures and the saved shot.
    const Shot shots[] = {{557, 4, "ok-1"},      {1136, 4, "ok-2"},       {737, 4, "ok-3"},   {752, 4, "format-1"},
                          {683, 4, "later-reg"}, {1108, 4, "change"},     {582, 4, "findpw-1"}, {1134, 4, "close-1"},
                          {604, 7, "option"},    {721, 7, "check-3"},     {680, 4, "prev"},   {681, 4, "next"}};
    QWidget sheet;
    sheet.setAutoFillBackground(true);
    QPalette palette = sheet.palette();
    palette.setColor(QPalette::Window, QColor(0x99, 0x99, 0x99));
    sheet.setPalette(palette);
    sheet.resize(760, 200);
    int x = 5;
    int y = 5;
    for (const Shot& s : shots) {
      auto* button = new CPngButton(&sheet);
      button->m_nFrames = s.frames;
      QVERIFY2(button->SetImage(s.id), s.name);
      // Starts a new row 90 px lower when the next button would run past the sheet's 760 px width.
      if (x + button->width() > sheet.width()) {
        x = 5;
        y += 90;
      }
      button->MoveTo(x, y);
      // An 8 px gap between neighbouring buttons.
      x += button->width() + 8;
    }
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    uitest::SaveShot(&sheet, "buttons");
  }
};

QTEST_MAIN(PngButtonTest)
#include "PngButtonTest.moc"
