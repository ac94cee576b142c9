// The pick list: scroll range and limit, the eased scroll and its requests,
// selection by text, clicks and the page's notification, the picture.
#include "ui/ListWnd.h"

#include "UiTestSupport.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <functional>
#include <memory>
#include <vector>

namespace {

// A page that records the lists' notifications.
class Page : public CWnd {
 public:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_LIST_REFRESH) {
      tags.push_back(static_cast<int>(wParam));
      params.push_back(lParam);
      if (onRefresh) onRefresh();
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
  std::vector<int> tags;
  std::vector<LPARAM> params;
  std::function<void()> onRefresh;
};

QStringList Rows(int n) {
  QStringList rows;
  for (int i = 0; i < n; ++i) rows << QStringLiteral("차량 %1").arg(i);
  return rows;
}

// A list of n rows, height h, on a shown page.
struct Fixture {
  explicit Fixture(int n, int h = 100, int width = 214) : rows(Rows(n)) {
    page.resize(420, 320);
    list = new CListWnd(&page, &page);
    list->m_pList = &rows;
    list->setGeometry(10, 10, width, h);
    page.show();
    list->ResetScroll();
  }
  QStringList rows;  // outlives the page and its list
  Page page;
  CListWnd* list;
};

// Runs the smooth scroll to its end by hand; the positions it took.
std::vector<int> RunScroll(CListWnd* list) {
  std::vector<int> taken;
  for (int i = 0; i < 100 && list->SmoothScrollRunning(); ++i) {
    list->ScrollTimerTick();
    taken.push_back(list->ScrollY());
  }
  return taken;
}

void Wheel(QWidget* target, int delta) {
  const QPointF at(5, 5);
  QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &event);
}

void ClickAt(CListWnd* list, int y) { QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier, QPoint(20, y)); }

}  // namespace

class ListWndTest : public QObject {
  Q_OBJECT

 private slots:
  void scrollRange_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("bar");
    QTest::addColumn<int>("limit");
    QTest::newRow("10 rows in 100 px: the bar's limit") << 10 << 100 << true << 141;
    QTest::newRow("3 rows fit") << 3 << 100 << false << 0;
    QTest::newRow("rows exactly as high as the view") << 4 << 96 << false << 0;
    QTest::newRow("one row too many") << 5 << 100 << true << 21;
    QTest::newRow("no rows") << 0 << 100 << false << 0;
  }
  void scrollRange() {
    QFETCH(int, rows);
    QFETCH(int, height);
    QFETCH(bool, bar);
    QFETCH(int, limit);
    Fixture f(rows, height);
    QCOMPARE(f.list->HasVScroll(), bar);
    QCOMPARE(f.list->VerticalBar()->isVisible(), bar);
    QCOMPARE(f.list->ScrollLimit(), limit);
    if (bar) {
      QCOMPARE(f.list->VerticalBar()->maximum(), limit);
      QCOMPARE(f.list->VerticalBar()->pageStep(), height);
    }
  }

  // Fewer rows or a taller view pull a scrolled list back to its new limit.
  // A row longer than its band shows whole as the tooltip; a row that fits,
  // or a point past the rows, has none.
  void clippedRowsTellTheirWholeText() {
    Fixture f(3, 120, 290);
    const QString longRow = QStringLiteral("E: 드라이브 (14.8 GBytes) [MAPCARD] /media/someone/MAPCARD");
    f.rows[1] = longRow;
    const int mid = CListWnd::kRowHeight / 2;
    QCOMPARE(f.list->ClippedRowText(QPoint(20, mid)), QString());
    QCOMPARE(f.list->ClippedRowText(QPoint(20, CListWnd::kRowHeight + mid)), longRow);
    QCOMPARE(f.list->ClippedRowText(QPoint(20, 3 * CListWnd::kRowHeight + mid)), QString());
    QCOMPARE(f.list->ClippedRowText(QPoint(-5, CListWnd::kRowHeight + mid)), QString());
  }

  // A page may say how a row too long for its band is drawn; the room
  // ends at the band, or at the scroll bar when that comes first. Rows that
  // fit are drawn whole, and the tooltip stays the whole row.
  void longRowsAreDrawnAsThePageShortensThem() {
    Fixture f(3, 120, 290);
    const QString longRow = QStringLiteral("E: 드라이브 (14.8 GBytes) [MAPCARD] /media/someone/MAPCARD");
    f.rows[1] = longRow;
    QCOMPARE(f.list->TextRoom(), 197 - 10);
    QCOMPARE(f.list->ShownRowText(1), longRow);  // no rule: cut at the band's edge
    QList<int> rooms;
    f.list->m_fnShortRow = [&rooms](const QString& row, const QFontMetrics&, int room) {
      rooms << room;
      return row.left(5);
    };
    QCOMPARE(f.list->ShownRowText(0), f.rows[0]);
    QCOMPARE(f.list->ShownRowText(1), longRow.left(5));
    QCOMPARE(f.list->ShownRowText(3), QString());
    QCOMPARE(f.list->ClippedRowText(QPoint(20, CListWnd::kRowHeight + 5)), longRow);
    f.list->m_nBandWidth = 290;
    QCOMPARE(f.list->TextRoom(), 280);
    f.rows = Rows(12);
    f.rows[1] = longRow;
    f.list->UpdateScrollRange();
    QVERIFY(f.list->HasVScroll());
    QCOMPARE(f.list->TextRoom(), 290 - CListWnd::kScrollBarWidth - 10);
    f.list->PrintClient();  // drawn with the rule
    QCOMPARE(rooms.first(), 187);
    QCOMPARE(rooms.last(), 290 - CListWnd::kScrollBarWidth - 10);
  }

  void shrinkingKeepsTheOffsetInRange() {
    Fixture f(20);
    f.list->OnVScroll(SB_THUMBTRACK, 300);
    QCOMPARE(f.list->ScrollY(), 300);
    f.rows = Rows(12);
    f.list->UpdateScrollRange();
    QCOMPARE(f.list->ScrollY(), 12 * 24 - 100 + 1);
    QCOMPARE(f.list->VerticalBar()->value(), f.list->ScrollY());
    f.list->resize(f.list->width(), 400);
    QVERIFY(!f.list->HasVScroll());
    QCOMPARE(f.list->ScrollY(), 0);
  }

  // The eased steps of one wheel notch, then a second notch up to the limit.
  void wheelScrollsFourRowsANotch() {
    Fixture f(10);
    Wheel(f.list, -120);
    const std::vector<int> expected = {4, 10, 17, 24, 33, 43, 51, 59, 66, 72, 76,
                                       80, 84, 87, 89, 90, 91, 92, 93, 94, 95, 96};
    std::vector<int> taken = RunScroll(f.list);
    QCOMPARE(taken.size(), expected.size() + 1);  // the last tick ends the scroll
    taken.pop_back();
    QCOMPARE(taken, expected);
    QCOMPARE(f.list->VerticalBar()->value(), 96);
    Wheel(f.list, -120);
    RunScroll(f.list);
    QCOMPARE(f.list->ScrollY(), 141);
    Wheel(f.list, 240);  // two notches back up, past the top
    RunScroll(f.list);
    QCOMPARE(f.list->ScrollY(), 0);
  }

  void wheelWithoutBarDoesNothing() {
    Fixture f(3);
    Wheel(f.list, -120);
    QVERIFY(!f.list->SmoothScrollRunning());
    QCOMPARE(f.list->ScrollY(), 0);
  }

  // Fine-grained wheels (touchpads) add up to whole notches.
  void partialNotchesAddUp() {
    Fixture f(20);
    Wheel(f.list, -60);
    QVERIFY(!f.list->SmoothScrollRunning());
    Wheel(f.list, -60);
    RunScroll(f.list);
    QCOMPARE(f.list->ScrollY(), 96);
  }

  // The wheel over the bar scrolls the list the same way.
  void wheelOverTheBar() {
    Fixture f(20);
    Wheel(f.list->VerticalBar(), -120);
    RunScroll(f.list);
    QCOMPARE(f.list->ScrollY(), 96);
  }

  void barRequests_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("end");
    // 20 rows in 100 px: limit 381.
    QTest::newRow("page up from 30") << 30 << SB_PAGEUP << 0;
    QTest::newRow("page up moves two pages") << 250 << SB_PAGEUP << 50;
    QTest::newRow("page down one page") << 250 << SB_PAGEDOWN << 350;
    QTest::newRow("page down stops at the limit") << 300 << SB_PAGEDOWN << 381;
    QTest::newRow("line up") << 250 << SB_LINEUP << 226;
    QTest::newRow("line up stops at 0") << 10 << SB_LINEUP << 0;
    QTest::newRow("line down") << 250 << SB_LINEDOWN << 274;
    QTest::newRow("line down at the limit") << 381 << SB_LINEDOWN << 381;
    QTest::newRow("top: no movement") << 250 << SB_TOP << 250;
    QTest::newRow("end of scroll: nothing") << 250 << SB_ENDSCROLL << 250;
  }
  void barRequests() {
    QFETCH(int, start);
    QFETCH(int, code);
    QFETCH(int, end);
    Fixture f(20);
    QCOMPARE(f.list->ScrollLimit(), 381);
    f.list->OnVScroll(SB_THUMBPOSITION, start);
    QCOMPARE(f.list->ScrollY(), start);
    QVERIFY(!f.list->SmoothScrollRunning());  // the thumb moves at once
    f.list->SendMessage(WM_VSCROLL, MAKEWPARAM(static_cast<UINT>(code), 0), 0);
    QCOMPARE(f.list->SmoothScrollRunning(), code != SB_ENDSCROLL);
    RunScroll(f.list);
    QCOMPARE(f.list->ScrollY(), end);
    QCOMPARE(f.list->VerticalBar()->value(), end);
  }

  // Clicks on the bar's page areas reach the list as its own requests.
  void barClicksScrollTheList() {
    Fixture f(20);
    QScrollBar* bar = f.list->VerticalBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() / 2, bar->height() - 25));
    QVERIFY(f.list->SmoothScrollRunning());
    QCOMPARE(bar->value(), 0);  // the bar waits for the list's steps
    RunScroll(f.list);
    QCOMPARE(f.list->ScrollY(), 100);
    f.list->OnVScroll(SB_THUMBTRACK, 300);
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() / 2, 25));
    RunScroll(f.list);
    QCOMPARE(f.list->ScrollY(), 100);
  }

  // A second request mid-scroll carries on from where the list stands.
  void requestDuringAScrollContinues() {
    Fixture f(20);
    Wheel(f.list, -120);
    for (int i = 0; i < 6; ++i) f.list->ScrollTimerTick();
    const int before = f.list->ScrollY();
    QCOMPARE(before, 43);
    Wheel(f.list, -120);
    f.list->ScrollTimerTick();
    QVERIFY(f.list->ScrollY() > before);
    QVERIFY(f.list->ScrollY() < before + 24);  // no jump
    RunScroll(f.list);
    QCOMPARE(f.list->ScrollY(), 192);
  }

  // ResetScroll mid-scroll jumps to the top at once; the running scroll's
  // remaining steps still move the list on along their table.
  void resetDuringAScroll() {
    Fixture f(20);
    Wheel(f.list, -120);
    for (int i = 0; i < 5; ++i) f.list->ScrollTimerTick();
    f.list->ResetScroll();
    QCOMPARE(f.list->ScrollY(), 0);
    QCOMPARE(f.list->VerticalBar()->value(), 0);
    f.list->ScrollTimerTick();
    QCOMPARE(f.list->ScrollY(), 43);
    RunScroll(f.list);
    QCOMPARE(f.list->ScrollY(), 96);
  }

  // The list's own timer runs a scroll to its end.
  void timerDrivesTheScroll() {
    Fixture f(20);
    Wheel(f.list, -120);
    QTRY_VERIFY_WITH_TIMEOUT(!f.list->SmoothScrollRunning(), 10000);
    QCOMPARE(f.list->ScrollY(), 96);
  }

  void selectionByText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("index");
    QTest::addColumn<QList<int>>("highlighted");
    QTest::newRow("lower case: both rows, index of the exact one") << "abc" << true << 0 << QList<int>{0, 1};
    QTest::newRow("upper case") << "ABC" << true << 1 << QList<int>{0, 1};
    QTest::newRow("mixed case matches no row exactly") << "aBc" << true << -1 << QList<int>{0, 1};
    QTest::newRow("unknown text") << "xyz" << false << -1 << QList<int>{};
    QTest::newRow("empty text") << "" << false << -1 << QList<int>{};
  }
  void selectionByText() {
    QFETCH(QString, text);
    QFETCH(bool, found);
    QFETCH(int, index);
    QFETCH(QList<int>, highlighted);
    Fixture f(0);
    f.rows = QStringList{QStringLiteral("abc"), QStringLiteral("ABC"), QStringLiteral("other")};
    f.list->ResetScroll();
    QCOMPARE(bool(f.list->SelectItemByText(text)), found);
    QCOMPARE(f.list->GetSelectedText(), text);
    QCOMPARE(f.list->GetSelectedIndex(), index);
    const QImage shot = uitest::Grab(f.list);
    for (int row = 0; row < 3; ++row) {
      const QColor band = shot.pixelColor(3, row * 24 + 12);
      const QColor expected = highlighted.contains(row) ? CListWnd::HighlightColour(0) : QColor(Qt::white);
      QVERIFY2(band == expected, qPrintable(QStringLiteral("row %1").arg(row)));
    }
  }

  // Selecting a row out of view scrolls it in, at once.
  void selectionScrollsIntoView() {
    Fixture f(20);
    QVERIFY(f.list->SelectItemByText(QStringLiteral("차량 15")));
    QVERIFY(!f.list->SmoothScrollRunning());
    QCOMPARE(f.list->ScrollY(), 15 * 24 + 24 - 100);
    QVERIFY(f.list->SelectItemByText(QStringLiteral("차량 2")));
    QCOMPARE(f.list->ScrollY(), 48);
    QVERIFY(f.list->SelectItemByText(QStringLiteral("차량 3")));  // already in view
    QCOMPARE(f.list->ScrollY(), 48);
    QVERIFY(!f.list->SelectItemByText(QStringLiteral("none")));
    QCOMPARE(f.list->ScrollY(), 48);
  }

  void highlightBySkin_data() {
    QTest::addColumn<int>("skin");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("skin 0") << 0 << QColor(0x38, 0x75, 0xD7);
    QTest::newRow("skin 1") << 1 << QColor(0xBC, 0x3C, 0x44);
    QTest::newRow("skin 2") << 2 << QColor(0xA2, 0x6A, 0x4E);
    QTest::newRow("skin 5") << 5 << QColor(0xA2, 0x6A, 0x4E);
  }
  void highlightBySkin() {
    QFETCH(int, skin);
    QFETCH(QColor, colour);
    Fixture f(10, 100, 300);
    f.list->m_nSkin = skin;
    f.list->m_nBandWidth = 150;
    f.list->SelectItemByText(QStringLiteral("차량 1"));
    const QImage shot = uitest::Grab(f.list);
    QCOMPARE(shot.pixelColor(2, 24 + 2), colour);
    QCOMPARE(shot.pixelColor(149, 24 + 2), colour);
    QCOMPARE(shot.pixelColor(151, 24 + 2), QColor(Qt::white));  // past the band
    // The text is white on the band, black on the others.
    bool white = false, black = false;
    for (int x = 10; x < 80; ++x) {
      for (int y = 24; y < 48; ++y) white = white || uitest::Near(shot.pixelColor(x, y), Qt::white, 40);
      for (int y = 48; y < 72; ++y) black = black || uitest::Near(shot.pixelColor(x, y), Qt::black, 40);
    }
    QVERIFY(white);
    QVERIFY(black);
    uitest::SaveShot(f.list, QStringLiteral("list_skin%1").arg(skin));
  }

  void clickPicksTheRowUnderIt_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("scroll");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("row");
    QTest::newRow("first row") << 10 << 0 << 3 << 0;
    QTest::newRow("second row's top") << 10 << 0 << 24 << 1;
    QTest::newRow("scrolled to the limit") << 10 << 141 << 50 << 7;
    QTest::newRow("last row's bottom at the limit") << 10 << 141 << 98 << 9;
    QTest::newRow("5 px below the last row") << 3 << 0 << 77 << -1;
  }
  void clickPicksTheRowUnderIt() {
    QFETCH(int, rows);
    QFETCH(int, scroll);
    QFETCH(int, y);
    QFETCH(int, row);
    Fixture f(rows);
    f.list->m_nTag = 7;
    f.list->SelectItemByText(QStringLiteral("kept"));
    f.list->OnVScroll(SB_THUMBTRACK, scroll);
    ClickAt(f.list, y);
    if (row < 0) {
      QVERIFY(f.page.tags.empty());
      QCOMPARE(f.list->GetSelectedText(), QStringLiteral("kept"));
      return;
    }
    QCOMPARE(f.page.tags, std::vector<int>{7});
    QCOMPARE(f.page.params, std::vector<LPARAM>{0});
    QCOMPARE(f.list->GetSelectedText(), f.rows.at(row));
    QCOMPARE(f.list->GetSelectedIndex(), row);
    QCOMPARE(f.page.focusWidget(), f.list);
  }

  // Each list of a page tells itself apart by its tag.
  void twoListsTwoTags() {
    Fixture f(3);
    QStringList other = Rows(3);
    auto* second = new CListWnd(&f.page, &f.page);
    second->m_pList = &other;
    second->m_nTag = 1;
    second->setGeometry(250, 10, 150, 100);
    second->show();
    second->ResetScroll();
    ClickAt(second, 30);
    ClickAt(f.list, 30);
    QCOMPARE(f.page.tags, (std::vector<int>{1, 0}));
    delete second;
  }

  // The page may end the list from its handler; a gone page gets nothing.
  void handlerMayEndTheList() {
    Fixture f(3);
    QPointer<CListWnd> list(f.list);
    f.page.onRefresh = [&] { list->DestroyWindowLater(); };
    ClickAt(f.list, 30);
    QCOMPARE(f.page.tags.size(), size_t(1));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(list.isNull());

    QStringList rows = Rows(3);
    auto notify = std::make_unique<Page>();
    CListWnd orphan(notify.get());
    orphan.m_pList = &rows;
    orphan.resize(150, 100);
    orphan.show();
    notify.reset();
    ClickAt(&orphan, 30);
    QCOMPARE(orphan.GetSelectedText(), rows.at(1));
  }

  // A press let go outside the list picks nothing.
  void releaseOutsidePicksNothing() {
    Fixture f(3);
    QTest::mousePress(f.list, Qt::LeftButton, Qt::NoModifier, QPoint(20, 30));
    QTest::mouseRelease(f.list, Qt::LeftButton, Qt::NoModifier, QPoint(20, -20));
    QVERIFY(f.page.tags.empty());
    QVERIFY(f.list->GetSelectedText().isEmpty());
  }

  // A capture of the window: rows, then every other filler row light grey.
  void printClientFillsBelowTheRows() {
    Fixture f(3, 140);
    f.list->SelectItemByText(QStringLiteral("차량 0"));
    const QImage print = f.list->PrintClient().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(print.size(), QSize(214, 140));
    QCOMPARE(print.pixelColor(3, 12), CListWnd::HighlightColour(0));
    QCOMPARE(print.pixelColor(3, 60), QColor(Qt::white));               // row 2
    QCOMPARE(print.pixelColor(3, 84), QColor(0xE8, 0xE8, 0xE8));        // filler row 3
    QCOMPARE(print.pixelColor(3, 108), QColor(Qt::white));              // filler row 4
    QCOMPARE(print.pixelColor(3, 132), QColor(0xE8, 0xE8, 0xE8));       // filler row 5
    QCOMPARE(print.pixelColor(200, 84), QColor(Qt::white));             // past the band
    // The window itself shows no filler.
    QCOMPARE(uitest::Grab(f.list).pixelColor(3, 84), QColor(Qt::white));
  }

  void screenshots() {
    Fixture f(12, 150, 214);
    f.list->SelectItemByText(QStringLiteral("차량 3"));
    f.list->OnVScroll(SB_THUMBTRACK, 30);
    uitest::SaveShot(&f.page, QStringLiteral("list_page"));
    Fixture g(3, 100, 214);
    g.list->SelectItemByText(QStringLiteral("차량 1"));
    uitest::SaveShot(g.list, QStringLiteral("list_short"));
  }
};

QTEST_MAIN(ListWndTest)
#include "ListWndTest.moc"
