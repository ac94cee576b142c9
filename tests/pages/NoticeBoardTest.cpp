// The start pages' notice line against the reference brand sites: the
// reading in both encodings, the four states, the kept line, a long title,
// the click and hover rules, the list button, and a page that goes while
// its download runs. Offscreen; the browser is the recording popup frame.
#include <QSignalSpy>
#include <QTest>

#include "GuiTestSupport.h"
#include "PopupTestSupport.h"
#include "pages/NoticeBoard.h"
#include "ui/DlgPopup.h"
#include "testing/NoticeSites.h"
#include "testing/RefServer.h"
#include "testing/TestFiles.h"

using popuptest::PopupWorld;

namespace {

// A start page stand-in: dark, 900 x 600, counting the presses that reach it.
class Page : public QWidget {
 public:
  // The fixed 900 x 600 size is what the geometry checks are measured against: the board is
  // expected at QRect(0, 557, 900, 30), a 30-pixel strip that ends at y 587, 13 pixels above the
  // page's bottom.
  Page() {
    resize(900, 600);
    // Without auto-fill the palette's Window colour is not painted, and the grabbed shots would
    // not show the board over the dark background.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x2B, 0x30, 0x3B));
    setPalette(pal);
  }
  // Counts every press that reaches the page. The tests expect a press on the title to still
  // arrive here, and a click on the list button not to.
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// Wraps a C string so that data rows can fill a QByteArray column; the bytes are copied up to the
// terminating null.
QByteArray Xml(const char* text) { return QByteArray(text); }

// A pointer move over the board (delivered straight to it: offscreen has no
// real pointer).
void MoveTo(QWidget* w, QPoint at) {
  // No buttons are held, so this is a plain move, and it drives only the board's hover state and
  // cursor; the global position is mapped so both positions in the event agree.
  QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &move);
}

// QtTest runs init before and cleanup after each slot, so every test starts with a fresh world,
// server, sites, page and board.
class NoticeBoardTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<PopupWorld> world;
  std::unique_ptr<RefServer> server;
  std::unique_ptr<NoticeSitesServer> sites;
  std::unique_ptr<Page> page;
  // The board is a child of the page and is destroyed with it, so this pointer is only valid
  // between init and cleanup.
  CNoticeBoard* board = nullptr;

  // Downloads the current brand's list and waits for the reading.
  bool Read() {
    // The spy is connected before the download starts so that a NoticeRead emitted early is still
    // counted.
    QSignalSpy spy(board, &CNoticeBoard::NoticeRead);
    board->StartNoticeDownload();
    // Gives up after 60 s and returns false, and every caller wraps it in QVERIFY.
    return kvtest::PumpUntil([&] { return spy.count() > 0; }, 60000);
  }
  void Shot(const QString& name) {
    // The whole page is grabbed, not the board alone, so the shot shows the strip in place over
    // the page.
    page->grab().save(testing_support::ShotsFolder(QStringLiteral("pages")) + u'/' + name);
  }

 private slots:
  // The server must be running before the sites are built on it, and Port(3) > 0 confirms that the
  // brand 3 site used by default is up.
  void init() {
    world = std::make_unique<PopupWorld>();
    server = std::make_unique<RefServer>();
    QVERIFY(server->Start());
    sites = std::make_unique<NoticeSitesServer>(*server);
    QVERIFY(sites->Port(3) > 0);
    page = std::make_unique<Page>();
    board = new CNoticeBoard(page.get());
    board->SetSites(sites->Sites());
    board->SetNoticeFile(world->Path(QStringLiteral("appdata/Data/notice.xml")));
    page->show();
  }
  // Teardown runs in the reverse order of init, so the page, and with it the board, goes before
  // the server it may still be downloading from.
  void cleanup() {
    page.reset();
    sites.reset();
    server.reset();
    world.reset();
  }

  void beforeTheFirstReadingNothingIsClickable() {
    QCOMPARE(board->Info().m_nState, int(NOTICE_UNREADABLE));
    QVERIFY(board->Info().m_strText.isEmpty());
    QVERIFY(!board->ListButton()->isVisible());
    QCOMPARE(board->geometry(), QRect(0, 557, 900, 30));
  }

  // Each row pairs a brand code with the site number whose port and expected title the test
  // builds.
  void eachBrandReadsItsListInItsEncoding_data() {
    QTest::addColumn<QString>("brand");
    QTest::addColumn<int>("site");
    QTest::newRow("brand 1, UTF-8") << "OV" << 1;
    QTest::newRow("brand 2, windows-949") << "TV" << 2;
    QTest::newRow("brand 3, UTF-8") << "CV" << 3;
  }
  void eachBrandReadsItsListInItsEncoding() {
    QFETCH(QString, brand);
    QFETCH(int, site);
    world->ui.current = brand;
    board->SetBrand(brand);
    QVERIFY(Read());
    const NoticeInfo& info = board->Info();
    QCOMPARE(info.m_nState, int(NOTICE_READ));
    QCOMPARE(info.m_strText, QStringLiteral("[안내] 브랜드%1 내비게이션 지도 업데이트 일정").arg(site));
    QCOMPARE(info.m_strDate, QStringLiteral("2026.12.01"));
    QCOMPARE(board->m_strNoticeUrl,
             QStringLiteral("http://127.0.0.1:%1/kr/api/qrd/notice/").arg(sites->Port(site)));
    // The title rectangle is in page coordinates, as its y of 557 matching the board's shows. Its
    // width stays below the 438 to which the long-title test cuts.
    const QRectF title = board->TitleRect();
    QCOMPARE(title.x(), 120.0);
    QCOMPARE(title.y(), 557.0);
    QCOMPARE(title.height(), 15.0);
    QVERIFY(title.width() > 100 && title.width() < 438);
    QVERIFY(board->ListButton()->isVisible());
    // The list button sits 240 pixels right of the title's end; a title 200 wide would put it at
    // (440, 557).
    QCOMPARE(board->ListButton()->mapTo(page.get(), QPoint(0, 0)), QPoint(int(title.width()) + 240, 557));
    Shot(QStringLiteral("notice-brand%1.png").arg(site));
  }

  // Expected states: an exCode gives 1 and a resultYn of N gives 3, each with the server's
  // message. An empty or malformed list gives 2 with the unreadable text.
  void serverMessagesHideTheLinkAndTheButton_data() {
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::newRow("error code") << Xml("<root><resultYn>Y</resultYn><exCode>E9</exCode>"
                                       "<exMessage>서버 점검 중입니다.</exMessage></root>")
                                << 1 << QStringLiteral("서버 점검 중입니다.");
    QTest::newRow("refused") << Xml("<root><resultYn>N</resultYn><exMessage>요청이 거부되었습니다.</exMessage></root>")
                             << 3 << QStringLiteral("요청이 거부되었습니다.");
    QTest::newRow("empty list") << QByteArray() << 2 << kNoticeUnreadableText;
    QTest::newRow("malformed list") << Xml("<root><resultYn>Y</resultYn><exCode/><item><title>x</item>") << 2
                                    << kNoticeUnreadableText;
  }
  void serverMessagesHideTheLinkAndTheButton() {
    QFETCH(QByteArray, xml);
    QFETCH(int, state);
    QFETCH(QString, text);
    // A notice is read first, so the test proves that the later message hides a button that was
    // visible.
    QVERIFY(Read());  // a notice first: its button shows
    QVERIFY(board->ListButton()->isVisible());
    sites->SetList(3, xml);
    QVERIFY(Read());
    QCOMPARE(board->Info().m_nState, state);
    QCOMPARE(board->Info().m_strText, text);
    QVERIFY(!board->ListButton()->isVisible());
    // Neither hand nor link outside state 0.
    const QPoint inTitle(125, 7);
    MoveTo(board, inTitle);
    QCOMPARE(board->Hover(), 0);
    QCOMPARE(board->cursor().shape(), Qt::ArrowCursor);
    QTest::mousePress(board, Qt::LeftButton, {}, inTitle);
    QVERIFY(world->frame->openedUrls.isEmpty());
    if (state == 1) Shot(QStringLiteral("notice-server-error.png"));
  }

  // The reply has resultYn Y but no exCode element; the whole earlier info, compared field by
  // field through operator==, must stay unchanged.
  void yesWithoutCodeKeepsTheShownNotice() {
    QVERIFY(Read());
    const NoticeInfo before = board->Info();
    sites->SetList(3, Xml("<root><resultYn>Y</resultYn><item><pubDate>x</pubDate><title>새 공지</title>"
                          "<dtlUrl>http://x/</dtlUrl></item></root>"));
    QVERIFY(Read());
    QCOMPARE(board->Info(), before);
    QVERIFY(board->ListButton()->isVisible());
  }

  void noNetworkReadsAsUnreadable() {
    // The port is taken before the server stops, so the address still names the site that no
    // longer answers.
    const int port = sites->Port(3);
    server->Stop();
    QSignalSpy spy(board, &CNoticeBoard::NoticeRead);
    board->DownloadNotice(QStringLiteral("http://127.0.0.1:%1/kr/api/qrd/notice/").arg(port));
    QVERIFY(kvtest::PumpUntil([&] { return spy.count() > 0; }, 60000));
    QCOMPARE(board->Info().m_nState, int(NOTICE_UNREADABLE));
    QCOMPARE(board->Info().m_strText, kNoticeUnreadableText);
    // A failed download must leave no notice file behind.
    QVERIFY(!QFile::exists(board->m_strNoticeFile));
    Shot(QStringLiteral("notice-unreadable.png"));
  }

  void aLongTitleIsCutAndItsHitAreaIsThatWide() {
    // The phrase repeated six times is far wider than the strip allows, so the shown title must be
    // cut.
    const QString longTitle = QStringLiteral("[긴급 안내] ") + QString(QStringLiteral("지도 데이터 업데이트 관련 중요 안내 ")).repeated(6);
    sites->SetList(3, NoticeListXml({{QStringLiteral("2026.12.02"), longTitle, QStringLiteral("https://s/long")}}));
    QVERIFY(Read());
    QCOMPARE(board->Info().m_strText, longTitle);
    // The width is capped at 438, and the button follows at 438 + 240 = 678.
    QCOMPARE(board->TitleRect().width(), 438.0);
    QCOMPARE(board->ListButton()->mapTo(page.get(), QPoint(0, 0)), QPoint(438 + 240, 557));
    // The hit area: x 120 to 558, the whole strip's height.
    MoveTo(board, QPoint(120 + 439, 20));
    QCOMPARE(board->Hover(), 0);
    MoveTo(board, QPoint(120 + 437, 29));
    QCOMPARE(board->Hover(), 1);
    QCOMPARE(board->cursor().shape(), Qt::PointingHandCursor);
    Shot(QStringLiteral("notice-long-hover.png"));
    // Presses at the same two x values as the moves: 559 opens nothing, and 557 opens the notice's
    // address.
    QTest::mousePress(board, Qt::LeftButton, {}, QPoint(120 + 439, 5));
    QVERIFY(world->frame->openedUrls.isEmpty());
    QTest::mousePress(board, Qt::LeftButton, {}, QPoint(120 + 437, 5));
    QCOMPARE(world->frame->openedUrls, QList<QUrl>{QUrl(QStringLiteral("https://s/long"))});
    // x 60 is left of the title's start at 120, so both the hover and the hand cursor go.
    MoveTo(board, QPoint(60, 5));
    QCOMPARE(board->Hover(), 0);
    QCOMPARE(board->cursor().shape(), Qt::ArrowCursor);
  }

  // Only the http row is expected to open; file, local path and javascript addresses are refused.
  void aClickOpensOnlyWebAddressesAndStillReachesThePage_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opened");
    QTest::newRow("http") << "http://brand.example/kr/n?seq=7" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("local program") << "/usr/bin/xterm" << false;
    QTest::newRow("script") << "javascript:alert(1)" << false;
  }
  void aClickOpensOnlyWebAddressesAndStillReachesThePage() {
    QFETCH(QString, address);
    QFETCH(bool, opened);
    sites->SetList(3, NoticeListXml({{QStringLiteral("d"), QStringLiteral("공지 제목"), address}}));
    QVERIFY(Read());
    QTest::mousePress(board, Qt::LeftButton, {}, QPoint(125, 7));
    QCOMPARE(world->frame->openedUrls.size(), opened ? 1 : 0);
    if (opened) QCOMPARE(world->frame->openedUrls.first(), QUrl(address));
    QCOMPARE(page->presses, 1);  // the page drags by it as by any other place
    // A press at x 20, outside the title, also reaches the page, which brings the count to 2.
    QTest::mousePress(board, Qt::LeftButton, {}, QPoint(20, 7));
    QCOMPARE(page->presses, 2);
  }

  void theListButtonOpensTheBrandsListPage() {
    world->ui.current = QStringLiteral("tv");  // the page's brand ignores case
    QVERIFY(Read());                           // ("tv" is brand 3 for the list itself)
    QVERIFY(board->ListButton()->isVisible());
    QTest::mouseClick(board->ListButton(), Qt::LeftButton);
    // The list page comes from site 2's port with noticeType AV, although the reading itself used
    // brand 3.
    QCOMPARE(world->frame->openedUrls,
             QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:%1/kr/customer/NoticeList.mms?noticeType=AV")
                                  .arg(sites->Port(2)))});
    // Unlike a press on the title, a click on the list button does not reach the page.
    QCOMPARE(page->presses, 0);
  }

  // A desktop without a browser: both clicks say so in the program's
  // popup, naming the address (the title's once its press has gone on to
  // the page).
  void withoutABrowserBothClicksNameTheAddress() {
    // With the shell failing, each attempt is still recorded in openedUrls, and both are expected
    // there.
    world->frame->shellFails = true;
    QList<QStringList> told;
    // Any dialog other than the server-message popup is answered IDCANCEL. Each message popup's
    // lines are recorded, and the first one is also saved as a shot.
    CDialog::SetModalHook([&](CDialog& d) -> std::optional<int> {
      auto* popup = qobject_cast<CDlgPopup*>(&d);
      if (popup == nullptr || popup->Mode() != POPUP_SERVER_MESSAGE) return IDCANCEL;
      told.append(popup->Lines());
      if (told.size() == 1)
        d.grab().save(testing_support::ShotsFolder(QStringLiteral("pages")) + QStringLiteral("/no-browser.png"));
      return IDOK;
    });
    const QString address = QStringLiteral("http://brand.example/kr/customer/notice/view.mms?seq=7&page=1&type=AV");
    sites->SetList(3, NoticeListXml({{QStringLiteral("d"), QStringLiteral("공지 제목"), address}}));
    QVERIFY(Read());
    QTest::mousePress(board, Qt::LeftButton, {}, QPoint(125, 7));
    QCOMPARE(page->presses, 1);
    // The title's popup comes only after its press has gone on to the page, so the test pumps
    // until it has been recorded.
    QVERIFY(kvtest::PumpUntil([&] { return told.size() == 1; }, 30000));
    QTest::mouseClick(board->ListButton(), Qt::LeftButton);
    // The hook is cleared at once because it captures the local list told by reference.
    CDialog::SetModalHook({});
    QCOMPARE(world->frame->openedUrls.size(), 2);
    QCOMPARE(told.size(), 2);
    for (int i = 0; i < 2; ++i) {
      QCOMPARE(told.at(i).value(0), QStringLiteral("웹 브라우저를 열 수 없습니다."));
      // Newlines are removed before searching, so an address broken over several lines still
      // matches.
      QVERIFY2(told.at(i).join(QString()).remove(u'\n').contains(world->frame->openedUrls.at(i).toString()),
               qPrintable(told.at(i).join(u'|')));
    }
  }

  void theBoardFollowsThePagesWidth() {
    // Only the width follows the page: 700 wide, still at y 557 and 30 high.
    page->resize(700, 600);
    QCOMPARE(board->geometry(), QRect(0, 557, 700, 30));
  }

  void aPageThatGoesWhileItsDownloadRunsIsNotTouched() {
    Fault slow;
    // The 120 s delay outlasts the test, so the download is still running when the page goes.
    slow.delayMs = 120000;
    server->SetFault(QStringLiteral("/kr/api/qrd/notice/"), slow);
    board->StartNoticeDownload();
    // Waiting for the recorded request makes sure the worker is really in flight before the page
    // is destroyed.
    QVERIFY(server->WaitForRequest([](const RecordedRequest&) { return true; }, 30000).has_value());
    page.reset();  // the board goes with it; its worker is stopped and joined
    // Pending posted events are run, so any late delivery to the destroyed board would happen
    // within this test.
    QCoreApplication::processEvents();
  }

  void aNewerDownloadWins() {
    Fault slow;
    slow.delayMs = 2000;
    slow.failTimes = 1;
    // The delayed fault holds the first download, for TV, while a second one for OV is started and
    // read.
    server->SetFault(QStringLiteral("/kr/api/qrd/notice/"), slow);
    world->ui.current = QStringLiteral("TV");
    board->StartNoticeDownload();
    QVERIFY(server->WaitForRequest([](const RecordedRequest&) { return true; }, 30000).has_value());
    world->ui.current = QStringLiteral("OV");  // a change of member
    QVERIFY(Read());
    QCOMPARE(board->Info().m_strText, QStringLiteral("[안내] 브랜드1 내비게이션 지도 업데이트 일정"));
    // The wait gives the held TV answer time to arrive; the OV text must still be the one shown.
    QTest::qWait(50);
    QCOMPARE(board->Info().m_strText, QStringLiteral("[안내] 브랜드1 내비게이션 지도 업데이트 일정"));
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The application object must exist before the test object and its widgets are created.
  kvtest::EnsureApplication("pages_notice_tests");
  NoticeBoardTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "NoticeBoardTest.moc"
