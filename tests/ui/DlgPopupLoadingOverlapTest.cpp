// The wait window and the shared-update notice.
#include "PopupTestSupport.h"
#include "UiTestSupport.h"

#include "ui/DlgPopupLoading.h"
#include "ui/DlgPopupOverlap.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace popuptest {

// Qt Test cases for the loading popup and the overlap notice; each slot builds a PopupWorld before
// any popup, and the loading cases fill world.ui before Create so the popup's brand choice sees
// those values.
class DlgPopupLoadingOverlapTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row gives the sign-in state, the member and current brands, and the expected background
  // image id and skin. Without sign-in the current brand decides; with sign-in the member brand
  // does, so the last row gets 673 and skin 2 from member "tV" although current "OV" alone gives
  // 672 and skin 1. Lower-case "tv" and mixed "tV" both reach 673 and skin 2.
  void loadingBackgroundByBrand_data() {
    QTest::addColumn<bool>("signIn");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("current");
    QTest::addColumn<uint>("image");
    QTest::addColumn<int>("skin");
    QTest::newRow("tv lower case") << false << "OV" << "tv" << 673u << 2;
    QTest::newRow("OV") << false << "TV" << "OV" << 672u << 1;
    QTest::newRow("CV") << false << "TV" << "CV" << 711u << 3;
    QTest::newRow("sign-in: member") << true << "tV" << "OV" << 673u << 2;
  }
  void loadingBackgroundByBrand() {
    QFETCH(bool, signIn);
    QFETCH(QString, member);
    QFETCH(QString, current);
    QFETCH(uint, image);
    QFETCH(int, skin);
    PopupWorld world;
    world.ui.signIn = signIn;
    world.ui.member = member;
    world.ui.current = current;
    auto* popup = new CDlgPopupLoading();
    popup->Create();
    popup->show();
    // The skin is read back from what was painted: pixel (100, 3) lies in the top band and is
    // compared with SkinColour through uitest::Near rather than exact equality.
    QCOMPARE(popup->BackgroundId(), image);
    QCOMPARE(popup->size(), QSize(300, 200));
    QVERIFY(uitest::Near(uitest::Grab(popup).pixelColor(100, 3), SkinColour(skin)));
    const Qt::WindowFlags flags = popup->windowFlags();
    QVERIFY(flags.testFlag(Qt::Tool) && flags.testFlag(Qt::FramelessWindowHint) &&
            flags.testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(popup->Lines(), (QStringList{QStringLiteral("SD카드 정보를 읽어오는 중입니다."),
                                          QStringLiteral("잠시만 기다려주세요.")}));
    if (QTest::currentDataTag() == QLatin1String("tv lower case"))
      uitest::SaveShot(popup, QStringLiteral("popup-loading-tv"));
    // No key closes it; its owner does.
    QTest::keyClick(popup, Qt::Key_Escape);
    QTest::keyClick(popup, Qt::Key_Return);
    QTest::keyClick(popup, Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(popup->isVisible());
    // Only the window-system close message hides it; the object lives on until deleted, and it has
    // no parent, so the test deletes it itself.
    popup->SendMessage(WM_CLOSE, 0, 0);
    QVERIFY(!popup->isVisible());
    delete popup;
  }

  // Over a shown page the window is centred on the page; over a hidden
  // owner on the screen.
  void loadingCentres() {
    // Two cases are checked. Over the shown page the centres may differ by up to 2 px in summed x
    // and y distance, measured against the page's frame geometry so its decorations count; over
    // the never-shown owner each axis may be 1 px off the primary screen's available area.
    PopupWorld world;
    QWidget page;
    page.setGeometry(40, 60, 900, 530);
    page.show();
    auto* over = new CDlgPopupLoading(&page);
    over->Create();
    over->show();
    over->CenterWindow();
    QVERIFY((over->geometry().center() - page.frameGeometry().center()).manhattanLength() <= 2);
    delete over;

    // This owner is never shown, which is what sends the popup to the screen centre.
    QWidget hidden;
    hidden.setGeometry(0, 0, 100, 100);
    auto* alone = new CDlgPopupLoading(&hidden);
    alone->Create();
    alone->show();
    alone->CenterWindow();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(qAbs(alone->geometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(alone->geometry().center().y() - screen.center().y()) <= 1);
    delete alone;
  }

  // Kind 70 names two models, 71 three, and 72 builds nothing; the fourth name is the one whose
  // download the last line opens, and in kind 70 the third name does not appear. Tops: kind 70
  // steps 30 px (52, 82, 112) then 40 to 152; kind 71 steps 26 px (47 to 125) then 41 to 166. The
  // percent row shows %s, %1 and %d in names are copied as text, not read as format arguments.
  void overlapLines_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QList<int>>("ys");
    const QString same = QStringLiteral("동일한 내비게이션 업데이트를 사용하고 있습니다.");
    QTest::newRow("70") << 70 << QStringList{"A", "B", "C", "B"}
                        << QStringList{"A 차종과", "B 차종은", same, "B 업데이트 다운로드로 이동합니다."}
                        << QList<int>{52, 82, 112, 152};
    QTest::newRow("71") << 71 << QStringList{"A", "B", "C", "C"}
                        << QStringList{"A 차종과", "B 차종과", "C 차종은", same, "C 업데이트 다운로드로 이동합니다."}
                        << QList<int>{47, 73, 99, 125, 166};
    QTest::newRow("72") << 72 << QStringList{"A", "B", "C", "B"} << QStringList{} << QList<int>{};
    QTest::newRow("percent") << 70 << QStringList{"100%s", "%1", "C", "%d"}
                             << QStringList{"100%s 차종과", "%1 차종은", same, "%d 업데이트 다운로드로 이동합니다."}
                             << QList<int>{52, 82, 112, 152};
  }
  void overlapLines() {
    QFETCH(int, kind);
    QFETCH(QStringList, names);
    QFETCH(QStringList, lines);
    QFETCH(QList<int>, ys);
    const QList<OverlapLine> built = OverlapLines(kind, names[0], names[1], names[2], names[3]);
    QStringList texts;
    QList<int> tops;
    for (const OverlapLine& line : built) {
      texts.append(line.text);
      tops.append(line.y);
      // The closing line, the one ending in the move-to-download phrase, is drawn at 12 px; every
      // other line at 18 px.
      QCOMPARE(line.px, line.text.endsWith(QStringLiteral("이동합니다.")) ? 12 : 18);
    }
    QCOMPARE(texts, lines);
    QCOMPARE(tops, ys);
  }

  // Model names lose a trailing asterisk when shown ("A*" becomes "A"), brand "TV" gives skin 2 in
  // a 500×250 window, and OK at (390, 210) is the only button.
  void overlapPopup() {
    PopupWorld world;
    CDlgPopupOverlap popup(QStringLiteral("TV"), 70, QStringLiteral("A*"), QStringLiteral("B"), QStringLiteral("C"),
                           QStringLiteral("B*"));
    popup.Create();
    popup.show();
    QCOMPARE(popup.Lines(), (QStringList{QStringLiteral("A 차종과"), QStringLiteral("B 차종은"),
                                         QStringLiteral("동일한 내비게이션 업데이트를 사용하고 있습니다."),
                                         QStringLiteral("B 업데이트 다운로드로 이동합니다.")}));
    QCOMPARE(popup.size(), QSize(500, 250));
    QVERIFY(uitest::Near(uitest::Grab(&popup).pixelColor(100, 3), SkinColour(2)));
    QCOMPARE(ShownButtons(&popup), (QList<std::pair<int, QPoint>>{{IDOK, QPoint(390, 210)}}));
    QVERIFY(popup.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    uitest::SaveShot(&popup, QStringLiteral("popup-overlap-70"));
    Click(ShownButton(&popup, IDOK));
    QCOMPARE(popup.ModalResult(), IDOK);

    // Kind 71 gives five lines; Escape ends it with IDCANCEL and hides it.
    CDlgPopupOverlap three(QStringLiteral("OV"), 71, QStringLiteral("그랜드 세단*"), QStringLiteral("스포츠 쿠페"),
                           QStringLiteral("패밀리 왜건"), QStringLiteral("그랜드 세단"));
    three.Create();
    three.show();
    QCOMPARE(three.Lines().size(), 5);
    uitest::SaveShot(&three, QStringLiteral("popup-overlap-71"));
    QTest::keyClick(&three, Qt::Key_Escape);
    QCOMPARE(three.ModalResult(), IDCANCEL);
    QVERIFY(!three.isVisible());

    // Brand compared exactly: "tv" is brand 3.
    QCOMPARE(CDlgPopupOverlap::ImagesOf(QStringLiteral("tv")), (std::pair<UINT, UINT>{713, 737}));
    QCOMPARE(CDlgPopupOverlap::ImagesOf(QStringLiteral("OV")), (std::pair<UINT, UINT>{544, 557}));
    // Kind 72 with empty names draws no lines, lower-case "tv" gives skin 3, and Return answers
    // IDOK.
    CDlgPopupOverlap lower(QStringLiteral("tv"), 72, {}, {}, {}, {});
    lower.Create();
    lower.show();
    QVERIFY(lower.Lines().isEmpty());
    QVERIFY(uitest::Near(uitest::Grab(&lower).pixelColor(100, 3), SkinColour(3)));
    QTest::keyClick(&lower, Qt::Key_Return);
    QCOMPARE(lower.ModalResult(), IDOK);
  }

  // The zero-delay timer is queued before DoModal starts its loop and fires inside it, clicking
  // OK; without it DoModal would wait for input and the test would hang.
  void overlapModal() {
    PopupWorld world;
    CDlgPopupOverlap popup(QStringLiteral("CV"), 71, QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"),
                           QStringLiteral("A"));
    QTimer::singleShot(0, &popup, [&popup] { Click(ShownButton(&popup, IDOK)); });
    QCOMPARE(popup.DoModal(), IDOK);
  }
};

}  // namespace popuptest

// QTEST_MAIN makes the application and runs each private slot in turn; the moc include is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(popuptest::DlgPopupLoadingOverlapTest)
#include "DlgPopupLoadingOverlapTest.moc"
