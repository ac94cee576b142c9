// The skinned progress bar: the filled width, the fixed column layout of
// both bar sets (probed column by column in a grab), the track and the
// background modes.
#include "ui/GdiPlusUtil.h"
#include "ui/PngProgress.h"

#include "UiTestSupport.h"

#include <QApplication>
#include <QTest>

#include <memory>

namespace {

// What one column of the bar's middle row shows.
enum class Column { Track, LeftCap, Middle, RightCap };

struct Pieces {
  QImage barLeft, barMid, barRight;
};

// Style 0 takes the first triple of ids and any other style the second. The layout data only uses
// 0 and 1.
Pieces StyledPieces(int style) {
  const bool s0 = style == 0;
  return {CGdiPlusUtil::LoadPngFromResource(s0 ? 597 : 660), CGdiPlusUtil::LoadPngFromResource(s0 ? 596 : 659),
          CGdiPlusUtil::LoadPngFromResource(s0 ? 598 : 661)};
}

// The expected column kind at x of a styled bar with the filled width: the
// steps x = 1 ... filled - 1 each draw one piece.
Column StyledColumn(int x, int filled) {
  // last is the rightmost filled column. For 37 % at 440 px, filled 162 gives last 161: columns 6
  // to 10 are left cap, 11 to 161 middle, and the rest track.
  const int last = filled - 1;
  // The right cap is checked first, so column 427 counts as cap rather than middle once the fill
  // passes it. At 100 %, filled 439 gives last 438, so columns 427 to 431 are cap.
  if (x >= 427 && x <= 431 && last > 427) return Column::RightCap;
  // Middle columns run from 11 up to the filled edge, never past 427.
  if (x >= 11 && x <= 427 && x <= last) return Column::Middle;
  // The left cap shows only as much as the fill reaches. For 1 of 100 at 400 px, filled 4 gives
  // last 3 and min(3, 5) = 3, so columns 6 to 8 are cap and 9 to 10 track. For filled 0, last is
  // -1 and no column qualifies.
  if (x >= 6 && x <= 10 && x - 6 < std::min(last, 5)) return Column::LeftCap;
  // Columns before 6, and everything the fill has not reached, must look like the empty bar.
  return Column::Track;
}

// Builds a throwaway bar with max 100 and returns its picture. styledLayout calls it at pos 0 to
// get the track's own colour for each column.
QImage Grab(int style, int width, int pos) {
  CPngProgress bar(style);
  bar.resize(width, 20);
  bar.m_nMax = 100;
  bar.SetPos(pos);
  return uitest::Grab(&bar);
}

// A page that answers the background question, or not.
class Page : public CWnd {
 public:
  // Each WM_GET_PROGRESS_BACKGROUND is counted and its wParam kept. The page returns 0 while
  // answer is null and otherwise a newly allocated copy of answer as the result. Other messages go
  // to CWnd.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_GET_PROGRESS_BACKGROUND) {
      ++asked;
      from = wParam;
      if (answer.isNull()) return 0;
      return reinterpret_cast<LRESULT>(new QImage(answer));
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
  // A null image means the page declines to supply a picture.
  QImage answer;
  int asked = 0;
  WPARAM from = 0;
};

}  // namespace

class PngProgressTest : public QObject {
  Q_OBJECT

 private slots:
  // stored is what GetPos returns after SetPos, and filled is FilledWidth. Out-of-range positions
  // are held to 0 ... max. A full bar fills one column less than the width (440 gives 439). Max 0
  // stores 0 and draws nothing.
  void filledWidth_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("filled");
    QTest::newRow("0 %") << 440 << 100 << 0 << 0 << 0;
    QTest::newRow("1 of 100 on 400 px") << 400 << 100 << 1 << 1 << 4;
    QTest::newRow("37 %") << 440 << 100 << 37 << 37 << 162;
    QTest::newRow("100 %: one short of the width") << 440 << 100 << 100 << 100 << 439;
    QTest::newRow("150 stored as 100") << 440 << 100 << 150 << 100 << 439;
    QTest::newRow("-5 stored as 0") << 440 << 100 << -5 << 0 << 0;
    QTest::newRow("max 0: no bar") << 440 << 0 << 50 << 0 << 0;
    QTest::newRow("default max 1") << 440 << 1 << 1 << 1 << 439;
  }
  void filledWidth() {
    QFETCH(int, width);
    QFETCH(int, max);
    QFETCH(int, pos);
    QFETCH(int, stored);
    QFETCH(int, filled);
    CPngProgress bar(0);
    bar.resize(width, 20);
    bar.m_nMax = max;
    // m_nMax is set before SetPos, so the row's max is the one pos is held against.
    bar.SetPos(pos);
    QCOMPARE(bar.GetPos(), stored);
    QCOMPARE(bar.FilledWidth(), filled);
  }

  // Every column of the bar's middle row, for both skins.
  void styledLayout_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("pos");
    for (int style : {0, 1}) {
      // Seven positions at 440 px cover the empty bar, a partial left cap, the middle only and the
      // right cap. The two extra rows try a partial cap at 400 px and a wider bar. The expected
      // columns do not depend on the width.
      for (int pos : {0, 1, 2, 6, 37, 97, 100}) QTest::addRow("style %d, %d %%", style, pos) << style << 440 << pos;
      QTest::addRow("style %d, 1 %% at 400 px", style) << style << 400 << 1;
      QTest::addRow("style %d, 50 %% at 600 px", style) << style << 600 << 50;
    }
  }
  void styledLayout() {
    QFETCH(int, style);
    QFETCH(int, width);
    QFETCH(int, pos);
    const Pieces pieces = StyledPieces(style);
    // Without the pieces, every comparison below would be against null colours.
    QVERIFY(!pieces.barMid.isNull());
    CPngProgress bar(style);
    bar.resize(width, 20);
    bar.m_nMax = 100;
    bar.SetPos(pos);
    const int filled = bar.FilledWidth();
    const QImage shot = uitest::Grab(&bar);
    const QImage empty = Grab(style, width, 0);
    // Piece images are sampled at y - 5, the same row inside the piece.
    const int y = 10;  // the middle row of the bar (5 ... 14)
    // barMid is sampled at column 0 only; every Middle column must equal that one colour.
    const QColor middle = pieces.barMid.pixelColor(0, y - 5);
    // If the middle colour matched the track, a Middle check could pass over an unfilled column.
    QVERIFY(empty.pixelColor(width / 2, y) != middle);
    for (int x = 0; x < width; ++x) {
      const QColor seen = shot.pixelColor(x, y);
      const QString where = QStringLiteral("x %1, filled %2").arg(x).arg(filled);
      switch (StyledColumn(x, filled)) {
        case Column::Middle: QVERIFY2(seen == middle, qPrintable(where)); break;
        case Column::Track: QVERIFY2(seen == empty.pixelColor(x, y), qPrintable(where)); break;
        case Column::LeftCap: {
          const QColor cap = pieces.barLeft.pixelColor(x - 6, y - 5);
          // Only opaque cap pixels can be compared exactly, since translucent ones mix with
          // whatever lies below.
          if (cap.alpha() == 255) QVERIFY2(seen == cap, qPrintable(where));
          // Whatever its alpha, a left-cap column must differ from the empty bar.
          QVERIFY2(seen != empty.pixelColor(x, y), qPrintable(where));
          break;
        }
        case Column::RightCap: {
          const QColor cap = pieces.barRight.pixelColor(x - 427, y - 5);
          if (cap.alpha() == 255) QVERIFY2(seen == cap, qPrintable(where));
          break;
        }
      }
    }
    // Screenshots are saved only for the 440 px rows at 0, 37 and 100 %.
    if (width == 440 && (pos == 0 || pos == 37 || pos == 100))
      uitest::SaveShot(&bar, QStringLiteral("progress_style%1_%2").arg(style).arg(pos));
  }

  // The track: caps at both ends, the middle stretched between them.
  void trackSpansTheWidth() {
    CPngProgress bar(0);
    bar.resize(300, 20);
    const QImage shot = uitest::Grab(&bar);
    // Converted to ARGB32 so alpha can be read per pixel. Caps take 9 columns at each end: 0 to 8
    // and 291 to 299 at 300 px.
    const QImage left = CGdiPlusUtil::LoadPngFromResource(599).convertToFormat(QImage::Format_ARGB32);
    const QImage right = CGdiPlusUtil::LoadPngFromResource(601).convertToFormat(QImage::Format_ARGB32);
    // The track pieces are sampled at the grab's own y = 10, with no 5-pixel offset as used for
    // the bar pieces.
    const QColor mid = CGdiPlusUtil::LoadPngFromResource(600).pixelColor(0, 10);
    for (int x = 0; x < 9; ++x) {
      if (left.pixelColor(x, 10).alpha() == 255) QCOMPARE(shot.pixelColor(x, 10), left.pixelColor(x, 10));
      if (right.pixelColor(x, 10).alpha() == 255) QCOMPARE(shot.pixelColor(291 + x, 10), right.pixelColor(x, 10));
    }
    for (int x = 9; x < 291; ++x) QCOMPARE(shot.pixelColor(x, 10), mid);
  }

  // The self-update set: a thinner bar from x = 2 on white, no track.
  void upgradeLayout_data() {
    QTest::addColumn<int>("pos");
    QTest::newRow("0 %") << 0;
    QTest::newRow("3 %") << 3;
    QTest::newRow("50 %") << 50;
    QTest::newRow("100 %") << 100;
  }
  void upgradeLayout() {
    QFETCH(int, pos);
    const QImage left = CGdiPlusUtil::LoadPngFromResource(655);
    const QImage mid = CGdiPlusUtil::LoadPngFromResource(656);
    const QImage right = CGdiPlusUtil::LoadPngFromResource(657);
    // The middle piece is 9 rows tall, so row 4 lies inside it and row 15 below it.
    QCOMPARE(mid.size(), QSize(1, 9));
    CPngProgress bar(0);
    bar.resize(270, 20);
    bar.m_nMax = 100;
    // Mode 1 without a parent to answer leaves a white ground, matching backgroundModes. The
    // upgrade images are loaded before the position is set.
    bar.m_nBackMode = 1;
    bar.LoadUpgradeImages();
    bar.SetPos(pos);
    const int last = bar.FilledWidth() - 1;
    const QImage shot = uitest::Grab(&bar);
    const int y = 4;
    for (int x = 0; x < 270; ++x) {
      const QColor seen = shot.pixelColor(x, y);
      const QString where = QStringLiteral("x %1, last %2").arg(x).arg(last);
      // The same left-cap, middle and right-cap rule as StyledColumn, shifted to start at x = 2
      // and end its middle at 261. The middle branch wins at 261.
      if (x >= 2 && x <= 6 && x - 2 < std::min(last, 5)) {
        if (left.pixelColor(x - 2, y).alpha() == 255) QVERIFY2(seen == left.pixelColor(x - 2, y), qPrintable(where));
      } else if (x >= 7 && x <= 261 && x <= last) {
        QVERIFY2(seen == mid.pixelColor(0, y), qPrintable(where));
      } else if (x >= 261 && x <= 265 && last > 261) {
        if (right.pixelColor(x - 261, y).alpha() == 255) QVERIFY2(seen == right.pixelColor(x - 261, y), qPrintable(where));
      } else {
        QVERIFY2(seen == QColor(Qt::white), qPrintable(where));
      }
    }
    for (int x = 0; x < 270; ++x) QCOMPARE(shot.pixelColor(x, 15), QColor(Qt::white));  // below the bar
    if (pos == 50) uitest::SaveShot(&bar, QStringLiteral("progress_upgrade_50"));
  }

  // Mode 2 fills with the ground colour; mode 1 shows the parent's picture
  // when the parent supplies one, asking again only after a resize, and
  // keeps a white ground when it does not.
  void backgroundModes() {
    // The bar's parent is the Page, which receives its background question.
    Page page;
    page.resize(500, 100);
    auto* bar = new CPngProgress(0, &page);
    bar->setGeometry(10, 10, 300, 30);
    const QPoint below(150, 25);  // under the 20-pixel track
    // m_nBackMode is left as constructed. That ground is m_crBack, and the page is not asked.
    bar->m_crBack = QColor(200, 220, 240);
    QCOMPARE(uitest::Grab(bar).pixelColor(below), QColor(200, 220, 240));
    QCOMPARE(page.asked, 0);

    bar->m_nBackMode = 1;
    // Mode 1 asks once, and the page's null answer leaves white.
    QCOMPARE(uitest::Grab(bar).pixelColor(below), QColor(Qt::white));
    QCOMPARE(page.asked, 1);
    // wParam carries the asking bar, passed as a CMessageWindow pointer.
    QCOMPARE(page.from, reinterpret_cast<WPARAM>(static_cast<CMessageWindow*>(bar)));

    page.answer = QImage(300, 30, QImage::Format_RGB32);
    page.answer.fill(QColor(0, 150, 0));
    QCOMPARE(uitest::Grab(bar).pixelColor(below), QColor(0, 150, 0));
    QCOMPARE(uitest::Grab(bar).pixelColor(below), QColor(0, 150, 0));
    // The second grab reuses the kept picture, because the bar's size has not changed.
    QCOMPARE(page.asked, 2);  // kept while the size matches
    // A resize makes the bar ask again. The page now declines, so the ground is white and asked
    // reaches 3.
    bar->resize(320, 30);
    page.answer = QImage();
    QCOMPARE(uitest::Grab(bar).pixelColor(below), QColor(Qt::white));
    QCOMPARE(page.asked, 3);
  }

  // An unknown style has no pieces: only its ground shows.
  void unknownStyleDrawsTheGround() {
    CPngProgress bar(7);
    bar.resize(440, 20);
    bar.m_nMax = 100;
    bar.SetPos(50);
    const QImage shot = uitest::Grab(&bar);
    // Every seventh column of the middle row is white even at 50 %.
    for (int x = 0; x < 440; x += 7) QCOMPARE(shot.pixelColor(x, 10), QColor(Qt::white));
  }
};

QTEST_MAIN(PngProgressTest)
#include "PngProgressTest.moc"
