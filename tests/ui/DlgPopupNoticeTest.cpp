// The system-update guide: layout, pictures and captions per guide type
// and brand, page turning by the timer and the arrows.
#include <gtest/gtest.h>

#include <QDir>

#include "testing/TestFiles.h"
#include "tests/GuiTestSupport.h"
#include "ui/DlgPopupNotice.h"
#include "ui/PngButton.h"

namespace {

// Builds count consecutive ids from first, so Range(756, 4) gives 756, 757, 758, 759; a count of
// zero or less gives an empty list.
std::vector<UINT> Range(UINT first, int count) {
  std::vector<UINT> ids;
  for (int i = 0; i < count; ++i) ids.push_back(first + UINT(i));
  return ids;
}

// Folder that receives the guide screenshots, taken from the test-files helper with an empty
// argument.
QString ShotsDir() { return testing_support::ShotsFolder({}); }

class GuideTest : public ::testing::Test {
 protected:
  // Makes sure an application object exists before any widget in the test is built.
  void SetUp() override { kvtest::EnsureApplication("ui_popup_notice_tests"); }
};

TEST_F(GuideTest, LayoutPicturesAndCaptionsPerTypeAndBrand) {
  struct Case {
    int type;
    const char* brand;
    bool special;
    bool wide;
    std::vector<UINT> pictures;
    int pages;
    const char* firstCaption;
  };
  // Each row: guide type, brand, special flag, wide layout, picture ids, page count and first
  // caption. Only type 7 with TV and type 8 with OV or the special CV are wide; CV type 3 has four
  // pages but no pictures; types 2 and 9 have no pages and an empty caption.
  const Case cases[] = {
      {3, "OV", false, false, Range(756, 4), 4, "1. 홈 화면에서 \"전체 메뉴\"를 선택해주세요"},
      {3, "CV", false, false, {}, 4, "1. 홈 화면에서 \"전체 메뉴\"를 선택해주세요"},
      {4, "cv", false, false, Range(887, 4), 4, "1. 홈 화면에서 \"전체 메뉴\"를 선택해주세요"},
      {5, "TV", false, false, Range(775, 4), 4, "1. 홈 화면에서 \"전체 메뉴\"를 선택해주세요"},
      {6, "CV", false, false, Range(782, 3), 3, "1. 홈 화면에서 \"설정\"을 선택해주세요"},
      {7, "TV", false, true, Range(800, 3), 3, "1. 전체 메뉴 화면에서 \"환경 설정\"을 선택해주세요"},
      {8, "OV", false, true, Range(788, 3), 3, "1. 전체 메뉴 화면에서 \"설정\"을 선택해주세요"},
      {8, "CV", false, false, Range(791, 3), 3, "1. 전체 메뉴 화면에서 \"설정\"을 선택해주세요"},
      {8, "CV", true, true, Range(895, 3), 3, "1. 전체 메뉴 화면에서 \"설정\"을 선택해주세요"},
      {2, "OV", false, false, {}, 0, ""},
      {9, "XX", false, false, {}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("type %1 %2%3").arg(c.type).arg(QString::fromUtf8(c.brand)).arg(c.special ? " special" : "").toStdString());
    CDlgPopupNotice guide(nullptr, QString::fromUtf8(c.brand), c.type, c.special);
    guide.Create();
    EXPECT_EQ(guide.IsWide(), c.wide);
    // The wide layout is 245 px wider (745 against 500); OK and Next move right by that amount,
    // staying 110 and 46 px from the right edge, while Prev stays at x 0.
    EXPECT_EQ(guide.size(), c.wide ? QSize(745, 560) : QSize(500, 560));
    EXPECT_EQ(guide.OkButton()->pos(), c.wide ? QPoint(635, 524) : QPoint(390, 524));
    EXPECT_EQ(guide.NextButton()->pos(), c.wide ? QPoint(699, 310) : QPoint(454, 310));
    EXPECT_EQ(guide.PrevButton()->pos(), QPoint(0, 310));
    EXPECT_EQ(guide.PictureIds(), c.pictures);
    EXPECT_EQ(guide.PageCount(), c.pages);
    // value(0) yields an empty string when there is no caption, which matches the empty rows.
    EXPECT_EQ(guide.Caption(0).value(0), QString::fromUtf8(c.firstCaption));
    // A type outside the table turns nothing and indexes nothing.
    guide.OnTimer(CDlgPopupNotice::kTimerTurn);
    // One tick takes page 0 to 1 for three- and four-page guides; with no pages the index stays 0,
    // and the expectation avoids a modulo by zero.
    EXPECT_EQ(guide.PageIndex(), c.pages > 0 ? 1 % c.pages : 0);
    // Screenshots only for types 3 to 8, the ones that have pages.
    if (c.type >= 3 && c.type <= 8) {
      guide.grab().save(ShotsDir() + QStringLiteral("/guide-%1-%2%3.png")
                                         .arg(c.type)
                                         .arg(QString::fromUtf8(c.brand))
                                         .arg(c.special ? "-special" : ""));
    }
  }
}

TEST_F(GuideTest, TextLinesForSdAndUsbUnits) {
  // Lines and Caption are read without Create. Types 4 and 7 differ in their storage wording, and
  // the exact comparison keeps the trailing space the USB text has on its second line.
  CDlgPopupNotice sd(nullptr, QStringLiteral("OV"), 4);
  CDlgPopupNotice usb(nullptr, QStringLiteral("OV"), 7);
  EXPECT_EQ(sd.Lines(), (QStringList{QStringLiteral("다운로드가 완료되었습니다."),
                                     QStringLiteral("현재 선택하신 차종은 신규 기능을 사용하기 위하여"),
                                     QStringLiteral("시스템 업데이트 필요합니다."), QStringLiteral("차량에 SD카드를 삽입하신 후"),
                                     QStringLiteral("시스템 업데이트를 진행해주시기 바랍니다."),
                                     QStringLiteral("[시스템 업데이트 방법 안내]")}));
  EXPECT_EQ(usb.Lines().at(1), QStringLiteral("현재 선택하신 차종은 신규 기능을 사용하기 위하여 "));
  EXPECT_EQ(usb.Lines().at(3), QStringLiteral("차량에 USB 메모리를 연결하신 후"));
  EXPECT_EQ(usb.Caption(2), (QStringList{QStringLiteral("3. 일반 설정 화면에서 \"SW 정보/업데이트\"탭을 선택하고,"),
                                         QStringLiteral("업데이트를 선택하면 업데이트가 진행됩니다")}));
}

TEST_F(GuideTest, PagesTurnAndWrapBothWaysAndTheArrowsRestartTheTimer) {
  // Type 5 with TV has four pages, so ticks give 1, 2, 3 and then wrap to 0.
  CDlgPopupNotice guide(nullptr, QStringLiteral("TV"), 5);
  guide.Create();
  guide.show();
  for (const int expected : {1, 2, 3, 0}) {
    guide.OnTimer(CDlgPopupNotice::kTimerTurn);
    EXPECT_EQ(guide.PageIndex(), expected);
  }
  // A timer id other than kTimerTurn must leave the page alone.
  guide.OnTimer(4711);
  EXPECT_EQ(guide.PageIndex(), 0) << "other timers are ignored";
  guide.PrevButton()->click();
  EXPECT_EQ(guide.PageIndex(), 3) << "previous on the first page shows the last";
  // Next from the last page wraps to the first; clicking an arrow also restarts the turn timer.
  guide.NextButton()->click();
  EXPECT_EQ(guide.PageIndex(), 0);

  // The picture band is drawn under the page's picture (white band, picture
  // at (46, 213)).
  const QImage shot = guide.grab().toImage();
  // Pixel (3, 205) lies in the white band left of the picture; a point 200 px right of and 100 px
  // below the picture's corner must not be white, so a picture was drawn over the band.
  EXPECT_EQ(shot.pixelColor(3, 205), QColor(Qt::white));
  EXPECT_NE(shot.pixelColor(46 + 200, 213 + 100), QColor(Qt::white));

  // The real timer turns it too.
  ASSERT_TRUE(kvtest::PumpUntil([&] { return guide.PageIndex() == 1; }, 20000));
}

}  // namespace
