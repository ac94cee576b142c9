// The notice list: its reading (a case table over small lists), the
// encodings it arrives in, the addresses per brand, and the download on a
// worker against the reference brand sites (per brand, in UTF-8 and the
// Korean code page, server faults, no server, overlapping downloads).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "common/WebPost.h"
#include "platform/TextCodec.h"
#include "server/NoticeFetch.h"
#include "server/NoticeList.h"
#include "testing/NoticeSites.h"
#include "testing/RefServer.h"

namespace {

// The notice assumed to be on display before each reading. Failing rows keep its date and address,
// so the table shows that a failure replaces only the text and the state.
const NoticeInfo kShown{QStringLiteral("2026.01.01"), QStringLiteral("이전 공지"), QStringLiteral("http://a/1"),
                        NOTICE_READ};

// Copies the literal's bytes up to its terminating zero. The table's XML has no encoding
// declaration, so these bytes are exactly what the parser must decode.
QByteArray Utf8(const char* text) { return QByteArray(text); }

// One row of the table: the input bytes, what ParseNoticeBytes should return, and the whole notice
// expected afterwards when reading starts from kShown.
struct ParseCase {
  const char* name;
  QByteArray xml;
  bool changed;
  NoticeInfo expected;
};

TEST(NoticeListParse, CaseTable) {
  const QString fail = kNoticeUnreadableText;
  const QList<ParseCase> cases = {
      {"one item", Utf8("<root><resultYn>Y</resultYn><exCode></exCode><item><pubDate>2026.12.01</pubDate>"
                        "<title>지도 업데이트</title><dtlUrl>http://s/n?seq=1</dtlUrl></item></root>"),
       true, {QStringLiteral("2026.12.01"), QStringLiteral("지도 업데이트"), QStringLiteral("http://s/n?seq=1"), 0}},
      {"only the first item", Utf8("<root><resultYn>Y</resultYn><exCode/><item><pubDate>d1</pubDate><title>t1</title>"
                                   "<dtlUrl>u1</dtlUrl></item><item><pubDate>d2</pubDate><title>t2</title>"
                                   "<dtlUrl>u2</dtlUrl></item></root>"),
       true, {QStringLiteral("d1"), QStringLiteral("t1"), QStringLiteral("u1"), 0}},
      {"server error", Utf8("<root><resultYn>Y</resultYn><exCode>E01</exCode><exMessage>점검 중입니다</exMessage></root>"),
       true, {kShown.m_strDate, QStringLiteral("점검 중입니다"), kShown.m_strUrl, 1}},
      {"server error without message", Utf8("<root><resultYn>Y</resultYn><exCode>E01</exCode></root>"), true,
       {kShown.m_strDate, fail, kShown.m_strUrl, 2}},
      {"refused", Utf8("<root><resultYn>N</resultYn><exMessage>거부</exMessage></root>"), true,
       {kShown.m_strDate, QStringLiteral("거부"), kShown.m_strUrl, 3}},
      {"lower-case y is a refusal", Utf8("<root><resultYn>y</resultYn><exMessage>m</exMessage></root>"), true,
       {kShown.m_strDate, QStringLiteral("m"), kShown.m_strUrl, 3}},
      {"refused without message", Utf8("<root><resultYn>N</resultYn></root>"), true,
       {kShown.m_strDate, fail, kShown.m_strUrl, 2}},
      {"Y without exCode keeps the line", Utf8("<root><resultYn>Y</resultYn><item><title>x</title></item></root>"),
       false, kShown},
      {"empty file", QByteArray(), true, {kShown.m_strDate, fail, kShown.m_strUrl, 2}},
      {"not XML", Utf8("<html><body>502 Bad Gateway"), true, {kShown.m_strDate, fail, kShown.m_strUrl, 2}},
      {"no root", Utf8("<list><resultYn>Y</resultYn></list>"), true, {kShown.m_strDate, fail, kShown.m_strUrl, 2}},
      {"no resultYn", Utf8("<root><exCode/></root>"), true, {kShown.m_strDate, fail, kShown.m_strUrl, 2}},
      {"empty resultYn", Utf8("<root><resultYn/></root>"), true, {kShown.m_strDate, fail, kShown.m_strUrl, 2}},
      {"resultYn not a text node first", Utf8("<root><resultYn><b>Y</b></resultYn></root>"), true,
       {kShown.m_strDate, fail, kShown.m_strUrl, 2}},
      {"no item", Utf8("<root><resultYn>Y</resultYn><exCode/></root>"), true,
       {kShown.m_strDate, fail, kShown.m_strUrl, 2}},
      {"title missing: the date already taken stays",
       Utf8("<root><resultYn>Y</resultYn><exCode/><item><pubDate>new</pubDate><dtlUrl>u</dtlUrl></item></root>"),
       true, {QStringLiteral("new"), fail, kShown.m_strUrl, 2}},
      {"address missing", Utf8("<root><resultYn>Y</resultYn><exCode/><item><pubDate>d</pubDate><title>t</title>"
                               "</item></root>"),
       true, {QStringLiteral("d"), fail, kShown.m_strUrl, 2}},
      {"markup in the title is text",
       Utf8("<root><resultYn>Y</resultYn><exCode/><item><pubDate>d</pubDate><title>a &amp; &lt;b&gt;</title>"
            "<dtlUrl>u</dtlUrl></item></root>"),
       true, {QStringLiteral("d"), QStringLiteral("a & <b>"), QStringLiteral("u"), 0}},
  };
  // Each row is checked against every field, because a wrong reading can change one field and
  // leave the others.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row, so writes made by one case cannot leak into the next.
    NoticeInfo info = kShown;
    // Only the row "Y without exCode" expects false, and it must also leave kShown whole.
    EXPECT_EQ(ParseNoticeBytes(c.xml, info), c.changed);
    EXPECT_EQ(info.m_strDate, c.expected.m_strDate);
    EXPECT_EQ(info.m_strText, c.expected.m_strText);
    EXPECT_EQ(info.m_strUrl, c.expected.m_strUrl);
    EXPECT_EQ(info.m_nState, c.expected.m_nState);
  }
}

// Five byte forms of one list must give the same title. Only the two Korean code page forms lose
// "—", because the test helpers encode that character as "?".
TEST(NoticeListParse, EncodingsGiveTheSameNotice) {
  const QList<std::array<QString, 3>> items = {
      {QStringLiteral("2026.12.01"), QStringLiteral("[안내] 똠방각하 지도 — 업데이트"), QStringLiteral("http://s/1")}};
  const QByteArray utf8 = NoticeListXml(items);
  const QByteArray cp949 = NoticeListXmlCp949(items);
  // If both helpers gave the same bytes, the cases below would not test any decoding.
  ASSERT_NE(utf8, cp949);
  // Removing the UTF-8 declaration and then encoding the text in the Korean code page gives bytes
  // with no declaration. The expected titleCp shows that such bytes are read in the Korean code
  // page.
  QByteArray undeclared = TextCodec::ToCp949(
      QString::fromUtf8(utf8).replace(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), QString()));
  QByteArray ksc = cp949;
  // Renames the declared encoding to another name for the same Korean code page; the expected
  // reading does not change.
  ksc.replace("euc-kr", "KS_C_5601-1987");
  // A UTF-8 byte order mark before the declaration must not stop the reading.
  const QByteArray bom = QByteArray("\xEF\xBB\xBF") + utf8;
  // "—" is not in the Korean code page: those lists carry "?" there.
  const QString title = QStringLiteral("[안내] 똠방각하 지도 — 업데이트");
  const QString titleCp = QStringLiteral("[안내] 똠방각하 지도 ? 업데이트");
  const QList<std::pair<QByteArray, QString>> cases = {
      {utf8, title}, {cp949, titleCp}, {undeclared, titleCp}, {ksc, titleCp}, {bom, title}};
  int i = 0;
  for (const auto& [bytes, expected] : cases) {
    // The row index labels the failing case, because these rows have no names.
    SCOPED_TRACE(i++);
    NoticeInfo info;
    ParseNoticeBytes(bytes, info);
    EXPECT_EQ(info.m_nState, NOTICE_READ);
    EXPECT_EQ(info.m_strText, expected);
  }
  NoticeInfo unknown;
  QByteArray strange = utf8;
  // An encoding name the codec does not know makes the whole list unreadable, rather than falling
  // back to another decoding.
  strange.replace("UTF-8", "x-no-such-code");
  ParseNoticeBytes(strange, unknown);
  EXPECT_EQ(unknown.m_nState, NOTICE_UNREADABLE);
}

// The list file is read from disk. A missing file still returns true, because the notice does
// change: it becomes unreadable.
TEST(NoticeListParse, MissingAndOversizedFilesAreUnreadable) {
  QTemporaryDir dir;
  NoticeInfo info = kShown;
  EXPECT_TRUE(ParseNoticeXml(dir.filePath(QStringLiteral("none.xml")), info));
  EXPECT_EQ(info.m_nState, NOTICE_UNREADABLE);
  const QString big = dir.filePath(QStringLiteral("big.xml"));
  QFile f(big);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(NoticeListXml({{QStringLiteral("d"), QStringLiteral("t"), QStringLiteral("u")}}));
  f.close();
  info = kShown;
  // With a limit of 10 the same small list is too large and reads as unreadable. The default limit
  // reads it, as the next call shows.
  ParseNoticeXml(big, info, 10);
  EXPECT_EQ(info.m_nState, NOTICE_UNREADABLE);
  info = kShown;
  ParseNoticeXml(big, info);
  EXPECT_EQ(info.m_nState, NOTICE_READ);
}

TEST(NoticeListAddresses, PerBrand) {
  const NoticeSites sites{QStringLiteral("one.example"), QStringLiteral("127.0.0.1;80=18080"),
                          QStringLiteral("three.example:8000")};
  EXPECT_EQ(NoticeListAddress(QStringLiteral("OV"), sites), QStringLiteral("http://one.example/kr/api/qrd/notice/"));
  EXPECT_EQ(NoticeListAddress(QStringLiteral("TV"), sites),
            QStringLiteral("http://127.0.0.1:18080/kr/api/qrd/notice/"));
  EXPECT_EQ(NoticeListAddress(QStringLiteral("CV"), sites),
            QStringLiteral("http://three.example:8000/kr/api/qrd/notice/"));
  // Brand codes are matched case-sensitively for the list: "tv" does not match TV, so it falls
  // back to the third site, as an empty code does.
  EXPECT_EQ(NoticeListAddress(QStringLiteral("tv"), sites), NoticeListAddress(QStringLiteral("CV"), sites))
      << "the list's brand is compared exactly";
  EXPECT_EQ(NoticeListAddress(QString(), sites), NoticeListAddress(QStringLiteral("CV"), sites));
  // The page lookup ignores case, so "tv" reaches the second site here.
  EXPECT_EQ(NoticeListPage(QStringLiteral("tv"), sites).toString(),
            QStringLiteral("http://127.0.0.1:18080/kr/customer/NoticeList.mms?noticeType=AV"))
      << "the page's brand is compared without regard to case";
  EXPECT_EQ(NoticeListPage(QStringLiteral("ov"), sites).host(), QStringLiteral("one.example"));
  // A host that cannot form a URL gives an empty address instead of a broken one.
  EXPECT_TRUE(NoticeListAddress(QStringLiteral("OV"), NoticeSites{QStringLiteral("bad host/"), {}, {}}).isEmpty());
  // The list file always sits under this fixed subpath of the given root folder.
  EXPECT_EQ(NoticeFilePath(QStringLiteral("/x")), QStringLiteral("/x/Dravik/ZELO_TorviUpdater+/Data/notice.xml"));
}

TEST(NoticeListAddresses, OnlyWebAddressesOpen) {
  const QList<std::pair<const char*, bool>> cases = {
      {"http://brand.example/kr/n?seq=1", true}, {"HTTPS://brand.example/x", true},
      {"file:///etc/passwd", false},             {"/usr/bin/xterm", false},
      {"javascript:alert(1)", false},            {"ftp://host/x", false},
      {"http://", false},                        {"", false},
      {"smb://host/share", false},               {"http://host/a b", false}};
  for (const auto& [text, ok] : cases) EXPECT_EQ(IsOpenableNoticeUrl(QString::fromUtf8(text)), ok) << text;
}

// The download on its worker, against the reference brand sites.
class NoticeFetchTest : public ::testing::Test {
 protected:
  // An ASSERT failing here stops the test before its body runs. The file path is only computed
  // here; the folder is not created.
  void SetUp() override {
    ASSERT_TRUE(server.Start());
    sites = std::make_unique<NoticeSitesServer>(server);
    ASSERT_GT(sites->Port(3), 0);
    file = NoticeFilePath(dir.path());
  }
  // Starts a download and waits for its reading.
  NoticeReading Fetch(const QString& address, const NoticeInfo& previous = {}) {
    // The callback may run on the worker thread, so the result is written under the mutex.
    std::optional<NoticeReading> got;
    std::mutex m;
    std::condition_variable cv;
    fetch.Start(address, file, previous, [&](const NoticeReading& r) {
      std::lock_guard<std::mutex> lock(m);
      got = r;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    // The predicate is checked before waiting, so a reading that arrives before the wait begins is
    // not missed. After 60 seconds the test fails, and the default reading is returned.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return got.has_value(); }));
    return got.value_or(NoticeReading{});
  }

  // Members are destroyed in reverse order, so fetch goes first, before dir and server.
  RefServer server;
  std::unique_ptr<NoticeSitesServer> sites;
  QTemporaryDir dir;
  QString file;
  NoticeFetch fetch;
};

TEST_F(NoticeFetchTest, EachBrandGetsItsOwnListInItsEncoding) {
  // XX has no site of its own and expects the third brand's list, the same as CV.
  const QList<std::pair<QString, int>> brands = {{QStringLiteral("OV"), 1}, {QStringLiteral("TV"), 2},
                                                 {QStringLiteral("CV"), 3}, {QStringLiteral("XX"), 3}};
  for (const auto& [code, brand] : brands) {
    SCOPED_TRACE(code.toStdString());
    const NoticeReading r = Fetch(NoticeListAddress(code, sites->Sites()));
    EXPECT_TRUE(r.downloaded);
    EXPECT_EQ(r.info.m_nState, NOTICE_READ);
    EXPECT_EQ(r.info.m_strText, QStringLiteral("[안내] 브랜드%1 내비게이션 지도 업데이트 일정").arg(brand));
    EXPECT_EQ(r.info.m_strDate, QStringLiteral("2026.12.01"));
    EXPECT_TRUE(r.info.m_strUrl.endsWith(QStringLiteral("seq=1021")));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the list is kept";
    // The file must match the server's reply byte for byte, so the list is stored in its original
    // encoding, not re-encoded.
    EXPECT_EQ(f.readAll(), sites->List(brand)) << "as the server sent it";
  }
  const auto requests = server.Requests();
  // One request per download. Index 1 is the TV download, so it must reach the second site's port
  // as a plain GET on the list path.
  ASSERT_EQ(requests.size(), 4);
  EXPECT_EQ(requests[1].port, sites->Port(2));
  EXPECT_EQ(requests[1].method, QByteArray("GET"));
  EXPECT_FALSE(requests[1].tls);
  EXPECT_EQ(requests[1].path, QByteArray("/kr/api/qrd/notice/"));
  // Only notice.xml may remain in the folder after the four downloads.
  QStringList left = QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files);
  EXPECT_EQ(left, QStringList{QStringLiteral("notice.xml")}) << "no temporary file stays";
}

// What the notice line and the list's button open on a brand's site: a
// Korean list page linking to the notices, the notice a list item names,
// and a page that says so for a notice there is not.
TEST_F(NoticeFetchTest, TheSitesServeKoreanListAndNoticePages) {
  const NoticeReading r = Fetch(NoticeListAddress(QStringLiteral("TV"), sites->Sites()));
  ASSERT_TRUE(r.downloaded);
  const QUrl notice(r.info.m_strUrl);
  const QUrl list = NoticeListPage(QStringLiteral("TV"), sites->Sites());
  const auto get = [this](const QUrl& url) {
    CWebPOST web;
    for (const auto& [key, value] : QUrlQuery(url).queryItems()) web.AddParam(key, value);
    WebBuffer reply;
    const QString host = QStringLiteral("127.0.0.1;80=%1").arg(url.port());
    EXPECT_TRUE(web.Request(host, url.path(), &reply, 80, QStringLiteral("GET"), FALSE)) << url.toString().toStdString();
    return QString::fromUtf8(reply.data);
  };
  struct Case {
    const char* what;
    QUrl url;
    QStringList holds;
  };
  QUrl missing = notice;
  // A seq that the site does not know, to reach its page for a notice that does not exist.
  missing.setQuery(QStringLiteral("seq=9"));
  const Case cases[] = {
      {"list page", list,
       {QStringLiteral("<title>브랜드2 공지사항</title>"), QStringLiteral("NoticeView.mms?seq=1021"),
        QStringLiteral("[안내] 브랜드2 내비게이션 지도 업데이트 일정"), QStringLiteral("[점검] 서버 점검 안내")}},
      {"the listed notice", notice,
       {QStringLiteral("<title>[안내] 브랜드2 내비게이션 지도 업데이트 일정</title>"), QStringLiteral("2026.12.01"),
        QStringLiteral("새 지도"), QStringLiteral("공지사항")}},
      {"no such notice", missing, {QStringLiteral("요청하신 공지(9번)를 찾을 수 없습니다.")}},
  };
  for (const Case& c : cases) {
    const QString page = get(c.url);
    // Every page must be Korean, and it must contain each expected fragment.
    EXPECT_TRUE(page.contains(QStringLiteral("<html lang=\"ko\">"))) << c.what;
    for (const QString& text : c.holds) EXPECT_TRUE(page.contains(text)) << c.what << ": " << text.toStdString();
  }
}

TEST_F(NoticeFetchTest, FailuresLeaveNoListAndReadAsUnreadable) {
  // A first good download makes sure an old list exists before the failures.
  ASSERT_TRUE(Fetch(NoticeListAddress(QStringLiteral("OV"), sites->Sites())).downloaded);
  ASSERT_TRUE(QFile::exists(file));
  // Owner-read only; the failing download must still remove this file.
  QFile::setPermissions(file, QFileDevice::ReadOwner);  // read-only: still replaced
  Fault fault;
  fault.status = 500;
  server.SetFault(QStringLiteral("/kr/api/qrd/notice/"), fault);
  // A 500 reply gives downloaded false and the unreadable notice. The old file is gone, so it was
  // deleted before the download, not after it.
  NoticeReading r = Fetch(NoticeListAddress(QStringLiteral("OV"), sites->Sites()), kShown);
  EXPECT_FALSE(r.downloaded);
  EXPECT_EQ(r.info.m_nState, NOTICE_UNREADABLE);
  EXPECT_EQ(r.info.m_strText, kNoticeUnreadableText);
  EXPECT_FALSE(QFile::exists(file)) << "the old list went before the download";

  server.ClearFaults();
  Fault cut;
  // The reply claims 4000 bytes but the connection is cut after 20. The short body must be
  // rejected, not parsed.
  cut.lieContentLength = 4000;
  cut.cutAfterBytes = 20;
  server.SetFault(QStringLiteral("/kr/api/qrd/notice/"), cut);
  r = Fetch(NoticeListAddress(QStringLiteral("OV"), sites->Sites()), kShown);
  EXPECT_EQ(r.info.m_nState, NOTICE_UNREADABLE) << "a cut list is not read";
  EXPECT_FALSE(QFile::exists(file));

  // No server at all: a port where nothing listens.
  const int port = sites->Port(1);
  server.Stop();
  r = Fetch(QStringLiteral("http://127.0.0.1:%1/kr/api/qrd/notice/").arg(port), kShown);
  EXPECT_EQ(r.info.m_nState, NOTICE_UNREADABLE);
  // An empty address still delivers an unreadable reading instead of hanging.
  r = Fetch(QString(), kShown);
  EXPECT_EQ(r.info.m_nState, NOTICE_UNREADABLE) << "no usable host";
}

TEST_F(NoticeFetchTest, FolderIsCreated) {
  // SetUp does not create the folder, so this download must create it before it stores the list.
  ASSERT_FALSE(QDir(QFileInfo(file).absolutePath()).exists());
  EXPECT_EQ(Fetch(NoticeListAddress(QStringLiteral("CV"), sites->Sites())).info.m_nState, NOTICE_READ);
}

TEST_F(NoticeFetchTest, KeepReadingCarriesTheShownNotice) {
  // The same input as the table's "Y without exCode" row, now going through the download path.
  sites->SetList(1, Utf8("<root><resultYn>Y</resultYn></root>"));
  const NoticeReading r = Fetch(NoticeListAddress(QStringLiteral("OV"), sites->Sites()), kShown);
  EXPECT_FALSE(r.changed);
  // The whole notice must come back unchanged, including its read state.
  EXPECT_EQ(r.info, kShown);
}

TEST_F(NoticeFetchTest, ANewerDownloadStopsTheOlderOne) {
  // The first request is held at the host until the test has finished.
  auto gate = std::make_shared<ReplyGate>();
  Fault held;
  held.gate = gate;
  // The fault applies to only one request, so the second download is served normally.
  held.failTimes = 1;
  server.SetFault(QStringLiteral("/kr/api/qrd/notice/"), held);
  std::atomic<int> oldDone{0};
  const int first = fetch.Start(NoticeListAddress(QStringLiteral("TV"), sites->Sites()), file, {},
                                [&](const NoticeReading&) { ++oldDone; });
  // Held at the gate, not only seen: the newer request cannot take the fault.
  ASSERT_TRUE(gate->WaitReached(1));
  const NoticeReading r = Fetch(NoticeListAddress(QStringLiteral("OV"), sites->Sites()));
  // Start returns a generation number, and the newer download's number must be larger.
  EXPECT_GT(r.generation, first);
  EXPECT_EQ(r.info.m_strText, QStringLiteral("[안내] 브랜드1 내비게이션 지도 업데이트 일정"));
  fetch.StopAll();
  gate->Open();
  // Opening the gate after StopAll releases the old reply, yet its callback must not run.
  EXPECT_EQ(oldDone.load(), 0) << "a stopped download delivers nothing";
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Brand 1's list is in the file, so the stopped TV download did not overwrite it.
  EXPECT_EQ(f.readAll(), sites->List(1)) << "the newer list is the one kept";
}

TEST_F(NoticeFetchTest, StoppingEndsAHangingDownload) {
  Fault slow;
  // The delay is longer than Fetch's 60-second wait, so without StopAll the download would hang.
  slow.delayMs = 120000;
  server.SetFault(QStringLiteral("/kr/api/qrd/notice/"), slow);
  std::atomic<int> done{0};
  fetch.Start(NoticeListAddress(QStringLiteral("CV"), sites->Sites()), file, {},
              [&](const NoticeReading&) { ++done; });
  // Waits up to 30 seconds for any request to arrive, so the stop happens while the reply is being
  // delayed.
  ASSERT_TRUE(server.WaitForRequest([](const RecordedRequest&) { return true; }, 30000));
  fetch.StopAll();  // returns: the worker saw its stop flag
  EXPECT_EQ(done.load(), 0);
  server.Stop();
}

}  // namespace
